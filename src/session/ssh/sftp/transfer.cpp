/*
 * Runs SFTP downloads and uploads as coroutines that keep several requests in flight on one
 * client, and reports each transfer through `TransferEvents`. Other code reaches a running
 * transfer through a mutex-guarded table of flags keyed by session and operation, which the
 * transfer loops poll for pause and cancel. All transfers share one set of tuning values and one
 * pacing schedule, so the rate is a total for the process. To save round trips in a batch, a
 * transfer queues the next file's first requests with its own; those replies must then go to that
 * file's run or to `drop_ahead`.
 */
#include "session/ssh/sftp/transfer.hpp"
#include "runtime/file_descriptor.hpp"

#include "models/results.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "session/ssh/sftp/channel.hpp"
#include "session/ssh/sftp/temp_names.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value_from.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace marvolt::session::sftp {

namespace {

namespace vs = vaska::sftp;
using namespace std::chrono_literals;
using Outcome = std::expected<void, std::string>;

auto log() { return logging::get(kSftpLogTarget); }

// ---- tuning ---------------------------------------------------------------------------------
std::atomic<std::uint64_t> tune_rate{2u << 20}, tune_count{16}, tune_batch{256u << 10}, tune_depth{4};

// ---- control --------------------------------------------------------------------------------
using Key = std::pair<std::string, std::string>;
// Guards `flag_table`, not the flags in it: those are atomics that a transfer polls without taking
// the lock.
std::mutex flags_mutex;
std::map<Key, std::shared_ptr<TransferFlags>, std::less<>> flag_table;

// Hands out a shared pointer, so a caller may still set a flag after the lock is released even if
// the registration has gone meanwhile.
std::shared_ptr<TransferFlags> find_flags(std::string_view session_id, std::string_view op_id) {
  std::lock_guard lock(flags_mutex);
  auto it = flag_table.find(Key(session_id, op_id));
  return it == flag_table.end() ? nullptr : it->second;
}

// ---- pacing: one schedule for all transfers of the process ----------------------------------
std::mutex pace_mutex;
// The moment from which the next bytes may go out, guarded by `pace_mutex`. It starts at the
// clock's epoch, which the first caller moves up to the present.
std::chrono::steady_clock::time_point pace_next;

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) co_return;
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  // `as_tuple` turns a timer error into a value, so an aborted wait ends the sleep early instead
  // of throwing.
  auto waited = co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)waited;
}

// Each caller reserves a slot on the shared schedule and sleeps until that slot begins. The wait
// covers bytes reserved earlier, not its own: at 2 MiB/s, 256 KiB cost 125 ms, so on an idle
// schedule the first such block goes at once and a second one asked for right after waits about
// 125 ms. A rate of 0 switches pacing off.
boost::asio::awaitable<void> throttle_transfer(std::uint64_t bytes) {
  const auto rate = tune_rate.load(std::memory_order_relaxed);
  if (rate == 0 || bytes == 0) co_return;
  const auto cost = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
  std::chrono::steady_clock::duration wait{};
  {
    // The lock covers the bookkeeping only and is gone before the sleep. Held across `co_await`,
    // it would block other transfers and might be unlocked on another thread than the one that
    // took it.
    std::lock_guard lock(pace_mutex);
    const auto now = std::chrono::steady_clock::now();
    // Idle time is not saved up: a schedule lying in the past is moved to now, so a quiet spell
    // does not permit a burst later.
    if (pace_next < now) pace_next = now;
    wait = pace_next - now;
    pace_next += cost;
  }
  co_await sleep_for(wait);
}

// ---- local files ----------------------------------------------------------------------------
using runtime::Fd;

std::string errno_text() { return std::strerror(errno); }

// Writes at an explicit offset because download replies may arrive in another order than their
// ranges. Short writes are continued and interrupted ones repeated; on false, `errno` tells the
// caller why.
bool write_all_at(int fd, vs::ByteView data, std::uint64_t offset) {
  while (!data.empty()) {
    const auto n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Returns fewer than `len` bytes when the file ends first, which is not an error here; a caller
// needing the full length has to compare sizes.
std::expected<std::vector<std::uint8_t>, std::string> read_at(int fd, std::uint64_t offset, std::size_t len) {
  std::vector<std::uint8_t> out(len);
  std::size_t got = 0;
  while (got < len) {
    const auto n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("[IO_ERROR] 读取本地文件失败: " + errno_text());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

bool cancelled(const TransferFlags& f) { return f.cancelled.load(std::memory_order_relaxed); }

// The paused wait: a paused event every 200 ms until resumed (a progress event then) or
// cancelled (false).
boost::asio::awaitable<bool> wait_while_paused(TransferFlags& flags, TransferEvents& events, std::uint64_t done) {
  bool was_paused = false;
  while (flags.paused.load(std::memory_order_relaxed)) {
    was_paused = true;
    // Cancelling must also end a pause, since a paused transfer does not get back to the check in
    // its own loop.
    if (cancelled(flags)) co_return false;
    events.progress(done, true, "paused");
    co_await sleep_for(200ms);
  }
  if (was_paused) events.progress(done, true, "progress");
  // Checked once more because a cancel may arrive together with the resume, during the last sleep.
  co_return !cancelled(flags);
}

// ---- download -------------------------------------------------------------------------------
struct Range {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// Whether the partial file may be continued: it is shorter than the remote file and its
// last min(size, 64 KiB) bytes equal that range of the remote file, read again.
boost::asio::awaitable<std::expected<bool, std::string>> overlap_matches(vs::SftpClient& client, vs::ByteView handle,
                                                                         int fd, std::uint64_t part_size) {
  using R = std::expected<bool, std::string>;
  // With a 64 KiB chunk, a partial file of 100000 bytes gives `len` 65536 and `from` 34464; one of
  // 10000 bytes is compared whole, from 0.
  const std::uint64_t len = std::min<std::uint64_t>(part_size, kDownloadChunk);
  const std::uint64_t from = part_size - len;
  auto local = read_at(fd, from, static_cast<std::size_t>(len));
  if (!local) co_return R(std::unexpected(local.error()));
  std::vector<std::uint8_t> remote;
  std::uint64_t at = from;
  while (remote.size() < len) {
    // The server may answer with less than was asked, so the rest is requested from where the last
    // reply ended.
    auto got = co_await client.read(handle, at, static_cast<std::uint32_t>(len - remote.size()));
    if (!got) co_return R(std::unexpected(got.error().text()));
    if (!*got) break;
    const auto d = (*got)->data();
    if (d.empty()) break;
    remote.insert(remote.end(), d.begin(), d.end());
    at += d.size();
  }
  // Vectors of different length compare unequal, so a remote file that ended early gives false,
  // not an error.
  co_return R(remote == *local);
}

boost::asio::awaitable<Outcome> download_into(vs::SftpClient& client, const Download& cmd, TransferEvents& events,
                                              TransferFlags& flags, vs::ByteView handle, int fd,
                                              std::uint64_t start, std::optional<std::uint64_t> known_size) {
  // Without a size from the server the file is read until its end.
  const std::uint64_t size = known_size.value_or(std::numeric_limits<std::uint64_t>::max());
  // `depth` is read once, so a tuning change reaches the next download and not this one. A value
  // of 0 is raised to 1, as the loop could not request anything otherwise.
  const auto limits = client.limits();
  const std::size_t depth = std::max<std::uint64_t>(1, tune_depth.load(std::memory_order_relaxed));
  std::map<vs::RequestId, Range> in_flight;
  std::vector<Range> gaps;  // short replies' remainders, asked again first
  std::uint64_t next = start;
  // Counts the bytes on disk, including a resumed start, and is not a file position: blocks may
  // land out of order.
  std::uint64_t written = start;
  // The first offset known to lie past the data. New ranges are requested below it; with no size
  // from the server it stays at the maximum until an end-of-file reply lowers it.
  std::uint64_t eof_at = size;
  events.progress(written, true);
  for (;;) {
    while (in_flight.size() < depth) {
      Range r;
      // Remainders of short replies come before new ranges and have no `eof_at` check, as they lie
      // inside a range that was already requested.
      if (!gaps.empty()) {
        r = gaps.back();
        gaps.pop_back();
      } else if (next < eof_at) {
        // The last range is trimmed to the end: 100000 bytes in 64 KiB chunks become {0, 65536}
        // and {65536, 34464}.
        r = {next, static_cast<std::uint32_t>(std::min<std::uint64_t>(kDownloadChunk, eof_at - next))};
        next += r.length;
      } else {
        break;
      }
      auto id = client.queue_read(handle, r.offset, r.length);
      if (!id) co_return Outcome(std::unexpected(id.error().text()));
      in_flight.emplace(*id, r);
    }
    // The fill loop above stops short of an empty window only if gaps and new ranges have both run
    // out, so an empty map means the download has nothing left to ask for.
    if (in_flight.empty()) break;
    if (cancelled(flags)) co_return Outcome(std::unexpected(std::string(kCancelledText)));
    if (flags.paused.load(std::memory_order_relaxed)) {
      const bool go_on = co_await wait_while_paused(flags, events, written);
      if (!go_on) co_return Outcome(std::unexpected(std::string(kCancelledText)));
    }
    auto answer = co_await client.wait_any(limits.transfer_reply);
    if (!answer) co_return Outcome(std::unexpected(answer.error().text()));
    auto it = in_flight.find(answer->id);
    // An answer to something other than one of this loop's reads is passed over and leaves the
    // counts alone.
    if (it == in_flight.end()) continue;
    const Range r = it->second;
    in_flight.erase(it);
    if (!answer->reply) co_return Outcome(std::unexpected(answer->reply.error().text()));
    auto data = vs::expect_data(std::move(*answer->reply), answer->requested);
    if (!data) co_return Outcome(std::unexpected(data.error().text()));
    if (!*data) {  // the file ends before the size it had
      // Several reads past the end can be in flight, and their replies need not come in order, so
      // the lowest offset wins. With ends reported at 131072 and then 65536, `eof_at` settles at
      // 65536.
      eof_at = std::min(eof_at, r.offset);
      continue;
    }
    const auto bytes = (*data)->data();
    // An empty block would leave a gap as long as the request itself, which would be asked for
    // again without end.
    if (bytes.empty()) co_return Outcome(std::unexpected(std::string("[PROTOCOL_ERROR] SFTP DATA 响应为空")));
    if (!write_all_at(fd, bytes, r.offset))
      co_return Outcome(std::unexpected("[IO_ERROR] 写入本地文件失败: " + errno_text()));
    written += bytes.size();
    // If 65536 bytes were asked for at offset 0 and 40000 came, {40000, 25536} is requested next.
    // Dropping the remainder would leave a hole in the file.
    if (bytes.size() < r.length)
      gaps.push_back({r.offset + bytes.size(), static_cast<std::uint32_t>(r.length - bytes.size())});
    events.progress(written);
    co_await throttle_transfer(bytes.size());
  }
  // With a size from the server, the count must reach it even if the file ended sooner, so a file
  // that shrank meanwhile fails here. Without one, the count must equal the offset where the end
  // was found.
  const std::uint64_t expected = known_size.value_or(eof_at);
  if (written != expected)
    co_return Outcome(std::unexpected(
        fmt::format("[INTEGRITY_ERROR] 文件大小不匹配：已下载 {} 字节，预期 {} 字节", written, expected)));
  (void)cmd;
  co_return Outcome();
}

// ---- upload ---------------------------------------------------------------------------------
// Collects the replies still due for up to 60 ms (so the server is not left writing into a
// file we are about to remove), then gives up the rest.
boost::asio::awaitable<void> drain_after_cancel(vs::SftpClient& client, std::size_t due) {
  const auto until = std::chrono::steady_clock::now() + 60ms;
  while (due > 0 && std::chrono::steady_clock::now() < until) {
    auto a = co_await client.wait_any(1ms);
    if (!a) break;
    --due;
  }
  client.abandon_all();
}

// `at_end` (when given) runs once the file is read to its end, before its last writes go
// out, to queue what goes with them.
boost::asio::awaitable<Outcome> upload_from(vs::SftpClient& client, TransferEvents& events, TransferFlags& flags,
                                            vs::ByteView handle, int fd, const std::function<void()>* at_end) {
  // Window and batch size are read once per upload. The batch limit is raised to at least one
  // chunk and the window to at least one write, so each fill can make progress.
  const auto limits = client.limits();
  const std::size_t depth = std::max<std::uint64_t>(1, tune_count.load(std::memory_order_relaxed));
  const std::size_t batch_limit = std::max<std::uint64_t>(kUploadChunk, tune_batch.load(std::memory_order_relaxed));
  std::size_t outstanding = 0;
  std::uint64_t offset = 0;
  // Bytes the server has confirmed. Progress shows this number and not `offset`, which runs ahead
  // by whatever is still in flight.
  std::uint64_t acked = 0;
  // The size of each unconfirmed write by request id, since a status reply carries no byte count.
  std::map<vs::RequestId, std::uint32_t> lengths;
  std::vector<std::uint8_t> buf(kUploadChunk);
  bool eof = false;
  events.progress(0, true);
  for (;;) {
    if (cancelled(flags)) {
      co_await drain_after_cancel(client, outstanding);
      co_return Outcome(std::unexpected(std::string(kCancelledText)));
    }
    if (flags.paused.load(std::memory_order_relaxed)) {
      const bool go_on = co_await wait_while_paused(flags, events, acked);
      if (!go_on) {
        co_await drain_after_cancel(client, outstanding);
        co_return Outcome(std::unexpected(std::string(kCancelledText)));
      }
    }
    std::size_t batch = 0;
    // The batch limit is tested before each read, so a batch may pass it by less than one chunk.
    while (!eof && outstanding < depth && batch < batch_limit) {
      const auto n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) co_return Outcome(std::unexpected("[IO_ERROR] 读取本地文件失败: " + errno_text()));
      // The end shows up as a read of 0 bytes, so the last data was queued before `at_end` adds
      // its requests, in this pass or an earlier one. An empty file gets here on its first read.
      if (n == 0) {
        eof = true;
        if (at_end) (*at_end)();
        break;
      }
      auto id = client.queue_write(handle, offset, vs::ByteView(buf.data(), static_cast<std::size_t>(n)));
      if (!id) co_return Outcome(std::unexpected(id.error().text()));
      lengths.emplace(*id, static_cast<std::uint32_t>(n));
      offset += static_cast<std::uint64_t>(n);
      batch += static_cast<std::size_t>(n);
      ++outstanding;
    }
    // `batch` is 0 when the end is found right at the start of a pass; the requests queued by
    // `at_end` still have to go out then, hence the look at `queued_bytes`.
    if (batch > 0 || client.queued_bytes() > 0) {
      co_await throttle_transfer(batch);
      auto flushed = co_await client.flush();
      if (!flushed) co_return Outcome(std::unexpected(flushed.error().text()));
    }
    // With nothing outstanding, the fill above either queued a write or met the end of the file,
    // so zero here means that the file is read and every write is confirmed.
    if (outstanding == 0) break;
    // Block for one status when the window is full or the file is read; then take only the
    // statuses already at hand, so the window is refilled as soon as acknowledgements arrive
    // (waiting a few milliseconds for more let the pipeline run dry on a fast link).
    auto limit = (eof || outstanding >= depth) ? limits.transfer_reply : vs::Clock::duration::zero();
    for (;;) {
      // Once the file is read there are no more fills, so cancel is also looked at before each
      // wait for the remaining statuses.
      if (eof && cancelled(flags)) {
        client.abandon_all();
        co_return Outcome(std::unexpected(std::string(kCancelledText)));
      }
      auto a = co_await client.wait_any(limit);
      if (!a) {
        // A timeout on a wait of under a second just means that no status is at hand, so the loop
        // goes back to refill the window. On a longer `transfer_reply` wait it means that the
        // server has stopped answering, and the upload fails.
        if (a.error().kind == vs::SftpErrorKind::ReplyTimeout && limit < 1s) break;
        co_return Outcome(std::unexpected(a.error().text()));
      }
      --outstanding;
      if (!a->reply) co_return Outcome(std::unexpected(a->reply.error().text()));
      auto ok = vs::expect_ok(*a->reply);
      if (!ok) co_return Outcome(std::unexpected(ok.error().text()));
      if (auto it = lengths.find(a->id); it != lengths.end()) {
        acked += it->second;
        lengths.erase(it);
      }
      events.progress(acked);
      if (outstanding == 0) break;
      // After one status was received, the others are only polled for. Once the file is read, the
      // outer loop sets the long limit again.
      limit = vs::Clock::duration::zero();
    }
    // Gives other work on the executor a turn; on a fast link the waits above may finish without
    // suspending.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
  // Forced, because the last confirmations may have fallen within the interval in which events are
  // held back.
  events.progress(acked, true);
  co_return Outcome();
}

}  // namespace

// ---- tuning ---------------------------------------------------------------------------------
void set_transfer_tuning(const TransferTuning& t) {
  // The four values are stored one by one, so a transfer starting at that moment may see a mix of
  // old and new. Running transfers take up a new rate with their next block but keep their window
  // and batch sizes.
  tune_rate.store(t.rate, std::memory_order_relaxed);
  tune_count.store(t.upload_count, std::memory_order_relaxed);
  tune_batch.store(t.upload_batch_bytes, std::memory_order_relaxed);
  tune_depth.store(t.download_depth, std::memory_order_relaxed);
}

TransferTuning transfer_tuning() {
  return {tune_rate.load(std::memory_order_relaxed), tune_count.load(std::memory_order_relaxed),
          tune_batch.load(std::memory_order_relaxed), tune_depth.load(std::memory_order_relaxed)};
}

void set_transfer_mode(bool performance) {
  // Performance mode sets 16 MiB/s, 64 writes in flight, 512 KiB per batch and 16 reads in flight;
  // the other mode goes back to the defaults of `TransferTuning`.
  set_transfer_tuning(performance ? TransferTuning{16u << 20, 64, 512u << 10, 16} : TransferTuning{});
}

// ---- control --------------------------------------------------------------------------------
TransferRegistration::TransferRegistration(std::string session_id, std::string op_id)
    : session_id_(std::move(session_id)), op_id_(std::move(op_id)), flags_(std::make_shared<TransferFlags>()) {
  // The flags enter the table here and leave it in the destructor, so this object has to live as
  // long as the transfer should react to pause and cancel.
  std::lock_guard lock(flags_mutex);
  flag_table[Key(session_id_, op_id_)] = flags_;
}

TransferRegistration::~TransferRegistration() {
  std::lock_guard lock(flags_mutex);
  flag_table.erase(Key(session_id_, op_id_));
}

// Pause, resume and cancel do nothing for an operation that is not registered, so a request
// arriving after the transfer ended is harmless. They only set a flag, and the transfer reacts at
// its next check.
void pause_transfer(std::string_view session_id, std::string_view op_id) {
  if (auto f = find_flags(session_id, op_id)) f->paused.store(true);
}
void resume_transfer(std::string_view session_id, std::string_view op_id) {
  if (auto f = find_flags(session_id, op_id)) f->paused.store(false);
}
void cancel_transfer(std::string_view session_id, std::string_view op_id) {
  if (auto f = find_flags(session_id, op_id)) f->cancelled.store(true);
}
bool transfer_registered(std::string_view session_id, std::string_view op_id) {
  return find_flags(session_id, op_id) != nullptr;
}

// ---- progress -------------------------------------------------------------------------------
TransferEvents::TransferEvents(std::string session_id, std::string op_id, bool download, std::string local_path,
                               std::string remote_path)
    : session_id_(std::move(session_id)),
      op_id_(std::move(op_id)),
      local_path_(std::move(local_path)),
      remote_path_(std::move(remote_path)),
      download_(download),
      last_(std::chrono::steady_clock::now() - (download ? 0s : 1s)) {}

TransferEvents::~TransferEvents() {
  // A held outcome is sent first. If `finish` was never called, an error is reported instead, so
  // that a listener is not left waiting for an end; the hold is already lifted, so that event goes
  // straight out.
  release_final();
  if (!finished_)
    finish(std::unexpected(fmt::format("[INTERNAL_ERROR] FINAL_EVENT_MISSING: direction={}, op_id={}",
                                       download_ ? "download" : "upload", op_id_)));
}

void TransferEvents::progress(std::uint64_t transferred, bool force, std::string_view stage) {
  // Stored even if no event follows, so a final event carries the latest count and not the last
  // one shown.
  transferred_ = transferred;
  const auto now = std::chrono::steady_clock::now();
  // Unforced events are at least 120 ms apart for downloads and 200 ms for uploads, whatever the
  // block rate.
  if (!force && now - last_ < (download_ ? 120ms : 200ms)) return;
  emit(stage, std::nullopt);
  last_ = now;
}

void TransferEvents::finish(const std::expected<void, std::string>& outcome) {
  // The first outcome stands and later calls are ignored, which keeps the final event to one per
  // transfer.
  if (finished_) return;
  finished_ = true;
  if (hold_) {
    held_ = outcome;
    return;
  }
  send_final(outcome);
}

void TransferEvents::release_final() {
  // The hold is lifted even when no outcome is waiting, so a `finish` that comes later sends its
  // event directly.
  hold_ = false;
  if (!held_) return;
  auto outcome = std::move(*held_);
  held_.reset();
  send_final(outcome);
}

void TransferEvents::send_final(const std::expected<void, std::string>& outcome) {
  if (outcome) {
    emit("done", std::nullopt);
    return;
  }
  // The stage depends on the text's prefix: an error starting with "[CANCELLED]" is reported as
  // cancelled, so that prefix must survive any rewording.
  emit(outcome.error().starts_with("[CANCELLED]") ? "cancelled" : "error", outcome.error());
}

void TransferEvents::emit(std::string_view stage, std::optional<std::string> error) {
  // The values are matched to the model's fields by position, so their order here must follow the
  // model.
  models::SftpProgressEvent e{session_id_, op_id_,   download_ ? "download" : "upload", transferred_, total_,
                              local_path_, remote_path_, std::string(stage),            std::move(error),
                              warning_};
  runtime::emit(kProgressEvent, boost::json::value_from(e));
}

// The id becomes part of remote file names, so the allowed characters leave out the slash, which
// would move the file to another folder. At 128 characters, ".marvolt.part." plus the id takes 142
// bytes, and `beside` still keeps up to 255 - 142 - 9 = 104 bytes of the target's name.
bool valid_op_id(std::string_view op_id) {
  if (op_id.empty() || op_id.size() > 128) return false;
  return std::all_of(op_id.begin(), op_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// ---- requests sent ahead ----------------------------------------------------------------------
namespace {

// The reply of a request sent ahead; nothing when there was none, or when it was given up
// meanwhile: the caller then asks again.
boost::asio::awaitable<std::optional<std::expected<vs::Reply, vs::SftpError>>> ahead_reply(
    vs::SftpClient& client, std::optional<vs::RequestId> id) {
  if (!id) co_return std::nullopt;
  auto r = co_await client.wait(*id, client.limits().reply);
  // Only an unknown request turns into "ask again"; other failures are passed on as the answer.
  if (!r && r.error().kind == vs::SftpErrorKind::UnknownRequest) co_return std::nullopt;
  co_return std::optional<std::expected<vs::Reply, vs::SftpError>>(std::move(r));
}

// A handle opened ahead that the transfer does not use: closed; the CLOSE goes out with the
// next requests and its reply is dropped.
void close_unused(vs::SftpClient& client, const std::optional<std::expected<vs::Bytes, vs::SftpError>>& handle) {
  if (!handle || !*handle) return;
  if (auto id = client.queue_close(**handle)) client.forget(*id);
}

}  // namespace

void send_ahead(vs::SftpClient& client, const SftpCommand& next, SentAhead& ahead) {
  // Clears old ids first. An id stays empty if queueing fails, and the transfer then makes that
  // request itself.
  ahead = {};
  if (auto* d = std::get_if<Download>(&next)) {
    if (auto id = client.queue_stat(d->remote_path)) ahead.stat = *id;
    if (auto id = client.queue_open(d->remote_path, vs::open_flags::kRead)) ahead.open = *id;
  } else if (auto* u = std::get_if<Upload>(&next)) {
    // An upload gets just its LSTAT here: its OPEN creates and truncates, so it has to wait until
    // the target is known to be absent.
    if (auto id = client.queue_lstat(u->remote_path)) ahead.stat = *id;
  }
}

boost::asio::awaitable<void> drop_ahead(vs::SftpClient& client, const SftpCommand& cmd, SentAhead& ahead) {
  auto stat = co_await ahead_reply(client, ahead.stat);
  (void)stat;
  std::optional<std::expected<vs::Bytes, vs::SftpError>> handle;
  if (auto r = co_await ahead_reply(client, ahead.open)) {
    if (*r) handle = vs::expect_handle(std::move(**r));
  }
  // For an upload, a handle opened ahead means that the OPEN has created the remote file. As that
  // upload will not run, the empty file is removed again after its CLOSE is queued.
  const bool made = handle && *handle && std::holds_alternative<Upload>(cmd);
  close_unused(client, handle);
  ahead = {};
  if (made) {
    auto removed = co_await client.remove(std::get<Upload>(cmd).remote_path);
    (void)removed;
  }
  // For a download nothing else follows, so this is what sends the queued CLOSE.
  auto flushed = co_await client.flush();
  (void)flushed;
}

// ---- the download ---------------------------------------------------------------------------
boost::asio::awaitable<Outcome> run_download(vs::SftpClient& client, Download cmd, TransferEvents& events,
                                             TransferFlags& flags, SentAhead ahead, const SftpCommand* next,
                                             SentAhead* next_ahead) {
  std::optional<std::expected<vs::Bytes, vs::SftpError>> opened_ahead;
  // Ends the download before any data moves: gives back a handle that was opened ahead but not
  // taken, sends the final event and returns the same failure.
  auto fail = [&](std::string text) {
    close_unused(client, opened_ahead);
    Outcome failed(std::unexpected(std::move(text)));
    events.finish(failed);
    return failed;
  };
  // A STAT and OPEN sent ahead are answered together; both replies are taken first.
  std::expected<vs::SftpAttrs, vs::SftpError> attrs = std::unexpected(vs::SftpError(vs::SftpErrorKind::UnknownRequest));
  if (auto r = co_await ahead_reply(client, ahead.stat)) {
    attrs = *r ? vs::expect_attrs(**r) : std::expected<vs::SftpAttrs, vs::SftpError>(std::unexpected(r->error()));
    if (auto o = co_await ahead_reply(client, ahead.open))
      opened_ahead = *o ? vs::expect_handle(std::move(**o)) : std::expected<vs::Bytes, vs::SftpError>(std::unexpected(o->error()));
  } else {
    // Without the STAT's answer the early OPEN is not used either; its handle is closed, and both
    // questions are asked afresh.
    if (auto o = co_await ahead_reply(client, ahead.open)) {
      if (*o) close_unused(client, vs::expect_handle(std::move(**o)));
    }
    attrs = co_await client.stat(cmd.remote_path);
  }
  if (!attrs) co_return fail(attrs.error().text());
  if (vs::kind_from_attrs(*attrs) == "folder") co_return fail("[REMOTE_ERROR] 远端路径是目录，无法下载");
  const std::optional<std::uint64_t> total = attrs->size;
  events.set_total(total);
  if (!name_fits(cmd.local_path)) co_return fail("[IO_ERROR] 创建本地文件失败: " + std::string(std::strerror(ENAMETOOLONG)));
  const std::string part = beside(cmd.local_path, ".marvolt.part");
  // Opened without `O_TRUNC`, because the content may be resumed and because the lock is not held
  // yet: truncating here could wipe a file another transfer is writing. Read access is needed for
  // the overlap check.
  Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.fd < 0) co_return fail("[IO_ERROR] 创建本地文件失败: " + errno_text());
  // Two downloads to the same local path share one partial file. The second one fails at once
  // instead of waiting for the first.
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) co_return fail("[IO_ERROR] 本地文件正被另一个传输使用: " + part);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) co_return fail("[IO_ERROR] 读取本地文件信息失败: " + errno_text());
  std::expected<vs::Bytes, vs::SftpError> handle = std::unexpected(vs::SftpError(vs::SftpErrorKind::UnknownRequest));
  if (opened_ahead) {
    handle = std::move(*opened_ahead);
    // Emptied so that `fail` does not close a handle that is now in use.
    opened_ahead.reset();
  } else {
    handle = co_await client.open(cmd.remote_path, vs::open_flags::kRead);
  }
  if (!handle) co_return fail(handle.error().text());
  // The next file's first requests go out with this one's reads.
  if (next && next_ahead) send_ahead(client, *next, *next_ahead);
  // An unknown size counts as 0, which makes the test below false, so such a download starts from
  // the beginning.
  const std::uint64_t size = total.value_or(0);
  std::uint64_t start = 0;
  const auto part_size = static_cast<std::uint64_t>(st.st_size);
  // A partial file as long as the remote one or longer is not continued: 500 bytes against a
  // remote 500 are fetched again.
  if (part_size > 0 && part_size < size) {
    auto same = co_await overlap_matches(client, *handle, fd.fd, part_size);
    if (!same) {
      auto closed = co_await client.close(*handle);
      (void)closed;
      co_return fail(same.error());
    }
    if (*same) start = part_size;
    log()->info("[SFTP] download: partial file of {} bytes {}", part_size, *same ? "resumed" : "replaced");
  }
  Outcome result;
  // A fresh start empties the file first, otherwise old bytes beyond the new end would remain.
  if (start == 0 && ::ftruncate(fd.fd, 0) != 0) {
    result = std::unexpected("[IO_ERROR] 截断本地文件失败: " + errno_text());
  } else {
    result = co_await download_into(client, cmd, events, flags, *handle, fd.fd, start, total);
  }
  // The handle's CLOSE goes out at once and is not waited for: its outcome never changes
  // the result, and the next transfer on this channel starts meanwhile (its reply is
  // dropped when it comes).
  if (auto close_id = client.queue_close(*handle)) {
    auto flushed = co_await client.flush();
    (void)flushed;  // a failed write retires the client: the channel is not kept
    client.forget(*close_id);
  }
  // The data is synced before the rename, so the final name is not given to content the system has
  // yet to write out. The rename replaces an existing local file in one step.
  if (result && ::fsync(fd.fd) != 0) result = std::unexpected("[IO_ERROR] 同步本地文件失败: " + errno_text());
  if (result && ::rename(part.c_str(), cmd.local_path.c_str()) != 0)
    result = std::unexpected("[IO_ERROR] 重命名本地文件失败: " + errno_text());
  // Sent after the rename, so "done" means that the file has its final name.
  events.finish(result);
  co_return result;
}

// ---- the upload -----------------------------------------------------------------------------
namespace {

// A remote file is created only where nothing is; one that is there is written beside and
// swapped in at the end.
bool absent(const vs::SftpError& e) { return e.kind == vs::SftpErrorKind::Remote && e.code == 2; }

}  // namespace

boost::asio::awaitable<Outcome> run_upload(vs::SftpClient& client, Upload cmd, TransferEvents& events,
                                           TransferFlags& flags, SentAhead ahead, const SftpCommand* next,
                                           SentAhead* next_ahead, const SftpCommand* after_next,
                                           SentAhead* after_ahead) {
  std::optional<std::expected<vs::Bytes, vs::SftpError>> opened_ahead;
  // Closes an early handle nobody took, sends the final event and returns the failure. It suits
  // failures before the write handle is open; later ones are collected in `result` and cleaned up
  // at the end.
  auto fail = [&](std::string text) {
    close_unused(client, opened_ahead);
    Outcome failed(std::unexpected(std::move(text)));
    events.finish(failed);
    return failed;
  };
  // An OPEN sent ahead (only ever for a new file, after its LSTAT found nothing).
  if (auto o = co_await ahead_reply(client, ahead.open))
    opened_ahead = *o ? vs::expect_handle(std::move(**o)) : std::expected<vs::Bytes, vs::SftpError>(std::unexpected(o->error()));
  Fd fd(::open(cmd.local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (opened_ahead && *opened_ahead) {
      // The file made ahead goes again.
      close_unused(client, opened_ahead);
      opened_ahead.reset();
      auto removed = co_await client.remove(cmd.remote_path);
      (void)removed;
    }
    co_return fail("[IO_ERROR] 打开本地文件失败: " + errno_text());
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) co_return fail("[IO_ERROR] 读取本地文件信息失败: " + errno_text());
  const auto local_size = static_cast<std::uint64_t>(st.st_size);
  events.set_total(local_size);
  std::expected<vs::SftpAttrs, vs::SftpError> target = std::unexpected(vs::SftpError(vs::SftpErrorKind::UnknownRequest));
  // The target's state comes from the previous upload if that already took the reply, else from
  // the LSTAT sent ahead, else from a new request.
  if (ahead.lstat_result) {
    target = std::move(*ahead.lstat_result);
  } else if (auto r = co_await ahead_reply(client, ahead.stat)) {
    target = *r ? vs::expect_attrs(**r) : std::expected<vs::SftpAttrs, vs::SftpError>(std::unexpected(r->error()));
  } else {
    target = co_await client.lstat(cmd.remote_path);
  }
  const bool exists = target.has_value();
  // Only a definite "not there" counts as absent. After any other failure the target may exist,
  // and opening it directly would truncate it.
  if (!exists && !absent(target.error())) co_return fail(target.error().text());
  if (exists && vs::kind_from_attrs(*target) == "folder")
    co_return fail("[REMOTE_ERROR] 目标路径是目录，无法覆盖上传");
  // For operation 42, an existing "/srv/a.txt" is written as "/srv/a.txt.marvolt.part.42", so the
  // old content stays until the swap; a new file is written under its own name.
  const std::string write_path = exists ? beside(cmd.remote_path, ".marvolt.part." + cmd.op_id) : cmd.remote_path;
  const std::uint32_t pflags = vs::open_flags::kWrite | vs::open_flags::kCreate | vs::open_flags::kTruncate;
  std::expected<vs::Bytes, vs::SftpError> handle = std::unexpected(vs::SftpError(vs::SftpErrorKind::UnknownRequest));
  // An early handle belongs to the target's own path, so it fits only when the upload writes there
  // directly.
  if (opened_ahead && !exists) {
    handle = std::move(*opened_ahead);
    opened_ahead.reset();
  } else {
    close_unused(client, opened_ahead);
    opened_ahead.reset();
    handle = co_await client.open(write_path, pflags);
  }
  if (!handle) co_return fail(handle.error().text());
  // A batch's next new file is opened with this file's last writes and CLOSE: its LSTAT
  // went out with this file's OPEN (the first file of a batch asks here), and the LSTAT of
  // the file after it goes out now.
  const auto* next_up = next ? std::get_if<Upload>(next) : nullptr;
  bool open_next = false;
  if (next_up && next_ahead) {
    if (!next_ahead->stat && !next_ahead->lstat_result) send_ahead(client, *next, *next_ahead);
    // Done only when this file is new. Otherwise the next file's LSTAT stays in flight and its own
    // run collects the reply.
    if (!exists && next_ahead->stat) {
      auto r = co_await ahead_reply(client, next_ahead->stat);
      // A reply can be taken once, so the id is cleared and the outcome travels on in
      // `lstat_result`. If there was no reply, both stay empty and the next run asks again.
      next_ahead->stat.reset();
      if (r) {
        next_ahead->lstat_result =
            *r ? vs::expect_attrs(**r) : std::expected<vs::SftpAttrs, vs::SftpError>(std::unexpected(r->error()));
        // The next OPEN may create and truncate, so it is allowed only where the LSTAT found
        // nothing.
        open_next = !*next_ahead->lstat_result && absent(next_ahead->lstat_result->error());
      }
    }
  }
  if (after_next && after_ahead && !after_ahead->stat && !after_ahead->lstat_result)
    send_ahead(client, *after_next, *after_ahead);
  std::optional<vs::RequestId> close_id;
  std::optional<std::string> close_failed;
  // Called by `upload_from` when the local file is read, so the CLOSE, and maybe the next file's
  // OPEN, travel with the last writes instead of costing a round trip each.
  const std::function<void()> at_end = [&] {
    auto id = client.queue_close(*handle);
    if (!id) {
      close_failed = id.error().text();
      return;
    }
    close_id = *id;
    // `upload_from` counts the answers it takes as finished writes, while this CLOSE is waited for
    // by its id further down.
    client.set_aside(*id);
    if (!open_next) return;
    if (auto o = client.queue_open(next_up->remote_path, pflags)) next_ahead->open = *o;
  };
  Outcome result = co_await upload_from(client, events, flags, *handle, fd.fd, &at_end);
  // `at_end` does not run if the upload stopped before the end of the file, so the handle is
  // closed here instead.
  if (!close_id && !close_failed) {
    if (auto id = client.queue_close(*handle)) close_id = *id;
    else close_failed = id.error().text();
  }
  // A failed CLOSE turns success into failure but does not replace an earlier error, which is the
  // real cause.
  if (close_failed && result) result = std::unexpected(*close_failed);
  if (close_id) {
    // Unlike in the download, the CLOSE is waited for: a server may report a failed write only
    // now, and the file must not be swapped in before that is known.
    auto closed = co_await client.wait(*close_id, client.limits().reply);
    std::expected<void, vs::SftpError> ok = closed ? vs::expect_ok(*closed) : std::unexpected(closed.error());
    if (result && !ok) result = std::unexpected(ok.error().text());
  }
  if (result && exists) {
    // Keep the replaced file's permission bits, then swap the new file in: the old one is
    // moved aside first and removed only once the new one has its name.
    if (target->permissions) {
      // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
      // becomes 0644. They are set before the swap, so the file has its mode when it takes the
      // target's name.
      const std::uint32_t mode = *target->permissions & 07777;
      auto kept = co_await client.set_permissions(write_path, mode);
      if (!kept) {
        // The upload goes on, but the user learns that the file lost its old mode.
        log()->warn("[SFTP-UPLOAD] the server refused to set permissions {:04o} on {}: {}", mode, write_path,
                    kept.error().text());
        events.set_warning(fmt::format(fmt::runtime(kPermissionsNotKept), mode, kept.error().text()));
      }
    }
    const std::string backup = beside(cmd.remote_path, ".marvolt.bak." + cmd.op_id);
    // The target is moved away first because an SFTP server may refuse to rename onto an existing
    // name. If this step fails, the old file still has its place and only the new copy is removed
    // below.
    auto aside = co_await client.rename(cmd.remote_path, backup);
    if (!aside) {
      result = std::unexpected("rename 失败: " + aside.error().text());
    } else {
      auto in_place = co_await client.rename(write_path, cmd.remote_path);
      if (!in_place) {
        // Tries to give the old file its name back. Whether or not that works, the error reported
        // is that of the failed swap.
        auto back = co_await client.rename(backup, cmd.remote_path);
        (void)back;
        result = std::unexpected("rename 失败: " + in_place.error().text());
      } else {
        // The new file is in place by now, so a backup that cannot be removed does not make the
        // upload fail.
        auto removed = co_await client.remove(backup);
        (void)removed;
      }
    }
  }
  // Removes what this upload wrote: the copy beside an existing target, or the incomplete new file
  // itself.
  if (!result) {
    auto removed = co_await client.remove(write_path);
    (void)removed;
  }
  // The final event follows the swap and the cleanup, so a listener acting on it does not meet
  // them half done.
  events.finish(result);
  co_return result;
}

}  // namespace marvolt::session::sftp
