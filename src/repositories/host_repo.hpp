#pragma once
// Saved hosts: rows of the hosts table mapped to `Host` records and back, their tag links,
// the per-group counts and the endpoint lookup used by session creation.

#include "db/db_error.hpp"
#include "db/sqlite.hpp"
#include "models/host.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marvolt::repositories {

inline constexpr std::string_view kHostRepoLogTarget = "marvolt_lib::repositories::host_repo";

struct HostLocalCommands {
  std::string id;
  std::string name;
  std::optional<std::string> pre_connect;
  std::optional<std::string> post_connect;
  std::optional<std::string> pre_disconnect;
  friend bool operator==(const HostLocalCommands&, const HostLocalCommands&) = default;
};

// "BS" for the two letters b and s in any case, "DEL" for everything else.
std::string normalize_backspace_sequence(std::string_view text);
// "CRLF", "CR" or "LF" after trimming and upper-casing; "CRLF" for anything else.
std::string normalize_telnet_line_ending(std::string_view text);
// The stored proxy type, upper-cased: HTTP, HTTPS, anything else SOCKS5.
models::ProxyType proxy_type_from_column(std::string_view text);

db::StoreResult<models::Host> map_host_row(const db::Row& row);
db::StoreResult<std::optional<models::Host>> get_host_row(db::Connection& conn, std::string_view id);
db::StoreResult<std::vector<models::Host>> find_all(db::Connection& conn);
db::StoreResult<std::vector<std::string>> get_host_tags(db::Connection& conn, std::string_view host_id);
db::StoreResult<std::unordered_map<std::string, std::vector<std::string>>> get_all_host_tags(db::Connection& conn);
// Replaces the host's links; unknown tags are created with the colour "zinc". No transaction.
db::StoreResult<void> set_host_tags(db::Connection& conn, std::string_view host_id, const std::vector<std::string>& tags);
db::StoreResult<std::vector<std::pair<std::string, std::int64_t>>> count_hosts_per_group(db::Connection& conn);
db::StoreResult<std::vector<HostLocalCommands>> find_host_local_commands(db::Connection& conn, std::string_view ip,
                                                                         std::int64_t port, std::string_view username);

db::StoreResult<models::Host> insert_host_row(db::Connection& conn, const models::CreateHostInput& input);
db::StoreResult<models::Host> update_host_row(db::Connection& conn, std::string_view id,
                                              const models::UpdateHostInput& updates);

}  // namespace marvolt::repositories
