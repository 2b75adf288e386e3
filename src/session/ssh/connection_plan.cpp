#include "session/ssh/connection_plan.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/algorithms.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/progress.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marvolt::session::ssh {
namespace json = boost::json;

namespace {
std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }
bool non_blank(const std::optional<std::string>& s) { return s && !marvolt::text::trim_unicode(*s).empty(); }

template <class T>
json::value or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return json::value(*v);
}

json::value shape(const std::optional<std::string>& secret) {
  return json::value(secret_shape_diagnostics(secret ? std::optional<std::string_view>(*secret) : std::nullopt));
}
}  // namespace

json::value sorted_keys(json::value v) {
  if (v.is_array()) {
    for (auto& e : v.get_array()) e = sorted_keys(std::move(e));
    return v;
  }
  if (!v.is_object()) return v;
  std::vector<std::pair<std::string, json::value>> members;
  for (auto& [k, e] : v.get_object()) members.emplace_back(std::string(k), sorted_keys(std::move(e)));
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::object out;
  for (auto& [k, e] : members) out.emplace(k, std::move(e));
  return out;
}

std::string_view route_literal(Route r) {
  switch (r) {
    case Route::JumpHost: return "jump_host";
    case Route::Proxy: return "proxy";
    case Route::Direct: break;
  }
  return "direct";
}

Route route_of(const SshConnectRequest& r) {
  if (r.via_jump_hosts) return Route::JumpHost;
  if (r.via_proxy) return Route::Proxy;
  return Route::Direct;
}

std::uint32_t effective_keepalive_interval(std::optional<std::uint32_t> configured) {
  if (!configured) return 15;
  return std::clamp<std::uint32_t>(*configured, 5, 15);
}

std::vector<std::string> jump_host_labels(const std::vector<models::JumpHostInfo>& hops) {
  std::vector<std::string> out;
  for (const auto& h : hops) out.push_back(h.name);
  return out;
}

json::array jump_host_diagnostics(const std::vector<models::JumpHostInfo>& hops) {
  json::array out;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& h = hops[i];
    out.push_back(json::object{{"authMethod", h.auth_method},
                               {"hasCertificate", non_blank(h.certificate)},
                               {"hasPassphrase", non_empty(h.passphrase)},
                               {"hasPassword", non_empty(h.password)},
                               {"hasPrivateKey", non_blank(h.private_key)},
                               {"host", h.host},
                               {"id", h.id},
                               {"index", static_cast<std::uint64_t>(i)},
                               {"name", h.name},
                               {"port", h.port},
                               {"username", h.username}});
  }
  return out;
}

std::string route_announcement(const SshConnectRequest& r) {
  switch (route_of(r)) {
    case Route::JumpHost:
      return fmt::format("[连接] 通过跳板机 [{}] 连接目标 {}:{}", fmt::join(jump_host_labels(r.jump_hosts), " → "), r.host,
                         r.port);
    case Route::Proxy:
      return fmt::format("[连接] 通过 {} 代理 {}:{} 连接目标 {}:{}", r.proxy_type, r.proxy_host.value_or(""),
                         r.proxy_port.value_or(0), r.host, r.port);
    case Route::Direct: break;
  }
  return fmt::format("[连接] 直连模式，目标: {}:{}", r.host, r.port);
}

json::object connection_plan_record(const SshConnectRequest& r, std::uint64_t generation) {
  const bool keepalive_on = r.keepalive_enabled.value_or(true);
  json::object plan{
      {"target", json::object{{"host", r.host}, {"port", r.port}, {"username", r.username}}},
      {"mode", route_literal(route_of(r))},
      {"auth", json::object{{"selectedMethod", or_null(r.auth_method)},
                            {"hasPassword", non_empty(r.password)},
                            {"passwordMeta", shape(r.password)},
                            {"hasPrivateKey", non_blank(r.private_key)},
                            {"hasPassphrase", non_empty(r.passphrase)},
                            {"passphraseMeta", shape(r.passphrase)},
                            {"hasCertificate", non_blank(r.certificate)}}},
      {"proxy", json::object{{"enabled", route_of(r) == Route::Proxy},
                             {"type", r.proxy_type},
                             {"host", or_null(r.proxy_host)},
                             {"port", or_null(r.proxy_port)},
                             {"hasUsername", non_blank(r.proxy_username)},
                             {"hasPassword", non_empty(r.proxy_password)}}},
      {"jumpHost", json::object{{"enabled", route_of(r) == Route::JumpHost},
                                {"count", static_cast<std::uint64_t>(r.jump_hosts.size())},
                                {"chain", jump_host_diagnostics(r.jump_hosts)}}},
      {"terminal", json::object{{"cols", r.cols},
                                {"rows", r.rows},
                                {"encoding", r.encoding},
                                {"x11ForwardEnabled", r.x11_forward_enabled},
                                {"x11ForwardTrusted", r.x11_forward_trusted},
                                {"remoteShellConfigured", non_blank(r.remote_shell)}}},
      {"timeouts", json::object{{"connectSecs", r.timeout_connect_secs.value_or(kDefaultConnectTimeoutSecs)},
                                {"authSecs", r.timeout_auth_secs.value_or(kDefaultAuthTimeoutSecs)},
                                {"inactivitySecs", kSessionInactivitySecs}}},
      {"keepalive", json::object{{"enabled", keepalive_on},
                                 {"intervalSecs", r.keepalive_interval_secs.value_or(30)},
                                 {"maxCount", r.keepalive_max_count},
                                 {"tcpKeepaliveConfigured", true}}},
      {"session", json::object{{"id", r.id},
                               {"generation", generation},
                               {"force", r.force},
                               {"debugSource", or_null(r.debug_source)},
                               {"debugSeq", or_null(r.debug_seq)},
                               {"localPreConnectConfigured", non_blank(r.local_cmd_pre_connect)},
                               {"localPostConnectConfigured", non_blank(r.local_cmd_post_connect)},
                               {"localPreDisconnectConfigured", non_blank(r.local_cmd_pre_disconnect)}}},
  };
  return sorted_keys(json::value(std::move(plan))).get_object();
}

std::shared_ptr<const vaska::Config> session_client_config(const SshConnectRequest& r) {
  auto c = vaska::default_client_config();
  c.client_id = {vaska::ClientIdentification::Form::AppendCrLf, std::string(kClientIdentification)};
  c.window_size = 4'194'304;
  c.maximum_packet_size = 32'768;
  c.preferred = build_preferred_algorithms(r.ssh_algorithms_json);
  c.inactivity_timeout = std::chrono::seconds(kSessionInactivitySecs);
  if (r.keepalive_enabled.value_or(true))
    c.keepalive_interval = std::chrono::seconds(effective_keepalive_interval(r.keepalive_interval_secs));
  else
    c.keepalive_interval.reset();
  c.keepalive_max = r.keepalive_max_count;
  return std::make_shared<const vaska::Config>(std::move(c));
}

ConnectionPlan plan_connection(const SshConnectRequest& r, std::uint64_t generation) {
  emit_ssh_progress(r.id, "connect", route_announcement(r));
  record_ssh_diagnostic(r.id, "info", "config", "resolved SSH connection plan",
                        json::value(connection_plan_record(r, generation)));
  ConnectionPlan plan;
  plan.route = route_of(r);
  plan.connect_timeout_secs = r.timeout_connect_secs.value_or(kDefaultConnectTimeoutSecs);
  plan.keepalive_interval_secs = effective_keepalive_interval(r.keepalive_interval_secs);
  plan.config = session_client_config(r);
  const bool keepalive_on = r.keepalive_enabled.value_or(true);
  if (keepalive_on)
    log()->debug(
        "[ssh] Keep-alive configured: interval={}s (effective, capped to <=15s to survive bastion idle timeouts), "
        "max_count={}",
        plan.keepalive_interval_secs, r.keepalive_max_count);
  record_ssh_diagnostic(r.id, "info", "config", "keepalive effective interval computed",
                        json::value(json::object{{"configuredIntervalSecs", r.keepalive_interval_secs.value_or(30)},
                                                 {"effectiveIntervalSecs", plan.keepalive_interval_secs},
                                                 {"enabled", keepalive_on}}));
  return plan;
}

}  // namespace marvolt::session::ssh
