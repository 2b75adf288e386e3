#pragma once
// Duplex byte streams and their split into a read half and a write half.
//
// A ByteStream allows one read and one write in flight at the same time (as a TCP socket
// does), so the two halves of a split need no lock between them: each half is used by one
// task at a time, and they share the stream by reference count. The SSH library runs its
// connections over a TCP socket (TcpStream) or over a channel of another SSH connection
// (the channel's stream view); tests use an in-memory pipe.

#include "ssh_protocol/async/queue.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace vaska::async {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Some bytes (at least one), 0 at end of stream, or the error.
  virtual asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) = 0;
  // Some bytes (at least one, at most scratch.size()) where they lie, valid until the next
  // read; empty at end of stream. A stream that holds what it received in buffers of its own
  // lends them and leaves `scratch` alone (one copy less on a relay's way); others read into
  // `scratch`.
  virtual asio::awaitable<std::expected<std::span<const std::uint8_t>, error_code>> read_view(
      std::span<std::uint8_t> scratch);
  // Some bytes taken (at least one unless `src` is empty), or the error.
  virtual asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) = 0;
  virtual asio::awaitable<std::expected<void, error_code>> flush() { co_return std::expected<void, error_code>{}; }
  // Ends the sending direction (the peer reads end of stream).
  virtual asio::awaitable<std::expected<void, error_code>> shutdown() = 0;
  // Ends both directions at once; a read or write in flight completes with an error.
  // Called from the executor that runs the stream's operations.
  virtual void close() {}
};

// Writes everything; a write that takes nothing is an error (write_zero).
asio::awaitable<std::expected<void, error_code>> write_all(ByteStream& s, std::span<const std::uint8_t> src);

class TcpStream final : public ByteStream {
 public:
  // Packets go out as soon as they are written: a key typed while an earlier packet is not
  // yet acknowledged (a window adjust during another channel's flood, the previous key) must
  // not wait a round trip for the peer's acknowledgement. Writes are whole packets already.
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    error_code ignored;  // a socket that is not TCP any more or already closed fails later anyway
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  }
  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) override;
  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) override;
  asio::awaitable<std::expected<void, error_code>> shutdown() override;
  void close() override;
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

class ReadHalf {
 public:
  explicit ReadHalf(std::shared_ptr<ByteStream> s) : s_(std::move(s)) {}
  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) {
    return s_->read_some(dst);
  }

 private:
  std::shared_ptr<ByteStream> s_;
};

class WriteHalf {
 public:
  explicit WriteHalf(std::shared_ptr<ByteStream> s) : s_(std::move(s)) {}
  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) {
    return s_->write_some(src);
  }
  asio::awaitable<std::expected<void, error_code>> write_all(std::span<const std::uint8_t> src) {
    return async::write_all(*s_, src);
  }
  asio::awaitable<std::expected<void, error_code>> flush() { return s_->flush(); }
  asio::awaitable<std::expected<void, error_code>> shutdown() { return s_->shutdown(); }

 private:
  std::shared_ptr<ByteStream> s_;
};

std::pair<ReadHalf, WriteHalf> split(std::shared_ptr<ByteStream> stream);

// Two connected in-memory streams: what one writes the other reads. `window` bounds the
// bytes in flight in each direction (a writer waits when the reader lags behind).
std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> pipe_pair(std::size_t window = 1 << 20);

}  // namespace vaska::async
