#pragma once
// The diagnostic capture of an SSH session's connection attempt and life, under the session
// identifier: a summary of the settings in which every secret is only a flag saying whether
// it was given, and a timeline of at most 600 events that counts what it drops. One
// process-wide table of at most 80 captures. Nothing here fails or reports anything.

#include "models/host.hpp"
#include "session/diagnostic_capture.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session {

using SshDiagnosticEvent = DiagnosticEvent;

struct SshJumpHostSummary {
  std::uint64_t index = 0;
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_method;
  bool has_password = false;
  bool has_private_key = false;
  bool has_passphrase = false;
  bool has_certificate = false;
  friend bool operator==(const SshJumpHostSummary&, const SshJumpHostSummary&) = default;
};

struct SshConnectionSummary {
  std::string id;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::optional<std::string> auth_method;
  bool has_password = false;
  bool has_private_key = false;
  bool has_passphrase = false;
  bool has_certificate = false;
  bool via_jump_host = false;
  bool via_proxy = false;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool force = false;
  std::optional<std::string> debug_source;
  std::optional<std::uint64_t> debug_seq;
  bool keepalive_enabled = false;
  std::uint32_t keepalive_interval_secs = 0;
  std::uint32_t keepalive_max_count = 0;
  std::uint32_t timeout_connect_secs = 0;
  std::uint32_t timeout_auth_secs = 0;
  bool remote_shell_configured = false;
  bool local_pre_connect_configured = false;
  bool local_post_connect_configured = false;
  bool local_pre_disconnect_configured = false;
  bool x11_forward_enabled = false;
  std::string encoding;
  std::vector<SshJumpHostSummary> jump_hosts;
};

struct SshDiagnosticReport {
  std::uint32_t version = 1;
  std::string id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> outcome;
  std::optional<std::string> final_reason;
  std::optional<std::string> last_error;
  std::uint64_t event_count_total = 0;  // ever recorded, dropped ones included (saturating)
  bool events_truncated = false;
  std::uint64_t truncated_event_count = 0;
  SshConnectionSummary summary;
  std::vector<SshDiagnosticEvent> events;  // oldest first
};

// The settings a session starts with; the secrets are read only for the summary's flags.
struct SshDiagnosticStart {
  std::string id;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> auth_method;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool force = false;
  std::optional<std::string> debug_source;
  std::optional<std::uint64_t> debug_seq;
  bool keepalive_enabled = false;
  std::uint32_t keepalive_interval_secs = 0;
  std::uint32_t keepalive_max_count = 0;
  std::uint32_t timeout_connect_secs = 0;
  std::uint32_t timeout_auth_secs = 0;
  std::optional<std::string> remote_shell;
  std::optional<std::string> local_pre_connect;
  std::optional<std::string> local_post_connect;
  std::optional<std::string> local_pre_disconnect;
  bool x11_forward_enabled = false;
  std::string encoding;
  std::vector<models::JumpHostInfo> jump_hosts;
  std::uint64_t generation = 0;  // of the session start (not in the report)
};

inline constexpr std::size_t kMaxSshCaptures = 80;
inline constexpr std::size_t kMaxSshEvents = 600;

std::vector<SshJumpHostSummary> summarize_jump_hosts(const std::vector<models::JumpHostInfo>& hops);

// Starts (or restarts, discarding the old timeline) the capture under the session identifier.
void start_ssh_diagnostic(const SshDiagnosticStart& start);

void record_ssh_diagnostic(const std::string& id, std::string_view level, std::string_view phase,
                           std::string_view message, std::optional<boost::json::value> details);

// The first finish fixes the end, duration, outcome and reason and records the finish event;
// later finishes change nothing. An outcome of "failed" (any case) makes the finish an error.
void finish_ssh_diagnostic(const std::string& id, std::string_view outcome, std::string_view reason);
// The same, when the capture under `id` was opened by `generation` or an older start: the
// end of a replaced session leaves the capture of the start that replaced it open.
void finish_ssh_diagnostic(const std::string& id, std::uint64_t generation, std::string_view outcome,
                           std::string_view reason);

std::optional<SshDiagnosticReport> ssh_diagnostic_report(const std::string& id);

}  // namespace marvolt::session

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(session::SshJumpHostSummary, field("index", &R::index), field("id", &R::id),
                      field("name", &R::name), field("host", &R::host), field("port", &R::port),
                      field("username", &R::username), field("authMethod", &R::auth_method),
                      field("hasPassword", &R::has_password), field("hasPrivateKey", &R::has_private_key),
                      field("hasPassphrase", &R::has_passphrase), field("hasCertificate", &R::has_certificate))
MARVOLT_RECORD_FIELDS(session::SshConnectionSummary, field("id", &R::id), field("host", &R::host),
                      field("port", &R::port), field("username", &R::username), field("authMethod", &R::auth_method),
                      field("hasPassword", &R::has_password), field("hasPrivateKey", &R::has_private_key),
                      field("hasPassphrase", &R::has_passphrase), field("hasCertificate", &R::has_certificate),
                      field("viaJumpHost", &R::via_jump_host), field("viaProxy", &R::via_proxy),
                      field("proxyType", &R::proxy_type), field("proxyHost", &R::proxy_host),
                      field("proxyPort", &R::proxy_port), field("cols", &R::cols), field("rows", &R::rows),
                      field("force", &R::force), field("debugSource", &R::debug_source),
                      field("debugSeq", &R::debug_seq), field("keepaliveEnabled", &R::keepalive_enabled),
                      field("keepaliveIntervalSecs", &R::keepalive_interval_secs),
                      field("keepaliveMaxCount", &R::keepalive_max_count),
                      field("timeoutConnectSecs", &R::timeout_connect_secs),
                      field("timeoutAuthSecs", &R::timeout_auth_secs),
                      field("remoteShellConfigured", &R::remote_shell_configured),
                      field("localPreConnectConfigured", &R::local_pre_connect_configured),
                      field("localPostConnectConfigured", &R::local_post_connect_configured),
                      field("localPreDisconnectConfigured", &R::local_pre_disconnect_configured),
                      field("x11ForwardEnabled", &R::x11_forward_enabled), field("encoding", &R::encoding),
                      field("jumpHosts", &R::jump_hosts))
MARVOLT_RECORD_FIELDS(session::SshDiagnosticReport, field("version", &R::version), field("id", &R::id),
                      field("startedAt", &R::started_at), field("endedAt", &R::ended_at),
                      field("durationMs", &R::duration_ms), field("outcome", &R::outcome),
                      field("finalReason", &R::final_reason), field("lastError", &R::last_error),
                      field("eventCountTotal", &R::event_count_total),
                      field("eventsTruncated", &R::events_truncated),
                      field("truncatedEventCount", &R::truncated_event_count), field("summary", &R::summary),
                      field("events", &R::events))
}  // namespace marvolt::models
