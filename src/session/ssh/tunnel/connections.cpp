#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/tunnel/connections.hpp"

#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/tunnel/http_proxy_codec.hpp"
#include "session/ssh/tunnel/io.hpp"
#include "session/ssh/tunnel/limits.hpp"
#include "session/ssh/tunnel/relay.hpp"
#include "session/ssh/tunnel/socks5.hpp"
#include "session/ssh/tunnel/target_address.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>

namespace marvolt::session::ssh::tunnel {

namespace {

using Result = std::expected<void, std::string>;

std::shared_ptr<spdlog::logger> tunnel_log() { return logging::get(kTunnelLog); }

std::string peer_text(const asio::ip::tcp::endpoint& peer) { return endpoint_text(peer.address(), peer.port()); }

// A reply that comes after its requester stopped waiting: close the channel it brings.
asio::awaitable<void> close_late_channel(async::OneshotReceiver<ChannelOpenReply> reply) {
  auto late = co_await reply.wait();
  if (late && *late) co_await (**late)->close_channel();
}

struct OpenOutcome {
  enum class Kind { Opened, SendFailed, Dropped, TimedOut, AllRefused } kind = Kind::AllRefused;
  std::unique_ptr<TunnelChannelStream> stream;
  std::string candidate;   // the one that opened, or the one waited for when the wait ran out
  std::string last_error;  // AllRefused
};

// Offers the candidates to the session one after the other until one opens.
asio::awaitable<OpenOutcome> open_first_channel(TunnelSession& session, const std::vector<std::string>& candidates,
                                                std::uint16_t port, const asio::ip::tcp::endpoint& peer,
                                                std::uint64_t open_secs, std::chrono::milliseconds reply_limit,
                                                bool name_candidate_in_error) {
  OpenOutcome out;
  for (const auto& candidate : candidates) {
    auto [tx, rx] = async::oneshot<ChannelOpenReply>();
    OpenDirectTcpip request{candidate, port, address_text(peer.address()), peer.port(), open_secs, std::move(tx)};
    const bool sent = co_await session.send(std::move(request));
    if (!sent) {
      out.kind = OpenOutcome::Kind::SendFailed;
      co_return out;
    }
    auto reply = co_await wait_reply(rx, reply_limit);
    if (reply.kind == ReplyOutcome<ChannelOpenReply>::Kind::TimedOut) {
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, close_late_channel(std::move(rx)), asio::detached);
      out.kind = OpenOutcome::Kind::TimedOut;
      out.candidate = candidate;
      co_return out;
    }
    if (reply.kind == ReplyOutcome<ChannelOpenReply>::Kind::Dropped) {
      out.kind = OpenOutcome::Kind::Dropped;
      co_return out;
    }
    auto& answer = *reply.value;
    if (answer) {
      out.kind = OpenOutcome::Kind::Opened;
      out.stream = std::move(*answer);
      out.candidate = candidate;
      co_return out;
    }
    out.last_error = name_candidate_in_error ? candidate + ": " + answer.error() : answer.error();
  }
  out.kind = OpenOutcome::Kind::AllRefused;
  co_return out;
}

// The failures every kind of client reports in the same words.
std::optional<std::string> request_failure(const OpenOutcome& o) {
  if (o.kind == OpenOutcome::Kind::SendFailed) return std::string("发送命令失败");
  if (o.kind == OpenOutcome::Kind::Dropped) return std::string("等待 SSH 通道响应失败");
  return std::nullopt;
}

// The proxies' candidate list, logged as the tunnels log it, cut to the limit.
asio::awaitable<std::vector<std::string>> proxy_candidates(const std::string& tunnel_id, std::string_view what,
                                                           const TargetAddress& target) {
  auto candidates = co_await resolve_target_candidates(target.host, target.port);
  const auto log = tunnel_log();
  const std::size_t n = candidates.size();
  if (n > 1) log->warn("[tunnel:{}] {} resolved {} -> {} ({} candidates)", tunnel_id, what, target.host, candidates.front(), n);
  else if (candidates.front() != target.host) log->warn("[tunnel:{}] {} resolved {} -> {}", tunnel_id, what, target.host, candidates.front());
  const std::size_t limit = tunnel_limits().proxy_candidates;
  if (n > limit) {
    log->warn("[tunnel:{}] {} candidates too many: {} ({} total, try first {})", tunnel_id, what, target.host, n, limit);
    candidates.resize(limit);
  }
  co_return candidates;
}

asio::awaitable<std::expected<void, std::string>> write_bytes(async::ByteStream& s, std::span<const std::uint8_t> bytes) {
  auto w = co_await async::write_all(s, bytes);
  if (!w) co_return std::unexpected(io_error_text(w.error()));
  co_return Result{};
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- local forward ---------------------------------------------------------------------------

asio::awaitable<Result> serve_local_forward(TunnelEntry& entry, std::shared_ptr<async::TcpStream> client,
                                            const asio::ip::tcp::endpoint& peer) {
  const auto& c = entry.config;
  const auto log = tunnel_log();
  log->debug("[tunnel:{}] 新连接来自 {}", c.id, peer_text(peer));
  auto session = live_session_of(entry);
  if (!session) co_return std::unexpected(std::string("SSH 会话已断开"));
  const auto candidates = localhost_candidates(c.remote_host);
  const auto& limits = tunnel_limits();
  auto opened = co_await open_first_channel(*session, candidates, c.remote_port, peer, limits.local_open_secs,
                                            limits.local_reply, true);
  if (auto failed = request_failure(opened)) co_return std::unexpected(std::move(*failed));
  if (opened.kind == OpenOutcome::Kind::TimedOut) co_return std::unexpected("等待 SSH 通道响应超时: " + opened.candidate);
  if (opened.kind == OpenOutcome::Kind::AllRefused) co_return std::unexpected("打开隧道通道失败: " + opened.last_error);
  log->warn("[tunnel:{}] direct-tcpip opened (local): {}:{}", c.id, opened.candidate, c.remote_port);
  auto relayed = co_await relay_tunnel_streams(*client, *opened.stream);
  if (relayed) {
    entry.bytes_transferred.fetch_add(relayed->up + relayed->down);
    log->debug("[tunnel:{}] 连接关闭: {} (up={}B, down={}B)", c.id, peer_text(peer), relayed->up, relayed->down);
  } else {
    log->warn("[tunnel:{}] 本地转发流复制结束: {} ({})", c.id, peer_text(peer), relayed.error());
  }
  co_return Result{};
}

// ---- SOCKS5 ----------------------------------------------------------------------------------

struct Socks5Request {
  TargetAddress target;
  std::vector<std::uint8_t> leftover;
};

asio::awaitable<std::expected<Socks5Request, std::string>> socks5_handshake(async::TcpStream& client,
                                                                             const StreamDeadline& deadline) {
  Socks5Handshake hs;
  std::array<std::uint8_t, 512> buffer{};
  const auto failure = [&](const boost::system::error_code& ec) {
    return std::unexpected(deadline.expired() ? std::string("SOCKS5 握手超时") : io_error_text(ec));
  };
  for (;;) {
    auto ev = hs.next();
    switch (ev.kind) {
      case Socks5Event::Kind::NeedMore: {
        auto n = co_await client.read_some(buffer);
        if (!n) co_return failure(n.error());
        if (*n == 0) co_return failure(boost::asio::error::eof);
        hs.feed(std::span<const std::uint8_t>(buffer.data(), *n));
        break;
      }
      case Socks5Event::Kind::Send: {
        auto w = co_await async::write_all(client, ev.reply);
        if (!w) co_return failure(w.error());
        break;
      }
      case Socks5Event::Kind::Fail:
        if (!ev.reply.empty()) (void)co_await async::write_all(client, ev.reply);
        co_return std::unexpected(std::move(ev.error));
      case Socks5Event::Kind::Connect: {
        const auto rest = hs.leftover();
        co_return Socks5Request{std::move(ev.target), std::vector<std::uint8_t>(rest.begin(), rest.end())};
      }
    }
  }
}

asio::awaitable<Result> serve_socks5(TunnelEntry& entry, std::shared_ptr<async::TcpStream> client,
                                     const asio::ip::tcp::endpoint& peer) {
  const auto& c = entry.config;
  const auto log = tunnel_log();
  const auto& limits = tunnel_limits();
  auto ex = co_await asio::this_coro::executor;
  StreamDeadline deadline(ex, client, limits.socks5_handshake);
  auto request = co_await socks5_handshake(*client, deadline);
  deadline.disarm();
  if (!request) co_return std::unexpected(request.error());
  const auto& target = request->target;
  log->debug("[tunnel:{}] SOCKS5 连接: {} -> {}:{}", c.id, peer_text(peer), target.host, target.port);

  auto session = live_session_of(entry);
  if (!session) co_return std::unexpected(std::string("SSH 会话已断开"));
  const auto candidates = co_await proxy_candidates(c.id, "SOCKS5", target);
  auto opened = co_await open_first_channel(*session, candidates, target.port, peer, limits.proxy_open_secs,
                                            limits.proxy_reply, false);
  if (auto failed = request_failure(opened)) co_return std::unexpected(std::move(*failed));
  if (opened.kind == OpenOutcome::Kind::TimedOut) co_return std::unexpected(std::string("等待 SSH 通道响应超时"));
  if (opened.kind == OpenOutcome::Kind::AllRefused) {
    const auto refused = socks5_reply(Socks5Rep::ConnectionRefused);
    (void)co_await async::write_all(*client, refused);
    co_return std::unexpected("连接目标失败: " + opened.last_error);
  }
  log->warn("[tunnel:{}] SOCKS5 direct-tcpip opened: {}:{}", c.id, target.host, target.port);
  const auto ok = socks5_reply(Socks5Rep::Succeeded);
  auto answered = co_await write_bytes(*client, ok);
  if (answered && !request->leftover.empty()) answered = co_await write_bytes(*opened.stream, request->leftover);
  if (!answered) {
    co_await opened.stream->close_channel();
    co_return std::unexpected(answered.error());
  }
  auto relayed = co_await relay_tunnel_streams(*client, *opened.stream);
  if (relayed) {
    entry.bytes_transferred.fetch_add(relayed->up + relayed->down);
    log->debug("[tunnel:{}] SOCKS5 relay closed: {} (up={}B, down={}B)", c.id, peer_text(peer), relayed->up, relayed->down);
  } else {
    log->warn("[tunnel:{}] SOCKS5 relay ended with IO error: {} ({})", c.id, peer_text(peer), relayed.error());
  }
  log->debug("[tunnel:{}] SOCKS5 连接关闭: {}", c.id, peer_text(peer));
  co_return Result{};
}

// ---- HTTP proxy ------------------------------------------------------------------------------

struct HttpHead {
  std::string head;
  std::vector<std::uint8_t> leftover;
};

asio::awaitable<std::expected<HttpHead, std::string>> read_http_head(async::TcpStream& client, const StreamDeadline& deadline) {
  HttpHeadReader reader;
  std::array<std::uint8_t, 1024> buffer{};
  for (;;) {
    auto n = co_await client.read_some(buffer);
    if (!n) co_return std::unexpected(deadline.expired() ? std::string("HTTP 头部读取超时") : io_error_text(n.error()));
    if (*n == 0) co_return std::unexpected(std::string("连接已关闭"));
    switch (reader.feed(std::span<const std::uint8_t>(buffer.data(), *n))) {
      case HttpHeadReader::Status::NeedMore:
        continue;
      case HttpHeadReader::Status::TooLarge:
        co_return std::unexpected(std::string(kHeadTooLarge));
      case HttpHeadReader::Status::Complete: {
        const auto rest = reader.leftover();
        co_return HttpHead{std::string(reader.head()), std::vector<std::uint8_t>(rest.begin(), rest.end())};
      }
    }
  }
}

asio::awaitable<Result> serve_http_proxy(TunnelEntry& entry, std::shared_ptr<async::TcpStream> client,
                                         const asio::ip::tcp::endpoint& peer) {
  const auto& c = entry.config;
  const auto log = tunnel_log();
  const auto& limits = tunnel_limits();
  log->warn("[tunnel:{}] HTTP proxy incoming: {}", c.id, peer_text(peer));
  auto ex = co_await asio::this_coro::executor;
  StreamDeadline deadline(ex, client, limits.http_head);
  auto head = co_await read_http_head(*client, deadline);
  deadline.disarm();
  if (!head) co_return std::unexpected(head.error());

  auto request = parse_proxy_request(head->head);
  if (!request) {
    // The request line and target can carry credentials or tokens: they are not logged.
    if (request.error() == kInvalidRequestLine) log->warn("[tunnel:{}] HTTP proxy invalid request line from {}", c.id, peer_text(peer));
    co_return std::unexpected(request.error());
  }
  const auto& dest = request->destination;
  log->warn("[tunnel:{}] HTTP proxy request: {} {}:{}", c.id, request->line.method, dest.host, dest.port);
  log->debug("[tunnel:{}] HTTP 代理请求: {} {} -> {}:{}", c.id, peer_text(peer), request->line.method, dest.host, dest.port);

  auto session = live_session_of(entry);
  if (!session) co_return std::unexpected(std::string("SSH 会话已断开"));
  const auto candidates = co_await proxy_candidates(c.id, "HTTP proxy", dest);
  auto opened = co_await open_first_channel(*session, candidates, dest.port, peer, limits.proxy_open_secs,
                                            limits.proxy_reply, false);
  const std::string& version = request->line.version;
  if (auto failed = request_failure(opened)) co_return std::unexpected(std::move(*failed));
  switch (opened.kind) {
    case OpenOutcome::Kind::TimedOut: {
      log->warn("[tunnel:{}] HTTP proxy direct-tcpip timeout: {}:{}", c.id, dest.host, dest.port);
      const std::string answer = version + " 504 Gateway Timeout\r\n\r\n";
      (void)co_await write_bytes(*client, as_bytes(answer));
      co_return std::unexpected(fmt::format("连接目标超时: {}:{}", dest.host, dest.port));
    }
    case OpenOutcome::Kind::AllRefused: {
      log->warn("[tunnel:{}] HTTP proxy direct-tcpip failed: {}:{} -> {}", c.id, dest.host, dest.port, opened.last_error);
      const std::string answer = version + " 502 Bad Gateway\r\n\r\n";
      (void)co_await write_bytes(*client, as_bytes(answer));
      co_return std::unexpected("连接目标失败: " + opened.last_error);
    }
    default:
      break;
  }
  log->warn("[tunnel:{}] HTTP proxy direct-tcpip opened: {}:{}", c.id, dest.host, dest.port);

  std::optional<HttpBodyFramer> framer;
  std::span<const std::uint8_t> leftover(head->leftover);
  Result sent;
  if (request->connect) {
    const std::string answer = version + " 200 Connection Established\r\nProxy-Agent: marvolt\r\n\r\n";
    sent = co_await write_bytes(*client, as_bytes(answer));
  } else {
    const std::string upstream = rewrite_request_head(*request);
    sent = co_await write_bytes(*opened.stream, as_bytes(upstream));
    framer.emplace(request->body);
    // The bytes that came with the head start the body; past its end they are dropped.
    const auto step = framer->feed(leftover);
    if (step.error) sent = std::unexpected(*step.error);
    leftover = leftover.first(step.forward);
  }
  if (sent && !leftover.empty()) sent = co_await write_bytes(*opened.stream, leftover);
  if (!sent) {
    co_await opened.stream->close_channel();
    co_return std::unexpected(sent.error());
  }
  auto relayed = co_await relay_tunnel_streams(*client, *opened.stream, framer ? &*framer : nullptr);
  if (relayed) {
    entry.bytes_transferred.fetch_add(relayed->up + relayed->down);
    log->debug("[tunnel:{}] HTTP 代理连接关闭: {} (up={}B, down={}B)", c.id, peer_text(peer), relayed->up, relayed->down);
  } else {
    log->warn("[tunnel:{}] HTTP proxy relay ended with IO error: {} ({})", c.id, peer_text(peer), relayed.error());
  }
  co_return Result{};
}

asio::ip::tcp::endpoint peer_of(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  return ec ? asio::ip::tcp::endpoint{} : ep;
}

using Serve = asio::awaitable<Result> (*)(TunnelEntry&, std::shared_ptr<async::TcpStream>, const asio::ip::tcp::endpoint&);

// One accepted client: its place in `connections` is given back however the work ends.
asio::awaitable<void> handle_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket, Serve serve,
                                        std::string_view failure) {
  ConnectionCountGuard guard(entry);
  const auto peer = peer_of(socket);
  auto client = std::make_shared<async::TcpStream>(std::move(socket));
  auto r = co_await serve(*entry, client, peer);
  if (!r) tunnel_log()->warn("[tunnel:{}] {}: {}", entry->config.id, failure, r.error());
}

}  // namespace

std::shared_ptr<TunnelSession> live_session_of(const TunnelEntry& entry) {
  auto live = find_live_session(entry.config.session_id);
  if (!live || live->generation != entry.session_generation) return nullptr;
  return live->session;
}

asio::any_io_executor client_executor(const TunnelEntry& entry) {
  auto live = find_live_session(entry.config.session_id);
  if (live && live->generation == entry.session_generation && live->executor) return live->executor;
  return runtime::io().get_executor();
}

asio::awaitable<void> handle_local_forward_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket) {
  co_await handle_connection(std::move(entry), std::move(socket), &serve_local_forward, "连接处理失败");
}

asio::awaitable<void> handle_socks5_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket) {
  co_await handle_connection(std::move(entry), std::move(socket), &serve_socks5, "SOCKS5 连接处理失败");
}

asio::awaitable<void> handle_http_proxy_connection(std::shared_ptr<TunnelEntry> entry, asio::ip::tcp::socket socket) {
  co_await handle_connection(std::move(entry), std::move(socket), &serve_http_proxy, "HTTP 代理连接处理失败");
}

// ---- remote forward --------------------------------------------------------------------------

asio::awaitable<void> run_remote_forward_relay(std::string local_host, std::uint16_t local_port, std::string session_id,
                                               std::unique_ptr<TunnelChannelStream> channel) {
  const auto log = logging::get(kClientLog);
  if (local_host.empty()) local_host = "127.0.0.1";
  const std::string target = is_ip_literal(local_host) && local_host.find(':') != std::string::npos
                                 ? fmt::format("[{}]:{}", local_host, local_port)
                                 : fmt::format("{}:{}", local_host, local_port);
  auto socket = co_await connect_tcp(local_host, local_port, tunnel_limits().local_connect);
  if (!socket) {
    co_await channel->close_channel();
    log->warn("[ssh:{}] 远程转发连接处理失败: 无法连接到本地 {}: {}", session_id, target, io_error_text(socket.error()));
    co_return;
  }
  log->info("[ssh:{}] 远程转发: 已连接到本地 {}", session_id, target);
  async::TcpStream local(std::move(*socket));
  auto relayed = co_await relay_tunnel_streams(local, *channel);
  if (relayed)
    log->info("[ssh:{}] 远程转发: 连接结束 (local->remote={}B, remote->local={}B)", session_id, relayed->up, relayed->down);
  else
    log->warn("[ssh:{}] 远程转发: 流复制结束（可能是客户端提前关闭）: {}", session_id, relayed.error());
}

}  // namespace marvolt::session::ssh::tunnel
