#include "commands/inventory_commands.hpp"

#include "db/connection.hpp"
#include "models/host.hpp"
#include "models/inventory.hpp"
#include "repositories/credential_repo.hpp"
#include "repositories/group_repo.hpp"
#include "repositories/group_tag_repo.hpp"
#include "repositories/tag_repo.hpp"
#include "services/host_service.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::commands {

using models::Patch;

namespace {

using Text = std::string;
using TextList = std::vector<std::string>;

// A secret the store could not decrypt reaches the page as no value, and the credentials
// dialog sends every field back on save, an empty one as null. Taken literally that null would
// erase a secret the user never saw, let alone changed (a key file restored from elsewhere, a
// machine change). So a null or empty secret only clears what the page was shown: when the
// stored credential gives no value for that secret, the field is left alone.
db::StoreResult<models::Credential> update_credential(std::string_view id, models::UpdateCredentialInput updates) {
  return db::with_connection([&](db::Connection& conn) -> db::StoreResult<models::Credential> {
    auto stored = repositories::get_credential_row(conn, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) {
      const models::Credential& current = **stored;
      const std::pair<Patch<std::string>*, const std::optional<std::string>*> secrets[] = {
          {&updates.private_key, &current.private_key},
          {&updates.passphrase, &current.passphrase},
          {&updates.certificate, &current.certificate},
          {&updates.password, &current.password},
      };
      for (auto [patch, shown] : secrets) {
        const bool empties = patch->is_cleared() || (patch->is_set() && patch->value().empty());
        if (empties && !*shown) *patch = Patch<std::string>::absent();
      }
    }
    return repositories::update_credential_row(conn, id, updates);
  });
}

}  // namespace

void register_inventory_commands(dispatch::CommandTable& table) {
  using namespace dispatch;

  // ---- hosts ----
  table.sync("list_hosts", [] {
    // The store logs the total time from the command's entry, lock wait included.
    return store_answer(services::list_all(std::chrono::steady_clock::now()));
  });
  table.sync(
      "create_host",
      [](models::CreateHostInput input) { return store_answer(services::create_host_record(input)); },
      arg<models::CreateHostInput>("input"));
  table.sync(
      "update_host",
      [](Text id, models::UpdateHostInput updates) {
        return store_answer(services::update_host_record(id, updates));
      },
      arg<Text>("id"), arg<models::UpdateHostInput>("updates"));
  table.sync(
      "delete_host", [](Text id) { return store_answer(services::delete_host_record(id)); }, arg<Text>("id"));

  // ---- groups ----
  table.sync("list_groups", [] { return store_answer(repositories::db_list_groups()); });
  table.sync(
      "create_group",
      [](models::CreateGroupInput input) { return store_answer(repositories::db_create_group(input)); },
      arg<models::CreateGroupInput>("input"));
  table.sync(
      "delete_group", [](Text path) { return store_answer(repositories::db_delete_group(path)); },
      arg<Text>("path"));
  // Pairs of [group path, number of hosts].
  table.sync("list_group_counts", [] { return store_answer(services::db_count_hosts_per_group()); });
  table.sync("list_group_tags", [] { return store_answer(repositories::db_list_group_tags()); });
  table.sync(
      "set_group_tags",
      [](Text path, TextList tag_names) { return store_answer(repositories::db_set_group_tags(path, tag_names)); },
      arg<Text>("path"), arg<TextList>("tagNames"));

  // ---- tags ----
  table.sync("list_tags", [] { return store_answer(repositories::db_list_tags()); });
  table.sync(
      "create_tag", [](models::CreateTagInput input) { return store_answer(repositories::db_create_tag(input)); },
      arg<models::CreateTagInput>("input"));
  table.sync(
      "delete_tag", [](Text name) { return store_answer(repositories::db_delete_tag(name)); }, arg<Text>("name"));

  // ---- credentials ----
  table.sync("list_credentials", [] { return store_answer(repositories::db_list_credentials()); });
  table.sync("list_syncable_credentials", [] { return store_answer(repositories::db_list_syncable_credentials()); });
  table.sync(
      "create_credential",
      [](models::CreateCredentialInput input) { return store_answer(repositories::db_create_credential(input)); },
      arg<models::CreateCredentialInput>("input"));
  table.sync(
      "update_credential",
      [](Text id, models::UpdateCredentialInput updates) {
        return store_answer(update_credential(id, std::move(updates)));
      },
      arg<Text>("id"), arg<models::UpdateCredentialInput>("updates"));
  table.sync(
      "delete_credential", [](Text id) { return store_answer(repositories::db_delete_credential(id)); },
      arg<Text>("id"));
}

}  // namespace marvolt::commands
