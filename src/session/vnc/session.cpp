#include "session/vnc/session.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/vnc/diagnostics.hpp"
#include "session/vnc/proxy.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace marvolt::session::vnc {
namespace json = boost::json;

namespace {

auto log() { return logging::get("marvolt_lib::session::vnc::session"); }

struct VncSessionRecord {
  std::string session_id;
  std::string host_id;
  std::string host_name;
  VncProxyHandle proxy;
  std::int64_t created_at = 0;
};

struct Sessions {
  std::mutex mutex;
  std::unordered_map<std::string, VncSessionRecord> map;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

VncSessionInfo info_of(const VncSessionRecord& r, std::string target) {
  return VncSessionInfo{r.session_id,
                        r.host_id,
                        r.host_name,
                        r.proxy.websocket_url(),
                        r.proxy.diagnostic_id().value_or(r.session_id),
                        r.proxy.local_port(),
                        std::move(target),
                        r.created_at};
}

}  // namespace

std::expected<VncSessionInfo, std::string> create_vnc_session(models::CreateVncSessionParams params) {
  const std::string session_id = "vnc-" + text::new_uuid_v4();
  const std::string diagnostic_id = params.client_request_id.value_or(session_id);
  start_vnc_diagnostic(diagnostic_id, params.host_id, params.host_name, params.vnc_host, params.vnc_port,
                       params.username, params.password);
  record_vnc_diagnostic(diagnostic_id, "info", "session", "create_vnc_session invoked");
  log()->info("[VNC Session] create session: {} -> {}:{}", params.host_name, params.vnc_host, params.vnc_port);

  VncProxyConfig config;
  config.target_host = params.vnc_host;
  config.target_port = params.vnc_port;
  config.diagnostic_id = diagnostic_id;
  auto proxy = start_vnc_proxy(std::move(config));
  if (!proxy) {
    const std::string shown = proxy.error().display();
    const std::string text = "Failed to start VNC proxy: " + shown;
    record_vnc_diagnostic(diagnostic_id, "error", "proxy", "failed to start VNC proxy", json::object{{"error", shown}});
    finish_vnc_diagnostic(diagnostic_id, "failed", text);
    return std::unexpected(text);
  }
  const std::string plain_url = proxy->plain_url();
  const std::string target = fmt::format("{}:{}", params.vnc_host, params.vnc_port);
  const std::uint16_t port = proxy->local_port();
  set_vnc_diagnostic_proxy(diagnostic_id, session_id, plain_url, port);
  record_vnc_diagnostic(diagnostic_id, "info", "session", "VNC session created",
                        json::object{{"sessionId", session_id},
                                     {"websocketUrl", plain_url},
                                     {"localPort", port},
                                     {"vncTarget", target}});

  VncSessionRecord record{session_id, std::move(params.host_id), std::move(params.host_name), std::move(*proxy),
                          now_ms()};
  VncSessionInfo info = info_of(record, target);
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    s.map.insert_or_assign(session_id, std::move(record));
  }
  log()->info("[VNC Session] session created: {}, ws: {}", session_id, plain_url);
  return info;
}

std::expected<void, std::string> close_vnc_session(const std::string& session_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.map.find(session_id);
  if (it == s.map.end()) return std::unexpected("Session does not exist: " + session_id);
  VncSessionRecord record = std::move(it->second);
  s.map.erase(it);
  stop_vnc_proxy(record.proxy);
  if (const auto& id = record.proxy.diagnostic_id()) {
    record_vnc_diagnostic(*id, "info", "session", "close_vnc_session invoked", json::object{{"sessionId", session_id}});
    finish_vnc_diagnostic(*id, "closed", "session closed by user or tab cleanup");
  }
  log()->info("[VNC Session] session closed: {}", session_id);
  return {};  // the record's release stops the proxy a second time
}

std::optional<VncSessionInfo> vnc_session_info(const std::string& session_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.map.find(session_id);
  if (it == s.map.end()) return std::nullopt;
  return info_of(it->second, std::string(kHiddenTarget));
}

std::vector<VncSessionInfo> vnc_session_list() {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  std::vector<VncSessionInfo> out;
  out.reserve(s.map.size());
  for (const auto& [id, r] : s.map) out.push_back(info_of(r, std::string(kHiddenTarget)));
  return out;
}

}  // namespace marvolt::session::vnc
