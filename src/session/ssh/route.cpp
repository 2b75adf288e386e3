#include "session/ssh/route.hpp"

#include "session/ssh/deadline.hpp"
#include "session/ssh/tcp_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace marvolt::session::ssh {
namespace asio = boost::asio;

bool names_server_key(std::string_view error_text) {
  return error_text.find("server key") != std::string_view::npos ||
         error_text.find("Server key") != std::string_view::npos;
}

asio::awaitable<std::expected<vaska::Handle, HandshakeError>> handshake_within(
    std::unique_ptr<vaska::async::ByteStream> stream, std::shared_ptr<const vaska::Config> config,
    std::unique_ptr<vaska::Handler> handler, std::chrono::seconds limit) {
  auto ex = co_await asio::this_coro::executor;
  auto handshake = vaska::client_connect(ex, std::move(config), std::move(stream), std::move(handler));
  auto done = co_await within(limit, std::move(handshake));
  if (!done) co_return std::unexpected(HandshakeError{fmt::format("连接超时({}s)", limit.count()), "Elapsed", true});
  if (!*done) co_return std::unexpected(HandshakeError{done->error().text(), done->error().debug(), false});
  co_return std::move(**done);
}

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect_any(std::string host, std::uint16_t port) {
  auto addresses = co_await resolve_host(host, port);
  if (!addresses) co_return std::unexpected(addresses.error());
  if (addresses->empty()) co_return std::unexpected(std::string("could not resolve to any address"));
  auto ex = co_await asio::this_coro::executor;
  std::string last;
  for (const auto& ep : *addresses) {
    asio::ip::tcp::socket socket(ex);
    auto [ec] = co_await socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::move(socket);
    last = ec.message();
  }
  co_return std::unexpected(last);
}

}  // namespace marvolt::session::ssh
