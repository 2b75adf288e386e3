#include "session/connection_diagnostics.hpp"

#include <fmt/format.h>

namespace marvolt::session {
namespace {

using Table = CaptureTable<ConnectionDiagnosticReport, kMaxConnectionEvents>;
using Capture = Table::Capture;

// Never destroyed: a session loop that ends while the program exits still records its
// finish here, from a runtime thread, after static destructors have begun.
Table& table() {
  static Table& t = *new Table(kMaxConnectionCaptures);
  return t;
}

}  // namespace

void start_connection_diagnostic(const std::string& id, std::string_view protocol, std::string_view target,
                                 std::optional<std::string> label, boost::json::value summary) {
  Capture c;
  c.report.id = id;
  c.report.protocol = std::string(protocol);
  c.report.target = std::string(target);
  c.report.label = std::move(label);
  c.report.started_at = utc_now_rfc3339();
  c.report.summary = std::move(summary);
  table().start(id, std::move(c));
  record_connection_diagnostic(id, "info", "lifecycle", "diagnostic capture started", boost::json::object{{"version", 1}});
}

void record_connection_diagnostic(const std::string& id, std::string_view level, std::string_view phase,
                                  std::string_view message, std::optional<boost::json::value> details) {
  table().with(id, [&](Capture& c) {
    c.events.append(c.start, level, phase, message, std::move(details));
    if (is_warn_or_error(level)) {
      c.report.last_error = fmt::format("{}: {}", bounded_text(phase, SIZE_MAX), bounded_text(message, kMaxEventMessageBytes));
    }
  });
}

void finish_connection_diagnostic(const std::string& id, std::string_view outcome, std::string_view reason) {
  table().with(id, [&](Capture& c) {
    if (c.report.ended_at) return;
    c.report.ended_at = utc_now_rfc3339();
    c.report.outcome = bounded_text(outcome, kMaxEventMessageBytes);
    c.report.final_reason = bounded_text(reason, kMaxEventMessageBytes);
  });
}

std::optional<ConnectionDiagnosticReport> connection_diagnostic_report(const std::string& id) {
  return table().report(id);
}

}  // namespace marvolt::session
