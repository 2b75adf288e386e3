/*
 * Joins live SSH sessions to the tunnel and X11 code, in both directions. Outgoing, live_session
 * turns an identifier into a QueueTunnelSession that opens channels directly on the connection
 * while a DirectTunnelOpens is held, and otherwise through the session's queue. Incoming, the
 * accept functions match a channel the server opened to a registered forward or X11 setting and
 * start a detached relay. Two mutex-guarded tables carry the shared state: clone-to-connection
 * links with the cookie jars, and the loops that lend their connection. A clone has to be noted
 * before its forwards are registered, or they are filed under its own identifier.
 */
#include "session/ssh/live_tunnels.hpp"

#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/progress.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/tunnel.hpp"
#include "session/ssh/tunnel/connections.hpp"
#include "session/ssh/tunnel/session_link.hpp"
#include "session/ssh/tunnel/tunnel.hpp"
#include "session/ssh/x11/x11_auth.hpp"
#include "session/ssh/x11/x11_relay.hpp"
#include "session/ssh/x11/x_server.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <map>
#include <mutex>

namespace marvolt::session::ssh {

namespace asio = boost::asio;

namespace {

std::shared_ptr<spdlog::logger> client_log() { return logging::get("marvolt_lib::session::ssh::client"); }

// Per identifier: the connection it runs on (itself, or a clone's source connection) and,
// for a connection, the jar of the fake cookies its x11-req messages carried.
struct Links {
  std::mutex mutex;
  // Holds clones only; an identifier without an entry is its own connection. The values are
  // already resolved, so one lookup is enough.
  std::map<std::string, std::string, std::less<>> connection_of;
  // Keyed by connection, not by session: a clone's cookies go into the jar of the connection its
  // channels arrive on.
  std::map<std::string, std::shared_ptr<x11::X11CookieJar>, std::less<>> jars;
};
// Allocated once and not deleted, so coroutines and destructors that run late in process exit
// still find a valid mutex.
Links& links() {
  static Links* l = new Links();
  return *l;
}

// Returns a copy, since the entry may be erased as soon as the lock is released. The mutex is not
// recursive, so this must not be called with it held.
std::string connection_of(std::string_view id) {
  auto& l = links();
  std::lock_guard lock(l.mutex);
  const auto it = l.connection_of.find(id);
  return it == l.connection_of.end() ? std::string(id) : it->second;
}

// The shared pointer lets a relay go on using the jar after the table has dropped it. With
// `create` false a lookup leaves no empty jar behind, as the accepting side needs.
std::shared_ptr<x11::X11CookieJar> jar_of(std::string_view connection_id, bool create) {
  auto& l = links();
  std::lock_guard lock(l.mutex);
  if (auto it = l.jars.find(connection_id); it != l.jars.end()) return it->second;
  if (!create) return nullptr;
  auto jar = std::make_shared<x11::X11CookieJar>();
  l.jars.emplace(std::string(connection_id), jar);
  return jar;
}

// The shell loops whose sessions' tunnels open channels themselves, by session identifier:
// the loop's queue and its connection (not kept alive from here).
struct DirectOpens {
  struct Loop {
    // Only compared, never dereferenced; it tells one loop from another under the same identifier.
    const void* queue = nullptr;
    std::weak_ptr<ClientHandleLock> client;
  };
  std::mutex mutex;
  std::map<std::string, Loop, std::less<>> loops;
};
DirectOpens& direct_opens() {
  static DirectOpens* d = new DirectOpens();
  return *d;
}

// The connection the loop serving `sender`'s queue lent to the tunnels, if it runs.
std::weak_ptr<ClientHandleLock> direct_client(std::string_view id, const SshSessionSender& sender) {
  auto& d = direct_opens();
  std::lock_guard lock(d.mutex);
  const auto it = d.loops.find(id);
  if (it == d.loops.end() || it->second.queue != sender.queue_identity()) return {};
  return it->second.client;
}

// Last step of both ways to open a channel: passes on the error, or wraps the channel in a stream
// for the waiting tunnel.
asio::awaitable<void> answer_channel(std::expected<vaska::Channel, std::string> answer,
                                     vaska::async::OneshotSender<tunnel::ChannelOpenReply> to) {
  if (!answer) {
    (void)to.send(std::unexpected(std::move(answer.error())));
    co_return;
  }
  auto stream = std::make_unique<tunnel::SshChannelStream>(std::move(*answer));
  if (to.receiver_gone()) {
    // Nobody waits for it any more; released as it is, the channel would stay open.
    co_await stream->close_channel();
    co_return;
  }
  (void)to.send(std::move(stream));
}

// Bridges the loop's reply type to the tunnel's. It runs detached, so the tunnel's send can return
// as soon as the loop has the request.
asio::awaitable<void> forward_channel_reply(
    vaska::async::OneshotReceiver<std::expected<vaska::Channel, std::string>> from,
    vaska::async::OneshotSender<tunnel::ChannelOpenReply> to) {
  auto answer = co_await from.wait();
  if (!answer) co_return;  // the loop ended: `to` goes unanswered, its receiver sees it closed
  co_await answer_channel(std::move(*answer), std::move(to));
}

// Holds the client by shared pointer until the open is answered, so the connection object cannot
// go away in the middle even if its loop ends.
asio::awaitable<void> open_on_connection(tunnel::OpenDirectTcpip r, SharedClientHandle client) {
  auto opened = co_await open_direct_tcpip(std::move(client), r.host, r.port, std::move(r.originator_address),
                                           r.originator_port, r.timeout_secs);
  co_await answer_channel(std::move(opened), std::move(r.reply));
}

template <class From, class To>
asio::awaitable<void> forward_reply(vaska::async::OneshotReceiver<From> from, vaska::async::OneshotSender<To> to) {
  // The outer layer tells whether the loop answered at all, the inner one whether the request
  // succeeded. An error text is passed on, a void success becomes an empty To, and any other
  // value, such as the port of a remote forward, is moved across.
  auto answer = co_await from.wait();
  if (!answer) co_return;
  if (!*answer) (void)to.send(std::unexpected(std::move(answer->error())));
  else if constexpr (std::is_void_v<typename From::value_type>) (void)to.send(To{});
  else (void)to.send(std::move(**answer));
}

// A live session as the tunnels see it: its request queue, and the remote-forward
// registry under the identifier of its connection.
class QueueTunnelSession final : public tunnel::TunnelSession {
 public:
  QueueTunnelSession(std::string id, SshSessionSender sender, std::weak_ptr<ClientHandleLock> client)
      : id_(std::move(id)), sender_(std::move(sender)), client_(std::move(client)) {}

  // True means only that the request was taken; the channel or the error arrives later through
  // r.reply. False means the queue refused it.
  asio::awaitable<bool> send(tunnel::OpenDirectTcpip r) override {
    // On the requester's executor (the connection's lane), beside the connection's own task.
    if (auto client = client_.lock(); client && !client->handle().is_closed()) {
      auto opening = open_on_connection(std::move(r), std::move(client));
      asio::co_spawn(co_await asio::this_coro::executor, std::move(opening), asio::detached);
      co_return true;
    }
    // Reached when no loop lends its connection, or that connection is closed. The queue has its
    // own reply type, hence a second oneshot whose answer the relay carries over to r.reply.
    auto [tx, rx] = vaska::async::oneshot<std::expected<vaska::Channel, std::string>>();
    SshSessionCommand::OpenDirectTcpip request{std::move(r.host), r.port, std::move(r.originator_address),
                                               r.originator_port, r.timeout_secs, std::move(tx)};
    // The relay starts only after the queue has accepted; on a refusal r.reply is still in `r` and
    // is dropped with it.
    if (!co_await sender_.send(SshSessionCommand{std::move(request)})) co_return false;
    auto relay = forward_channel_reply(std::move(rx), std::move(r.reply));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(relay), asio::detached);
    co_return true;
  }
  asio::awaitable<bool> send(tunnel::RemoteForward r) override {
    // The answer carries a port number, which forward_reply hands on to the tunnel.
    auto [tx, rx] = vaska::async::oneshot<std::expected<std::uint16_t, std::string>>();
    SshSessionCommand::RemoteForward request{std::move(r.address), r.port, std::move(tx)};
    if (!co_await sender_.send(SshSessionCommand{std::move(request)})) co_return false;
    auto relay = forward_reply(std::move(rx), std::move(r.reply));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(relay), asio::detached);
    co_return true;
  }
  asio::awaitable<bool> send(tunnel::CancelRemoteForward r) override {
    auto [tx, rx] = vaska::async::oneshot<DoneOutcome>();
    SshSessionCommand::CancelRemoteForward request{std::move(r.address), r.port, std::move(tx)};
    if (!co_await sender_.send(SshSessionCommand{std::move(request)})) co_return false;
    auto relay = forward_reply(std::move(rx), std::move(r.reply));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(relay), asio::detached);
    co_return true;
  }
  // Forwarded channels reach the handler of the connection, which knows it by its own
  // identifier; a clone's forwards are filed under it.
  void register_remote_forward(const std::string& remote_address, std::uint16_t remote_port,
                               const std::string& local_host, std::uint16_t local_port) override {
    ssh::register_remote_forward(connection_of(id_), remote_address, remote_port, local_host, local_port);
  }
  void unregister_remote_forward(const std::string& remote_address, std::uint16_t remote_port) override {
    ssh::unregister_remote_forward(connection_of(id_), remote_address, remote_port);
  }

 private:
  std::string id_;
  SshSessionSender sender_;
  // Weak, so a tunnel that keeps this object does not keep the connection open after its session
  // has ended.
  std::weak_ptr<ClientHandleLock> client_;
};

// Looks up the generation, the sender and the lent connection separately, then hands them out as
// one session. The generation goes along so that the tunnels of this entry can later be stopped
// without touching those of a successor.
std::optional<tunnel::LiveSession> live_session(std::string_view id) {
  // The generation is read on both sides of the sender, so both belong to one entry.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = session_generation(id);
    if (!before) return std::nullopt;
    auto sender = lookup_session_sender(id);
    if (!sender) return std::nullopt;
    // If the entry changed from generation 4 to 5 around the sender lookup, the sender could
    // belong to either, so the pair is dropped and read again. After three such changes the
    // session counts as not found.
    if (session_generation(id) != before) continue;
    // A clone's channels run on its source's connection, and so on that connection's lane.
    auto client = direct_client(id, *sender);
    auto session = std::make_shared<QueueTunnelSession>(std::string(id), std::move(*sender), std::move(client));
    return tunnel::LiveSession{std::move(session), *before, runtime::connection_lane(connection_of(id)).get_executor()};
  }
  return std::nullopt;
}

}  // namespace

void install_live_tunnels() { tunnel::install_session_lookup(live_session); }

DirectTunnelOpens::DirectTunnelOpens(std::string session_id, const SshSessionReceiver& receiver,
                                     const SharedClientHandle& client)
    : id_(std::move(session_id)), queue_(receiver.queue_identity()) {
  auto& d = direct_opens();
  std::lock_guard lock(d.mutex);
  // Replaces an entry left by an older loop under the same identifier; the client is stored as a
  // weak pointer.
  d.loops.insert_or_assign(id_, DirectOpens::Loop{queue_, client});
}

DirectTunnelOpens::~DirectTunnelOpens() {
  auto& d = direct_opens();
  std::lock_guard lock(d.mutex);
  // A newer loop under the identifier has put its own in place.
  if (auto it = d.loops.find(id_); it != d.loops.end() && it->second.queue == queue_) d.loops.erase(it);
}

// The order matters: the cookie is in the jar before the request leaves, and the settings are
// registered only after it was sent. A missing X server is reported but does not stop the request,
// and a failed request is logged without an error for the caller, so the shell goes on without
// X11.
asio::awaitable<void> request_session_x11(vaska::Channel& channel, std::string session_id, std::string connection_id,
                                          bool trusted, bool report) {
  if (report) emit_ssh_progress(session_id, "x11", "[X11] 正在请求 X11 转发...");
  const models::XServerStatus status = co_await x11::detect_x_server();
  if (report) {
    if (status.available)
      emit_ssh_progress(session_id, "x11",
                        fmt::format("[X11] 检测到本地 X Server: {} ({}:{})", status.name, status.host, status.port));
    else
      emit_ssh_progress(session_id, "x11",
                        fmt::format("[X11警告] 未检测到本地 X Server，远程图形界面可能无法打开。\n{}",
                                    status.install_hint.value_or("")));
  }
  // The given source may itself be a clone, while the X11 channels arrive under the identifier of
  // the session that opened the connection.
  if (session_id != connection_id) connection_id = connection_of(connection_id);
  const auto jar = jar_of(connection_id, true);
  std::string cookie = jar->add_fresh();
  // The second argument asks for a single connection, so an untrusted session gets true and a
  // trusted one false.
  auto sent = co_await channel.request_x11(true, !trusted, std::string(x11::kMitMagicCookie), std::move(cookie), 0);
  if (!sent) {
    if (report) {
      emit_ssh_progress(session_id, "x11", fmt::format("[X11警告] X11 转发请求失败: {} (将继续)", sent.error().text()));
      logging::get(kSessionLogTarget)
          ->warn("[ssh] X11 forwarding request failed for session {}: {}", session_id, sent.error().text());
    } else {
      logging::get(kSessionLogTarget)
          ->warn("[ssh-clone] X11 forwarding request failed for cloned session {}: {}", session_id,
                 sent.error().text());
    }
    co_return;
  }
  const auto config = x11::new_x11_config(status);
  x11::register_x11_config(session_id, config);
  // X11 channels for a clone's programs arrive at the handler of the connection.
  if (session_id != connection_id && !x11::get_x11_config(connection_id))
    x11::register_x11_config(connection_id, config);
  if (report) {
    emit_ssh_progress(session_id, "x11",
                      fmt::format("[X11] X11 转发已启用 (模式: {})", trusted ? "受信任" : "不受信任"));
    logging::get(kSessionLogTarget)->info("[ssh] X11 forwarding enabled for session {}", session_id);
    emit_ssh_progress(session_id, "x11", fmt::format("[X11] 本地转发目标: {}", x11::x11_server_address(config)));
  }
}

// Resolves the source first, so links never form a chain: with B cloned from A and C from B, C is
// stored as A, and C still finds A after B has ended and its own entry is gone.
void note_clone_connection(const std::string& clone_id, const std::string& source_id) {
  // Done before the lock below, because connection_of takes the same mutex.
  const std::string connection = connection_of(source_id);
  auto& l = links();
  std::lock_guard lock(l.mutex);
  l.connection_of.insert_or_assign(clone_id, connection);
}

asio::awaitable<vaska::AcceptResult> accept_forwarded_tcpip(std::string session_id, vaska::Channel channel,
                                                            std::string_view connected_address,
                                                            std::uint16_t connected_port) {
  // The address is a view and is used only before the relay starts; the relay gets the target's
  // own host and port.
  auto target = find_remote_forward(session_id, connected_address, connected_port);
  if (!target) {
    client_log()->warn("[ssh:{}] 未找到远程转发配置: {}:{}", session_id, connected_address, connected_port);
    co_return false;
  }
  auto stream = std::make_unique<tunnel::SshChannelStream>(std::move(channel));
  auto relay = tunnel::run_remote_forward_relay(target->local_host, target->local_port, session_id, std::move(stream));
  // Detached, so the handler can answer the open at once instead of waiting for the forwarded
  // connection to finish.
  asio::co_spawn(co_await asio::this_coro::executor, std::move(relay), asio::detached);
  co_return true;
}

asio::awaitable<vaska::AcceptResult> accept_x11_channel(std::string session_id, vaska::Channel channel) {
  const auto config = x11::get_x11_config(session_id);
  const auto jar = jar_of(session_id, false);
  // All three are needed: settings say where the X server is, and without a cookie in the jar no
  // X11 client could be matched. An empty jar is refused like a missing one.
  if (!config || !jar || jar->empty()) {
    // Released unaccepted, the library refuses the open.
    client_log()->warn("[ssh:{}] X11 转发未配置，拒绝连接", session_id);
    co_return false;
  }
  auto stream = std::make_shared<tunnel::SshChannelStream>(std::move(channel));
  auto relay = x11::run_x11_relay(*config, session_id, std::move(stream), jar);
  asio::co_spawn(co_await asio::this_coro::executor, std::move(relay), asio::detached);
  co_return true;
}

// Works in two parts. Stopping tunnels is tied to the generation and happens in any case; the
// tables are keyed by identifier alone, so they are left untouched when a newer session already
// uses it.
void end_session_forwarding(const std::string& session_id, std::uint64_t generation, bool superseded) {
  tunnel::spawn_stop_session_tunnels(session_id, generation);
  if (superseded) return;
  x11::unregister_x11_config(session_id);
  std::shared_ptr<x11::X11CookieJar> jar;
  {
    auto& l = links();
    std::lock_guard lock(l.mutex);
    l.connection_of.erase(session_id);
    if (auto it = l.jars.find(session_id); it != l.jars.end()) {
      // Moved out so that the jar is cleared after the lock is released. For a clone nothing is
      // found here, since its cookies belong to the connection's jar.
      jar = std::move(it->second);
      l.jars.erase(it);
    }
  }
  // Dropping the table's pointer would not be enough: running relays share this jar, and clearing
  // it takes the cookies from them as well.
  if (jar) jar->clear();
}

}  // namespace marvolt::session::ssh
