#include "session/ssh/diagnostics.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <limits>

namespace marvolt::session {
namespace {

using Table = CaptureTable<SshDiagnosticReport, kMaxSshEvents>;
using Capture = Table::Capture;

// Never destroyed: a session loop that ends while the program exits still records its
// finish here, from a runtime thread, after static destructors have begun.
Table& table() {
  static Table& t = *new Table(kMaxSshCaptures);
  return t;
}

bool given(const std::optional<std::string>& value) {
  return value && !utf8::trim(*value).empty();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_failed(std::string_view outcome) {
  if (outcome.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    char c = outcome[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "failed"[i]) return false;
  }
  return true;
}

// Counts an event appended to the capture and the old ones it pushed out.
void count_event(Capture& c, std::uint64_t dropped) {
  c.report.event_count_total = saturating_add(c.report.event_count_total, 1);
  if (dropped != 0) {
    c.report.events_truncated = true;
    c.report.truncated_event_count = saturating_add(c.report.truncated_event_count, dropped);
  }
}

}  // namespace

std::vector<SshJumpHostSummary> summarize_jump_hosts(const std::vector<models::JumpHostInfo>& hops) {
  std::vector<SshJumpHostSummary> out;
  out.reserve(hops.size());
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& h = hops[i];
    out.push_back({i, h.id, h.name, h.host, h.port, h.username, h.auth_method, given(h.password),
                   given(h.private_key), given(h.passphrase), given(h.certificate)});
  }
  return out;
}

void start_ssh_diagnostic(const SshDiagnosticStart& s) {
  Capture c;
  c.report.id = s.id;
  c.report.started_at = utc_now_rfc3339();
  auto& m = c.report.summary;
  m.id = s.id;
  m.host = s.host;
  m.port = s.port;
  m.username = s.username;
  m.auth_method = s.auth_method;
  m.has_password = given(s.password);
  m.has_private_key = given(s.private_key);
  m.has_passphrase = given(s.passphrase);
  m.has_certificate = given(s.certificate);
  m.via_jump_host = !s.jump_hosts.empty();
  m.via_proxy = s.jump_hosts.empty() && s.proxy_host && s.proxy_port;
  m.proxy_type = s.proxy_type;
  m.proxy_host = s.proxy_host;
  m.proxy_port = s.proxy_port;
  m.cols = s.cols;
  m.rows = s.rows;
  m.force = s.force;
  m.debug_source = s.debug_source;
  m.debug_seq = s.debug_seq;
  m.keepalive_enabled = s.keepalive_enabled;
  m.keepalive_interval_secs = s.keepalive_interval_secs;
  m.keepalive_max_count = s.keepalive_max_count;
  m.timeout_connect_secs = s.timeout_connect_secs;
  m.timeout_auth_secs = s.timeout_auth_secs;
  m.remote_shell_configured = given(s.remote_shell);
  m.local_pre_connect_configured = given(s.local_pre_connect);
  m.local_post_connect_configured = given(s.local_post_connect);
  m.local_pre_disconnect_configured = given(s.local_pre_disconnect);
  m.x11_forward_enabled = s.x11_forward_enabled;
  m.encoding = s.encoding;
  m.jump_hosts = summarize_jump_hosts(s.jump_hosts);
  c.generation = s.generation;
  table().start(s.id, std::move(c));
  record_ssh_diagnostic(s.id, "info", "lifecycle", "diagnostic capture started", boost::json::object{{"version", 1}});
}

void record_ssh_diagnostic(const std::string& id, std::string_view level, std::string_view phase,
                           std::string_view message, std::optional<boost::json::value> details) {
  table().with(id, [&](Capture& c) {
    if (is_warn_or_error(level)) {
      c.report.last_error = fmt::format("{}: {}", bounded_text(phase, SIZE_MAX), bounded_text(message, kMaxEventMessageBytes));
    }
    count_event(c, c.events.append(c.start, level, phase, message, std::move(details)));
  });
}

namespace {

void finish_capture(Capture& c, std::string_view outcome, std::string_view reason) {
  if (c.report.ended_at) return;
  const std::string cut_reason = bounded_text(reason, kMaxEventMessageBytes);
  c.report.ended_at = utc_now_rfc3339();
  c.report.duration_ms = elapsed_ms_since(c.start);
  c.report.outcome = bounded_text(outcome, kMaxEventMessageBytes);
  c.report.final_reason = cut_reason;
  const bool failed = is_failed(outcome);
  if (failed && !c.report.last_error) c.report.last_error = "lifecycle: " + cut_reason;
  // The finish event carries one later reading of the clock, in its time and its details.
  const std::uint64_t later = elapsed_ms_since(c.start);
  boost::json::object details{{"durationMs", later}, {"outcome", *c.report.outcome}, {"reason", cut_reason}};
  count_event(c, c.events.append_at(later, failed ? "error" : "info", "lifecycle", "diagnostic capture finished",
                                    std::move(details)));
}

}  // namespace

void finish_ssh_diagnostic(const std::string& id, std::string_view outcome, std::string_view reason) {
  table().with(id, [&](Capture& c) { finish_capture(c, outcome, reason); });
}

void finish_ssh_diagnostic(const std::string& id, std::uint64_t generation, std::string_view outcome,
                           std::string_view reason) {
  table().with(id, [&](Capture& c) {
    if (c.generation <= generation) finish_capture(c, outcome, reason);
  });
}

std::optional<SshDiagnosticReport> ssh_diagnostic_report(const std::string& id) { return table().report(id); }

}  // namespace marvolt::session
