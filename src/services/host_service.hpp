#pragma once
// The host operations the page uses most, each one store operation on the shared connection:
// the listing with every host's tags joined in (two statements however many hosts there are),
// create, update, delete, and the lookups session creation needs.

#include "db/db_error.hpp"
#include "models/host.hpp"
#include "repositories/host_repo.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marvolt::services {

inline constexpr std::string_view kHostServiceLogTarget = "marvolt_lib::services::host_service";

// `start` is the caller's entry instant; the total time logged includes the wait for the lock.
db::StoreResult<std::vector<models::Host>> list_all(
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
db::StoreResult<models::Host> create_host_record(const models::CreateHostInput& input);
db::StoreResult<models::Host> update_host_record(std::string_view id, const models::UpdateHostInput& updates);
db::StoreResult<void> delete_host_record(std::string_view id);
db::StoreResult<std::optional<models::Host>> db_get_host_with_tags(std::string_view id);
db::StoreResult<std::vector<repositories::HostLocalCommands>> db_find_host_local_commands(std::string_view ip,
                                                                                          std::int64_t port,
                                                                                          std::string_view username);
db::StoreResult<std::vector<std::pair<std::string, std::int64_t>>> db_count_hosts_per_group();

// CALVEX_DEBUG_LOGS is "1" or "true" in any letter case; read anew at each call.
bool debug_logs_enabled();

}  // namespace marvolt::services
