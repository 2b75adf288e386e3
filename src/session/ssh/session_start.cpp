#include "session/ssh/session_start.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/local_command.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/test_connection.hpp"
#include "session/terminal_encoding.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

constexpr auto kRecreateCooldown = std::chrono::seconds(2);

struct CreationRegistries {
  std::mutex creating_lock;
  std::set<std::string, std::less<>> creating;  // CREATING_SESSIONS
  std::mutex recent_lock;
  std::map<std::string, Clock::time_point, std::less<>> recent;  // RECENTLY_CREATED
};

CreationRegistries& registries() {
  static auto* r = new CreationRegistries;
  return *r;
}

std::optional<std::string> view_trimmed_newlines(const std::optional<std::string>& s) {
  return trim_trailing_newlines(s ? std::optional<std::string_view>(*s) : std::nullopt);
}

}  // namespace

bool is_creating(std::string_view id) {
  auto& r = registries();
  std::lock_guard lock(r.creating_lock);
  return r.creating.contains(id);
}

void mark_session_ready(const std::string& id) {
  auto& r = registries();
  {
    std::lock_guard lock(r.creating_lock);
    r.creating.erase(id);
  }
  std::lock_guard lock(r.recent_lock);
  r.recent.insert_or_assign(id, Clock::now());
}

void cleanup_session_if_current(const std::string& id, std::uint64_t generation) {
  finish_ssh_diagnostic(id, "ended", "session cleanup completed without a more specific final reason");
  const auto removal = remove_session_if_current(id, generation);
  switch (removal.outcome) {
    case CurrentRemoval::Outcome::Removed:
      log()->debug("[ssh] cleanup_session_if_current removed session: id={}, gen={}", id, generation);
      break;
    case CurrentRemoval::Outcome::GenerationMismatch:
      log()->debug("[ssh] cleanup_session_if_current skipped (gen mismatch): id={}, gen={}, current_gen={}", id,
                   generation, removal.current_generation);
      break;
    case CurrentRemoval::Outcome::NotFound:
      log()->debug("[ssh] cleanup_session_if_current skipped (not found): id={}, gen={}", id, generation);
      break;
  }
  {
    auto& r = registries();
    std::lock_guard lock(r.creating_lock);
    r.creating.erase(id);
  }
  remove_pending_auth_prompts(id);
}

Task<void> start_ssh_session(SshStartParams p) {
  SshConnectRequest r;
  r.id = p.id;
  r.host = p.host;
  r.port = p.port.value_or(22);
  r.username = effective_username(p.username ? std::optional<std::string_view>(*p.username) : std::nullopt);
  r.auth_method = p.auth_method;
  r.password = view_trimmed_newlines(p.password);
  r.private_key = p.private_key;
  r.passphrase = view_trimmed_newlines(p.passphrase);
  r.certificate = p.certificate;
  r.remote_shell = p.remote_shell;
  r.proxy_enabled = p.proxy_enabled.value_or(false);
  r.proxy_type = p.proxy_type.value_or("SOCKS5");
  r.proxy_host = p.proxy_host;
  r.proxy_port = p.proxy_port;
  if (p.proxy_username) {
    std::string u(marvolt::text::trim_unicode(*p.proxy_username));
    if (!u.empty()) r.proxy_username = std::move(u);
  }
  r.proxy_password = view_trimmed_newlines(p.proxy_password);
  r.cols = p.cols;
  r.rows = p.rows;
  r.force = p.force;
  r.debug_source = p.debug_source;
  r.debug_seq = p.debug_seq;
  r.keepalive_enabled = p.keepalive_enabled;
  r.keepalive_interval_secs = p.keepalive_interval_secs;
  r.keepalive_max_count = p.keepalive_max_count.value_or(6);
  r.timeout_connect_secs = p.timeout_connect_secs;
  r.timeout_auth_secs = p.timeout_auth_secs;
  r.session_log_mode = p.session_log_mode;
  r.session_log_dir = p.session_log_dir;
  r.session_log_auto_filename = p.session_log_auto_filename;
  r.local_cmd_pre_connect = p.local_cmd_pre_connect;
  r.local_cmd_post_connect = p.local_cmd_post_connect;
  r.local_cmd_pre_disconnect = p.local_cmd_pre_disconnect;
  r.x11_forward_enabled = p.x11_forward_enabled.value_or(false);
  r.x11_forward_trusted = p.x11_forward_trusted.value_or(false);
  r.jump_hosts = std::move(p.jump_hosts);
  r.ssh_algorithms_json = p.ssh_algorithms_json;
  auto encoding = normalize_encoding_name(p.encoding.value_or("utf-8"));
  if (!encoding) co_return std::unexpected(encoding.error());
  r.encoding = *encoding;
  r.via_jump_hosts = !r.jump_hosts.empty();
  r.via_proxy = !r.via_jump_hosts && r.proxy_enabled && r.proxy_host && r.proxy_port;

  if (!r.force && session_exists(r.id)) {
    log()->info("[ssh] Session {} already exists in SESSIONS; ignoring non-force session_create", r.id);
    co_return std::expected<void, std::string>{};
  }
  {
    auto& reg = registries();
    std::scoped_lock locks(reg.creating_lock, reg.recent_lock);
    if (reg.creating.contains(r.id)) {
      log()->info("[ssh] Session {} is already being created, skipping duplicate call", r.id);
      co_return std::expected<void, std::string>{};
    }
    if (!r.force) {
      if (auto it = reg.recent.find(r.id); it != reg.recent.end()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second);
        if (elapsed < kRecreateCooldown) {
          log()->info("[ssh] Session {} was created {}ms ago, skipping duplicate call (cooldown: 2s)", r.id,
                      elapsed.count());
          co_return std::expected<void, std::string>{};
        }
      }
    }
    reg.creating.insert(r.id);
  }
  if (r.local_cmd_pre_connect) co_await run_local_command(*r.local_cmd_pre_connect, r.id, "pre-connect");

  const std::uint64_t generation = next_session_generation();
  if (auto old = remove_session(r.id)) {
    (void)old->sender.try_send(SshSessionCommand{SshSessionCommand::Close{}});
    log()->info("[ssh] Cleaned up old session: id={}, old_gen={}, new_gen={}", r.id, old->generation, generation);
  }
  auto [tx, rx] = make_session_queue();
  SizeCell size = make_size_cell();
  insert_session(r.id, SshSessionEntry{tx, generation, size});

  SshDiagnosticStart start;
  start.id = r.id;
  start.host = r.host;
  start.port = r.port;
  start.username = r.username;
  start.auth_method = r.auth_method;
  start.password = r.password;
  start.private_key = r.private_key;
  start.passphrase = r.passphrase;
  start.certificate = r.certificate;
  start.proxy_type = r.proxy_type;
  start.proxy_host = r.proxy_host;
  start.proxy_port = r.proxy_port;
  start.cols = r.cols;
  start.rows = r.rows;
  start.force = r.force;
  start.debug_source = r.debug_source;
  start.debug_seq = r.debug_seq;
  start.keepalive_enabled = r.keepalive_enabled.value_or(true);
  start.keepalive_interval_secs = r.keepalive_interval_secs.value_or(30);
  start.keepalive_max_count = r.keepalive_max_count;
  start.timeout_connect_secs = r.timeout_connect_secs.value_or(15);
  start.timeout_auth_secs = r.timeout_auth_secs.value_or(30);
  start.remote_shell = r.remote_shell;
  start.local_pre_connect = r.local_cmd_pre_connect;
  start.local_post_connect = r.local_cmd_post_connect;
  start.local_pre_disconnect = r.local_cmd_pre_disconnect;
  start.x11_forward_enabled = r.x11_forward_enabled;
  start.encoding = r.encoding;
  start.jump_hosts = r.jump_hosts;
  start_ssh_diagnostic(start);

  SessionTaskInputs inputs{std::move(r), generation, std::move(rx), std::move(tx), size};
  asio::co_spawn(co_await asio::this_coro::executor, run_ssh_session(std::move(inputs)), asio::detached);
  co_return std::expected<void, std::string>{};
}

namespace {
Task<models::OkLogsResult> run_connection_test(SshTestParams p) {
  TestConnectionInput in{std::move(p.host),         p.port,        std::move(p.username),
                         std::move(p.password),     std::move(p.private_key), std::move(p.passphrase),
                         std::move(p.certificate),  std::move(p.auth_method), std::move(p.ssh_algorithms_json),
                         std::move(p.jump_hosts_json)};
  co_return co_await test_ssh_connection(std::move(in));
}
}  // namespace

void provide_ssh_connection_operations() {
  provide(SshSessionStart{.start_ssh_session = start_ssh_session});
  provide(SshConnectionTest{.test_ssh_connection = run_connection_test});
}

}  // namespace marvolt::session::ssh
