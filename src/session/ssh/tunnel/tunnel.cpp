#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/tunnel/tunnel.hpp"

#include "models/json.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/tunnel/connections.hpp"
#include "session/ssh/tunnel/io.hpp"
#include "session/ssh/tunnel/limits.hpp"
#include "session/ssh/tunnel/session_link.hpp"
#include "session/ssh/tunnel/target_address.hpp"
#include "ssh_protocol/async/serial.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvolt::session::ssh::tunnel {

TunnelLimits& tunnel_limits() {
  static TunnelLimits limits;
  return limits;
}

namespace {

using Result = std::expected<void, std::string>;
using models::TunnelStatus;
using models::TunnelType;

std::shared_ptr<spdlog::logger> tunnel_log() { return logging::get(kTunnelLog); }

void emit_tunnel_event(std::string_view event, const std::string& id, std::optional<std::string> error) {
  models::TunnelErrorPayload payload{id, std::move(error)};
  runtime::emit(event, models::write_value(payload));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string_view type_display(TunnelType t) {
  switch (t) {
    case TunnelType::Local: return "Local";
    case TunnelType::Remote: return "Remote";
    case TunnelType::Dynamic: return "Dynamic";
    case TunnelType::Http: return "Http";
  }
  return "Local";
}

// ---- listening tunnels -----------------------------------------------------------------------

struct ListenerState {
  ListenerState(asio::ip::tcp::acceptor a, const asio::any_io_executor& ex) : acceptor(std::move(a)), pause(ex) {}
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  bool stop_taken = false;
  bool done = false;
};

// Takes the stop message and wakes the accept loop (both run on the tunnel's strand).
asio::awaitable<void> watch_stop(std::shared_ptr<ListenerState> state, async::Receiver<async::Signal> stop) {
  auto message = co_await stop.recv();
  if (!message || state->done) co_return;
  state->stop_taken = true;
  boost::system::error_code ignored;
  state->acceptor.cancel(ignored);
  state->pause.cancel();
}

using Handler = asio::awaitable<void> (*)(std::shared_ptr<TunnelEntry>, asio::ip::tcp::socket);

asio::awaitable<Result> run_listener(std::shared_ptr<TunnelEntry> entry, async::Receiver<async::Signal> stop) {
  auto ex = co_await asio::this_coro::executor;
  const auto& c = entry->config;
  const auto log = tunnel_log();
  const auto& limits = tunnel_limits();
  const std::string host = listen_host(c.local_host);
  const std::string bind_text = host_port_text(host, c.local_port);
  auto bound = co_await bind_listener(host, c.local_port);
  if (!bound) co_return std::unexpected(fmt::format("无法绑定本地端口 {}: {}", bind_text, bound.error()));
  boost::system::error_code ec;
  const auto local = bound->local_endpoint(ec);
  if (!ec && !local.address().is_loopback())
    log->warn("[tunnel:{}] 监听地址 {} 不是本机回环地址：同一网络中的其他人也能连接此隧道", c.id,
              endpoint_text(local.address(), local.port()));

  entry->set_status(TunnelStatus::Running);
  emit_tunnel_event("tunnel-started", c.id, std::nullopt);
  Handler handler = nullptr;
  switch (c.tunnel_type) {
    case TunnelType::Local:
      log->info("[tunnel:{}] 本地转发已启动: {} -> {}:{}", c.id, bind_text, c.remote_host, c.remote_port);
      handler = &handle_local_forward_connection;
      break;
    case TunnelType::Dynamic:
      log->info("[tunnel:{}] 动态转发 (SOCKS5) 已启动: {}", c.id, bind_text);
      handler = &handle_socks5_connection;
      break;
    default:
      log->info("[tunnel:{}] HTTP 代理已启动: {}", c.id, bind_text);
      handler = &handle_http_proxy_connection;
      break;
  }

  auto state = std::make_shared<ListenerState>(std::move(*bound), ex);
  asio::co_spawn(ex, watch_stop(state, std::move(stop)), asio::detached);
  for (;;) {
    // A stop that came before this accept began (the watcher may even run before the first
    // one, a stop sent while the tunnel was starting) had no accept to cancel.
    if (state->stop_taken || entry->stop_requested.load()) {
      log->info("[tunnel:{}] 收到停止信号", c.id);
      break;
    }
    // The client's socket is made on the executor its relay will run on.
    const auto client_ex = client_executor(*entry);
    auto [accept_ec, socket] = co_await state->acceptor.async_accept(client_ex, asio::as_tuple(asio::use_awaitable));
    // A stop during the accept: the check at the top ends the loop.
    if (state->stop_taken) continue;
    if (accept_ec) {
      if (entry->stop_requested.load()) break;
      log->warn("[tunnel:{}] 接受连接失败: {}", c.id, accept_ec.message());
      state->pause.expires_after(limits.accept_pause);
      (void)co_await state->pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (entry->stop_requested.load()) {
      socket.close(ec);
      break;
    }
    if (entry->connections.load() >= limits.max_clients) {
      log->warn("[tunnel:{}] 连接数已达上限 {}，关闭新连接", c.id, limits.max_clients);
      socket.close(ec);
      continue;
    }
    entry->connections.fetch_add(1);
    asio::co_spawn(async::serial_executor(client_ex), handler(entry, std::move(socket)), asio::detached);
  }
  state->done = true;
  state->acceptor.close(ec);
  state->pause.cancel();
  entry->set_status(TunnelStatus::Stopped);
  emit_tunnel_event("tunnel-stopped", c.id, std::nullopt);
  co_return Result{};
}

// ---- remote tunnels --------------------------------------------------------------------------

asio::awaitable<void> cancel_forward(std::shared_ptr<TunnelSession> session, std::string address, std::uint16_t port) {
  auto [tx, rx] = async::oneshot<CancelRemoteForwardReply>();
  CancelRemoteForward cancel{std::move(address), port, std::move(tx)};
  if (co_await session->send(std::move(cancel))) (void)co_await wait_reply(rx, tunnel_limits().remote_reply);
}

// A grant that arrives after the tunnel gave up waiting: nobody relays that port, so it
// is cancelled at once.
asio::awaitable<void> cancel_late_grant(std::string tunnel_id, std::shared_ptr<TunnelSession> session, std::string address,
                                        std::uint16_t requested, async::OneshotReceiver<RemoteForwardReply> reply) {
  auto late = co_await reply.wait();
  if (!late || !*late) co_return;
  const std::uint16_t port = requested != 0 ? requested : **late;
  tunnel_log()->warn("[tunnel:{}] 远程转发在等待超时后才获批准，已取消: {}", tunnel_id, host_port_text(address, port));
  co_await cancel_forward(std::move(session), std::move(address), port);
}

asio::awaitable<Result> run_remote_tunnel(std::shared_ptr<TunnelEntry> entry, async::Receiver<async::Signal> stop) {
  const auto& c = entry->config;
  const auto log = tunnel_log();
  auto session = live_session_of(*entry);
  if (!session) co_return std::unexpected(std::string("SSH 会话不存在"));
  if (!is_loopback_host(c.remote_host))
    log->warn("[tunnel:{}] 远程监听地址 \"{}\" 不是回环地址：服务器所在网络中的其他人也能连接此隧道", c.id, c.remote_host);

  auto [tx, rx] = async::oneshot<RemoteForwardReply>();
  RemoteForward request{c.remote_host, c.remote_port, std::move(tx)};
  if (!co_await session->send(std::move(request))) co_return std::unexpected(std::string("发送命令失败"));
  auto reply = co_await wait_reply(rx, tunnel_limits().remote_reply);
  if (reply.kind == ReplyOutcome<RemoteForwardReply>::Kind::TimedOut) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, cancel_late_grant(c.id, session, c.remote_host, c.remote_port, std::move(rx)), asio::detached);
    co_return std::unexpected(std::string("等待 SSH 通道响应超时"));
  }
  if (reply.kind == ReplyOutcome<RemoteForwardReply>::Kind::Dropped)
    co_return std::unexpected(std::string("等待 SSH 通道响应失败"));
  if (!*reply.value) co_return std::unexpected("请求远程转发失败: " + reply.value->error());
  const std::uint16_t port = c.remote_port != 0 ? c.remote_port : **reply.value;

  session->register_remote_forward(c.remote_host, port, c.local_host, c.local_port);
  entry->set_status(TunnelStatus::Running);
  emit_tunnel_event("tunnel-started", c.id, std::nullopt);
  log->info("[tunnel:{}] 远程转发已启动: 远程 {}:{} -> 本地 {}:{}", c.id, c.remote_host, port, c.local_host, c.local_port);

  (void)co_await stop.recv();
  session->unregister_remote_forward(c.remote_host, port);
  co_await cancel_forward(session, c.remote_host, port);
  entry->set_status(TunnelStatus::Stopped);
  emit_tunnel_event("tunnel-stopped", c.id, std::nullopt);
  co_return Result{};
}

asio::awaitable<void> start_tunnel(std::shared_ptr<TunnelEntry> entry, async::Receiver<async::Signal> stop) {
  Result r;
  if (entry->config.tunnel_type == TunnelType::Remote) r = co_await run_remote_tunnel(entry, std::move(stop));
  else r = co_await run_listener(entry, std::move(stop));
  if (!r) {
    entry->set_status(TunnelStatus::Error);
    entry->set_error(r.error());
    emit_tunnel_event("tunnel-error", entry->config.id, r.error());
  }
  remove_tunnel(entry->config.id, entry);
}

}  // namespace

// ---- binding ---------------------------------------------------------------------------------

std::string listen_host(std::string_view local_host) {
  if (local_host.empty()) return "127.0.0.1";
  if (local_host.size() >= 2 && local_host.front() == '[' && local_host.back() == ']')
    return std::string(local_host.substr(1, local_host.size() - 2));
  return std::string(local_host);
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool is_loopback_host(std::string_view host) {
  std::string lower;
  for (char ch : host) lower += ascii_lower(ch);
  if (lower == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).is_loopback();
  return addr.is_loopback();
}

asio::awaitable<std::expected<asio::ip::tcp::acceptor, std::string>> bind_listener(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    asio::ip::tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), asio::ip::tcp::resolver::passive,
                                                          asio::as_tuple(asio::use_awaitable));
    if (rec) co_return std::unexpected(rec.message());
    for (const auto& r : results) endpoints.push_back(r.endpoint());
    if (endpoints.empty()) co_return std::unexpected(std::string("could not resolve to any address"));
  }
  std::string last;
  for (const auto& ep : endpoints) {
    asio::ip::tcp::acceptor acceptor(ex);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) co_return std::move(acceptor);
    last = ec.message();
  }
  co_return std::unexpected(last);
}

std::string config_display(const models::TunnelConfig& c) {
  return fmt::format(
      "TunnelConfig {{ id: {}, session_id: {}, tunnel_type: {}, local_host: {}, local_port: {}, remote_host: {}, "
      "remote_port: {}, name: {} }}",
      debug_quoted(c.id), debug_quoted(c.session_id), type_display(c.tunnel_type), debug_quoted(c.local_host), c.local_port,
      debug_quoted(c.remote_host), c.remote_port, debug_quoted(c.name));
}

// ---- commands --------------------------------------------------------------------------------

std::expected<models::TunnelInfo, std::string> tunnel_create(models::TunnelConfig config) {
  logging::get("marvolt_lib::session")->warn("[tunnel] tunnel_create 被调用: {}", config_display(config));
  const auto live = find_live_session(config.session_id);
  if (!live) return std::unexpected("SSH 会话不存在: " + config.session_id);
  auto [stop_tx, stop_rx] = async::bounded<async::Signal>(1);
  auto entry = std::make_shared<TunnelEntry>(std::move(config), live->generation, std::move(stop_tx));
  if (!register_tunnel(entry)) return std::unexpected("隧道已存在: " + entry->config.id);
  auto info = tunnel_info(*entry);
  asio::co_spawn(asio::make_strand(runtime::io()), start_tunnel(entry, std::move(stop_rx)), asio::detached);
  return info;
}

asio::awaitable<std::expected<void, std::string>> stop_tunnel(std::string id) {
  auto entry = find_tunnel(id);
  if (!entry) co_return std::unexpected("隧道不存在: " + id);
  entry->stop_requested.exchange(true);
  auto stop = entry->stop_sender;
  async::Signal signal;
  (void)co_await stop.send(signal);
  entry->set_status(TunnelStatus::Stopped);
  remove_tunnel(id, entry);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> tunnel_stop(std::string id) {
  auto r = co_await stop_tunnel(std::move(id));
  co_return r;
}

asio::awaitable<void> stop_session_tunnels(std::string session_id, std::optional<std::uint64_t> generation) {
  const auto ids = collect_session_tunnel_ids(session_id, generation);
  for (const auto& id : ids) (void)co_await stop_tunnel(id);
}

void spawn_stop_session_tunnels(std::string session_id, std::optional<std::uint64_t> generation) {
  asio::co_spawn(runtime::io(), stop_session_tunnels(std::move(session_id), generation), asio::detached);
}

}  // namespace marvolt::session::ssh::tunnel
