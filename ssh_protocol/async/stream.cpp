/*
 * Byte streams over a TCP socket and over an in-memory pipe, with the helpers that work on either.
 * A pipe is two PipeDirection objects shared crosswise by two PipeEnd objects, so the incoming
 * direction of one end is the outgoing direction of the other. Pipe operations change a direction
 * under its mutex, take the list of waiters out, unlock, and then notify. A woken read or write
 * goes round its loop and checks the state again, since being woken does not promise that there is
 * data or room.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vaska::async {

asio::awaitable<std::expected<void, error_code>> write_all(ByteStream& s, std::span<const std::uint8_t> src) {
  while (!src.empty()) {
    auto n = co_await s.write_some(src);
    if (!n) co_return std::unexpected(n.error());
    // A write that takes nothing leaves src as it was, so without this exit the loop would never
    // end.
    if (*n == 0) co_return std::unexpected(error_code(asio::error::eof, asio::error::get_misc_category()));
    // With 10 bytes to write and 4 taken, the next round offers the last 6.
    src = src.subspan(*n);
  }
  co_return std::expected<void, error_code>{};
}

// The view points into the caller's scratch, so it lasts no longer than that memory and the next
// read into it. At end of stream n is 0 and the view is empty.
asio::awaitable<std::expected<std::span<const std::uint8_t>, error_code>> ByteStream::read_view(
    std::span<std::uint8_t> scratch) {
  auto n = co_await read_some(scratch);
  if (!n) co_return std::unexpected(n.error());
  co_return std::span<const std::uint8_t>(scratch.first(*n));
}

asio::awaitable<std::expected<std::size_t, error_code>> TcpStream::read_some(std::span<std::uint8_t> dst) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(dst.data(), dst.size()),
                                                  asio::as_tuple(asio::use_awaitable));
  // Asio reports end of stream as an error, while a ByteStream reports it as a read of 0 bytes.
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(ec);
  co_return n;
}

asio::awaitable<std::expected<std::size_t, error_code>> TcpStream::write_some(std::span<const std::uint8_t> src) {
  // Whole buffers at once: fewer system calls than write_some on large packets.
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(src.data(), src.size()),
                                            asio::as_tuple(asio::use_awaitable));
  // Part of src may have gone out before the error. The count is not passed on, so the caller
  // cannot resume the write at a known place.
  if (ec) co_return std::unexpected(ec);
  co_return n;
}

asio::awaitable<std::expected<void, error_code>> TcpStream::shutdown() {
  error_code ec;
  // Just the sending side ends; what the peer still sends can be read afterwards.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  // A peer that has already gone is not a failure of ours.
  if (ec && ec != asio::error::not_connected) co_return std::unexpected(ec);
  co_return std::expected<void, error_code>{};
}

void TcpStream::close() {
  error_code ec;
  // The overload with an error code does not throw, so closing twice does no harm. Reads and
  // writes in flight end with operation_aborted.
  socket_.close(ec);
}

// Both halves hold a reference, so the stream lives until the last of them is gone.
std::pair<ReadHalf, WriteHalf> split(std::shared_ptr<ByteStream> stream) { return {ReadHalf(stream), WriteHalf(stream)}; }

namespace {

// One direction of a pipe: chunks of bytes, bounded by their total size.
struct PipeDirection {
  // Both ends touch this state, so it is held for each access to the fields below once pipe_pair
  // has set the window.
  std::mutex mutex;
  std::deque<std::vector<std::uint8_t>> chunks;
  std::size_t offset = 0;  // into chunks.front()
  // Bytes written and not yet read: the sizes of the chunks less offset. It may not exceed window.
  std::size_t in_flight = 0;
  std::size_t window = 0;
  bool writer_done = false;
  bool reader_gone = false;
  // Operations waiting for data and for room. A list is emptied when its waiters are notified, so
  // a waiter that finds nothing must subscribe again.
  std::vector<Notify> readers, writers;
};

class PipeEnd final : public ByteStream {
 public:
  PipeEnd(std::shared_ptr<PipeDirection> in, std::shared_ptr<PipeDirection> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  ~PipeEnd() override { end_both(); }

  // Both directions end: the peer reads end of stream and cannot write, and a read or
  // write of ours in flight completes with an error.
  void close() override {
    // Set before anyone is woken: an operation of ours checks it at the top of its loop and would
    // otherwise go back to waiting.
    closed_ = true;
    end_both();
    // end_both wakes the peer's waiters; this pass also reaches our own, the readers of in_ and
    // the writers of out_.
    for (auto* d : {in_.get(), out_.get()}) {
      std::unique_lock l(d->mutex);
      auto r = std::move(d->readers);
      auto w = std::move(d->writers);
      d->readers.clear();
      d->writers.clear();
      l.unlock();
      for (auto& n : r) n.notify();
      for (auto& n : w) n.notify();
    }
  }

 private:
  void end_both() {
    {
      std::unique_lock l(out_->mutex);
      // Chunks already queued stay, so the peer reads them before it sees end of stream.
      out_->writer_done = true;
      auto w = std::move(out_->readers);
      out_->readers.clear();
      l.unlock();
      for (auto& n : w) n.notify();
    }
    {
      std::unique_lock l(in_->mutex);
      in_->reader_gone = true;
      auto w = std::move(in_->writers);
      in_->writers.clear();
      l.unlock();
      for (auto& n : w) n.notify();
    }
  }

 public:
  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) override {
    Notify n;
    for (;;) {
      if (closed_) co_return std::unexpected(error_code(asio::error::operation_aborted));
      {
        std::unique_lock l(in_->mutex);
        // Data is looked at before writer_done, so the last bytes written before a shutdown are
        // not lost.
        if (!in_->chunks.empty()) {
          std::size_t done = 0;
          // With chunks of 3 and 5 bytes and room for 6, it copies 3, drops the first chunk,
          // copies 3 more and leaves offset at 3; in_flight goes from 8 to 2.
          while (done < dst.size() && !in_->chunks.empty()) {
            auto& c = in_->chunks.front();
            const std::size_t k = std::min(dst.size() - done, c.size() - in_->offset);
            std::memcpy(dst.data() + done, c.data() + in_->offset, k);
            done += k;
            in_->offset += k;
            if (in_->offset == c.size()) {
              in_->chunks.pop_front();
              in_->offset = 0;
            }
          }
          in_->in_flight -= done;
          auto w = std::move(in_->writers);
          in_->writers.clear();
          l.unlock();
          for (auto& x : w) x.notify();
          co_return done;
        }
        if (in_->writer_done) co_return std::size_t{0};
        // Subscribed under the same lock as the check, so a writer that comes next finds this
        // waiter in the list.
        detail::subscribe_once(in_->readers, n);
      }
      if (auto woken = co_await n.wait(); !woken) co_return std::unexpected(error_code(asio::error::operation_aborted));
    }
  }

  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) override {
    Notify n;
    for (;;) {
      if (closed_) co_return std::unexpected(error_code(asio::error::broken_pipe));
      {
        std::unique_lock l(out_->mutex);
        if (out_->reader_gone || out_->writer_done) co_return std::unexpected(error_code(asio::error::broken_pipe));
        if (out_->in_flight < out_->window) {
          // With a window of 4, 3 bytes in flight and 5 to write, 1 byte is taken and the caller
          // writes the rest later.
          const std::size_t k = std::min(src.size(), out_->window - out_->in_flight);
          // There is room here, so k is 0 just for an empty src. Queued as a chunk, it could make
          // the peer's read return 0, which means end of stream.
          if (k == 0) co_return std::size_t{0};
          out_->chunks.emplace_back(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(k));
          out_->in_flight += k;
          auto w = std::move(out_->readers);
          out_->readers.clear();
          l.unlock();
          for (auto& x : w) x.notify();
          co_return k;
        }
        detail::subscribe_once(out_->writers, n);
      }
      if (auto woken = co_await n.wait(); !woken) co_return std::unexpected(error_code(asio::error::operation_aborted));
    }
  }

  asio::awaitable<std::expected<void, error_code>> shutdown() override {
    std::unique_lock l(out_->mutex);
    out_->writer_done = true;
    auto w = std::move(out_->readers);
    out_->readers.clear();
    l.unlock();
    for (auto& n : w) n.notify();
    co_return std::expected<void, error_code>{};
  }

 private:
  std::shared_ptr<PipeDirection> in_, out_;
  // Atomic because the loops read it without holding a mutex.
  std::atomic<bool> closed_{false};
};

}  // namespace

std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> pipe_pair(std::size_t window) {
  auto a_to_b = std::make_shared<PipeDirection>();
  auto b_to_a = std::make_shared<PipeDirection>();
  // With a window of 0 no write would ever find room, so the least is 1 byte.
  a_to_b->window = b_to_a->window = window == 0 ? 1 : window;
  return {std::make_unique<PipeEnd>(b_to_a, a_to_b), std::make_unique<PipeEnd>(a_to_b, b_to_a)};
}

}  // namespace vaska::async
