#include "commands/content_commands.hpp"

#include "commands/inventory_commands.hpp"
#include "db/maintenance.hpp"
#include "models/inventory.hpp"
#include "repositories/note_repo.hpp"
#include "repositories/recordings.hpp"
#include "repositories/setting_repo.hpp"
#include "repositories/snippet_repo.hpp"

#include <memory>
#include <string>

namespace marvolt::commands {

void register_content_commands(dispatch::CommandTable& table) {
  using namespace dispatch;
  using Text = std::string;
  using AppHandle = std::shared_ptr<App>;

  // ---- notes and note groups ----
  table.sync("list_notes", [] { return store_answer(repositories::db_list_notes()); });
  table.sync(
      "create_note", [](models::Note note) { return store_answer(repositories::db_create_note(note)); },
      arg<models::Note>("note"));
  table.sync(
      "update_note", [](models::Note note) { return store_answer(repositories::db_update_note(note)); },
      arg<models::Note>("note"));
  table.sync(
      "delete_note", [](Text id) { return store_answer(repositories::db_delete_note(id)); }, arg<Text>("id"));
  table.sync("list_note_groups", [] { return store_answer(repositories::db_list_note_groups()); });
  table.sync(
      "create_note_group",
      [](models::NoteGroup group) { return store_answer(repositories::db_insert_note_group(group)); },
      arg<models::NoteGroup>("group"));
  table.sync(
      "update_note_group",
      [](models::NoteGroup group) { return store_answer(repositories::db_update_note_group(group)); },
      arg<models::NoteGroup>("group"));
  table.sync(
      "delete_note_group", [](Text id) { return store_answer(repositories::db_delete_note_group(id)); },
      arg<Text>("id"));

  // ---- snippets and snippet groups ----
  table.sync("list_snippets", [] { return store_answer(repositories::db_list_snippets()); });
  table.sync(
      "create_snippet", [](models::Snippet item) { return store_answer(repositories::db_create_snippet(item)); },
      arg<models::Snippet>("item"));
  table.sync(
      "update_snippet", [](models::Snippet item) { return store_answer(repositories::db_update_snippet(item)); },
      arg<models::Snippet>("item"));
  table.sync(
      "delete_snippet", [](Text id) { return store_answer(repositories::db_delete_snippet(id)); },
      arg<Text>("id"));
  table.sync("list_snippet_groups", [] { return store_answer(repositories::db_list_snippet_groups()); });
  table.sync(
      "create_snippet_group",
      [](models::SnippetGroup group) { return store_answer(repositories::db_insert_snippet_group(group)); },
      arg<models::SnippetGroup>("group"));
  table.sync(
      "update_snippet_group",
      [](models::SnippetGroup group) { return store_answer(repositories::db_update_snippet_group(group)); },
      arg<models::SnippetGroup>("group"));
  table.sync(
      "delete_snippet_group", [](Text id) { return store_answer(repositories::db_delete_snippet_group(id)); },
      arg<Text>("id"));

  // ---- settings ----
  table.sync(
      "get_setting", [](Text key) { return store_answer(repositories::db_get_setting(key)); }, arg<Text>("key"));
  table.sync(
      "set_setting", [](Text key, Text value) { return store_answer(repositories::set_setting_value(key, value)); },
      arg<Text>("key"), arg<Text>("value"));

  // ---- session recordings ----
  table.sync("list_recordings", [] { return repositories::list_recordings(); });
  table.sync(
      "load_recording", [](Text id) { return repositories::load_recording(id); }, arg<Text>("id"));
  table.sync(
      "save_recording", [](Text id, Text content) { return repositories::save_recording(id, content); },
      arg<Text>("id"), arg<Text>("content"));
  table.sync(
      "delete_recording", [](Text id) { return repositories::delete_recording(id); }, arg<Text>("id"));
  // The identifier is read (the page always sends it) but the export does not use it.
  table.sync(
      "export_recording",
      [](Text id, Text dest_path, Text content) { return repositories::export_recording(id, dest_path, content); },
      arg<Text>("id"), arg<Text>("destPath"), arg<Text>("content"));
  table.sync(
      "import_recording_file", [](Text source_path) { return repositories::import_recording_file(source_path); },
      arg<Text>("sourcePath"));
  table.sync("ensure_recording_dir", [] { return repositories::ensure_recording_dir(); });
  table.sync("get_recording_dir", [] { return repositories::get_recording_dir(); });

  // ---- the database itself ----
  // The application handle is injected; the folders come from the process's path resolver.
  table.sync("get_db_path", [](AppHandle) { return db::get_db_path(); }, app_handle());
  table.sync("get_log_dir", [](AppHandle) { return db::get_log_dir(); }, app_handle());
  table.sync("force_migrate_database", [](AppHandle) { return db::force_migrate_database(); }, app_handle());
  table.sync("delete_db_file", [](AppHandle) { return db::delete_db_file(); }, app_handle());
  table.sync("get_init_logs", [] { return db::get_init_logs(); });
  table.sync("get_init_errors", [] { return db::get_init_errors(); });
}

}  // namespace marvolt::commands
