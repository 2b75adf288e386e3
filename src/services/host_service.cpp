#include "services/host_service.hpp"

#include "db/connection.hpp"
#include "runtime/debug_notation.hpp"
#include "runtime/debug_switch.hpp"
#include "runtime/logging.hpp"
#include "utils/elapsed.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace marvolt::services {

using db::Connection;
using db::StoreResult;
using models::Host;

namespace {

auto log() { return logging::get(kHostServiceLogTarget); }

std::string since(std::chrono::steady_clock::time_point t) { return format_elapsed(std::chrono::steady_clock::now() - t); }

}  // namespace

bool debug_logs_enabled() { return runtime::debug_logs_enabled(); }

StoreResult<std::vector<Host>> list_all(std::chrono::steady_clock::time_point start) {
  return db::with_connection([&](Connection& c) -> StoreResult<std::vector<Host>> {
    auto t = std::chrono::steady_clock::now();
    auto hosts = repositories::find_all(c);
    if (!hosts) return hosts;
    log()->info("[host_service] find_all 耗时: {}, 主机数: {}", since(t), hosts->size());
    t = std::chrono::steady_clock::now();
    auto tags = repositories::get_all_host_tags(c);
    if (!tags) return std::unexpected(std::move(tags.error()));
    log()->info("[host_service] get_all_host_tags 耗时: {}", since(t));
    for (auto& h : *hosts) {
      auto it = tags->find(h.id);
      h.tags = it != tags->end() ? it->second : std::vector<std::string>();
    }
    log()->info("[host_service] list_all 总耗时: {}", since(start));
    return hosts;
  });
}

StoreResult<Host> create_host_record(const models::CreateHostInput& input) {
  return db::with_connection([&](Connection& c) -> StoreResult<Host> {
    auto host = repositories::insert_host_row(c, input);
    if (!host) return host;
    if (!input.tags.empty()) {
      if (auto r = repositories::set_host_tags(c, host->id, input.tags); !r) return std::unexpected(std::move(r.error()));
    }
    host->tags = input.tags;
    return host;
  });
}

StoreResult<Host> update_host_record(std::string_view id, const models::UpdateHostInput& updates) {
  return db::with_connection([&](Connection& c) -> StoreResult<Host> {
    if (updates.local_commands && debug_logs_enabled()) {
      const auto& lc = *updates.local_commands;
      std::fprintf(stderr, "%s\n",
                   fmt::format("[host_service] update host {} local_commands: pre={}, post={}, pre_disc={}", id,
                               runtime::debug_optional(lc.pre_connect), runtime::debug_optional(lc.post_connect),
                               runtime::debug_optional(lc.pre_disconnect))
                       .c_str());
    }
    auto host = repositories::update_host_row(c, id, updates);
    if (!host) return host;
    if (updates.tags) {
      if (auto r = repositories::set_host_tags(c, id, *updates.tags); !r) return std::unexpected(std::move(r.error()));
      host->tags = *updates.tags;
    } else {
      auto tags = repositories::get_host_tags(c, id);
      if (!tags) return std::unexpected(std::move(tags.error()));
      host->tags = std::move(*tags);
    }
    return host;
  });
}

StoreResult<void> delete_host_record(std::string_view id) {
  return db::with_connection([&](Connection& c) -> StoreResult<void> {
    if (auto r = repositories::set_host_tags(c, id, {}); !r) return r;
    auto r = c.execute("DELETE FROM hosts WHERE id = ?1", {db::text_value(std::string(id))});
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
}

StoreResult<std::optional<Host>> db_get_host_with_tags(std::string_view id) {
  return db::with_connection([&](Connection& c) -> StoreResult<std::optional<Host>> {
    auto host = repositories::get_host_row(c, id);
    if (!host || !*host) return host;
    auto tags = repositories::get_host_tags(c, (*host)->id);
    if (!tags) return std::unexpected(std::move(tags.error()));
    (*host)->tags = std::move(*tags);
    return host;
  });
}

StoreResult<std::vector<repositories::HostLocalCommands>> db_find_host_local_commands(std::string_view ip,
                                                                                      std::int64_t port,
                                                                                      std::string_view username) {
  return db::with_connection([&](Connection& c) { return repositories::find_host_local_commands(c, ip, port, username); });
}

StoreResult<std::vector<std::pair<std::string, std::int64_t>>> db_count_hosts_per_group() {
  return db::with_connection(repositories::count_hosts_per_group);
}

}  // namespace marvolt::services
