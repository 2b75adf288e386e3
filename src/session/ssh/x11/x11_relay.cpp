/*
 * Carries one forwarded X11 connection from its SSH channel to the local X server. run_x11_relay
 * awaits relay(), which reads the client's set-up, has the jar check the cookie and connects only
 * after that, so a refused client causes no local connection. The rewritten set-up goes out first,
 * followed by whatever the client had already sent, and then both streams are copied. Errors
 * travel up as text to run_x11_relay, which closes the channel before logging them.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/x11/x11_relay.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/tunnel/io.hpp"
#include "session/ssh/tunnel/limits.hpp"
#include "session/ssh/tunnel/relay.hpp"
#include "session/ssh/x11/xauthority.hpp"

#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <array>

namespace marvolt::session::ssh::x11 {

namespace asio = boost::asio;
using tunnel::async::ByteStream;

namespace {

struct ClientSetup {
  X11Setup setup;
  std::vector<std::uint8_t> rest;  // what the client sent after its set-up
};

asio::awaitable<std::expected<ClientSetup, std::string>> read_client_setup(tunnel::TunnelChannelStream& channel,
                                                                            const tunnel::StreamDeadline& deadline) {
  std::vector<std::uint8_t> buffer;
  std::array<std::uint8_t, 512> chunk{};
  // Parses before each read and starts from the first byte every time. An incomplete set-up is at
  // most 331 bytes, since the parser refuses larger lengths, so one more chunk brings the buffer
  // to 843 bytes at the most.
  for (;;) {
    auto parsed = read_x11_setup(buffer);
    if (!parsed) co_return std::unexpected(std::string(setup_error_text(parsed.error())));
    if (*parsed) {
      ClientSetup out{std::move(**parsed), {}};
      // A read can reach past the set-up. If 60 bytes arrived and the set-up took 48, the other 12
      // belong to the X server and would be lost if they were not kept here.
      out.rest.assign(buffer.begin() + static_cast<std::ptrdiff_t>(out.setup.size), buffer.end());
      co_return out;
    }
    auto n = co_await channel.read_some(chunk);
    // Looked at before the read's own result, so a read that ends once the time is up is reported
    // as a timeout and not as an I/O error or a closed client.
    if (deadline.expired()) co_return std::unexpected(std::string("等待 X11 连接建立请求超时"));
    if (!n) co_return std::unexpected(tunnel::io_error_text(n.error()));
    if (*n == 0) co_return std::unexpected(std::string("X11 客户端在连接建立前关闭"));
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

std::string local_host_name() {
  // The array starts zeroed and its last byte is withheld from gethostname, so the name is
  // terminated even when it is cut off.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The cookie a local X client would present to this display.
std::optional<XauthEntry> real_cookie(const X11SessionConfig& target, const X11RelayOptions& options) {
  const auto path = options.xauthority ? options.xauthority : default_xauthority_path();
  if (!path) return std::nullopt;
  const auto entries = read_xauthority(*path);
  // Socket paths and host names are no addresses either, so a parse failure is only noted here and
  // judged after the local cases.
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(target.host, ec);
  // Sockets and loopback addresses are this machine: X clients use the host-name entry.
  if (target.host.starts_with('/') || target.host == "localhost" || (!ec && addr.is_loopback()))
    return find_cookie(entries, kFamilyLocal, local_host_name(), target.display);
  // Another host name is not resolved; without a cookie the set-up goes on with no authorisation.
  if (ec) return std::nullopt;
  std::string bytes;
  if (addr.is_v4()) {
    const auto b = addr.to_v4().to_bytes();
    // The lookup wants the raw address bytes, 4 here and 16 for IPv6, not the printed form.
    bytes.assign(b.begin(), b.end());
    return find_cookie(entries, kFamilyInternet, bytes, target.display);
  }
  const auto b = addr.to_v6().to_bytes();
  bytes.assign(b.begin(), b.end());
  return find_cookie(entries, kFamilyInternet6, bytes, target.display);
}

asio::awaitable<std::expected<std::unique_ptr<ByteStream>, std::string>> connect_x_server(const X11SessionConfig& target) {
  const auto limit = tunnel::tunnel_limits().local_connect;
  const std::string address = x11_server_address(target);
  if (target.host.starts_with('/')) {
    // For a socket the host field is the path itself. Otherwise the port follows from the display:
    // display 2 is port 6002.
    auto s = co_await tunnel::connect_unix(target.host, limit);
    if (!s) co_return std::unexpected(fmt::format("无法连接到本地 X Server {}: {}", address, tunnel::io_error_text(s.error())));
    co_return std::unique_ptr<ByteStream>(std::make_unique<tunnel::UnixStream>(std::move(*s)));
  }
  auto s = co_await tunnel::connect_tcp(target.host, static_cast<std::uint16_t>(6000 + target.display), limit);
  if (!s) co_return std::unexpected(fmt::format("无法连接到本地 X Server {}: {}", address, tunnel::io_error_text(s.error())));
  co_return std::unique_ptr<ByteStream>(std::make_unique<tunnel::async::TcpStream>(std::move(*s)));
}

asio::awaitable<std::expected<void, std::string>> relay(const X11SessionConfig& target, const std::string& session_id,
                                                        std::shared_ptr<tunnel::TunnelChannelStream> channel,
                                                        const X11CookieJar& cookies, const X11RelayOptions& options) {
  const auto log = logging::get(kX11Log);
  auto ex = co_await asio::this_coro::executor;
  // The limit covers only the wait for the client's set-up. It is disarmed as soon as that read
  // returns, before connecting and copying, which may take longer.
  tunnel::StreamDeadline deadline(ex, channel, tunnel::tunnel_limits().x11_setup);
  auto client = co_await read_client_setup(*channel, deadline);
  deadline.disarm();
  if (!client) co_return std::unexpected(client.error());
  if (!cookies.accepts(client->setup.auth_name, client->setup.auth_data))
    co_return std::unexpected(std::string("X11 客户端的授权与本会话不符，已拒绝"));

  auto server = co_await connect_x_server(target);
  if (!server) co_return std::unexpected(server.error());
  log->info("[ssh:{}] X11 转发: 已连接到本地 X Server {}", session_id, x11_server_address(target));
  const auto cookie = real_cookie(target, options);
  // The view points into cookie, which therefore has to live until the set-up is written. Without
  // a cookie both name and data are empty.
  const std::string_view name = cookie ? std::string_view(cookie->name) : std::string_view();
  const std::string data = cookie ? cookie->data : std::string();
  auto setup = write_x11_setup(client->setup, name,
                               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  // The early bytes must follow the set-up directly, in the order the client sent them.
  setup.insert(setup.end(), client->rest.begin(), client->rest.end());
  auto sent = co_await tunnel::async::write_all(**server, setup);
  if (sent) co_await tunnel::relay_x11_streams(session_id, *channel, **server);
  (*server)->close();
  log->info("[ssh:{}] X11 转发: 连接结束", session_id);
  co_return std::expected<void, std::string>{};
}

}  // namespace

// The parameters are taken by value because the coroutine can outlive its caller when spawned
// detached. relay() may use references, as it is awaited while this frame holds the objects.
asio::awaitable<void> run_x11_relay(X11SessionConfig target, std::string session_id,
                                    std::shared_ptr<tunnel::TunnelChannelStream> channel,
                                    std::shared_ptr<const X11CookieJar> cookies, X11RelayOptions options) {
  auto r = co_await relay(target, session_id, channel, *cookies, options);
  // The channel ends here, whatever happened (the copy closed it already when it ran).
  co_await channel->close_channel();
  if (!r) logging::get("marvolt_lib::session::ssh::client")->warn("[ssh:{}] X11 转发连接处理失败: {}", session_id, r.error());
}

}  // namespace marvolt::session::ssh::x11
