#include "commands/session_create.hpp"

#include "models/host.hpp"
#include "repositories/credential_repo.hpp"
#include "runtime/blocking.hpp"
#include "runtime/debug_notation.hpp"
#include "runtime/debug_switch.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "services/host_service.hpp"
#include "session/credential_merge.hpp"
#include "session/operations.hpp"
#include "session/optional_text.hpp"
#include "session/session_kinds.hpp"
#include "session/ssh/session_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace marvolt::commands {
namespace {

using Done = std::expected<void, std::string>;

// The kind recorded for an identifier while its session is being created (commands that act
// on it, a cancel among them, look it up meanwhile). A creation that fails gives the index
// back as it found it: no entry, or the kind of the session that held the identifier before.
class KindDuringCreation {
 public:
  KindDuringCreation(std::string id, session::SessionKind kind)
      : id_(std::move(id)), previous_(session::lookup_session_kind(id_)) {
    session::register_session_kind(id_, kind);
  }
  KindDuringCreation(const KindDuringCreation&) = delete;
  KindDuringCreation& operator=(const KindDuringCreation&) = delete;
  ~KindDuringCreation() {
    if (kept_) return;
    if (previous_ == session::SessionKind::NotRegistered) session::remove_session_kind(id_);
    else session::register_session_kind(id_, previous_);
  }
  // The outcome of the creation: its entry stays when it succeeded.
  Done keep_if(Done outcome) {
    kept_ = outcome.has_value();
    return outcome;
  }

 private:
  std::string id_;
  session::SessionKind previous_;
  bool kept_ = false;
};
using JumpHosts = std::expected<std::vector<models::JumpHostInfo>, std::string>;
using runtime::debug_optional;
using session::format_option_preview;

constexpr std::size_t kLocalCommandPreview = 120;
constexpr std::size_t kCandidatePreview = 80;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

auto ssh_log() { return logging::get(session::kSshSessionLogTarget); }

// The "[session]" lines: to standard error while the debug switch is on, else nowhere.
struct DebugLines {
  bool on = false;
  template <class... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) const {
    if (on) runtime::write_stderr_line(fmt::format(format, std::forward<Args>(args)...));
  }
};

// The jump hosts a creation carries: none for an absent or blank text, else the list the text
// reads as, or the reader's error.
JumpHosts read_jump_hosts(const std::optional<std::string>& text) {
  if (session::is_none_or_blank(text)) return std::vector<models::JumpHostInfo>{};
  return models::jump_host_list_from_text(*text);
}

// A host as it appears in a diagnostic line: as it is, or quoted and escaped when it holds
// anything that could make the line misleading; an IPv6 address in brackets.
std::string host_port(const models::JumpHostInfo& hop) {
  const bool plain = !hop.host.empty() && std::all_of(hop.host.begin(), hop.host.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b != 0x7F && c != '"' && c != '\\' && c != ',';
  });
  std::string host = plain ? hop.host : runtime::debug_quoted(hop.host);
  if (plain && host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("{}:{}", host, hop.port);
}

// The jump-host text for the diagnostic lines: its hop count and each hop's host:port, never
// the text itself (it holds the hops' passwords and keys).
std::string describe_jump_hosts(const std::optional<std::string>& text, const JumpHosts& hops) {
  if (!text) return "None";
  if (session::is_blank(*text)) return "Some(<empty>)";
  if (!hops) return fmt::format("Some(unreadable, len={})", text->size());
  std::string list;
  for (const auto& hop : *hops) {
    if (!list.empty()) list += ", ";
    list += host_port(hop);
  }
  return fmt::format("Some(hops={}: [{}], len={})", hops->size(), list, text->size());
}

struct LocalCommands {
  std::optional<std::string> pre;
  std::optional<std::string> post;
  std::optional<std::string> pre_disc;
};

// The three fallbacks from the store, in their order. Runs on the pool for blocking work; a
// failed host or credential lookup ends the creation with its text.
Done fill_from_store(const DebugLines& line, const std::optional<std::string>& host_id, const std::string& host,
                     std::optional<std::uint16_t> port, session::AuthFields& auth, LocalCommands& local) {
  // 1. Missing local commands from the saved host (the identifier exactly as received).
  if (!local.pre || !local.post || !local.pre_disc) {
    if (!host_id) {
      line("[session] local_cmd_* missing but host_id is None; cannot fallback from DB");
    } else {
      auto saved = services::db_get_host_with_tags(*host_id);
      if (!saved) return failure(saved.error().text());
      if (!*saved) {
        line("[session] host_id={} not found; skip local_cmd_* fallback", *host_id);
      } else {
        const models::Host& h = **saved;
        line("[session] fallback host found: id={}, name={}, ip={}, port={}, username={}", h.id, h.name, h.ip, h.port,
             h.username);
        if (!local.pre) local.pre = session::trim_non_empty(h.local_commands.pre_connect);
        if (!local.post) local.post = session::trim_non_empty(h.local_commands.post_connect);
        if (!local.pre_disc) local.pre_disc = session::trim_non_empty(h.local_commands.pre_disconnect);
        line("[session] local_cmd_* fallback from host_id={} => pre={}, post={}, pre_disc={}", *host_id,
             debug_optional(local.pre), debug_optional(local.post), debug_optional(local.pre_disc));
      }
    }
  }

  // 2. The credential the saved host links (the identifier trimmed).
  if (!session::is_none_or_blank(host_id)) {
    const std::string id(utf8::trim(*host_id));
    auto saved = services::db_get_host_with_tags(id);
    if (!saved) return failure(saved.error().text());
    if (!*saved) {
      line("[session] host_id={} not found; skip linked credential fallback", id);
    } else if (!session::is_none_or_blank((*saved)->credential_id)) {
      const std::string credential_id(utf8::trim(*(*saved)->credential_id));
      auto credential = repositories::db_get_credential(credential_id);
      if (!credential) return failure(credential.error().text());
      if (!*credential) {
        line("[session] credential_id={} not found for host_id={}", credential_id, id);
      } else if (session::merge_saved_credential(auth, **credential)) {
        line(
            "[session] applied linked credential {} from host_id={} (has_password={}, has_private_key={}, "
            "has_certificate={}, auth_method={})",
            credential_id, id, auth.password.has_value() && !auth.password->empty(),
            !session::is_none_or_blank(auth.private_key), !session::is_none_or_blank(auth.certificate),
            debug_optional(auth.auth_method));
      }
    }
  }

  // 3. The post-connect command of the one saved host with the same endpoint.
  if (!local.post) {
    if (!port || !auth.username) {
      line("[session] endpoint fallback skipped: port/username missing (port={}, username_present={})",
           debug_optional(port), auth.username.has_value());
      return {};
    }
    auto candidates = services::db_find_host_local_commands(host, *port, *auth.username);
    if (!candidates) {
      line("[session] endpoint candidates query failed: {} (ip={}, port={}, username={})", candidates.error().text(),
           host, *port, *auth.username);
      return {};
    }
    line("[session] endpoint candidates (ip={}, port={}, username={}) count={} (original host_id={})", host, *port,
         *auth.username, candidates->size(), debug_optional(host_id));
    std::vector<std::pair<std::string, std::string>> with_post;
    for (const auto& c : *candidates) {
      line("[session]   cand id={}, name={}, pre={}, post={}, pre_disc={}", c.id, c.name,
           format_option_preview(c.pre_connect, kCandidatePreview),
           format_option_preview(c.post_connect, kCandidatePreview),
           format_option_preview(c.pre_disconnect, kCandidatePreview));
      if (auto post = session::trim_non_empty(c.post_connect)) with_post.emplace_back(c.id, std::move(*post));
    }
    if (with_post.empty()) {
      line("[session] endpoint fallback found 0 candidates with non-empty post_connect; keep post=None");
    } else if (with_post.size() > 1) {
      line("[session] endpoint fallback found multiple candidates with post_connect ({}); refuse to choose",
           with_post.size());
    } else {
      local.post = std::move(with_post.front().second);
      line("[session] endpoint fallback selected host_id={} for post_connect (original host_id={})",
           with_post.front().first, debug_optional(host_id));
    }
  }
  return {};
}

boost::asio::awaitable<Done> create_ssh_session(SessionCreateRequest r, DebugLines line, JumpHosts hops,
                                                std::string jump_text) {
  const std::string host(utf8::trim(*r.host));
  session::AuthFields auth{
      .username = session::trim_non_empty(r.username),
      .auth_method = session::trim_non_empty(r.auth_method),
      .password = session::trim_trailing_newlines(r.password),
      .private_key = session::keep_non_blank(r.private_key),
      .passphrase = session::trim_trailing_newlines(r.passphrase),
      .certificate = session::keep_non_blank(r.certificate),
  };
  auto proxy_username = session::trim_non_empty(r.proxy_username);
  auto proxy_password = session::trim_trailing_newlines(r.proxy_password);
  KindDuringCreation kind(r.id, session::SessionKind::Ssh);

  LocalCommands local{session::trim_non_empty(r.local_cmd_pre_connect),
                      session::trim_non_empty(r.local_cmd_post_connect),
                      session::trim_non_empty(r.local_cmd_pre_disconnect)};
  line("[session] local_cmd_* effective(before fallback) pre={}, post={}, pre_disc={}", debug_optional(local.pre),
       debug_optional(local.post), debug_optional(local.pre_disc));
  auto fallbacks = [&]() { return fill_from_store(line, r.host_id, host, r.port, auth, local); };
  auto filled = co_await runtime::run_blocking(std::move(fallbacks));
  if (!filled) co_return failure(std::move(filled.error()));
  if (!*filled) co_return failure(std::move(filled->error()));

  ssh_log()->info("[ssh] session_create called: id={}, jump_hosts_json={}", r.id, jump_text);
  ssh_log()->debug(
      "[ssh] local_cmd_pre_connect={}, local_cmd_post_connect={}, local_cmd_pre_disconnect={} (session={})",
      format_option_preview(local.pre, kLocalCommandPreview), format_option_preview(local.post, kLocalCommandPreview),
      format_option_preview(local.pre_disc, kLocalCommandPreview), r.id);
  // A bastion configured but unreadable is never bypassed by connecting straight to the target.
  if (!hops) co_return failure("跳板机配置无效: " + hops.error());
  if (!hops->empty()) ssh_log()->debug("[ssh] Using {} jump host(s) for session {}", hops->size(), r.id);

  session::SshStartParams params{
      .debug_seq = r.debug_seq,
      .id = r.id,
      .host = host,
      .jump_hosts = std::move(*hops),
      .username = std::move(auth.username),
      .auth_method = std::move(auth.auth_method),
      .password = std::move(auth.password),
      .private_key = std::move(auth.private_key),
      .passphrase = std::move(auth.passphrase),
      .certificate = std::move(auth.certificate),
      .remote_shell = std::move(r.remote_shell),
      .proxy_type = std::move(r.proxy_type),
      .proxy_host = std::move(r.proxy_host),
      .proxy_username = std::move(proxy_username),
      .proxy_password = std::move(proxy_password),
      .debug_source = std::move(r.debug_source),
      .session_log_mode = std::move(r.session_log_mode),
      .session_log_dir = std::move(r.session_log_dir),
      .local_cmd_pre_connect = std::move(local.pre),
      .local_cmd_post_connect = std::move(local.post),
      .local_cmd_pre_disconnect = std::move(local.pre_disc),
      .encoding = std::move(r.encoding),
      .ssh_algorithms_json = std::move(r.ssh_algorithms_json),
      .keepalive_interval_secs = r.keepalive_interval_secs,
      .keepalive_max_count = r.keepalive_max_count,
      .timeout_connect_secs = r.timeout_connect_secs,
      .timeout_auth_secs = r.timeout_auth_secs,
      .port = r.port,
      .proxy_port = r.proxy_port,
      .cols = r.cols,
      .rows = r.rows,
      .force = r.force.value_or(false),
      .proxy_enabled = r.proxy_enabled,
      .keepalive_enabled = r.keepalive_enabled,
      .session_log_auto_filename = r.session_log_auto_filename,
      .x11_forward_enabled = r.x11_forward_enabled,
      .x11_forward_trusted = r.x11_forward_trusted,
  };
  const auto ops = session::session_operations();
  if (!ops->ssh.start_ssh_session) co_return failure(session::not_provided(session::kSshSessionFeature));
  co_return kind.keep_if(co_await ops->ssh.start_ssh_session(std::move(params)));
}

boost::asio::awaitable<Done> create_telnet_session(SessionCreateRequest r) {
  session::TelnetStartParams params{
      .id = r.id,
      .host = std::string(utf8::trim(*r.host)),
      .port = r.port.value_or(23),
      .cols = r.cols,
      .rows = r.rows,
      .encoding = std::move(r.encoding),
      .telnet_line_ending = std::move(r.telnet_line_ending),
      .username = std::move(r.username),
      .session_log_mode = std::move(r.session_log_mode),
      .session_log_dir = std::move(r.session_log_dir),
      .session_log_auto_filename = r.session_log_auto_filename,
  };
  const auto ops = session::session_operations();
  if (!ops->telnet.start_telnet_session) co_return failure(session::not_provided(session::kTelnetFeature));
  auto started = co_await ops->telnet.start_telnet_session(std::move(params));
  if (!started) co_return started;
  session::register_session_kind(r.id, session::SessionKind::Telnet);
  co_return Done{};
}

boost::asio::awaitable<Done> create_local_terminal(SessionCreateRequest r) {
  KindDuringCreation kind(r.id, session::SessionKind::LocalTerminal);
  session::PtyStartParams params{
      .id = r.id,
      .cols = r.cols,
      .rows = r.rows,
      .shell = std::move(r.shell),
      .shell_args = std::move(r.shell_args),
      .local_cwd = std::move(r.local_cwd),
      .local_pty_env_mode = std::move(r.local_pty_env_mode),
  };
  const auto ops = session::session_operations();
  if (!ops->local.create_pty_session) co_return failure(session::not_provided(session::kLocalTerminalFeature));
  co_return kind.keep_if(co_await ops->local.create_pty_session(std::move(params)));
}

}  // namespace

boost::asio::awaitable<Done> create_session(SessionCreateRequest r) {
  const DebugLines line{runtime::debug_logs_enabled()};
  auto hops = read_jump_hosts(r.jump_hosts_json);
  std::string jump_text = describe_jump_hosts(r.jump_hosts_json, hops);

  line("[session] ====== session_create marvolt::dispatch COMMAND CALLED ======");
  line("[session] id={}, type={}, force={}, debug_source={}, debug_seq={}", r.id, r.session_type,
       r.force.value_or(false), debug_optional(r.debug_source), debug_optional(r.debug_seq));
  line("[session] local_cmd_pre_connect={}, local_cmd_post_connect={}, local_cmd_pre_disconnect={}",
       format_option_preview(r.local_cmd_pre_connect, kLocalCommandPreview),
       format_option_preview(r.local_cmd_post_connect, kLocalCommandPreview),
       format_option_preview(r.local_cmd_pre_disconnect, kLocalCommandPreview));
  line("[session] host_id={}", debug_optional(r.host_id));
  line("[session] auth_method={}", debug_optional(r.auth_method));
  line("[session] jump_hosts_json={}", jump_text);

  if (r.session_type == "pty") co_return co_await create_local_terminal(std::move(r));
  if (r.session_type == "ssh") {
    if (session::is_none_or_blank(r.host)) co_return failure("SSH 需要 host 参数");
    co_return co_await create_ssh_session(std::move(r), line, std::move(hops), std::move(jump_text));
  }
  if (r.session_type == "telnet") {
    if (session::is_none_or_blank(r.host)) co_return failure("Telnet 需要 host 参数");
    co_return co_await create_telnet_session(std::move(r));
  }
  co_return failure("未知的会话类型: " + r.session_type);
}

}  // namespace marvolt::commands
