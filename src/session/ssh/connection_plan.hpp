#pragma once
// The first stage of a session task, before any network activity: the route announced, the
// resolved plan recorded in the capture (secrets only as presence flags and shapes), the
// timeouts and the effective keep-alive interval worked out, and the one client
// configuration that every handshake of the task shares.

#include "session/ssh/connect_request.hpp"
#include "ssh_protocol/config.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh {

enum class Route { Direct, Proxy, JumpHost };
std::string_view route_literal(Route r);  // "direct", "proxy", "jump_host"
Route route_of(const SshConnectRequest& r);

inline constexpr std::uint32_t kDefaultConnectTimeoutSecs = 15;
inline constexpr std::uint32_t kDefaultAuthTimeoutSecs = 30;
inline constexpr std::uint32_t kSessionInactivitySecs = 600;
inline constexpr std::string_view kClientIdentification = "SSH-2.0-OpenSSH_8.9";

// The configured interval limited to 5..15 s; 15 when none is configured.
std::uint32_t effective_keepalive_interval(std::optional<std::uint32_t> configured);

std::vector<std::string> jump_host_labels(const std::vector<models::JumpHostInfo>& hops);
boost::json::array jump_host_diagnostics(const std::vector<models::JumpHostInfo>& hops);

// "[连接] 直连模式，目标: {}:{}", "[连接] 通过 {} 代理 {}:{} 连接目标 {}:{}",
// "[连接] 通过跳板机 [A → B] 连接目标 {}:{}".
std::string route_announcement(const SshConnectRequest& r);

// The details of "resolved SSH connection plan", keys sorted.
boost::json::object connection_plan_record(const SshConnectRequest& r, std::uint64_t generation);

// The session's client configuration: our identification, window 4 MiB, 600 s inactivity,
// the effective keep-alive interval unless keep-alive is off, the algorithm lists of
// `sshAlgorithmsJson`.
std::shared_ptr<const vaska::Config> session_client_config(const SshConnectRequest& r);

struct ConnectionPlan {
  Route route = Route::Direct;
  std::uint32_t connect_timeout_secs = kDefaultConnectTimeoutSecs;
  std::uint32_t keepalive_interval_secs = 15;
  std::shared_ptr<const vaska::Config> config;
};

// Announces the route, records the plan and the keep-alive interval, builds the
// configuration. Never fails.
ConnectionPlan plan_connection(const SshConnectRequest& r, std::uint64_t generation);

// Objects of the capture's details with their keys in ascending byte order, nested ones too.
boost::json::value sorted_keys(boost::json::value v);

}  // namespace marvolt::session::ssh
