#pragma once
// Small I/O pieces the tunnels and relays share: a stream over a Unix socket, a deadline
// that closes a stream, a bounded wait for a one-shot reply, and a bounded TCP connect.

#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/stream.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace marvolt::session::ssh::tunnel {

namespace asio = boost::asio;
namespace async = vaska::async;
using boost::system::error_code;

class UnixStream final : public async::ByteStream {
 public:
  explicit UnixStream(asio::local::stream_protocol::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) override;
  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) override;
  asio::awaitable<std::expected<void, error_code>> shutdown() override;
  void close() override;

 private:
  asio::local::stream_protocol::socket socket_;
};

// Closes the stream when the limit passes before disarm(). Create, arm and disarm it on
// the executor that runs the stream's operations.
class StreamDeadline {
 public:
  StreamDeadline(asio::any_io_executor ex, std::shared_ptr<async::ByteStream> stream, std::chrono::milliseconds limit);
  ~StreamDeadline() { disarm(); }
  StreamDeadline(const StreamDeadline&) = delete;
  StreamDeadline& operator=(const StreamDeadline&) = delete;
  void disarm();
  bool expired() const { return *expired_; }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<bool> expired_;
};

template <class T>
struct ReplyOutcome {
  enum class Kind { Value, Dropped, TimedOut } kind = Kind::Dropped;
  std::optional<T> value;
};

// The reply, "dropped" when its sender went away unanswered, or "timed out".
template <class T>
asio::awaitable<ReplyOutcome<T>> wait_reply(async::OneshotReceiver<T>& reply, std::chrono::milliseconds limit);

// Connects to host:port (an IP literal directly, else every address the resolver gives,
// in its order, the last error winning), all within `limit`.
asio::awaitable<std::expected<asio::ip::tcp::socket, error_code>> connect_tcp(std::string host, std::uint16_t port,
                                                                               std::chrono::milliseconds limit);
asio::awaitable<std::expected<asio::local::stream_protocol::socket, error_code>> connect_unix(
    std::string path, std::chrono::milliseconds limit);

// The text of an I/O error as the logs and error replies show it.
std::string io_error_text(const error_code& ec);

// Sleeps for `d`; false when cancelled.
asio::awaitable<bool> sleep_for(std::chrono::milliseconds d);

}  // namespace marvolt::session::ssh::tunnel

#include "session/ssh/tunnel/io_impl.hpp"
