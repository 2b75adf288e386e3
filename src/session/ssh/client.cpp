#include "session/ssh/client.hpp"

#include "runtime/logging.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace marvolt::session::ssh {
namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::client"); }

struct RemoteForwardKey {
  std::string session_id;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  friend auto operator<=>(const RemoteForwardKey&, const RemoteForwardKey&) = default;
};

struct RemoteForwards {
  std::shared_mutex lock;
  std::map<RemoteForwardKey, RemoteForwardTarget> entries;
};

RemoteForwards& remote_forwards() {
  static auto* table = new RemoteForwards;  // process-wide, never dropped
  return *table;
}

}  // namespace

void register_remote_forward(std::string_view session_id, std::string_view remote_address, std::uint16_t remote_port,
                             std::string_view local_host, std::uint16_t local_port) {
  RemoteForwardKey key{std::string(session_id), std::string(remote_address), remote_port};
  RemoteForwardTarget target{std::string(local_host), local_port};
  {
    auto& t = remote_forwards();
    std::unique_lock guard(t.lock);
    t.entries.insert_or_assign(std::move(key), std::move(target));
  }
  log()->info("[ssh] 注册远程转发: session={}, remote={}:{} -> local={}:{}", session_id, remote_address, remote_port,
              local_host, local_port);
}

void unregister_remote_forward(std::string_view session_id, std::string_view remote_address,
                               std::uint16_t remote_port) {
  {
    auto& t = remote_forwards();
    std::unique_lock guard(t.lock);
    t.entries.erase(RemoteForwardKey{std::string(session_id), std::string(remote_address), remote_port});
  }
  log()->info("[ssh] 注销远程转发: session={}, remote={}:{}", session_id, remote_address, remote_port);
}

std::optional<RemoteForwardTarget> find_remote_forward(std::string_view session_id, std::string_view address,
                                                       std::uint16_t port) {
  auto& t = remote_forwards();
  std::shared_lock guard(t.lock);
  log()->debug("[ssh] find_remote_forward: 查找 session={}, addr={}, port={}, 已注册数量={}", session_id, address, port,
               t.entries.size());
  for (const auto& [key, target] : t.entries) {
    if (key.session_id == session_id && key.remote_port == port) {
      log()->debug("[ssh] find_remote_forward: 找到匹配!");
      return target;
    }
  }
  log()->debug("[ssh] find_remote_forward: 未找到匹配");
  return std::nullopt;
}

}  // namespace marvolt::session::ssh
