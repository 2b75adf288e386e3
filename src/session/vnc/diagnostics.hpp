#pragma once
// The diagnostic capture of each VNC session attempt: a bounded timeline fed by the session
// commands, the WebSocket proxy and the page's viewer, read back as a report the page
// exports. At most 80 captures of at most 700 events each live in one process-wide table;
// the user name and the password never enter one (the summary says only whether each was
// configured). Nothing here fails; an identifier without a capture makes every call a no-op.

#include "models/record.hpp"
#include "session/diagnostic_capture.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::vnc {

inline constexpr std::size_t kMaxVncCaptures = 80;
inline constexpr std::size_t kMaxVncEvents = 700;

struct VncDiagnosticSummary {
  std::string id;
  std::optional<std::string> session_id;
  std::string host_id;
  std::string host_name;
  std::string vnc_host;
  std::uint16_t vnc_port = 0;
  bool username_configured = false;
  bool password_configured = false;
  std::optional<std::string> websocket_url;
  std::optional<std::uint16_t> local_port;
  friend bool operator==(const VncDiagnosticSummary&, const VncDiagnosticSummary&) = default;
};

struct VncDiagnosticReport {
  std::uint32_t version = 1;
  std::string id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> outcome;
  std::optional<std::string> final_reason;
  std::optional<std::string> last_error;  // phase ": " message of the latest warn or error event
  VncDiagnosticSummary summary;
  std::vector<DiagnosticEvent> events;  // oldest first
};

// Opens (or replaces) the capture of `id` and records its start event.
void start_vnc_diagnostic(const std::string& id, std::string_view host_id, std::string_view host_name,
                          std::string_view vnc_host, std::uint16_t vnc_port, const std::optional<std::string>& username,
                          const std::optional<std::string>& password);

// Fills the summary's proxy fields once the session's proxy listens.
void set_vnc_diagnostic_proxy(const std::string& id, std::string_view session_id, std::string_view websocket_url,
                              std::uint16_t local_port);

void record_vnc_diagnostic(const std::string& id, std::string_view level, std::string_view phase,
                           std::string_view message, std::optional<boost::json::value> details = std::nullopt);

// The first finish sets the end, outcome and reason; later ones change nothing.
void finish_vnc_diagnostic(const std::string& id, std::string_view outcome, std::string_view reason);

// A snapshot of the capture (its events copied), or none.
std::optional<VncDiagnosticReport> vnc_diagnostic_report(const std::string& id);

}  // namespace marvolt::session::vnc

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(session::vnc::VncDiagnosticSummary, field("id", &R::id), field("sessionId", &R::session_id),
                      field("hostId", &R::host_id), field("hostName", &R::host_name), field("vncHost", &R::vnc_host),
                      field("vncPort", &R::vnc_port), field("usernameConfigured", &R::username_configured),
                      field("passwordConfigured", &R::password_configured),
                      field("websocketUrl", &R::websocket_url), field("localPort", &R::local_port))
MARVOLT_RECORD_FIELDS(session::vnc::VncDiagnosticReport, field("version", &R::version), field("id", &R::id),
                      field("startedAt", &R::started_at), field("endedAt", &R::ended_at),
                      field("outcome", &R::outcome), field("finalReason", &R::final_reason),
                      field("lastError", &R::last_error), field("summary", &R::summary),
                      field("events", &R::events))
}  // namespace marvolt::models
