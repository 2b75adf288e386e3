#include "commands/content_commands.hpp"

#include "commands/store_test_support.hpp"
#include "db/connection.hpp"
#include "db/init_log.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::call;
using testing::err;
using testing::ok;
using testing::parsed;

dispatch::CommandTable content_table() {
  dispatch::CommandTable t;
  register_content_commands(t);
  return t;
}

std::string json_quoted(std::string_view text) {
  return boost::json::serialize(boost::json::value(boost::json::string(text)));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file below `dir`, relative to it.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ContentCommands : public testing::StoreTest {
 protected:
  Answer run(std::string command, std::string_view args) { return call(table_, std::move(command), args); }
  dispatch::CommandTable table_ = content_table();
};

TEST_F(ContentCommands, EveryRowIsSynchronousWithItsKeys) {
  using dispatch::ArgumentSource;
  const std::vector<std::pair<std::string, std::vector<std::string>>> payload_rows = {
      {"list_notes", {}},          {"create_note", {"note"}},         {"update_note", {"note"}},
      {"delete_note", {"id"}},     {"list_note_groups", {}},          {"create_note_group", {"group"}},
      {"update_note_group", {"group"}}, {"delete_note_group", {"id"}}, {"list_snippets", {}},
      {"create_snippet", {"item"}}, {"update_snippet", {"item"}},     {"delete_snippet", {"id"}},
      {"list_snippet_groups", {}}, {"create_snippet_group", {"group"}}, {"update_snippet_group", {"group"}},
      {"delete_snippet_group", {"id"}}, {"get_setting", {"key"}},     {"set_setting", {"key", "value"}},
      {"list_recordings", {}},     {"load_recording", {"id"}},        {"save_recording", {"id", "content"}},
      {"delete_recording", {"id"}}, {"export_recording", {"id", "destPath", "content"}},
      {"import_recording_file", {"sourcePath"}}, {"ensure_recording_dir", {}}, {"get_recording_dir", {}},
      {"get_init_logs", {}},       {"get_init_errors", {}},
  };
  const std::vector<std::string> app_rows = {"get_db_path", "get_log_dir", "force_migrate_database", "delete_db_file"};
  ASSERT_EQ(table_.rows().size(), payload_rows.size() + app_rows.size());
  for (const auto& [name, keys] : payload_rows) {
    const dispatch::CommandRow* row = table_.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->kind, dispatch::CommandKind::Sync) << name;
    std::vector<std::string> got;
    for (const auto& a : row->arguments) {
      EXPECT_EQ(a.source, ArgumentSource::Payload) << name;
      got.push_back(a.key);
    }
    EXPECT_EQ(got, keys) << name;
  }
  for (const auto& name : app_rows) {
    const dispatch::CommandRow* row = table_.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->kind, dispatch::CommandKind::Sync) << name;
    ASSERT_EQ(row->arguments.size(), 1u) << name;
    EXPECT_EQ(row->arguments[0].source, ArgumentSource::Application) << name;
  }
}

const char* kNote =
    R"({"id":"n1","title":"T","content":"<p>c</p>","plainText":"c","groupId":"g1","type":1,"tags":["a","b"],)"
    R"("syncStatus":0,"version":1,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z"})";

TEST_F(ContentCommands, NotesAndNoteGroups) {
  EXPECT_EQ(run("list_notes", "{}"), ok("[]"));
  EXPECT_EQ(run("create_note", std::string(R"({"note":)") + kNote + "}"), ok("null"));
  EXPECT_EQ(run("list_notes", "{}"), ok(std::string("[") + kNote + "]"));  // kept exactly as given

  // A duplicate identifier gives the engine's constraint message.
  const Answer dup = run("create_note", std::string(R"({"note":)") + kNote + "}");
  EXPECT_FALSE(dup.ok);
  EXPECT_NE(dup.text.find("UNIQUE"), std::string::npos) << dup;

  // The update keeps id and createdAt, takes the rest.
  std::string changed = kNote;
  changed.replace(changed.find(R"("title":"T")"), 11, R"("title":"U")");
  changed.replace(changed.find("2024-01-01"), 10, "1999-01-01");
  EXPECT_EQ(run("update_note", R"({"note":)" + changed + "}"), ok("null"));
  auto note = parsed(run("list_notes", "{}")).as_array().at(0).as_object();
  EXPECT_EQ(note["title"], "U");
  EXPECT_EQ(note["createdAt"], "2024-01-01T00:00:00Z");
  // An unknown id changes nothing and is no error.
  std::string ghost = kNote;
  ghost.replace(ghost.find(R"("id":"n1")"), 9, R"("id":"zz")");
  EXPECT_EQ(run("update_note", R"({"note":)" + ghost + "}"), ok("null"));

  const char* group = R"({"id":"g1","name":"G","parentId":null,"syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})";
  const char* child = R"({"id":"g2","name":"C","parentId":"g1","syncStatus":0,"version":1,"createdAt":"c","updatedAt":"d"})";
  EXPECT_EQ(run("create_note_group", std::string(R"({"group":)") + group + "}"), ok("null"));
  EXPECT_EQ(run("create_note_group", std::string(R"({"group":)") + child + "}"), ok("null"));
  EXPECT_EQ(run("list_note_groups", "{}"), ok(std::string("[") + group + "," + child + "]"));  // oldest first
  EXPECT_EQ(run("update_note_group",
                R"({"group":{"id":"g2","name":"C2","parentId":"g1","syncStatus":1,"version":2,"createdAt":"x","updatedAt":"e"}})"),
            ok("null"));

  // Deleting a group moves its notes to "default" and lifts its children to the top.
  EXPECT_EQ(run("delete_note_group", R"({"id":"g1"})"), ok("null"));
  EXPECT_EQ(run("list_note_groups", "{}"),
            ok(R"([{"id":"g2","name":"C2","parentId":null,"syncStatus":1,"version":2,"createdAt":"c","updatedAt":"e"}])"));
  EXPECT_EQ(parsed(run("list_notes", "{}")).as_array().at(0).as_object().at("groupId"), "default");

  EXPECT_EQ(run("delete_note", R"({"id":"n1"})"), ok("null"));
  EXPECT_EQ(run("list_notes", "{}"), ok("[]"));
}

TEST_F(ContentCommands, SnippetsAndSnippetGroups) {
  const char* item =
      R"({"id":"s1","name":"disk","content":"df -h {{path}}","description":"","groupId":"sg","tags":["ops"],)"
      R"("params":["path"],"syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})";
  EXPECT_EQ(run("create_snippet", std::string(R"({"item":)") + item + "}"), ok("null"));
  EXPECT_EQ(run("list_snippets", "{}"), ok(std::string("[") + item + "]"));
  EXPECT_EQ(run("update_snippet",
                R"({"item":{"id":"s1","name":"disk2","content":"df","description":"d","groupId":"sg","tags":[],)"
                R"("params":[],"syncStatus":1,"version":2,"createdAt":"zz","updatedAt":"c"}})"),
            ok("null"));
  EXPECT_EQ(run("list_snippets", "{}"),
            ok(R"([{"id":"s1","name":"disk2","content":"df","description":"d","groupId":"sg","tags":[],)"
               R"("params":[],"syncStatus":1,"version":2,"createdAt":"a","updatedAt":"c"}])"));

  const char* group = R"({"id":"sg","name":"Ops","syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})";
  EXPECT_EQ(run("create_snippet_group", std::string(R"({"group":)") + group + "}"), ok("null"));
  EXPECT_EQ(run("update_snippet_group",
                R"({"group":{"id":"sg","name":"Ops2","syncStatus":0,"version":2,"createdAt":"q","updatedAt":"c"}})"),
            ok("null"));
  EXPECT_EQ(run("list_snippet_groups", "{}"),
            ok(R"([{"id":"sg","name":"Ops2","syncStatus":0,"version":2,"createdAt":"a","updatedAt":"c"}])"));
  EXPECT_EQ(run("delete_snippet_group", R"({"id":"sg"})"), ok("null"));
  EXPECT_EQ(run("list_snippet_groups", "{}"), ok("[]"));
  EXPECT_EQ(parsed(run("list_snippets", "{}")).as_array().at(0).as_object().at("groupId"), "default");
  EXPECT_EQ(run("delete_snippet", R"({"id":"s1"})"), ok("null"));
  EXPECT_EQ(run("list_snippets", "{}"), ok("[]"));
}

TEST_F(ContentCommands, Settings) {
  EXPECT_EQ(run("get_setting", R"({"key":"never_set"})"), ok("null"));
  EXPECT_EQ(run("set_setting", R"({"key":"theme","value":""})"), ok("null"));
  EXPECT_EQ(run("get_setting", R"({"key":"theme"})"), ok(R"("")"));
  EXPECT_EQ(run("set_setting", R"({"key":"theme","value":"dark"})"), ok("null"));
  EXPECT_EQ(run("get_setting", R"({"key":"theme"})"), ok(R"("dark")"));
  // A secret setting is stored sealed and read back in plain text.
  EXPECT_EQ(run("set_setting", R"({"key":"sync_password","value":"hunter2"})"), ok("null"));
  EXPECT_EQ(run("get_setting", R"({"key":"sync_password"})"), ok(R"("hunter2")"));
}

TEST_F(ContentCommands, ArgumentErrorsNameTheKeyAndTheCommand) {
  const struct {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"set_setting", R"({"key":"a","value":1})",
       "invalid args `value` for command `set_setting`: invalid type: integer `1`, expected a string"},
      {"set_setting", R"({"key":"a","value":true})",
       "invalid args `value` for command `set_setting`: invalid type: boolean `true`, expected a string"},
      {"set_setting", R"({"value":"v"})",
       "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
      {"get_setting", R"({"key":null})", "invalid args `key` for command `get_setting`: invalid type: null, expected a string"},
      {"create_note", R"({"note":"text"})",
       "invalid args `note` for command `create_note`: invalid type: string \"text\", expected struct Note"},
      {"create_note", R"({"note":{"id":"n"}})", "invalid args `note` for command `create_note`: missing field `title`"},
      {"create_snippet", R"({"snippet":{}})",
       "invalid args `item` for command `create_snippet`: command create_snippet missing required key item"},
      {"update_note_group", "{}",
       "invalid args `group` for command `update_note_group`: command update_note_group missing required key group"},
      {"delete_snippet_group", R"({"id":1})",
       "invalid args `id` for command `delete_snippet_group`: invalid type: integer `1`, expected a string"},
      {"save_recording", R"({"id":"rec_1"})",
       "invalid args `content` for command `save_recording`: command save_recording missing required key content"},
      {"export_recording", R"({"destPath":"/tmp/x","content":"c"})",
       "invalid args `id` for command `export_recording`: command export_recording missing required key id"},
      {"import_recording_file", R"({"source_path":"/x"})",
       "invalid args `sourcePath` for command `import_recording_file`: command import_recording_file missing "
       "required key sourcePath"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args), err(c.text)) << c.command << " " << c.args;
  }
  EXPECT_EQ(run("list_notes", "{}"), ok("[]"));
  EXPECT_EQ(run("get_setting", R"({"key":"a"})"), ok("null"));
}

TEST_F(ContentCommands, StoreCommandsFailWhileTheStoreIsClosed) {
  db::close_db_connection();
  const struct {
    const char* command;
    const char* args;
  } cases[] = {
      {"list_notes", "{}"},
      {"create_note", nullptr},
      {"delete_note", R"({"id":"n"})"},
      {"list_note_groups", "{}"},
      {"delete_note_group", R"({"id":"g"})"},
      {"list_snippets", "{}"},
      {"delete_snippet", R"({"id":"s"})"},
      {"list_snippet_groups", "{}"},
      {"delete_snippet_group", R"({"id":"g"})"},
      {"get_setting", R"({"key":"k"})"},
      {"set_setting", R"({"key":"k","value":"v"})"},
      {"force_migrate_database", "{}"},
  };
  for (const auto& c : cases) {
    const std::string args = c.args ? c.args : std::string(R"({"note":)") + kNote + "}";
    EXPECT_EQ(run(c.command, args), err("数据库尚未初始化")) << c.command;
  }
  // The recordings folder does not need the database: an unreadable setting is no setting.
  EXPECT_EQ(run("get_recording_dir", "{}"), ok(json_quoted(recordings_.string())));
}

TEST_F(ContentCommands, RecordingsLiveInTheirFolder) {
  // The folder is named, not created, until something needs it.
  EXPECT_EQ(run("get_recording_dir", "{}"), ok(json_quoted(recordings_.string())));
  EXPECT_FALSE(fs::exists(recordings_));
  EXPECT_EQ(run("list_recordings", "{}"), ok("[]"));
  EXPECT_EQ(run("ensure_recording_dir", "{}"), ok(json_quoted(recordings_.string())));
  EXPECT_TRUE(fs::is_directory(recordings_));

  EXPECT_EQ(run("save_recording", R"({"id":"rec_1_abc","content":"{\"v\":1}"})"), ok("null"));
  EXPECT_EQ(read_file(recordings_ / "rec_1_abc.json"), R"({"v":1})");
  EXPECT_EQ(run("load_recording", R"({"id":"rec_1_abc"})"), ok(R"("{\"v\":1}")"));
  EXPECT_EQ(run("save_recording", R"({"id":"rec_1_abc","content":"second"})"), ok("null"));
  EXPECT_EQ(run("load_recording", R"({"id":"rec_1_abc"})"), ok(R"("second")"));

  // Only rec_*.json names are listed (case matters), suffix kept.
  for (const char* other : {"rec_2.txt", "notes.json", "REC_3.json"}) write_file(recordings_ / other, "x");
  EXPECT_EQ(run("list_recordings", "{}"), ok(R"(["rec_1_abc.json"])"));

  EXPECT_EQ(run("load_recording", R"({"id":"rec_missing"})"), err("录制文件不存在"));
  write_file(recordings_ / "rec_bad.json", "\xff\xfe not utf-8");
  const Answer bad = run("load_recording", R"({"id":"rec_bad"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(parsed(bad).as_string().starts_with("读取录制失败: ")) << bad;

  EXPECT_EQ(run("delete_recording", R"({"id":"rec_1_abc"})"), ok("null"));
  EXPECT_FALSE(fs::exists(recordings_ / "rec_1_abc.json"));
  EXPECT_EQ(run("delete_recording", R"({"id":"rec_1_abc"})"), ok("null"));  // no file is no error

  // The setting moves the folder, taken as it is.
  const fs::path elsewhere = root_ / "custom rec";
  EXPECT_EQ(run("set_setting", R"({"key":"recording_dir","value":)" + json_quoted(elsewhere.string()) + "}").ok, true);
  EXPECT_EQ(run("get_recording_dir", "{}"), ok(json_quoted(elsewhere.string())));
  EXPECT_EQ(run("save_recording", R"({"id":"rec_9","content":"moved"})"), ok("null"));
  EXPECT_EQ(read_file(elsewhere / "rec_9.json"), "moved");
  // An empty setting means the default folder again.
  EXPECT_EQ(run("set_setting", R"({"key":"recording_dir","value":""})").ok, true);
  EXPECT_EQ(run("get_recording_dir", "{}"), ok(json_quoted(recordings_.string())));
}

TEST_F(ContentCommands, RecordingIdentifiersCannotLeaveTheFolder) {
  ASSERT_EQ(run("ensure_recording_dir", "{}").ok, true);
  write_file(root_ / "docs" / "Calvex" / "victim.json", "keep");
  write_file(root_ / "docs" / "Calvex" / "recordings" / "a" / "b.json", "keep");
  const auto before = tree(root_);

  for (const char* id : {"../victim", "..", ".", "", "a/b", "a\\b", "C:evil", "/etc/passwd", "../../x"}) {
    const std::string id_json = json_quoted(id);
    for (const std::string& command : {std::string("save_recording"), std::string("load_recording"),
                                       std::string("delete_recording")}) {
      const std::string args = R"({"id":)" + id_json + R"(,"content":"overwritten"})";
      const Answer a = run(command, args);
      EXPECT_FALSE(a.ok) << command << " " << id;
      // Refused with its own text, before any file was looked at.
      EXPECT_EQ(a, err(std::string("录制 ID 无效: ") + id)) << command << " " << id;
    }
  }
  EXPECT_EQ(tree(root_), before);
  EXPECT_EQ(read_file(root_ / "docs" / "Calvex" / "victim.json"), "keep");
}

TEST_F(ContentCommands, ExportAndImport) {
  // Export writes where the page says and ignores the identifier (even an empty one).
  const fs::path dest = root_ / "out" / "export.json";
  fs::create_directories(dest.parent_path());
  EXPECT_EQ(run("export_recording", R"({"id":"","destPath":)" + json_quoted(dest.string()) + R"(,"content":"EXPORTED"})"),
            ok("null"));
  EXPECT_EQ(read_file(dest), "EXPORTED");
  EXPECT_FALSE(fs::exists(recordings_));  // the recordings folder is not touched
  const Answer nowhere = run("export_recording", R"({"id":"x","destPath":)" +
                                                     json_quoted((root_ / "no" / "such" / "f.json").string()) +
                                                     R"(,"content":"c"})");
  EXPECT_FALSE(nowhere.ok);
  EXPECT_TRUE(parsed(nowhere).as_string().starts_with("导出录制失败: ")) << nowhere;

  // Import copies the text under a new identifier rec_<ms>_<6 hex> and answers it.
  const fs::path source = root_ / "in.cast";
  write_file(source, "{\"version\":2}\n[0.1,\"o\",\"hi\"]\n");
  const Answer imported = run("import_recording_file", R"({"sourcePath":)" + json_quoted(source.string()) + "}");
  ASSERT_TRUE(imported.ok) << imported;
  const std::string id(parsed(imported).as_string());
  EXPECT_TRUE(std::regex_match(id, std::regex("rec_[0-9]{13}_[0-9a-f]{6}"))) << id;
  EXPECT_EQ(read_file(recordings_ / (id + ".json")), read_file(source));
  EXPECT_EQ(run("list_recordings", "{}"), ok("[" + json_quoted(id + ".json") + "]"));

  write_file(root_ / "latin1.txt", "caf\xe9");
  const Answer bad = run("import_recording_file", R"({"sourcePath":)" + json_quoted((root_ / "latin1.txt").string()) + "}");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(parsed(bad).as_string().starts_with("读取文件失败: ")) << bad;
  const Answer missing = run("import_recording_file", R"({"sourcePath":)" + json_quoted((root_ / "none").string()) + "}");
  EXPECT_TRUE(parsed(missing).as_string().starts_with("读取文件失败: ")) << missing;
}

TEST_F(ContentCommands, RecordingFolderFailures) {
  // A plain file where the folder should be: ensure passes it, saving then fails.
  ASSERT_EQ(run("set_setting", R"({"key":"recording_dir","value":)" + json_quoted((root_ / "plain").string()) + "}").ok,
            true);
  write_file(root_ / "plain", "not a folder");
  EXPECT_EQ(run("ensure_recording_dir", "{}"), ok(json_quoted((root_ / "plain").string())));
  const Answer save = run("save_recording", R"({"id":"rec_1","content":"c"})");
  EXPECT_TRUE(parsed(save).as_string().starts_with("保存录制失败: ")) << save;
  const Answer list = run("list_recordings", "{}");
  EXPECT_TRUE(parsed(list).as_string().starts_with("读取录制目录失败: ")) << list;

  // A folder that cannot be made below that file.
  ASSERT_EQ(
      run("set_setting", R"({"key":"recording_dir","value":)" + json_quoted((root_ / "plain" / "sub").string()) + "}").ok,
      true);
  const Answer ensure = run("ensure_recording_dir", "{}");
  EXPECT_TRUE(parsed(ensure).as_string().starts_with("创建录制目录失败: ")) << ensure;
}

TEST_F(ContentCommands, DatabaseMaintenance) {
  const fs::path db_file = sandbox_.data_dir() / "marvolt.db";
  EXPECT_EQ(run("get_db_path", "{}"), ok(json_quoted(db_file.string())));
  EXPECT_EQ(run("get_log_dir", "{}"), ok(json_quoted((sandbox_.data_dir() / "logs").string())));

  const auto logs_before = parsed(run("get_init_logs", "{}")).as_array();
  EXPECT_FALSE(logs_before.empty());  // start-up of this test's store wrote lines
  EXPECT_EQ(run("get_init_logs", "{}"), run("get_init_logs", "{}"));

  const Answer migrated = run("force_migrate_database", "{}");
  ASSERT_TRUE(migrated.ok) << migrated;
  EXPECT_TRUE(parsed(migrated).as_string().starts_with("数据库已是最新版本 v")) << migrated;
  const auto logs_after = parsed(run("get_init_logs", "{}")).as_array();
  ASSERT_GT(logs_after.size(), logs_before.size());
  EXPECT_TRUE(std::equal(logs_before.begin(), logs_before.end(), logs_after.begin()));  // appended, never replaced
  const std::regex line(R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] .*)");
  bool forced = false;
  for (std::size_t i = logs_before.size(); i < logs_after.size(); ++i) {
    const std::string text(logs_after[i].as_string());
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    forced = forced || text.ends_with("] 强制执行数据库迁移...");
  }
  EXPECT_TRUE(forced);

  // An error shows once bare in the errors and once in the log lines behind "❌ ".
  db::log_db_init_error("测试错误 " + root_.filename().string());
  const auto errors = parsed(run("get_init_errors", "{}")).as_array();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), boost::json::value(("测试错误 " + root_.filename().string()).c_str()));
  const std::string last_log(parsed(run("get_init_logs", "{}")).as_array().back().as_string());
  EXPECT_TRUE(last_log.ends_with("] ❌ 测试错误 " + root_.filename().string())) << last_log;

  // Deleting the database closes the store and removes the file and its companions.
  ASSERT_TRUE(fs::exists(db_file));
  EXPECT_TRUE(fs::exists(sandbox_.data_dir() / "marvolt.db-shm"));  // the open store runs in WAL mode
  EXPECT_EQ(run("delete_db_file", "{}"), ok("null"));
  EXPECT_FALSE(fs::exists(db_file));
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "marvolt.db-wal"));
  EXPECT_FALSE(fs::exists(sandbox_.data_dir() / "marvolt.db-shm"));
  EXPECT_EQ(run("list_notes", "{}"), err("数据库尚未初始化"));
  const std::string deleted(parsed(run("get_init_logs", "{}")).as_array().back().as_string());
  EXPECT_TRUE(deleted.ends_with("] 已删除数据库: " + db_file.string())) << deleted;
  // Again, with no file left: still fine. The path does not depend on the store being open.
  EXPECT_EQ(run("delete_db_file", "{}"), ok("null"));
  EXPECT_EQ(run("get_db_path", "{}"), ok(json_quoted(db_file.string())));
}

}  // namespace
}  // namespace marvolt::commands
