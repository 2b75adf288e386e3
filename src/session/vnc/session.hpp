#pragma once
// VNC sessions: one local WebSocket proxy per VNC host that the page's viewer connects to,
// kept in a process-wide table by session identifier ("vnc-" and a version-4 UUID), each
// with its diagnostic capture.

#include "models/record.hpp"
#include "models/remote_desktop.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::vnc {

struct VncSessionInfo {
  std::string session_id;
  std::string host_id;
  std::string host_name;
  std::string websocket_url;  // with the session's token: only the page gets it
  std::string diagnostic_id;
  std::uint16_t local_port = 0;
  std::string vnc_target;  // "(hidden)" except in the creation's result
  std::int64_t created_at = 0;
  friend bool operator==(const VncSessionInfo&, const VncSessionInfo&) = default;
};

inline constexpr std::string_view kHiddenTarget = "(hidden)";

std::expected<VncSessionInfo, std::string> create_vnc_session(models::CreateVncSessionParams params);
std::expected<void, std::string> close_vnc_session(const std::string& session_id);
std::optional<VncSessionInfo> vnc_session_info(const std::string& session_id);
std::vector<VncSessionInfo> vnc_session_list();

}  // namespace marvolt::session::vnc

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(session::vnc::VncSessionInfo, field("sessionId", &R::session_id), field("hostId", &R::host_id),
                      field("hostName", &R::host_name), field("websocketUrl", &R::websocket_url),
                      field("diagnosticId", &R::diagnostic_id), field("localPort", &R::local_port),
                      field("vncTarget", &R::vnc_target), field("createdAt", &R::created_at))
}  // namespace marvolt::models
