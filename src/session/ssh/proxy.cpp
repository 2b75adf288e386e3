/*
 * Opens a tunnel to the target through an HTTP CONNECT or SOCKS5 proxy and runs the SSH handshake
 * over it. connect_proxy_route picks the branch from the configured type; either branch yields a
 * byte stream, which handshake_over_proxy then takes over. The protocol decisions come from
 * ConnectResponseReader and Socks5Client, while the code here does the I/O, the time limits and
 * the reporting. Failures travel upwards as values, and the route puts them into words for the
 * user. The coroutines hold references to the route target and the proxy settings, so the caller
 * must keep both alive until the result arrives.
 */
#include "session/ssh/proxy.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/progress.hpp"
#include "session/ssh/proxy_codec.hpp"
#include "session/ssh/tcp_connect.hpp"
#include "ssh_protocol/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
using asio::ip::tcp;
using vaska::async::ByteStream;
using error_code = boost::system::error_code;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

// TLS to the proxy over the TCP socket, as a byte stream (one read and one write in flight).
class TlsStream final : public ByteStream {
 public:
  TlsStream(std::shared_ptr<asio::ssl::context> context, tcp::socket socket)
      : context_(std::move(context)), stream_(std::move(socket), *context_) {}

  // Server name (SNI) and verification of the certificate chain and of the name or address.
  asio::awaitable<std::expected<void, std::string>> handshake(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) SSL_set_tlsext_host_name(stream_.native_handle(), host.c_str());
    // Both settings must be in place before the handshake starts: verify_peer makes a bad chain
    // fail it, and the callback adds the match with host.
    stream_.set_verify_mode(asio::ssl::verify_peer);
    stream_.set_verify_callback(asio::ssl::host_name_verification(host));
    auto [hec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return std::unexpected(fmt::format("TLS: {}", hec.message()));
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) override {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(dst.data(), dst.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    // A peer that drops TCP without the closing TLS message gives stream_truncated. Both endings
    // become 0, the end-of-stream value that connect_exchange tests for.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
    if (ec) co_return std::unexpected(ec);
    co_return n;
  }
  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) override {
    auto [ec, n] = co_await stream_.async_write_some(asio::buffer(src.data(), src.size()),
                                                     asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
    co_return n;
  }
  // Acts on the TCP socket beneath TLS: only the sending direction is closed, without waiting for
  // the proxy.
  asio::awaitable<std::expected<void, error_code>> shutdown() override {
    error_code ec;
    stream_.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return std::unexpected(ec);
    co_return std::expected<void, error_code>{};
  }
  void close() override {
    error_code ec;
    stream_.next_layer().close(ec);
  }

 private:
  // Declared before stream_, so it is built first and destroyed last; the constructor hands
  // *context_ to the TLS stream.
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<tcp::socket> stream_;
};

// Ruling out the older versions leaves TLS 1.2 and later. The shared pointer lets TlsStream keep
// the context for as long as it needs it.
std::shared_ptr<asio::ssl::context> client_tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  error_code ec;
  // An error here is not reported on its own: without usable roots the chain check in
  // TlsStream::handshake fails instead.
  context->set_default_verify_paths(ec);
  return context;
}

// Time remaining, never negative: 2 s past the deadline gives 0, not -2 s, so a late step gets an
// empty allowance.
std::chrono::steady_clock::duration left(std::chrono::steady_clock::time_point deadline) {
  return std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

// Writes the request and reads the answer one byte per read, up to the blank line.
asio::awaitable<std::expected<void, std::string>> connect_exchange(ByteStream& stream, std::string request) {
  // The request is a by-value parameter, so its bytes live in this coroutine's frame while the
  // write is pending.
  if (auto w = co_await vaska::async::write_all(stream, std::span(reinterpret_cast<const std::uint8_t*>(request.data()),
                                                                  request.size()));
      !w)
    co_return std::unexpected(w.error().message());
  ConnectResponseReader reader;
  std::uint8_t byte = 0;
  // Reading single bytes keeps whatever follows the blank line in the stream, where the SSH
  // handshake needs to find it; the server's banner may come right behind the answer. The reader's
  // size limit also ends the loop when a proxy never sends a blank line.
  while (reader.state() == ConnectResponseReader::State::NeedMore) {
    auto n = co_await stream.read_some(std::span(&byte, 1));
    if (!n) co_return std::unexpected(n.error().message());
    // Zero bytes means the proxy closed the connection before the header was complete, so a
    // partial header is never judged.
    if (*n == 0) co_return std::unexpected(std::string("代理服务器意外关闭了连接"));
    reader.feed(byte);
  }
  if (reader.state() == ConnectResponseReader::State::Failed) co_return std::unexpected(reader.error());
  const std::string text = vaska::utf8_lossy(reader.header());
  log()->debug("[http-proxy] Header received: {}", marvolt::text::trim_unicode(text));
  if (auto status = check_connect_status(reader.header()); !status) co_return std::unexpected(status.error());
  co_return std::expected<void, std::string>{};
}

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values other than EOF, which a plain char above 0x7F can be;
  // hence the cast to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Drives Socks5Client over TCP: write what the client asks for, read exactly what it wants, hand
// that over, repeat. Without a login and with IPv4 addresses this is 3 bytes out, 2 in, 10 out,
// then 4 and 6 in. Proxy and client are taken by value, so the coroutine owns them across its
// waits.
asio::awaitable<std::expected<std::unique_ptr<vaska::async::TcpStream>, std::string>> socks5_negotiate(
    ProxySettings proxy, Socks5Client client) {
  auto addresses = co_await resolve_host(proxy.host, proxy.port);
  if (!addresses) co_return std::unexpected(addresses.error());
  if (addresses->empty()) co_return std::unexpected(std::string("Proxy server unreachable"));
  tcp::socket socket(co_await asio::this_coro::executor);
  // Only the first resolved address is tried. A failure here gives the same text as an empty
  // address list.
  auto [cec] = co_await socket.async_connect(addresses->front(), asio::as_tuple(asio::use_awaitable));
  if (cec) co_return std::unexpected(std::string("Proxy server unreachable"));
  auto stream = std::make_unique<vaska::async::TcpStream>(std::move(socket));
  std::vector<std::uint8_t> out = client.greeting();
  std::vector<std::uint8_t> in;
  for (;;) {
    // Some steps have nothing to send, such as the one between the reply's head and its address;
    // the loop then goes straight on to reading.
    if (!out.empty()) {
      if (auto w = co_await vaska::async::write_all(*stream, out); !w) co_return std::unexpected(w.error().message());
      out.clear();
    }
    // Never asks for more than the client wants, so tunnelled bytes stay unread. The count is
    // above 0 here, because both finished states, done and failed, leave the loop below.
    in.assign(client.wanted(), 0);
    // TCP may deliver a reply in pieces, so reading goes on at offset got until the buffer is
    // full.
    for (std::size_t got = 0; got < in.size();) {
      auto n = co_await stream->read_some(std::span(in).subspan(got));
      if (!n) co_return std::unexpected(n.error().message());
      if (*n == 0) co_return std::unexpected(error_code(asio::error::eof).message());
      got += *n;
    }
    // The error is checked before done and send, since a failed step carries nothing else of use.
    auto step = client.receive(in);
    if (step.error) co_return std::unexpected(std::move(*step.error));
    if (step.done) co_return std::move(stream);
    out = std::move(step.send);
  }
}

}  // namespace

// Case does not matter: "https" gives Https. Anything unknown, the empty string included, falls
// through to Socks5.
ProxyKind proxy_kind(std::string_view type) {
  const std::string t = upper(type);
  if (t == "HTTPS") return ProxyKind::Https;
  if (t == "HTTP") return ProxyKind::Http;
  return ProxyKind::Socks5;
}

asio::awaitable<std::expected<std::unique_ptr<ByteStream>, std::string>> connect_via_http_proxy(
    const ProxySettings& proxy, bool tls, std::uint32_t timeout_secs, std::string target_host,
    std::uint16_t target_port) {
  const std::string address = fmt::format("{}:{}", proxy.host, proxy.port);
  const std::string timed_out = fmt::format("连接代理服务器超时 ({}s)", timeout_secs);
  log()->debug("[http-proxy] Connecting to proxy: {} (timeout: {}s)", address, timeout_secs);
  // Built before any connection is opened, so a target name with forbidden characters fails
  // without network traffic.
  auto request = http_connect_request(target_host, target_port, proxy.username, proxy.password);
  if (!request) co_return std::unexpected(request.error());
  // One deadline covers all three waits below. With a timeout of 10 s, 3 s spent on TCP and 2 s on
  // TLS leave 5 s for the CONNECT exchange.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);

  auto connecting = connect_any(proxy.host, proxy.port);
  // The result has two layers, here and at the later waits: an empty outer one means the time ran
  // out, an error in the inner one is the step's own failure. The outer layer must be tested
  // first, before the inner one is touched.
  auto socket = co_await within(left(deadline), std::move(connecting));
  if (!socket) co_return std::unexpected(timed_out);
  if (!*socket) co_return std::unexpected(socket->error());
  // Has to come before the socket is moved into a stream below. A failure is only logged, as the
  // tunnel works without keep-alive.
  if (auto k = enable_tcp_keepalive(**socket); !k) log()->warn("[http-proxy] Failed to enable TCP keep-alive: {}", k.error());

  std::unique_ptr<ByteStream> stream;
  if (tls) {
    auto secured = std::make_unique<TlsStream>(client_tls_context(), std::move(**socket));
    // TLS must be up before the CONNECT request is written, because that request can carry the
    // proxy credentials. The name verified is the proxy's, not the target's.
    auto shaking = secured->handshake(proxy.host);
    auto shaken = co_await within(left(deadline), std::move(shaking));
    if (!shaken) co_return std::unexpected(timed_out);
    if (!*shaken) co_return std::unexpected(shaken->error());
    stream = std::move(secured);
  } else {
    stream = std::make_unique<vaska::async::TcpStream>(std::move(**socket));
  }
  log()->debug("[http-proxy] Sending CONNECT request to {}:{}", target_host, target_port);
  auto exchange = connect_exchange(*stream, std::move(*request));
  auto exchanged = co_await within(left(deadline), std::move(exchange));
  if (!exchanged) co_return std::unexpected(timed_out);
  if (!*exchanged) co_return std::unexpected(exchanged->error());
  log()->info("[http-proxy] ✓ Tunnel established to {}:{}", target_host, target_port);
  co_return std::move(stream);
}

asio::awaitable<std::expected<std::unique_ptr<vaska::async::TcpStream>, Socks5Error>> connect_via_socks5(
    const ProxySettings& proxy, std::uint32_t timeout_secs, std::string target_host, std::uint16_t target_port) {
  auto client = Socks5Client::create(std::move(target_host), target_port, proxy.username, proxy.password);
  // Bad credentials or an overlong target name end here, before the proxy is contacted.
  if (!client) co_return std::unexpected(Socks5Error{client.error(), false});
  auto negotiation = socks5_negotiate(proxy, std::move(*client));
  // A single limit spans the whole negotiation, so no separate deadline is kept as in the HTTP
  // branch.
  auto negotiated = co_await within(std::chrono::seconds(timeout_secs), std::move(negotiation));
  // The text stays empty on a timeout; connect_proxy_route sees the flag and words the message
  // itself.
  if (!negotiated) co_return std::unexpected(Socks5Error{{}, true});
  if (!*negotiated) co_return std::unexpected(Socks5Error{negotiated->error(), false});
  co_return std::move(**negotiated);
}

namespace {

// The handshake over the tunnel and its report; `label` names the proxy kind in texts.
asio::awaitable<std::expected<vaska::Handle, RouteFailure>> handshake_over_proxy(
    const RouteTarget& target, const std::string& address, std::string_view label,
    std::unique_ptr<ByteStream> stream, std::shared_ptr<const vaska::Config> config, HandlerFactory& new_handler) {
  // The handshake gets the full connect timeout again, apart from the time the tunnel took: with
  // 10 s configured, the route's two stages can take about 20 s together.
  auto handle = co_await handshake_within(std::move(stream), std::move(config), new_handler(),
                                          std::chrono::seconds(target.connect_timeout_secs));
  if (handle) {
    log()->info("[ssh] ✓ Connected via {} proxy to {}:{}", label, target.host, target.port);
    emit_ssh_progress(target.session_id, "proxy",
                      fmt::format("[SSH] ✓ 通过 {} 代理连接成功: {}:{}", label, target.host, target.port));
    co_return std::move(*handle);
  }
  log()->error("[vaska] ✗ connect via {} proxy error: {}", label, handle.error().debug);
  // The flag is taken from the handshake's own error text, not from the message built around it,
  // so proxy or host names in the message cannot influence it.
  RouteFailure failure{fmt::format("[SSH握手错误] 代理: {} | 目标: {}:{} | 错误: {}", address, target.host, target.port,
                                   handle.error().text),
                       names_server_key(handle.error().text)};
  emit_ssh_progress(target.session_id, "proxy", failure.message);
  // While the server key is pending, the progress message still goes out but "ssh-error" does not,
  // because that event would mark the session as failed.
  if (!failure.host_key_pending) emit_ssh_error(target.session_id, failure.message);
  co_return std::unexpected(std::move(failure));
}

// Reports a failure of the tunnel stage. The flag is false because the SSH handshake has not
// begun, so no server key can be waiting. The message is used twice and moved only at the end.
RouteFailure fail_route(const std::string& id, std::string message) {
  emit_ssh_progress(id, "proxy", message);
  emit_ssh_error(id, message);
  return RouteFailure{std::move(message), false};
}

}  // namespace

asio::awaitable<std::expected<vaska::Handle, RouteFailure>> connect_proxy_route(
    const RouteTarget& target, const ProxySettings& proxy, std::shared_ptr<const vaska::Config> config,
    HandlerFactory new_handler) {
  // A reference into target, not a copy; it is used after several waits, so target has to outlive
  // this coroutine.
  const std::string& id = target.session_id;
  const std::string address = fmt::format("{}:{}", proxy.host, proxy.port);
  const std::uint32_t timeout = target.connect_timeout_secs;
  emit_ssh_progress(id, "proxy", fmt::format("[代理] 正在通过 {} 代理 ({}) 建立隧道...", proxy.type, address));
  const ProxyKind kind = proxy_kind(proxy.type);

  // Http and Https share this branch; the kind only changes the label and whether TLS is put
  // around the proxy connection.
  if (kind != ProxyKind::Socks5) {
    const std::string_view label = kind == ProxyKind::Https ? "HTTPS" : "HTTP";
    emit_ssh_progress(id, "proxy", fmt::format("[{}] 正在连接代理服务器 {}...", label, address));
    log()->info("[ssh] Using HTTP CONNECT proxy: {}", address);
    auto stream = co_await connect_via_http_proxy(proxy, kind == ProxyKind::Https, timeout, target.host, target.port);
    if (!stream)
      co_return std::unexpected(fail_route(id, fmt::format("[{}代理错误] 代理: {} | 目标: {}:{} | 错误: {}", label,
                                                           address, target.host, target.port, stream.error())));
    emit_ssh_progress(id, "proxy", fmt::format("[{}] 代理握手成功，目标: {}:{}", label, target.host, target.port));
    emit_ssh_progress(id, "proxy", "[SSH] 正在建立 SSH 加密通道...");
    log()->info("[ssh] HTTP proxy connected, starting SSH handshake...");
    co_return co_await handshake_over_proxy(target, address, label, std::move(*stream), std::move(config),
                                            new_handler);
  }

  // The same both-present test as in Socks5Client::create. Here it only selects progress texts;
  // the client decides for itself which methods to offer.
  const bool credentials = proxy.username.has_value() && proxy.password.has_value();
  emit_ssh_progress(id, "proxy", fmt::format("[SOCKS5] 正在连接代理服务器 {}...", address));
  log()->info("[ssh] Using SOCKS5 proxy: {}", address);
  if (credentials) emit_ssh_progress(id, "proxy", "[SOCKS5] 使用用户名/密码认证");
  auto tcp_stream = co_await connect_via_socks5(proxy, timeout, target.host, target.port);
  if (!tcp_stream) {
    const std::string error =
        tcp_stream.error().timed_out ? fmt::format("连接超时({}s)", timeout) : tcp_stream.error().text;
    co_return std::unexpected(fail_route(
        id, fmt::format("[SOCKS5错误] 代理: {} | 目标: {}:{} | 错误: {}", address, target.host, target.port, error)));
  }
  emit_ssh_progress(id, "proxy",
                    credentials ? fmt::format("[SOCKS5] 代理认证成功，目标: {}:{}", target.host, target.port)
                                : fmt::format("[SOCKS5] 代理连接成功，目标: {}:{}", target.host, target.port));
  // The HTTP branch does this inside connect_via_http_proxy; here it happens once the tunnel
  // stands, through the stream that now owns the socket. Again a failure is only logged.
  if (auto k = enable_tcp_keepalive((*tcp_stream)->socket()); !k)
    log()->warn("[socks5] Failed to enable TCP keep-alive: {}", k.error());
  emit_ssh_progress(id, "proxy", "[SOCKS5] 代理通道已建立");
  emit_ssh_progress(id, "proxy", "[SSH] 正在建立 SSH 加密通道...");
  log()->info("[ssh] SOCKS5 proxy connected, target: {}:{}", target.host, target.port);
  log()->info("[ssh] Starting SSH handshake over proxy...");
  // new_handler is passed by reference but lives in this coroutine's frame, which stays until the
  // awaited handshake has finished.
  co_return co_await handshake_over_proxy(target, address, "SOCKS5", std::move(*tcp_stream), std::move(config),
                                          new_handler);
}

}  // namespace marvolt::session::ssh
