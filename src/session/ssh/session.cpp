#include "session/ssh/session.hpp"

#include "runtime/debug_notation.hpp"
#include "runtime/debug_switch.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "runtime/utf8.hpp"
#include "session/optional_text.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/session_task.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/sftp/executor.hpp"
#include "session/ssh/zmodem_bridge.hpp"
#include "session/terminal_encoding.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <mutex>
#include <unordered_map>

namespace marvolt::session::ssh {

namespace {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using ById = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct EncodingEntry {
  std::string name;
  std::uint64_t generation = 0;
};

struct Encodings {
  std::mutex mutex;
  ById<EncodingEntry> map;
};
Encodings& encodings() {
  static Encodings* e = new Encodings();  // used by every session task until the process ends
  return *e;
}

}  // namespace

std::string get_session_encoding(std::string_view session_id) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  if (auto it = e.map.find(session_id); it != e.map.end()) return it->second.name;
  return std::string(kDefaultEncoding);
}

void set_session_encoding(const std::string& session_id, std::string encoding, std::uint64_t generation) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  e.map.insert_or_assign(session_id, EncodingEntry{std::move(encoding), generation});
}

std::expected<std::string, std::string> update_session_encoding(std::expected<std::string, std::string> outcome,
                                                                std::string_view session_id) {
  if (outcome) {
    auto& e = encodings();
    std::lock_guard lock(e.mutex);
    if (auto it = e.map.find(session_id); it != e.map.end()) it->second.name = *outcome;
  }
  return outcome;
}

std::optional<std::uint64_t> session_encoding_generation(std::string_view session_id) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  if (auto it = e.map.find(session_id); it != e.map.end()) return it->second.generation;
  return std::nullopt;
}

void remove_session_encoding(std::string_view session_id, std::uint64_t generation) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  if (auto it = e.map.find(session_id); it != e.map.end() && it->second.generation <= generation) e.map.erase(it);
}

std::string decode_exec_output(std::string_view session_id, std::span<const std::uint8_t> output) {
  const std::string encoding = get_session_encoding(session_id);
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  auto decoder = TerminalDecoder::create(encoding);
  if (!decoder) {
    logging::get(kSessionLogTarget)->warn("[ssh] failed to decode exec output with {}: {}", encoding, decoder.error());
    return utf8::lossy(bytes);
  }
  std::string text = decoder->decode(bytes, false);
  text += decoder->decode({}, true);
  return text;
}

// ---- creation marks, the start, the clean-up -------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() { return logging::get(kSessionLogTarget); }

struct CreationMarks {
  std::mutex creating_mutex;
  ById<std::uint64_t> creating;  // identifier → the generation of the start under way
  std::mutex recent_mutex;
  ById<Clock::time_point> recent;
};
CreationMarks& marks() {
  static CreationMarks* m = new CreationMarks();
  return *m;
}

struct Ops {
  std::mutex mutex;
  std::shared_ptr<const ConnectionOps> ops = std::make_shared<const ConnectionOps>(default_connection_ops());
};
Ops& ops_slot() {
  static Ops* o = new Ops();
  return *o;
}

void remove_creating(std::string_view id, std::uint64_t generation) {
  auto& m = marks();
  std::lock_guard lock(m.creating_mutex);
  if (auto it = m.creating.find(id); it != m.creating.end() && it->second <= generation) m.creating.erase(it);
}

}  // namespace

void provide_connection_ops(ConnectionOps ops) {
  auto next = std::make_shared<const ConnectionOps>(std::move(ops));
  auto& o = ops_slot();
  std::lock_guard lock(o.mutex);
  o.ops = std::move(next);
}

std::shared_ptr<const ConnectionOps> connection_ops() {
  auto& o = ops_slot();
  std::lock_guard lock(o.mutex);
  return o.ops;
}

bool is_session_creating(std::string_view session_id) {
  auto& m = marks();
  std::lock_guard lock(m.creating_mutex);
  return m.creating.contains(session_id);
}

void mark_session_ready(const std::string& session_id) {
  auto& m = marks();
  {
    std::lock_guard lock(m.creating_mutex);
    if (auto it = m.creating.find(session_id); it != m.creating.end()) m.creating.erase(it);
  }
  std::lock_guard lock(m.recent_mutex);
  m.recent.insert_or_assign(session_id, Clock::now());
}

std::optional<Clock::time_point> recently_created_at(std::string_view session_id) {
  auto& m = marks();
  std::lock_guard lock(m.recent_mutex);
  if (auto it = m.recent.find(session_id); it != m.recent.end()) return it->second;
  return std::nullopt;
}

bool session_superseded(std::string_view session_id, std::uint64_t generation) {
  if (auto current = session_generation(session_id); current && *current > generation) return true;
  auto& m = marks();
  std::lock_guard lock(m.creating_mutex);
  auto it = m.creating.find(session_id);
  return it != m.creating.end() && it->second > generation;
}

boost::asio::awaitable<std::expected<void, std::string>> start_ssh_session(SshStartParams request) {
  // 1. Normalise; a refused encoding fails before anything else happens.
  const std::string username = effective_username(request.username);
  request.password = trim_trailing_newlines(request.password);
  request.passphrase = trim_trailing_newlines(request.passphrase);
  request.proxy_username = non_empty_trimmed(request.proxy_username);
  request.proxy_password = trim_trailing_newlines(request.proxy_password);
  const std::uint16_t port = request.port.value_or(22);
  const std::uint32_t keepalive_max_count = request.keepalive_max_count.value_or(6);
  const std::string proxy_type = request.proxy_type.value_or("SOCKS5");
  auto encoding = normalize_encoding_name(request.encoding.value_or(std::string(kDefaultEncoding)));
  if (!encoding) co_return std::unexpected(encoding.error());
  const std::string& id = request.id;

  log()->debug("[ssh] start_ssh_session called: id={}, force={}, debug_source={}, debug_seq={}", id, request.force,
               runtime::debug_optional(request.debug_source), runtime::debug_optional(request.debug_seq));

  // 3. A live session is kept unless forced.
  if (!request.force && session_exists(id)) {
    log()->info("[ssh] Session {} already exists in SESSIONS; ignoring non-force session_create", id);
    co_return std::expected<void, std::string>{};
  }

  // 4-7. The creation mark and the cooldown, under one hold of both locks.
  std::uint64_t generation = 0;
  {
    auto& m = marks();
    std::lock_guard creating_lock(m.creating_mutex);
    std::lock_guard recent_lock(m.recent_mutex);
    const bool creating = m.creating.contains(id);
    const auto recent = m.recent.find(id);
    log()->debug("[ssh] ====== session_create check ======");
    log()->debug("[ssh] Session ID: {}", id);
    log()->debug("[ssh] CREATING_SESSIONS contains: {}", creating);
    log()->debug("[ssh] RECENTLY_CREATED contains: {}", recent != m.recent.end());
    if (creating) {
      log()->info("[ssh] Session {} is already being created, skipping duplicate call", id);
      co_return std::expected<void, std::string>{};
    }
    if (request.force) {
      log()->debug("[ssh] force=true, bypassing RECENTLY_CREATED cooldown for session {}", id);
    } else if (recent == m.recent.end()) {
      log()->debug("[ssh] Session {} NOT found in RECENTLY_CREATED", id);
    } else {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - recent->second);
      log()->debug("[ssh] Session {} found in RECENTLY_CREATED, elapsed: {}ms", id, elapsed.count());
      if (elapsed < kRecreateCooldown) {
        log()->info("[ssh] Session {} was created {}ms ago, skipping duplicate call (cooldown: 2s)", id,
                    elapsed.count());
        co_return std::expected<void, std::string>{};
      }
      log()->debug("[ssh] Session {} cooldown expired ({}ms > 2000ms), allowing creation", id, elapsed.count());
    }
    // The generation is taken with the mark, so that the mark carries it: a clean-up of an
    // older start of the identifier then leaves this one's mark alone.
    generation = next_session_generation();
    m.creating.insert_or_assign(id, generation);
  }
  log()->debug("[ssh] Session {} marked as creating", id);

  const auto ops = connection_ops();
  // 8. The pre-connect command; its outcome never stops the start.
  if (request.local_cmd_pre_connect && ops->run_local_command) {
    std::string command = *request.local_cmd_pre_connect;
    std::string session = id;
    std::string kind = "pre-connect";
    co_await ops->run_local_command(std::move(command), std::move(session), std::move(kind));
  }

  // 9. The route.
  const bool use_jump_host = !request.jump_hosts.empty();
  const bool use_proxy =
      !use_jump_host && request.proxy_enabled.value_or(false) && request.proxy_host && request.proxy_port;
  log()->debug("[ssh] Connection config: host={}:{}, user={}", request.host, port, username);
  log()->debug("[ssh] Proxy config: enabled={}, type={}, host={}, port={}", request.proxy_enabled.value_or(false),
               proxy_type, runtime::debug_optional(request.proxy_host), runtime::debug_optional(request.proxy_port));
  log()->debug("[ssh] Jump host config: enabled={}, count={}", use_jump_host, request.jump_hosts.size());
  log()->debug("[ssh] Use proxy: {}, Use jump host: {}", use_proxy, use_jump_host);

  // 11. A live session under the identifier is told to close and replaced.
  if (auto old = remove_session(id)) {
    (void)old->sender.try_send(SshSessionCommand::Close{});
    log()->info("[ssh] Cleaned up old session: id={}, old_gen={}, new_gen={}", id, old->generation, generation);
  }
  // 12. The new entry: its queue, generation and size cell.
  auto [sender, receiver] = make_session_queue();
  SizeCell size = make_size_cell();
  SshSessionEntry entry;
  entry.sender = std::move(sender);
  entry.generation = generation;
  entry.requested_size = size;
  insert_session(id, std::move(entry));
  // 13. Its encoding.
  log()->debug("[ssh] Session metadata: id={}, encoding={}", id, *encoding);
  set_session_encoding(id, *encoding, generation);

  // 14. The diagnostic capture of the attempt.
  SshDiagnosticStart capture;
  capture.id = id;
  capture.host = request.host;
  capture.port = port;
  capture.username = username;
  capture.auth_method = request.auth_method;
  capture.password = request.password;
  capture.private_key = request.private_key;
  capture.passphrase = request.passphrase;
  capture.certificate = request.certificate;
  capture.proxy_type = proxy_type;
  capture.proxy_host = request.proxy_host;
  capture.proxy_port = request.proxy_port;
  capture.cols = request.cols;
  capture.rows = request.rows;
  capture.force = request.force;
  capture.debug_source = request.debug_source;
  capture.debug_seq = request.debug_seq;
  capture.keepalive_enabled = request.keepalive_enabled.value_or(true);
  capture.keepalive_interval_secs = request.keepalive_interval_secs.value_or(30);
  capture.keepalive_max_count = keepalive_max_count;
  capture.timeout_connect_secs = request.timeout_connect_secs.value_or(15);
  capture.timeout_auth_secs = request.timeout_auth_secs.value_or(30);
  capture.remote_shell = request.remote_shell;
  capture.local_pre_connect = request.local_cmd_pre_connect;
  capture.local_post_connect = request.local_cmd_post_connect;
  capture.local_pre_disconnect = request.local_cmd_pre_disconnect;
  capture.x11_forward_enabled = request.x11_forward_enabled.value_or(false);
  capture.encoding = *encoding;
  capture.jump_hosts = request.jump_hosts;
  capture.generation = generation;
  start_ssh_diagnostic(capture);

  // 15. The connection task, started and let go.
  SshSessionHandOff hand_off;
  hand_off.request = std::move(request);
  hand_off.request.port = port;
  hand_off.request.username = username;
  hand_off.request.proxy_type = proxy_type;
  hand_off.request.keepalive_max_count = keepalive_max_count;
  hand_off.request.encoding = *encoding;
  hand_off.port = port;
  hand_off.username = username;
  hand_off.proxy_type = proxy_type;
  hand_off.keepalive_max_count = keepalive_max_count;
  hand_off.encoding = *encoding;
  hand_off.use_proxy = use_proxy;
  hand_off.use_jump_host = use_jump_host;
  hand_off.generation = generation;
  hand_off.receiver = std::move(receiver);
  hand_off.requested_size = std::move(size);
  if (ops->run_ssh_session) {
    auto task = ops->run_ssh_session(std::move(hand_off));
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, std::move(task), boost::asio::detached);
  } else {
    // Without a connection task the attempt ends at once: nothing would ever clear it.
    log()->error("[ssh] no connection task for session {}", id);
    cleanup_session_if_current(id, generation);
  }
  co_return std::expected<void, std::string>{};
}

void cleanup_session_if_current(const std::string& session_id, std::uint64_t generation) {
  const bool superseded = session_superseded(session_id, generation);
  finish_ssh_diagnostic(session_id, generation, "ended",
                        "session cleanup completed without a more specific final reason");
  const auto removal = remove_session_if_current(session_id, generation);
  switch (removal.outcome) {
    case CurrentRemoval::Outcome::NotFound:
      log()->debug("[ssh] cleanup_session_if_current skipped (not found): id={}, gen={}", session_id, generation);
      break;
    case CurrentRemoval::Outcome::Removed:
      log()->debug("[ssh] cleanup_session_if_current removed session: id={}, gen={}", session_id, generation);
      break;
    case CurrentRemoval::Outcome::GenerationMismatch:
      log()->debug("[ssh] cleanup_session_if_current skipped (gen mismatch): id={}, gen={}, current_gen={}",
                   session_id, generation, removal.current_generation);
      break;
  }
  // The side structures: each entry made by this start or an older one goes; a newer
  // start's stay (each carries the generation of the start that made it).
  remove_creating(session_id, generation);
  remove_pending_auth_prompts(session_id, generation);
  remove_terminal_decoder(session_id, generation);
  sftp::drop_session_sftp_channels(runtime::io().get_executor(), session_id, generation);
  remove_session_encoding(session_id, generation);
  end_session_forwarding(session_id, generation, superseded);
}

}  // namespace marvolt::session::ssh
