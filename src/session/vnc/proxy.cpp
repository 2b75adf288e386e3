#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/vnc/proxy.hpp"

#include "runtime/logging.hpp"
#include "runtime/page_access.hpp"
#include "runtime/runtime.hpp"
#include "session/diagnostic_capture.hpp"
#include "session/vnc/diagnostics.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include <atomic>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <cerrno>

namespace marvolt::session::vnc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kUpgradeHeaderLimit = 8192;

auto log() { return logging::get("marvolt_lib::session::vnc::proxy"); }

using Stream = beast::tcp_stream;
using WebSocket = websocket::stream<beast::tcp_stream>;

}  // namespace

// What the handle, the accept loop and the client tasks share. The listener is touched on
// its strand only.
struct ProxyState {
  explicit ProxyState(asio::strand<asio::io_context::executor_type> s) : strand(s), acceptor(s) {}
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  bool stop_requested = false;  // on the strand
  std::string token;
  std::string target_host;
  std::uint16_t target_port = 0;
  std::optional<std::string> diagnostic_id;
  std::atomic<std::size_t> clients{0};

  void record(std::string_view level, std::string_view phase, std::string_view message,
              std::optional<json::value> details = std::nullopt) const {
    if (diagnostic_id) record_vnc_diagnostic(*diagnostic_id, level, phase, message, std::move(details));
  }
};

std::string VncProxyError::display() const {
  switch (kind) {
    case VncProxyErrorKind::Bind: return "Bind failed: " + text;
    case VncProxyErrorKind::WebSocket: return "WebSocket error: " + text;
    case VncProxyErrorKind::VncConnection: return "VNC connection failed: " + text;
    case VncProxyErrorKind::Io: return "IO error: " + text;
  }
  return text;
}

UpgradeRefusal check_vnc_upgrade(std::string_view target, std::string_view origin, std::string_view token) {
  auto presented = runtime::query_token(target);
  if (!presented) return UpgradeRefusal::NoToken;
  if (!runtime::token_matches(token, *presented)) return UpgradeRefusal::BadToken;
  if (!runtime::is_page_origin(origin)) return UpgradeRefusal::ForeignOrigin;
  return UpgradeRefusal::None;
}

std::string_view refusal_reason(UpgradeRefusal refusal) {
  switch (refusal) {
    case UpgradeRefusal::None: return "";
    case UpgradeRefusal::NoToken: return "no token";
    case UpgradeRefusal::BadToken: return "wrong token";
    case UpgradeRefusal::ForeignOrigin: return "foreign origin";
  }
  return "";
}

std::string render_close_frame(std::uint16_t code, std::string_view reason) {
  return fmt::format("CloseFrame {{ code: {}, reason: {} }}", code,
                     models::serialize(json::value(bounded_text(reason, kMaxMessageTypeBytes))));
}

std::string render_message_type(std::string_view kind, std::string_view content) {
  return bounded_text(fmt::format("{}({})", kind, content), kMaxMessageTypeBytes);
}

namespace {

// The proxy's sockets are opened close-on-exec, so that no child the program starts (a
// local command, a client, a tool) holds the listener's port or a relay's connection open
// after the proxy closed it.
template <class Socket>
void open_close_on_exec(Socket& socket, const tcp& protocol, boost::system::error_code& ec) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

std::string endpoint_text(const tcp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

json::object end_report(std::string_view direction, std::string_view reason, std::uint64_t frames,
                        std::uint64_t bytes) {
  json::object o;
  o["bytes"] = bytes;
  o["direction"] = direction;
  o["frames"] = frames;
  o["reason"] = reason;
  return o;
}

// Page to server: every binary message's bytes, as they come.
awaitable<json::object> page_to_server(WebSocket& ws, tcp::socket& server) {
  std::uint64_t frames = 0, bytes = 0;
  beast::flat_buffer buffer;
  json::object report;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, kAwait);
    if (ec == websocket::error::closed) {
      report = end_report("websocket_to_vnc", "websocket_close_frame", frames, bytes);
      const auto& reason = ws.reason();
      if (reason.code == websocket::close_code::none) {
        report["closeFrame"] = nullptr;
      } else {
        report["closeFrame"] = render_close_frame(static_cast<std::uint16_t>(reason.code), reason.reason.c_str());
      }
      break;
    }
    if (ec == asio::error::eof || ec == beast::error::timeout || ec == asio::error::connection_reset) {
      // The page's side went away without a close message.
      report = end_report("websocket_to_vnc", ec == asio::error::eof ? "websocket_stream_ended" : "websocket_read_failed",
                          frames, bytes);
      if (ec != asio::error::eof) report["error"] = ec.message();
      break;
    }
    if (ec) {
      report = end_report("websocket_to_vnc", "websocket_read_failed", frames, bytes);
      report["error"] = ec.message();
      break;
    }
    if (ws.got_text()) {
      const auto data = buffer.cdata();
      report = end_report("websocket_to_vnc", "unexpected_websocket_message", frames, bytes);
      report["messageType"] = render_message_type(
          "Text", std::string_view(static_cast<const char*>(data.data()), std::min(data.size(), kMaxMessageTypeBytes)));
      break;
    }
    ++frames;
    bytes += n;
    if (n == 0) continue;
    auto [wec, wn] = co_await asio::async_write(server, buffer.cdata(), kAwait);
    if (wec || wn == 0) {
      report = end_report("websocket_to_vnc", "vnc_write_failed", frames, bytes);
      report["error"] = wec ? wec.message() : std::string("write accepted no bytes");
      break;
    }
  }
  // The other direction waits on the server: let it go.
  boost::system::error_code ignored;
  server.cancel(ignored);
  co_return report;
}

// Server to page: each chunk read becomes one binary message, sent before the next read.
awaitable<json::object> server_to_page(WebSocket& ws, tcp::socket& server) {
  std::uint64_t frames = 0, bytes = 0;
  std::vector<char> chunk(kServerReadBytes);
  json::object report;
  ws.binary(true);
  for (;;) {
    auto [ec, n] = co_await server.async_read_some(asio::buffer(chunk), kAwait);
    if (ec == asio::error::eof) {
      report = end_report("vnc_to_websocket", "vnc_eof", frames, bytes);
      break;
    }
    if (ec) {
      report = end_report("vnc_to_websocket", "vnc_read_failed", frames, bytes);
      report["error"] = ec.message();
      break;
    }
    ++frames;
    bytes += n;
    auto [wec, wn] = co_await ws.async_write(asio::buffer(chunk.data(), n), kAwait);
    if (wec) {
      report = end_report("vnc_to_websocket", "websocket_send_failed", frames, bytes);
      report["error"] = wec.message();
      break;
    }
  }
  // The other direction waits on the page: let it go.
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws).socket().cancel(ignored);
  co_return report;
}

awaitable<json::object> bridge_vnc_websocket(WebSocket& ws, tcp::socket& server) {
  auto ended = co_await (page_to_server(ws, server) || server_to_page(ws, server));
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

struct ClientSlot {
  std::shared_ptr<ProxyState> st;
  ~ClientSlot() { st->clients.fetch_sub(1); }
};

awaitable<std::expected<void, VncProxyError>> handle_vnc_client(std::shared_ptr<ProxyState> st, Stream stream,
                                                                std::string client_addr) {
  st->record("info", "websocket", "starting WebSocket handshake", json::object{{"clientAddr", client_addr}});
  auto handshake_failed = [&](const std::string& error) {
    st->record("error", "websocket", "WebSocket handshake failed",
               json::object{{"clientAddr", client_addr}, {"error", error}});
    return std::unexpected(VncProxyError{VncProxyErrorKind::WebSocket, "WebSocket handshake failed: " + error});
  };

  // The upgrade, whole, within its limit; nothing reaches the server before it is checked.
  stream.expires_after(kUpgradeLimit);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kUpgradeHeaderLimit);
  parser.body_limit(0);
  auto [rec, rn] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (rec) co_return handshake_failed(rec.message());
  // An upgrade has no body (a length over none fails above); one sent in chunks is refused
  // unread (Beast 1.81's parser also asserts on a last chunk whose trailer comes a byte at a time).
  if (!parser.is_done()) co_return handshake_failed("the upgrade request has a body");
  http::request<http::empty_body> req = parser.release();

  const UpgradeRefusal refusal = check_vnc_upgrade(req.target(), req[http::field::origin], st->token);
  if (refusal != UpgradeRefusal::None) {
    http::response<http::string_body> res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = "Forbidden";
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    (void)wec;
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    st->record("warn", "websocket", "WebSocket upgrade refused",
               json::object{{"clientAddr", client_addr}, {"reason", refusal_reason(refusal)}});
    log()->warn("[VNC Proxy] upgrade refused from {}: {}", client_addr, refusal_reason(refusal));
    co_return std::expected<void, VncProxyError>{};
  }

  WebSocket ws(std::move(stream));
  ws.read_message_max(kMaxPageMessageBytes);
  ws.auto_fragment(false);
  {
    auto [aec] = co_await ws.async_accept(req, kAwait);
    if (aec) co_return handshake_failed(aec.message());
  }
  beast::get_lowest_layer(ws).expires_never();
  st->record("info", "websocket", "WebSocket handshake succeeded", json::object{{"clientAddr", client_addr}});

  const std::string target = fmt::format("{}:{}", st->target_host, st->target_port);
  st->record("info", "tcp", "connecting target VNC server", json::object{{"target", target}});
  auto ex = co_await asio::this_coro::executor;
  tcp::socket server(ex);
  std::string connect_error;
  {
    tcp::resolver resolver(ex);
    auto [ec, results] = co_await resolver.async_resolve(st->target_host, std::to_string(st->target_port), kAwait);
    if (ec) {
      connect_error = ec.message();
    } else if (results.empty()) {
      connect_error = "could not resolve to any address";
    } else {
      // Each address in turn, on a socket of our own opening (close-on-exec).
      for (const auto& entry : results) {
        boost::system::error_code cec;
        open_close_on_exec(server, entry.endpoint().protocol(), cec);
        if (!cec) std::tie(cec) = co_await server.async_connect(entry.endpoint(), kAwait);
        if (!cec) {
          connect_error.clear();
          break;
        }
        connect_error = cec.message();
        boost::system::error_code ignored;
        server.close(ignored);
      }
    }
  }
  if (!connect_error.empty()) {
    st->record("error", "tcp", "failed to connect target VNC server",
               json::object{{"target", target}, {"error", connect_error}});
    beast::get_lowest_layer(ws).close();
    co_return std::unexpected(VncProxyError{VncProxyErrorKind::VncConnection,
                                            fmt::format("Unable to connect VNC server {}: {}", target, connect_error)});
  }
  st->record("info", "tcp", "target VNC server connected", json::object{{"target", target}});
  // Interactive traffic of small messages both ways: no coalescing delay on either hop.
  boost::system::error_code ignored;
  server.set_option(tcp::no_delay(true), ignored);
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);

  st->record("info", "bridge", "bidirectional bridge started");
  json::object report = co_await bridge_vnc_websocket(ws, server);
  st->record("warn", "bridge", "bidirectional bridge ended", json::value(std::move(report)));

  server.shutdown(tcp::socket::shutdown_send, ignored);
  server.close(ignored);
  beast::get_lowest_layer(ws).close();
  st->record("warn", "proxy", "VNC proxy connection closed", json::object{{"clientAddr", client_addr}});
  log()->info("[VNC Proxy] connection closed: {}", client_addr);
  co_return std::expected<void, VncProxyError>{};
}

awaitable<void> run_vnc_client_task(std::shared_ptr<ProxyState> st, tcp::socket socket, std::string client_addr,
                                    [[maybe_unused]] std::unique_ptr<runtime::LaneLease> lane) {
  ClientSlot slot{st};
  auto result = co_await handle_vnc_client(st, Stream(std::move(socket)), client_addr);
  if (!result) {
    const std::string text = result.error().display();
    st->record("error", "proxy", "client connection handling failed",
               json::object{{"clientAddr", client_addr}, {"error", text}});
    if (st->diagnostic_id) finish_vnc_diagnostic(*st->diagnostic_id, "failed", text);
    log()->error("[VNC Proxy] connection handling failed: {}", text);
  }
}

bool out_of_resources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

std::atomic<std::uint64_t> next_relay{0};

// The next connection on the listener, taken close-on-exec with accept4: a -1 descriptor
// and the error when none could be taken.
awaitable<std::pair<boost::system::error_code, int>> next_connection(ProxyState& st) {
  for (;;) {
    auto [wec] = co_await st.acceptor.async_wait(tcp::acceptor::wait_read, kAwait);
    if (wec) co_return std::pair{wec, -1};
    const int fd = ::accept4(st.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) co_return std::pair{boost::system::error_code{}, fd};
    // Gone before it was taken, or taken by nobody yet: wait for the next one.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
    co_return std::pair{boost::system::error_code(errno, boost::system::system_category()), -1};
  }
}

awaitable<void> run_vnc_accept_loop(std::shared_ptr<ProxyState> st) {
  st->record("info", "proxy", "accept loop started");
  for (;;) {
    boost::system::error_code ec;
    int fd = -1;
    if (!st->stop_requested) std::tie(ec, fd) = co_await next_connection(*st);
    if (st->stop_requested) {
      if (fd >= 0) ::close(fd);
      st->record("info", "proxy", "accept loop received shutdown");
      log()->info("[VNC Proxy] accept loop shutdown");
      boost::system::error_code ignored;
      st->acceptor.close(ignored);
      co_return;
    }
    // Each relay runs on a lane of its own choosing: its two sockets, the reads and the
    // writes of both directions on one thread, so a chunk read from the server goes out to
    // the page without waking another thread, and busy relays spread over the lanes.
    auto lane = std::make_unique<runtime::LaneLease>(fmt::format("vnc-relay-{}", next_relay.fetch_add(1)));
    tcp::socket socket(lane->lane());
    if (!ec) {
      socket.assign(st->acceptor.local_endpoint(ec).protocol(), fd, ec);
      if (ec) ::close(fd);
    }
    if (ec) {
      st->record("error", "proxy", "failed to accept WebSocket client", json::object{{"error", ec.message()}});
      log()->error("[VNC Proxy] accept failed: {}", ec.message());
      if (out_of_resources(ec)) {
        // Give descriptors a moment to come back instead of spinning on the error.
        asio::steady_timer pause(st->strand, 100ms);
        co_await pause.async_wait(kAwait);
      }
      continue;
    }
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    const std::string client_addr = peer_ec ? std::string("unknown") : endpoint_text(peer);
    st->record("info", "proxy", "accepted local WebSocket client", json::object{{"clientAddr", client_addr}});
    log()->info("[VNC Proxy] accepted WebSocket client: {}", client_addr);
    if (st->clients.fetch_add(1) >= kMaxClientsPerProxy) {
      st->clients.fetch_sub(1);
      boost::system::error_code ignored;
      socket.close(ignored);
      st->record("warn", "proxy", "too many WebSocket clients, connection closed",
                 json::object{{"clientAddr", client_addr}, {"limit", kMaxClientsPerProxy}});
      log()->warn("[VNC Proxy] too many clients, closed: {}", client_addr);
      continue;
    }
    auto& lane_io = lane->lane();
    asio::co_spawn(lane_io, run_vnc_client_task(st, std::move(socket), client_addr, std::move(lane)),
                   asio::detached);
  }
}

}  // namespace

VncProxyHandle::VncProxyHandle(VncProxyConfig config, std::uint16_t local_port, std::shared_ptr<ProxyState> state)
    : config_(std::move(config)), local_port_(local_port), state_(std::move(state)) {}

VncProxyHandle::VncProxyHandle(VncProxyHandle&& other) noexcept
    : config_(std::move(other.config_)), local_port_(other.local_port_), state_(std::move(other.state_)) {}

VncProxyHandle& VncProxyHandle::operator=(VncProxyHandle&& other) noexcept {
  if (this != &other) {
    if (state_) stop_vnc_proxy(*this);
    config_ = std::move(other.config_);
    local_port_ = other.local_port_;
    state_ = std::move(other.state_);
  }
  return *this;
}

VncProxyHandle::~VncProxyHandle() {
  if (state_) stop_vnc_proxy(*this);
}

std::string VncProxyHandle::plain_url() const { return fmt::format("ws://127.0.0.1:{}", local_port_); }

std::string VncProxyHandle::websocket_url() const {
  return fmt::format("{}/?{}={}", plain_url(), runtime::kTokenParam, state_ ? state_->token : std::string());
}

std::expected<VncProxyHandle, VncProxyError> start_vnc_proxy(VncProxyConfig config) {
  const std::string target = fmt::format("{}:{}", config.target_host, config.target_port);
  const std::string bind_addr = fmt::format("{}:{}", config.bind_host, config.requested_port);
  auto record = [&](std::string_view level, std::string_view message, std::optional<json::value> details) {
    if (config.diagnostic_id) record_vnc_diagnostic(*config.diagnostic_id, level, "proxy", message, std::move(details));
  };
  record("info", "binding local WebSocket proxy",
         json::object{{"bindHost", config.bind_host}, {"requestedPort", config.requested_port}, {"target", target}});

  auto token = runtime::new_token();
  if (!token) return std::unexpected(VncProxyError{VncProxyErrorKind::Bind, token.error()});
  auto st = std::make_shared<ProxyState>(asio::make_strand(runtime::io()));
  st->token = std::move(*token);
  st->target_host = config.target_host;
  st->target_port = config.target_port;
  st->diagnostic_id = config.diagnostic_id;

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(config.bind_host, ec);
  if (!ec) {
    const tcp::endpoint endpoint(address, config.requested_port);
    open_close_on_exec(st->acceptor, endpoint.protocol(), ec);
    if (!ec) st->acceptor.bind(endpoint, ec);
    if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) st->acceptor.non_blocking(true, ec);  // accept4 after a wake-up never blocks
  }
  if (ec) {
    record("error", "failed to bind local WebSocket proxy", json::object{{"bindAddr", bind_addr}, {"error", ec.message()}});
    return std::unexpected(
        VncProxyError{VncProxyErrorKind::Bind, fmt::format("Unable to bind {}: {}", bind_addr, ec.message())});
  }
  const auto local = st->acceptor.local_endpoint(ec);
  if (ec) {
    record("error", "failed to read local proxy address", json::object{{"error", ec.message()}});
    boost::system::error_code ignored;
    st->acceptor.close(ignored);
    return std::unexpected(VncProxyError{VncProxyErrorKind::Bind, "Unable to read local address: " + ec.message()});
  }
  VncProxyHandle handle(std::move(config), local.port(), st);
  record("info", "local WebSocket proxy listening",
         json::object{{"websocketUrl", handle.plain_url()}, {"target", target}});
  log()->info("[VNC Proxy] listening {}, target {}:{}", handle.plain_url(), st->target_host, st->target_port);
  asio::co_spawn(st->strand, run_vnc_accept_loop(st), asio::detached);
  return handle;
}

void stop_vnc_proxy(const VncProxyHandle& handle) {
  if (handle.config_.diagnostic_id) record_vnc_diagnostic(*handle.config_.diagnostic_id, "info", "proxy", "proxy stop requested");
  if (auto st = handle.state_) {
    asio::post(st->strand, [st] {
      // The listener closes here: a pending accept ends at once, a later one never waits.
      st->stop_requested = true;
      boost::system::error_code ignored;
      st->acceptor.close(ignored);
    });
  }
  log()->info("[VNC Proxy] stop requested");
}

}  // namespace marvolt::session::vnc
