#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/tunnel/io.hpp"

#include "session/ssh/deadline.hpp"
#include "session/ssh/tunnel/target_address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <tuple>

namespace marvolt::session::ssh::tunnel {

asio::awaitable<std::expected<std::size_t, error_code>> UnixStream::read_some(std::span<std::uint8_t> dst) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(dst.data(), dst.size()), asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(ec);
  co_return n;
}

asio::awaitable<std::expected<std::size_t, error_code>> UnixStream::write_some(std::span<const std::uint8_t> src) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(src.data(), src.size()), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec);
  co_return n;
}

asio::awaitable<std::expected<void, error_code>> UnixStream::shutdown() {
  error_code ec;
  socket_.shutdown(asio::local::stream_protocol::socket::shutdown_send, ec);
  if (ec && ec != asio::error::not_connected) co_return std::unexpected(ec);
  co_return std::expected<void, error_code>{};
}

void UnixStream::close() {
  error_code ec;
  socket_.close(ec);
}

StreamDeadline::StreamDeadline(asio::any_io_executor ex, std::shared_ptr<async::ByteStream> stream,
                               std::chrono::milliseconds limit)
    : timer_(std::make_shared<asio::steady_timer>(ex, limit)), expired_(std::make_shared<bool>(false)) {
  timer_->async_wait([weak = std::weak_ptr<async::ByteStream>(stream), expired = expired_, timer = timer_](error_code ec) {
    if (ec) return;
    *expired = true;
    if (auto s = weak.lock()) s->close();
  });
}

void StreamDeadline::disarm() {
  if (timer_) timer_->cancel();
}

asio::awaitable<bool> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

std::string io_error_text(const error_code& ec) {
  if (ec == asio::error::eof) return "early eof";
  return ec.message();
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration left_until(Clock::time_point deadline) { return std::max(deadline - Clock::now(), Clock::duration::zero()); }

// `op` (an awaitable of one error code) until `deadline`; timed_out when the limit comes first.
// `within` races the two on a serial executor, so nothing the race started still refers to
// the socket once this returns.
asio::awaitable<error_code> until(Clock::time_point deadline, asio::awaitable<std::tuple<error_code>> op) {
  auto done = co_await within(left_until(deadline), std::move(op));
  if (!done) co_return error_code(asio::error::timed_out);
  co_return std::get<0>(*done);
}

}  // namespace

asio::awaitable<std::expected<asio::ip::tcp::socket, error_code>> connect_tcp(std::string host, std::uint16_t port,
                                                                               std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + limit;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  error_code last;
  error_code literal;
  const auto addr = asio::ip::make_address(host, literal);
  if (!literal) endpoints.emplace_back(addr, port);
  if (endpoints.empty()) {
    asio::ip::tcp::resolver resolver(ex);
    auto resolving = resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    auto resolved = co_await within(left_until(deadline), std::move(resolving));
    if (!resolved) co_return std::unexpected(error_code(asio::error::timed_out));
    auto& [ec_resolve, found] = *resolved;
    if (ec_resolve) co_return std::unexpected(ec_resolve);
    for (const auto& r : found) endpoints.push_back(r.endpoint());
    if (endpoints.empty()) co_return std::unexpected(error_code(asio::error::host_not_found));
  }
  for (const auto& ep : endpoints) {
    asio::ip::tcp::socket sock(ex);
    auto connecting = sock.async_connect(ep, asio::as_tuple(asio::use_awaitable));
    last = co_await until(deadline, std::move(connecting));
    if (!last) {
      error_code ignored;
      sock.set_option(asio::ip::tcp::no_delay(true), ignored);
      co_return std::move(sock);
    }
    if (last == asio::error::timed_out) break;
  }
  co_return std::unexpected(last);
}

asio::awaitable<std::expected<asio::local::stream_protocol::socket, error_code>> connect_unix(
    std::string path, std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + limit;
  asio::local::stream_protocol::socket sock(ex);
  auto connecting = sock.async_connect(asio::local::stream_protocol::endpoint(path), asio::as_tuple(asio::use_awaitable));
  const error_code ec = co_await until(deadline, std::move(connecting));
  if (ec) co_return std::unexpected(ec);
  co_return std::move(sock);
}

}  // namespace marvolt::session::ssh::tunnel
