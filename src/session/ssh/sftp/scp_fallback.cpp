/*
 * Moves one file up or down by running the scp program on an exec channel of the session's
 * connection. scp_fallback_transfer builds the command line, opens the channel and wraps it in a
 * ScpStream, which first awaits the exec answer and then serves upload or download. Both
 * directions are strict dialogues: a header, the data and a closing zero byte, with
 * acknowledgements between them, so the order of reads and writes must not change. Errors travel
 * back as text in an Outcome, and the same Outcome is given to the transfer's events before it is
 * returned.
 */
#include "session/ssh/sftp/scp_fallback.hpp"

#include "runtime/file_descriptor.hpp"
#include "runtime/logging.hpp"
#include "session/ssh/sftp/channel.hpp"
#include "session/ssh/sftp/temp_names.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/deadline.hpp"
#include "ssh_protocol/sftp/scp.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace marvolt::session::sftp {

namespace {

namespace scp = vaska::scp;
using Outcome = std::expected<void, std::string>;
using runtime::Fd;

auto log() { return logging::get(kSftpLogTarget); }
// Reads errno when called, so it must come before anything else that could change it.
std::string errno_text() { return std::strerror(errno); }

// The end of one write handed to a task of its own, as a source a deadline wait can watch.
class WriteDone final : public vaska::async::Source {
 public:
  bool ready() const override {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }
  void subscribe(const vaska::async::Notify& n) override {
    std::unique_lock lock(mutex_);
    // A result that came before the subscription notifies at once, otherwise the waiter would
    // sleep until its deadline. The lock is released first because the notified code may call back
    // into this object.
    if (result_) {
      lock.unlock();
      n.notify();
      return;
    }
    waiter_ = n;
  }
  void set(std::expected<void, boost::system::error_code> r) {
    std::unique_lock lock(mutex_);
    result_ = std::move(r);
    // The waiter is taken out under the lock and notified after it, so a waiter that wakes
    // straight away can lock the mutex and find the result.
    auto w = std::move(waiter_);
    lock.unlock();
    if (w) w->notify();
  }
  // Call only once ready() holds: the optional is read without a check.
  std::expected<void, boost::system::error_code> result() const {
    std::lock_guard lock(mutex_);
    return *result_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::expected<void, boost::system::error_code>> result_;
  std::optional<vaska::async::Notify> waiter_;
};

// A write waits for the server's window, and a channel write cannot be abandoned half-way:
// it runs in a task of its own that owns its bytes, so the exchange can give up waiting for
// it. A write given up on ends when the channel does.
boost::asio::awaitable<void> write_task(vaska::ChannelTx tx, std::vector<std::uint8_t> bytes,
                                        std::shared_ptr<WriteDone> done) {
  auto w = co_await tx.write_all(bytes);
  done->set(std::move(w));
}

// Whole seconds, rounded down: 1500 ms gives "1".
std::string seconds_text(vaska::sftp::Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// The server's data stream on the exec channel, with the exec answer awaited first. Every
// wait for the server, to read or to have a write taken, is bounded by the transfer limits.
class ScpStream {
 public:
  // The writer is made from the member ch_, since the parameter has been moved from by then. This
  // relies on ch_ being declared before tx_.
  ScpStream(vaska::Channel ch, vaska::sftp::ClientLimits limits)
      : ch_(std::move(ch)), tx_(ch_.make_writer()), read_limit_(limits.transfer_reply), write_limit_(limits.send) {}

  // Up to the exec answer: a refusal fails; data that comes first is kept.
  boost::asio::awaitable<Outcome> started() {
    while (!answered_) {
      auto more = co_await pull();
      if (!more) co_return Outcome(std::unexpected(std::move(more.error())));
      if (!*more) co_return Outcome();  // the stream ended: the readers report it
    }
    co_return Outcome();
  }
  // The bytes at hand, waiting for more when there are none; empty at the end of the stream.
  boost::asio::awaitable<std::expected<scp::ByteView, std::string>> bytes() {
    // Bytes already buffered are handed out even after the stream has ended; an empty view
    // therefore means both ended and used up. The view points into the buffer and holds until the
    // next call that pulls a message.
    while (offset_ >= buffer_.size() && !ended_) {
      auto more = co_await pull();
      if (!more) co_return std::expected<scp::ByteView, std::string>(std::unexpected(std::move(more.error())));
    }
    co_return scp::ByteView(buffer_).subspan(std::min(offset_, buffer_.size()));
  }
  // Moves the offset only and leaves the buffer alone, so views handed out earlier stay valid.
  void consume(std::size_t n) { offset_ += n; }
  boost::asio::awaitable<Outcome> write(scp::ByteView b) {
    // The result object is shared with the task, and the bytes are copied, because after a timeout
    // the task may still be running when the caller has gone on or reused its block.
    auto done = std::make_shared<WriteDone>();
    std::vector<std::uint8_t> bytes(b.begin(), b.end());
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, write_task(tx_, std::move(bytes), done), boost::asio::detached);
    // The limit covers this one write, not the whole transfer. Only a Ready wake means there is a
    // result to read; every other wake is reported as a timeout.
    const auto woken = co_await vaska::async::ready_or_deadline(*done, vaska::sftp::Clock::now() + write_limit_);
    if (woken != vaska::async::Woken::Ready)
      co_return Outcome(std::unexpected("[TIMEOUT] SCP 写入超时（" + seconds_text(write_limit_) + "秒），服务器未接收数据"));
    auto w = done->result();
    if (!w) co_return Outcome(std::unexpected("[CHANNEL_CLOSED] SCP 写入失败: " + w.error().message()));
    co_return Outcome();
  }
  // One zero byte serves two purposes in this protocol: it acknowledges what the server sent, and
  // it marks the end of the file's data in an upload.
  boost::asio::awaitable<Outcome> zero() {
    static constexpr std::uint8_t z[1] = {scp::kZero};
    co_return co_await write(scp::ByteView(z, 1));
  }
  boost::asio::awaitable<void> end() {
    // Both results are dropped, as the outcome of the transfer is settled before this runs.
    auto e = co_await ch_.eof();
    (void)e;
    auto c = co_await ch_.close();
    (void)c;
  }

 private:
  // One channel message: true when the stream may go on. A cancelled channel wait would read
  // as the end of the stream, so the queue is watched with a deadline and taken without waiting.
  boost::asio::awaitable<std::expected<bool, std::string>> pull() {
    using R = std::expected<bool, std::string>;
    // Takes a queued message without waiting if there is one. Otherwise it waits for the queue
    // with a fresh deadline, so the limit bounds the silence between messages and not the total
    // time.
    auto m = ch_.try_wait();
    if (!m && !ch_.ended()) {
      const auto woken = co_await vaska::async::ready_or_deadline(ch_.messages(), vaska::sftp::Clock::now() + read_limit_);
      if (woken != vaska::async::Woken::Ready)
        co_return R(std::unexpected("[TIMEOUT] SCP 读取超时（" + seconds_text(read_limit_) + "秒内未收到数据）"));
      m = ch_.try_wait();
    }
    // Still nothing after a wake, or on an ended channel, means no more messages will come.
    if (!m) {
      ended_ = true;
      co_return R(false);
    }
    if (auto* d = std::get_if<vaska::msg::Data>(&*m)) {
      // The buffer is reset only when everything in it was used; unread bytes stay in front of the
      // new ones. With 10 bytes held, 4 of them consumed and 6 arriving, it holds 16 and bytes()
      // returns the last 12.
      if (offset_ >= buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
      }
      const auto v = d->data.view();
      buffer_.insert(buffer_.end(), v.begin(), v.end());
      answered_ = true;  // a server that sends data has started the program
    } else if (std::holds_alternative<vaska::msg::Success>(*m)) {
      answered_ = true;
    } else if (std::holds_alternative<vaska::msg::Failure>(*m)) {
      co_return R(std::unexpected(std::string("[CHANNEL_CLOSED] 启动 SCP 失败: 服务器拒绝了 exec 请求")));
    } else if (std::holds_alternative<vaska::msg::Eof>(*m) || std::holds_alternative<vaska::msg::Close>(*m)) {
      ended_ = true;
      co_return R(false);
    }
    // Other message types are skipped and count as progress, so the callers' loops simply pull
    // again.
    co_return R(true);
  }

  vaska::Channel ch_;
  vaska::ChannelTx tx_;
  vaska::sftp::Clock::duration read_limit_;
  vaska::sftp::Clock::duration write_limit_;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
  bool answered_ = false;
  bool ended_ = false;
};

// Waits for one acknowledgement, which may arrive in pieces. Only the bytes the reader took are
// consumed, so anything after them is left for the next read. A stream that ends first is a
// failure, with the reader supplying its text.
boost::asio::awaitable<Outcome> read_ack(ScpStream& s) {
  scp::AckReader ack;
  while (!ack.result()) {
    auto in = co_await s.bytes();
    if (!in) co_return Outcome(std::unexpected(std::move(in.error())));
    if (in->empty()) co_return Outcome(std::unexpected(ack.end_of_stream().text()));
    s.consume(ack.feed(*in));
  }
  if (!*ack.result()) co_return Outcome(std::unexpected(ack.result()->error().text()));
  co_return Outcome();
}

// Sends the local file in blocks. The server acknowledges three times: when it is ready, after the
// header, and after the closing zero; a failure at any of them ends the upload.
boost::asio::awaitable<Outcome> upload(ScpStream& s, const Upload& u, TransferEvents& events, TransferFlags& flags) {
  auto target = scp::upload_target(u.remote_path);
  if (!target) co_return Outcome(std::unexpected(target.error().text()));
  Fd fd(::open(u.local_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) co_return Outcome(std::unexpected("[IO_ERROR] 读取本地文件失败: " + errno_text()));
  // The size is fixed here because the header announces it. If the file grows later, the extra
  // bytes are not sent; if it shrinks, the read that finds no data fails the upload.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  events.set_total(size);
  // The ready acknowledgement must be read before the header goes out, or it would be taken for
  // the header's answer.
  auto first = co_await read_ack(s);
  if (!first) co_return first;
  const std::string header = scp::header_line(size, target->name);
  auto sent = co_await s.write(scp::ByteView(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
  if (!sent) co_return sent;
  auto accepted = co_await read_ack(s);
  if (!accepted) co_return accepted;
  std::vector<std::uint8_t> block(65536);
  std::uint64_t done = 0;
  // With full reads, a file of 100000 bytes goes out as 65536 and then 34464. An empty file skips
  // the loop and sends only the closing zero.
  while (done < size) {
    // A cancel is seen between blocks, so a write already waiting on the server is not interrupted
    // by it.
    if (flags.cancelled.load()) co_return Outcome(std::unexpected(std::string(kCancelledText)));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    const auto n = ::read(fd.fd, block.data(), want);
    // A read interrupted by a signal moved no data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) co_return Outcome(std::unexpected("[IO_ERROR] 读取本地文件失败: " + errno_text()));
    if (n == 0) co_return Outcome(std::unexpected(std::string("[IO_ERROR] 读取本地文件失败: 文件在上传时变短了")));
    auto w = co_await s.write(scp::ByteView(block.data(), static_cast<std::size_t>(n)));
    if (!w) co_return w;
    // Counts what was read and sent, which may be less than a block; the next round asks for the
    // rest.
    done += static_cast<std::uint64_t>(n);
    events.progress(done);
  }
  auto z = co_await s.zero();
  if (!z) co_return z;
  // The last answer decides the result: the server may still report a failure after taking all the
  // data.
  co_return co_await read_ack(s);
}

// Receives the file under a temporary name and renames it at the end. The first zero asks the
// server to start; after that the reader's events drive the loop: a header opens the file, data is
// written, and done leaves the loop.
boost::asio::awaitable<Outcome> download(ScpStream& s, const Download& d, TransferEvents& events,
                                         TransferFlags& flags) {
  // Checked before anything is sent, so an unusable name fails without starting the exchange with
  // the server.
  if (!name_fits(d.local_path))
    co_return Outcome(std::unexpected("[IO_ERROR] 创建本地文件失败: " + std::string(std::strerror(ENAMETOOLONG))));
  auto go = co_await s.zero();
  if (!go) co_return go;
  scp::DownloadReader reader;
  const std::string part = beside(d.local_path, ".marvolt.part");
  Fd fd;
  std::uint64_t written = 0;
  for (;;) {
    auto in = co_await s.bytes();
    if (!in) co_return Outcome(std::unexpected(std::move(in.error())));
    if (in->empty()) co_return Outcome(std::unexpected(reader.end_of_stream().text()));
    scp::ByteView view = *in;
    // The reader shortens the view by what it used, and the difference is consumed. If it takes 20
    // of 100 bytes, the view is left with 80, 20 are consumed, and the next round starts at the
    // remaining 80.
    const auto before = view.size();
    auto event = reader.next(view);
    s.consume(before - view.size());
    if (!event) co_return Outcome(std::unexpected(event.error().text()));
    if (auto* h = std::get_if<scp::DownloadReader::Header>(&*event)) {
      events.set_total(h->header.size);
      fd = Fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (fd.fd < 0) co_return Outcome(std::unexpected("[IO_ERROR] 创建本地文件失败: " + errno_text()));
      if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
        co_return Outcome(std::unexpected("[IO_ERROR] 本地文件正被另一个传输使用: " + part));
      // The header is acknowledged only after the local file is open, so the server is not told to
      // send data that has nowhere to go.
      auto z = co_await s.zero();
      if (!z) co_return z;
    } else if (auto* b = std::get_if<scp::DownloadReader::Data>(&*event)) {
      // Looked at once per data event, before its bytes are written.
      if (flags.cancelled.load()) co_return Outcome(std::unexpected(std::string(kCancelledText)));
      const auto n = ::write(fd.fd, b->bytes.data(), b->bytes.size());
      if (n < 0 || static_cast<std::size_t>(n) != b->bytes.size())
        co_return Outcome(std::unexpected("[IO_ERROR] 写入本地文件失败: " + errno_text()));
      written += b->bytes.size();
      events.progress(written);
    } else if (std::holds_alternative<scp::DownloadReader::Done>(*event)) {
      break;
    }
  }
  // Data is flushed to disk before the rename, so the final name is not given to a file whose
  // contents were never confirmed as written.
  if (::fsync(fd.fd) != 0) co_return Outcome(std::unexpected("[IO_ERROR] 同步本地文件失败: " + errno_text()));
  if (::rename(part.c_str(), d.local_path.c_str()) != 0)
    co_return Outcome(std::unexpected("[IO_ERROR] 重命名本地文件失败: " + errno_text()));
  // The closing acknowledgement follows the rename, so the server is told of success only when the
  // file is in place.
  co_return co_await s.zero();
}

}  // namespace

boost::asio::awaitable<Outcome> scp_fallback_transfer(SftpConnection& connection, SftpCommand command,
                                                      TransferEvents& events, TransferFlags& flags) {
  const auto* d = std::get_if<Download>(&command);
  const auto* u = std::get_if<Upload>(&command);
  std::string line;
  if (d) {
    line = scp::download_command(d->remote_path);
  } else if (u) {
    // Checked before a channel is opened, so a path that cannot be used costs no exchange with the
    // server.
    auto target = scp::upload_target(u->remote_path);
    if (!target) {
      Outcome failed(std::unexpected(target.error().text()));
      events.finish(failed);
      co_return failed;
    }
    line = scp::upload_command(*target);
  } else {
    co_return Outcome(std::unexpected(std::string("[SCP_ERROR] SCP 仅支持文件上传和下载")));
  }
  log()->info("[SCP] starting: {}", line);
  // The read side of the connection lock is held only while the channel opens.
  auto access = co_await connection.read_access();
  auto channel = co_await access.handle->channel_open_session();
  access.hold.reset();
  Outcome result;
  if (!channel) {
    // For a download or upload, each return is preceded by one call of events.finish with the same
    // result; a new early return has to do likewise.
    result = std::unexpected("[CHANNEL_CLOSED] 打开 SCP 通道失败: " + channel.error().text());
    events.finish(result);
    co_return result;
  }
  // Success here covers only the request itself; the server's answer to it is awaited in
  // started().
  auto started = co_await channel->exec(true, line);
  if (!started) {
    result = std::unexpected("[CHANNEL_CLOSED] 启动 SCP 失败: " + started.error().text());
    events.finish(result);
    co_return result;
  }
  // The channel now belongs to the stream, so everything from here on goes through it.
  ScpStream stream(std::move(*channel), client_limits());
  result = co_await stream.started();
  // At most one of d and u is set, so one of these two lines runs, and neither does when the start
  // failed. The stream is ended in every case, before the outcome is reported.
  if (result && d) result = co_await download(stream, *d, events, flags);
  if (result && u) result = co_await upload(stream, *u, events, flags);
  co_await stream.end();
  events.finish(result);
  co_return result;
}

}  // namespace marvolt::session::sftp
