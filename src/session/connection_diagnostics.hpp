#pragma once
// Diagnostic captures of connection attempts other than SSH (serial ports, Telnet, RDP): a
// bounded in-memory timeline per attempt, kept in one process-wide table of at most 120
// captures of at most 700 events each. Nothing here fails or reports anything.

#include "session/diagnostic_capture.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session {

using ConnectionDiagnosticEvent = DiagnosticEvent;

struct ConnectionDiagnosticReport {
  std::uint32_t version = 1;
  std::string id;
  std::string protocol;
  std::string target;
  std::optional<std::string> label;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> outcome;
  std::optional<std::string> final_reason;
  std::optional<std::string> last_error;  // phase ": " message of the latest warn or error event
  boost::json::value summary;
  std::vector<ConnectionDiagnosticEvent> events;  // oldest first
};

inline constexpr std::size_t kMaxConnectionCaptures = 120;
inline constexpr std::size_t kMaxConnectionEvents = 700;

// Starts (or restarts) the capture under `id` and records its start event.
void start_connection_diagnostic(const std::string& id, std::string_view protocol, std::string_view target,
                                 std::optional<std::string> label, boost::json::value summary);

// Appends an event; nothing happens when `id` has no capture. A finished capture still takes events.
void record_connection_diagnostic(const std::string& id, std::string_view level, std::string_view phase,
                                  std::string_view message, std::optional<boost::json::value> details);

// The first finish sets the end time, outcome and reason; later ones change nothing.
void finish_connection_diagnostic(const std::string& id, std::string_view outcome, std::string_view reason);

// A copy of the capture's report, or none.
std::optional<ConnectionDiagnosticReport> connection_diagnostic_report(const std::string& id);

}  // namespace marvolt::session

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(session::ConnectionDiagnosticReport, field("version", &R::version), field("id", &R::id),
                      field("protocol", &R::protocol), field("target", &R::target), field("label", &R::label),
                      field("startedAt", &R::started_at), field("endedAt", &R::ended_at),
                      field("outcome", &R::outcome), field("finalReason", &R::final_reason),
                      field("lastError", &R::last_error), field("summary", &R::summary),
                      field("events", &R::events))
}  // namespace marvolt::models
