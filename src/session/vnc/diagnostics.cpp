#include "session/vnc/diagnostics.hpp"

#include "runtime/text.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

namespace marvolt::session::vnc {
namespace {

using Table = CaptureTable<VncDiagnosticReport, kMaxVncEvents>;
using Capture = Table::Capture;

// Never destroyed: a proxy's accept loop that ends while the program exits still records
// its end here, from a runtime thread, after static destructors have begun.
Table& table() {
  static Table& t = *new Table(kMaxVncCaptures);
  return t;
}

bool configured(const std::optional<std::string>& value) {
  return value && !text::trim_unicode(*value).empty();
}

}  // namespace

void start_vnc_diagnostic(const std::string& id, std::string_view host_id, std::string_view host_name,
                          std::string_view vnc_host, std::uint16_t vnc_port, const std::optional<std::string>& username,
                          const std::optional<std::string>& password) {
  Capture c;
  c.report.id = id;
  c.report.started_at = utc_now_rfc3339();
  c.report.summary.id = id;
  c.report.summary.host_id = std::string(host_id);
  c.report.summary.host_name = std::string(host_name);
  c.report.summary.vnc_host = std::string(vnc_host);
  c.report.summary.vnc_port = vnc_port;
  c.report.summary.username_configured = configured(username);
  c.report.summary.password_configured = configured(password);
  table().start(id, std::move(c));
  record_vnc_diagnostic(id, "info", "lifecycle", "diagnostic capture started", boost::json::object{{"version", 1}});
}

void set_vnc_diagnostic_proxy(const std::string& id, std::string_view session_id, std::string_view websocket_url,
                              std::uint16_t local_port) {
  table().with(id, [&](Capture& c) {
    c.report.summary.session_id = std::string(session_id);
    c.report.summary.websocket_url = std::string(websocket_url);
    c.report.summary.local_port = local_port;
  });
}

void record_vnc_diagnostic(const std::string& id, std::string_view level, std::string_view phase,
                           std::string_view message, std::optional<boost::json::value> details) {
  table().with(id, [&](Capture& c) {
    c.events.append(c.start, level, phase, message, std::move(details));
    if (is_warn_or_error(level)) {
      c.report.last_error =
          fmt::format("{}: {}", bounded_text(phase, kMaxEventMessageBytes), bounded_text(message, kMaxEventMessageBytes));
    }
  });
}

void finish_vnc_diagnostic(const std::string& id, std::string_view outcome, std::string_view reason) {
  table().with(id, [&](Capture& c) {
    if (c.report.ended_at) return;
    c.report.ended_at = utc_now_rfc3339();
    c.report.outcome = bounded_text(outcome, kMaxEventMessageBytes);
    c.report.final_reason = bounded_text(reason, kMaxEventMessageBytes);
  });
}

std::optional<VncDiagnosticReport> vnc_diagnostic_report(const std::string& id) { return table().report(id); }

}  // namespace marvolt::session::vnc
