/*
 * Reaches a target through one or more SSH jump hosts and logs in on each of them. The first hop
 * is connected over TCP; each further hop gets its handshake and login over a tunnel opened
 * through the hop before it, and a last tunnel to the target becomes the stream handed back. The
 * hops already passed are kept in the chain, because the later connections run inside them. Each
 * network step has its own time limit, and the first failure ends the chain with a text for the
 * user. The login on a hop chooses its first method from the resolved method and the credentials
 * at hand, then may fall back to others.
 */
#include "session/ssh/jump_host.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/key_decode.hpp"
#include "session/ssh/keyboard_interactive.hpp"
#include "session/ssh/progress.hpp"
#include "session/ssh/route.hpp"
#include "session/ssh/tcp_connect.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::jump_host"); }

// A field holding only white space counts as not filled in, just like a missing one.
bool non_blank(const std::optional<std::string>& s) { return s && !marvolt::text::trim_unicode(*s).empty(); }

// A missing secret is handed on as nullopt and not as an empty text, so "no password" stays
// distinct from an empty password.
std::optional<std::string> without_line_ends(const std::optional<std::string>& s) {
  return trim_trailing_newlines(s ? std::optional<std::string_view>(*s) : std::nullopt);
}

// TCP to the hop (keep-alive on) and the handshake with the hop's own handler.
asio::awaitable<std::expected<vaska::Handle, vaska::Error>> connect_jump_transport(
    std::string host, std::uint16_t port, std::unique_ptr<vaska::Handler> handler,
    std::shared_ptr<const vaska::Config> config) {
  auto socket = co_await connect_any(host, port);
  // Wrapped as an I/O error so that a failed TCP connection and a failed handshake leave through
  // the same error type.
  if (!socket) co_return std::unexpected(vaska::Error::io(socket.error()));
  // Must come before the socket is moved into the stream below. A failure is only logged, since
  // the connection works without keep-alive.
  if (auto k = enable_tcp_keepalive(*socket); !k)
    log()->warn("[jump-host] Failed to enable TCP keep-alive: {}", k.error());
  else
    log()->debug("[tcp-keepalive] Jump host TCP Keep-Alive enabled (time=60s, interval=15s)");
  auto ex = co_await asio::this_coro::executor;
  co_return co_await vaska::client_connect(ex, std::move(config),
                                           std::make_unique<vaska::async::TcpStream>(std::move(*socket)),
                                           std::move(handler));
}

// The login on a hop within its method's limit; a login still running then counts as refused.
asio::awaitable<bool> login_within(vaska::Handle& handle, const std::string& label, const models::JumpHostInfo& hop,
                                   std::optional<std::uint32_t> auth_secs) {
  // The limit depends on the hop's own method, so two hops of one chain can have different limits.
  const auto limit = effective_auth_timeout_secs(hop.auth_method, auth_secs);
  // The user name loses the white space around it, while password and passphrase lose only their
  // line ends, because spaces may belong to a secret. The handle is passed by reference and must
  // outlive the login.
  auto login = authenticate_jump_host(handle, label, std::string(marvolt::text::trim_unicode(hop.username)),
                                      hop.auth_method, without_line_ends(hop.password), hop.private_key,
                                      without_line_ends(hop.passphrase), hop.certificate);
  // The result has two layers: an empty optional means the time ran out, and the value inside is
  // the login's own answer.
  auto done = co_await within(std::chrono::seconds(limit), std::move(login));
  if (!done) {
    log()->warn("[jump-host] Authentication timed out after {}s", limit);
    co_return false;
  }
  co_return *done;
}

// The configuration the hops run with. A hop carries the next hop's handshake and login and
// the target's, and while the server behind it takes its time (a server starting its
// per-connection process on a busy machine, a login check) the hop's own connection sees no
// packet at all. Its inactivity timer must not end it before the limit of the step it carries:
// the chain would fail as "Disconnected" well inside that step's own limit. So the timer is
// raised to the longest limit of a step of the chain; after the chain, the target's session
// carries its traffic, and its own timers end it and with it the hops.
std::shared_ptr<const vaska::Config> hop_config(std::shared_ptr<const vaska::Config> config,
                                                const std::vector<models::JumpHostInfo>& hops, JumpLimits limits) {
  // Without an inactivity timer there is nothing that could end a hop early, so the shared
  // configuration is used as it is.
  if (!config->inactivity_timeout) return config;
  std::uint64_t longest = limits.connect_secs;
  // For example, a connect limit of 30 s and hop logins limited to 45 s and 90 s give 90 s: a
  // timer of 60 s is raised to 90 s, one of 120 s is kept.
  for (const auto& hop : hops) longest = std::max(longest, effective_auth_timeout_secs(hop.auth_method, limits.auth_secs));
  const auto step = std::chrono::seconds(longest);
  if (*config->inactivity_timeout >= step) return config;
  // The configuration is shared and const, so the longer timer goes into a copy and other holders
  // of the original keep their own.
  auto raised = std::make_shared<vaska::Config>(*config);
  raised->inactivity_timeout = step;
  return raised;
}

}  // namespace

// Writes the message to the session's diagnostics as well as sending it as progress; callers that
// use emit_jump_progress directly skip the diagnostics entry.
void record_jump_progress(const std::string& session_id, std::string_view message) {
  record_ssh_diagnostic(session_id, "info", "jump-host", message, std::nullopt);
  emit_jump_progress(session_id, message);
}

// Connects and logs in on a hop that is reached directly over TCP. Hops further along are handled
// by connect_jump_chain itself, because their transport is a channel and not a socket. On failure
// the returned text is the one already reported as progress.
asio::awaitable<std::expected<JumpHostConnection, std::string>> connect_jump_host(
    std::string session_id, models::JumpHostInfo hop, JumpLimits limits, std::shared_ptr<const vaska::Config> config) {
  const std::string user(marvolt::text::trim_unicode(hop.username));
  // The hop's handler and its login run under this identifier, while progress and diagnostics stay
  // under the session's own.
  const std::string label = jump_host_session_id(session_id, hop.id);
  const std::uint32_t secs = limits.connect_secs;
  record_jump_progress(session_id, fmt::format("[跳板机] 正在连接: {} ({}@{}:{})", hop.name, user, hop.host, hop.port));
  log()->info("[jump-host] Connecting to jump host: {} ({}@{}:{})", hop.name, user, hop.host, hop.port);
  record_ssh_diagnostic(session_id, "info", "jump-host", "connecting to jump host TCP endpoint",
                        json::value(json::object{{"authMethod", hop.auth_method},
                                                 {"host", hop.host},
                                                 {"jumpHostId", hop.id},
                                                 {"jumpHostName", hop.name},
                                                 {"port", hop.port},
                                                 {"timeoutSecs", secs},
                                                 {"username", user}}));
  // Creating the awaitable starts nothing; it runs once within awaits it. TCP connection and
  // handshake therefore share the one limit of connect_secs.
  auto transport = connect_jump_transport(hop.host, hop.port, new_client_handler(label, hop.host, hop.port), config);
  auto connected = co_await within(std::chrono::seconds(secs), std::move(transport));
  // The outer layer is empty on a timeout; the inner one, checked next, holds the handle or the
  // transport's error.
  if (!connected) {
    std::string text = fmt::format("[跳板机连接超时] {} ({}:{}) | 超时: {}s", hop.name, hop.host, hop.port, secs);
    record_jump_progress(session_id, text);
    log()->error("[jump-host] Connection timed out after {}s", secs);
    record_ssh_diagnostic(session_id, "error", "jump-host", "jump host TCP/SSH transport timed out",
                          json::value(json::object{{"jumpHostId", hop.id}, {"timeoutSecs", secs}}));
    co_return std::unexpected(std::move(text));
  }
  if (!*connected) {
    const std::string error = connected->error().text();
    std::string text = fmt::format("[跳板机连接失败] {} ({}:{}) | 错误: {}", hop.name, hop.host, hop.port, error);
    record_jump_progress(session_id, text);
    log()->error("[jump-host] Connection failed: {}", error);
    record_ssh_diagnostic(session_id, "error", "jump-host", "jump host TCP/SSH transport failed",
                          json::value(json::object{{"error", error}, {"jumpHostId", hop.id}}));
    co_return std::unexpected(std::move(text));
  }
  // Shared ownership lets the handle move into the JumpHostConnection and from there into the
  // chain, while the login below works on the same object.
  auto handle = std::make_shared<vaska::Handle>(std::move(**connected));
  record_jump_progress(session_id, fmt::format("[跳板机] TCP 连接成功: {}:{}", hop.host, hop.port));
  record_ssh_diagnostic(session_id, "info", "jump-host", "jump host TCP/SSH transport connected",
                        json::value(json::object{{"jumpHostId", hop.id}}));
  record_jump_progress(session_id, fmt::format("[跳板机] 正在认证: {} (方式: {})", hop.name, hop.auth_method));
  // The diagnostics record only whether each secret is filled in, not its content; keep it so when
  // adding fields.
  record_ssh_diagnostic(session_id, "info", "jump-host-auth", "authenticating jump host",
                        json::value(json::object{{"authMethod", hop.auth_method},
                                                 {"hasCertificate", non_blank(hop.certificate)},
                                                 {"hasPassword", non_blank(hop.password)},
                                                 {"hasPrivateKey", non_blank(hop.private_key)},
                                                 {"jumpHostId", hop.id}}));
  // A refused login and one that ran out of time both come back as false, so they end in the same
  // message; only the log tells them apart.
  if (!co_await login_within(*handle, label, hop, limits.auth_secs)) {
    std::string text = fmt::format("[跳板机认证失败] {} ({}@{}:{})", hop.name, hop.username, hop.host, hop.port);
    record_jump_progress(session_id, text);
    record_ssh_diagnostic(session_id, "error", "jump-host-auth", "jump host authentication failed",
                          json::value(json::object{{"jumpHostId", hop.id}}));
    co_return std::unexpected(std::move(text));
  }
  record_jump_progress(session_id, fmt::format("[跳板机] ✓ 连接成功: {}", hop.name));
  log()->info("[jump-host] Connected and authenticated to: {}", hop.name);
  record_ssh_diagnostic(session_id, "info", "jump-host-auth", "jump host authenticated",
                        json::value(json::object{{"jumpHostId", hop.id}}));
  // The hop's details travel with the handle because open_jump_tunnel later takes the hop's name
  // and id from them.
  co_return JumpHostConnection{std::move(handle), std::move(hop)};
}

namespace {

// The attempt a login starts with, chosen once in run; what follows it is decided by the branch
// taken and by fallback.
enum class First { PasswordCompat, KeyAndCertificate, KeyboardInteractive, Password };

// One login on one hop: the credentials, the resolved method and what has been tried so far. It
// holds the handle by reference, so the handle must live until run has finished.
struct Login {
  vaska::Handle& handle;
  std::string session_id, user, method;
  std::optional<std::string> password, key, passphrase, certificate;
  // Set just before the attempt they stand for, so that fallback does not offer a credential the
  // server has just refused.
  bool password_tried = false, key_tried = false, ki_tried = false;

  // The methods for which fallback may put the server's questions to the user. "PASSWORD" and
  // "KEY" are not among them.
  bool keyboard_interactive_method() const {
    return method == "INTERACTIVE" || method == "KEYBOARD-INTERACTIVE" || method == "KEY_MFA" ||
           method == "PASSWORD_MFA" || method == "PASSWORD_MFA_COMBINED";
  }

  // Needs a password to be present; each caller checks that first. A refusal and a broken request
  // both count as false.
  asio::awaitable<bool> password_request() {
    std::string u = user;
    auto r = co_await handle.authenticate_password(std::move(u), *password);
    co_return r && *r;
  }

  // Needs a key to be present. An empty passphrase is treated as none, so a blank form field does
  // not count as a passphrase for an unencrypted key.
  asio::awaitable<std::expected<SharedKeyPair, std::string>> decode() {
    std::optional<std::string> phrase = passphrase && !passphrase->empty() ? passphrase : std::nullopt;
    co_return co_await decode_private_key_async(*key, std::move(phrase));
  }

  asio::awaitable<bool> publickey(SharedKeyPair k) {
    std::string u = user;
    auto r = co_await handle.authenticate_publickey(std::move(u), std::move(k));
    co_return r && *r;
  }

  // Offers the certificate, then the bare key, then the key in its ssh-rsa form, and stops at the
  // first success. When none is accepted, or the key is missing or cannot be decoded, fallback
  // decides what is left.
  asio::awaitable<bool> key_and_certificate() {
    // A certificate alone cannot log in: the signature that proves it needs the private key.
    if (!key) co_return co_await fallback();
    auto decoded = co_await decode();
    if (!decoded) {
      log()->warn("[jump-host] Failed to decode private key: {}", decoded.error());
      co_return co_await fallback();
    }
    // A certificate that cannot be parsed or that the server refuses does not end the login, as
    // the server may still accept the bare key.
    if (non_blank(certificate)) {
      auto cert = vaska::OpenSshCertificate::parse(*certificate);
      if (!cert) {
        log()->warn("[jump-host] Failed to parse certificate: {}", cert.error().text());
      } else {
        std::string u = user;
        // The decoded key is passed without a move because the attempts below use it again.
        auto r = co_await handle.authenticate_openssh_cert(std::move(u), *decoded, std::move(*cert));
        if (r && *r) {
          log()->info("[jump-host] Certificate auth successful");
          log()->info("[jump-host] Key/cert auth successful");
          co_return true;
        }
      }
    }
    // Set only now, after decoding and the certificate attempt, so it stands for the bare key
    // having been offered.
    key_tried = true;
    if (co_await publickey(*decoded)) {
      log()->info("[jump-host] Public key auth successful");
      log()->info("[jump-host] Key/cert auth successful");
      co_return true;
    }
    // Runs only when ssh_rsa_compat_key returns a key. This second offer is for servers that
    // refuse the key's first signature algorithm but take ssh-rsa.
    if (auto compat = ssh_rsa_compat_key(**decoded); compat && co_await publickey(compat)) {
      log()->info("[jump-host] Public key auth successful (ssh-rsa compat)");
      log()->info("[jump-host] Key/cert auth successful");
      co_return true;
    }
    co_return co_await fallback();
  }

  // Starts with the server's questions. The stored password is passed along to the exchange, and
  // ki_tried keeps fallback from starting a second one.
  asio::awaitable<bool> keyboard_interactive_first() {
    log()->info("[jump-host] Using keyboard-interactive auth for jump host (session={})", session_id);
    ki_tried = true;
    auto r = co_await run_keyboard_interactive_auth(handle, session_id, user, password, 45);
    if (r && *r == KeyboardInteractiveOutcome::Success) co_return true;
    // The user has already answered and was refused, so the login ends here instead of spending
    // further attempts on the server's count.
    if (r && *r == KeyboardInteractiveOutcome::RejectedAfterUserInput) {
      log()->warn("[jump-host] Keyboard-interactive rejected after user response; stopping fallback");
      co_return false;
    }
    // Here the server refused before the user answered, or the exchange itself failed, so other
    // credentials may still work.
    if (r)
      log()->warn("[jump-host] Keyboard-interactive auth rejected by server");
    else
      log()->warn("[jump-host] Keyboard-interactive auth failed: {}", r.error());
    co_return co_await fallback();
  }

  // Tries what is left in a fixed order: key, keyboard-interactive, password. Each step is skipped
  // if the method excludes it, the credential is missing or it has been tried already.
  asio::awaitable<bool> fallback() {
    // These two methods stay with their own credential: a refused "KEY" login does not go on to a
    // password, even when one is stored.
    if (method == "PASSWORD" || method == "KEY") co_return false;
    // The two password MFA methods leave the key out here even if one is stored.
    if (method != "PASSWORD_MFA" && method != "PASSWORD_MFA_COMBINED" && !key_tried && key) {
      auto decoded = co_await decode();
      if (decoded && co_await publickey(*decoded)) co_return true;
    }
    if (keyboard_interactive_method() && !ki_tried) {
      log()->info("[jump-host] Trying keyboard-interactive for MFA support (session={})", session_id);
      ki_tried = true;
      auto r = co_await run_keyboard_interactive_auth(handle, session_id, user, password, 45);
      // Success and a refusal after the user's answer both end the login. A refusal without an
      // answer, or an error, goes on to the password below.
      if (r && *r == KeyboardInteractiveOutcome::Success) {
        log()->info("[jump-host] Keyboard-interactive auth successful");
        co_return true;
      }
      if (r && *r == KeyboardInteractiveOutcome::RejectedAfterUserInput) {
        log()->debug("[jump-host] Keyboard-interactive rejected after user response; not falling back");
        co_return false;
      }
      if (r)
        log()->debug("[jump-host] Keyboard-interactive rejected, falling back to traditional password");
      else
        log()->debug("[jump-host] Keyboard-interactive failed: {}, falling back to traditional password", r.error());
    }
    // "PASSWORD_MFA_COMBINED" does not get a plain password request at this point, and a password
    // that was already refused is not sent again.
    if (method == "PASSWORD_MFA_COMBINED" || !password || password_tried) co_return false;
    co_return co_await password_request();
  }

  // Picks the first attempt and runs it. With key material, "KEY_MFA" starts with the key and
  // "PASSWORD_MFA" with the password; without it, both start with keyboard-interactive.
  asio::awaitable<bool> run() {
    const bool key_material = non_blank(key) || non_blank(certificate);
    // Remains the choice for a method that no branch below takes, such as "PASSWORD" when a key or
    // certificate is filled in or the password is missing.
    First first = First::Password;
    if (method == "PASSWORD" && !key_material && password) first = First::PasswordCompat;
    else if (method == "KEY") first = First::KeyAndCertificate;
    else if (method == "KEY_MFA" || method == "INTERACTIVE" || method == "KEYBOARD-INTERACTIVE")
      first = key_material ? First::KeyAndCertificate : First::KeyboardInteractive;
    else if (method == "PASSWORD_MFA" || method == "PASSWORD_MFA_COMBINED")
      first = key_material ? First::Password : First::KeyboardInteractive;
    switch (first) {
      case First::PasswordCompat: {
        // Some servers refuse the password method but ask for the same password through
        // keyboard-interactive, so a refusal is followed by that second form. Nothing else is
        // tried afterwards.
        if (co_await password_request()) co_return true;
        std::vector<std::string> discarded;
        if (co_await try_keyboard_interactive_password(handle, user, *password, 5, discarded)) {
          log()->info("[jump-host] Password fallback keyboard-interactive successful");
          co_return true;
        }
        co_return false;
      }
      case First::KeyAndCertificate: co_return co_await key_and_certificate();
      case First::KeyboardInteractive: co_return co_await keyboard_interactive_first();
      case First::Password:
        // Without a password there is nothing to send, so password_tried stays false and fallback
        // looks for other credentials.
        if (!password) co_return co_await fallback();
        password_tried = true;
        if (co_await password_request()) co_return true;
        co_return co_await fallback();
    }
    co_return false;
  }
};

}  // namespace

// Returns true only when the server accepted a login; a refusal and an error look alike to the
// caller. The caller must keep the handle alive until the coroutine ends.
asio::awaitable<bool> authenticate_jump_host(vaska::Handle& handle, std::string session_id, std::string username,
                                             std::string auth_method, std::optional<std::string> password,
                                             std::optional<std::string> private_key,
                                             std::optional<std::string> passphrase,
                                             std::optional<std::string> certificate) {
  log()->debug("[jump-host] Authenticating user: {}, method: {}", username, auth_method);
  // Must come before the credentials are moved into the Login below, since it reads them to settle
  // the method.
  const std::string method = resolve_auth_method(auth_method, private_key, certificate, password);
  Login login{handle,      std::move(session_id), std::move(username), method,
              std::move(password), std::move(private_key), std::move(passphrase), std::move(certificate)};
  co_return co_await login.run();
}

// Opens a channel through a connected hop to the next server. The hop is taken by reference and
// has to stay in place until the coroutine returns. The hop makes the connection, so a host name
// is resolved on its side and not on this machine.
asio::awaitable<std::expected<vaska::Channel, std::string>> open_jump_tunnel(const JumpHostConnection& hop,
                                                                            std::string target_host,
                                                                            std::uint16_t target_port,
                                                                            std::string session_id,
                                                                            std::uint32_t limit_secs) {
  const std::string& name = hop.info.name;
  emit_jump_progress(session_id, fmt::format("[跳板机隧道] 通过 {} 连接到 {}:{}", name, target_host, target_port));
  log()->info("[jump-host] Opening tunnel through {} to {}:{}", name, target_host, target_port);
  record_ssh_diagnostic(session_id, "info", "jump-tunnel", "opening direct-tcpip tunnel through jump host",
                        json::value(json::object{{"jumpHostId", hop.info.id},
                                                 {"jumpHostName", name},
                                                 {"targetHost", target_host},
                                                 {"targetPort", target_port}}));
  // A direct-tcpip request also names an originator address and port. No local client socket
  // stands behind this tunnel, so fixed values are sent.
  auto opening = hop.handle->channel_open_direct_tcpip(target_host, target_port, "127.0.0.1", 0);
  auto opened = co_await within(std::chrono::seconds(limit_secs), std::move(opening));
  // Brings a timeout and a refused channel into one text, so both take the single failure path at
  // the end.
  std::string error;
  if (!opened)
    error = fmt::format("连接超时({}s)", limit_secs);
  else if (!*opened)
    error = opened->error().text();
  if (error.empty()) {
    emit_jump_progress(session_id, fmt::format("[跳板机隧道] ✓ 隧道已建立: {} → {}:{}", name, target_host, target_port));
    log()->info("[jump-host] Tunnel established through {} to {}:{}", name, target_host, target_port);
    record_ssh_diagnostic(session_id, "info", "jump-tunnel", "direct-tcpip tunnel established",
                          json::value(json::object{
                              {"jumpHostId", hop.info.id}, {"targetHost", target_host}, {"targetPort", target_port}}));
    co_return std::move(**opened);
  }
  std::string text = fmt::format("[跳板机隧道失败] 无法通过 {} 连接到 {}:{} | 错误: {}", name, target_host, target_port, error);
  emit_jump_progress(session_id, text);
  log()->error("[jump-host] Failed to open direct-tcpip channel: {}", error);
  record_ssh_diagnostic(session_id, "error", "jump-tunnel", "direct-tcpip tunnel open failed",
                        json::value(json::object{{"error", error},
                                                 {"jumpHostId", hop.info.id},
                                                 {"targetHost", target_host},
                                                 {"targetPort", target_port}}));
  co_return std::unexpected(std::move(text));
}

// Builds the chain hop by hop. connect_secs applies anew to each tunnel and each handshake, so the
// whole chain may take several times that limit.
asio::awaitable<std::expected<JumpChain, std::string>> connect_jump_chain(
    std::string session_id, std::vector<models::JumpHostInfo> hops, std::string target_host,
    std::uint16_t target_port, JumpLimits limits, std::shared_ptr<const vaska::Config> config) {
  if (hops.empty()) co_return std::unexpected(std::string("跳板机列表为空"));
  const std::size_t n = hops.size();
  emit_jump_progress(session_id, fmt::format("[跳板机链] 开始连接 {} 个跳板机", n));
  log()->info("[jump-host] Starting jump chain with {} hosts, target: {}:{}", n, target_host, target_port);
  JumpChain chain;  // the kept hops; released in order when the chain fails
  // Done before the first connection, because the first hop already carries the steps of those
  // behind it.
  config = hop_config(std::move(config), hops, limits);
  auto first = co_await connect_jump_host(session_id, hops[0], limits, config);
  if (!first) co_return std::unexpected(first.error());
  JumpHostConnection current = std::move(*first);
  // k is the position counted from 1, as the progress text shows it. With three hops the loop runs
  // for 2 and 3 ("2/3", "3/3"); with one hop it does not run.
  for (std::size_t k = 2; k <= n; ++k) {
    const auto& next = hops[k - 1];
    emit_jump_progress(session_id, fmt::format("[跳板机链] 通过 {} 连接到 {} ({}/{})", current.info.name, next.name, k, n));
    auto channel = co_await open_jump_tunnel(current, next.host, next.port, session_id, limits.connect_secs);
    if (!channel) co_return std::unexpected(channel.error());
    // The hop goes into the chain before the next handshake, because the new connection runs
    // through it and would break if its handle were released. From here to the end of the round,
    // current is moved-from and must not be read.
    chain.hops.push_back(std::move(current));
    // The channel serves as the byte stream of a complete SSH connection inside the outer one,
    // with a handler filed under the next hop's own identifier.
    auto handshake =
        co_await handshake_within(vaska::Channel::into_io(std::move(*channel)), config,
                                  new_client_handler(jump_host_session_id(session_id, next.id), next.host, next.port),
                                  std::chrono::seconds(limits.connect_secs));
    if (!handshake) {
      log()->error("[jump-host] Failed to connect to next jump host over tunnel: {}", handshake.error().text);
      co_return std::unexpected(
          fmt::format("[跳板机链失败] 无法在隧道上连接到 {} | 错误: {}", next.name, handshake.error().text));
    }
    auto handle = std::make_shared<vaska::Handle>(std::move(*handshake));
    // The login has its own limit and does not use up what the handshake left over.
    if (!co_await login_within(*handle, jump_host_session_id(session_id, next.id), next, limits.auth_secs))
      co_return std::unexpected(
          fmt::format("[跳板机链认证失败] {} ({}@{}:{})", next.name, next.username, next.host, next.port));
    emit_jump_progress(session_id, fmt::format("[跳板机链] ✓ 已连接: {} ({}/{})", next.name, k, n));
    // Gives current a value again, so the next round, or the tunnel to the target, goes through
    // the hop just logged in.
    current = JumpHostConnection{std::move(handle), next};
  }
  if (n >= 2)
    emit_jump_progress(session_id,
                       fmt::format("[跳板机链] ✓ 所有跳板机已连接，正在建立到目标 {}:{} 的隧道", target_host, target_port));
  // The target gets only a tunnel here; its handshake and login are left to whoever receives the
  // stream.
  auto channel = co_await open_jump_tunnel(current, target_host, target_port, session_id, limits.connect_secs);
  if (!channel) co_return std::unexpected(channel.error());
  // Only after the tunnel is open, since opening it reads current. For two hops the chain then
  // holds the first and the second in that order, and the stream runs through the second.
  chain.hops.push_back(std::move(current));
  chain.stream = vaska::Channel::into_io(std::move(*channel));
  co_return std::move(chain);
}

}  // namespace marvolt::session::ssh
