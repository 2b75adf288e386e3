#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/sftp/client.hpp"

#include "ssh_protocol/async/deadline.hpp"
#include "ssh_protocol/log.hpp"
#include "ssh_protocol/sftp/channel_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace vaska::sftp {

namespace {

constexpr std::size_t kReadSize = 65'536;
constexpr std::size_t kChunkQueue = 8;
constexpr std::uint64_t kLoggedSkips = 8;
// Written buffers kept for reuse, and the largest worth keeping: reusing them spares the
// allocator a fresh buffer (and the kernel fresh pages) for every write.
constexpr std::size_t kSpareBuffers = 4;
constexpr std::size_t kSpareCapacity = 1u << 20;

std::shared_ptr<spdlog::logger> logger() { return log::get("vaska::sftp"); }

// Reads the stream until it ends or fails, or until the client is gone.
asio::awaitable<void> pump(std::shared_ptr<async::ByteStream> stream, async::Sender<SftpClient::Chunk> tx) {
  for (;;) {
    SftpClient::Chunk c;
    c.bytes.resize(kReadSize);
    auto n = co_await stream->read_some(c.bytes);
    if (!n || *n == 0) {
      c.bytes.clear();
      if (!n) c.error = n.error();
      else c.end = true;
      co_await tx.send(std::move(c));
      co_return;
    }
    c.bytes.resize(*n);
    if (!co_await tx.send(std::move(c))) co_return;
  }
}

// Writes what the client hands over, in order, until the client is gone or a write fails.
asio::awaitable<void> writer(std::shared_ptr<async::ByteStream> stream, async::Receiver<Bytes> rx,
                             async::Sender<SftpClient::WriteAck> acks) {
  for (;;) {
    auto bytes = co_await rx.recv();
    if (!bytes) co_return;
    auto written = co_await async::write_all(*stream, *bytes);
    SftpClient::WriteAck ack{std::move(*bytes), written ? async::error_code() : written.error()};
    (void)acks.try_send(std::move(ack));
    if (!written) co_return;
  }
}

using async::Woken;

SftpError stream_error(const async::error_code& ec) {
  if (ec == make_error_code(StreamErrc::subsystem_refused)) return SftpError(SftpErrorKind::SubsystemRefused);
  if (ec == make_error_code(StreamErrc::server_closed)) return SftpError(SftpErrorKind::ServerClosed);
  return SftpError(SftpErrorKind::StreamClosed);
}

std::uint32_t version_of(ByteView payload) {
  if (payload.size() < 5) return 0;
  return (std::uint32_t{payload[1]} << 24) | (std::uint32_t{payload[2]} << 16) | (std::uint32_t{payload[3]} << 8) |
         payload[4];
}

}  // namespace

SftpClient::SftpClient(asio::any_io_executor ex, std::shared_ptr<async::ByteStream> stream, ClientLimits limits)
    : stream_(std::move(stream)), limits_(limits), alarm_(ex) {
  auto [tx, rx] = async::bounded<Chunk>(kChunkQueue);
  rx_ = std::move(rx);
  asio::co_spawn(ex, pump(stream_, std::move(tx)), asio::detached);
  auto [wtx, wrx] = async::unbounded<Bytes>();
  auto [atx, arx] = async::unbounded<WriteAck>();
  writes_ = std::move(wtx);
  acks_ = std::move(arx);
  asio::co_spawn(ex, writer(stream_, std::move(wrx), std::move(atx)), asio::detached);
}

SftpClient::~SftpClient() {
  rx_ = async::Receiver<Chunk>();
  writes_.reset();
  if (stream_) stream_->close();
}

void SftpClient::retire(SftpError e) {
  if (retired_) return;
  e.sent = true;
  retired_ = std::move(e);
  logger()->debug("sftp: client retired: {}", retired_->text());
}

// ---------------------------------------------------------------------------------------
// Sending.

std::expected<RequestId, SftpError> SftpClient::start_request(std::uint32_t requested) {
  if (retired_) return std::unexpected(SftpError(*retired_).not_sent());
  if (pending_.size() >= limits_.max_outstanding)
    return std::unexpected(SftpError(SftpErrorKind::TooManyOutstanding).not_sent());
  RequestId id = next_id_;
  while (pending_.contains(id) || late_.contains(id) || unwaited_.contains(id)) ++id;
  next_id_ = id + 1;
  pending_.emplace(id, Pending{requested, false});
  unflushed_.push_back(id);
  return id;
}

void SftpClient::erase_pending(RequestId id) {
  pending_.erase(id);
  ahead_.erase(id);
}

void SftpClient::forget_unflushed() {
  for (auto id : unflushed_) erase_pending(id);
  unflushed_.clear();
  out_.clear();
}

void SftpClient::push(Bytes bytes) {
  if (unacked_.empty()) head_started_ = Clock::now();
  unacked_.push_back(bytes.size());
  unacked_bytes_ += bytes.size();
  // A writer that has stopped has left its failure in the acknowledgements.
  (void)writes_.try_send(std::move(bytes));
}

bool SftpClient::absorb_acks() {
  while (auto ack = acks_.try_recv()) {
    if (ack->error) {
      SftpError e(SftpErrorKind::SendFailed);
      e.message = ack->error.message();
      retire(std::move(e));
      break;
    }
    unacked_bytes_ -= unacked_.front();
    unacked_.pop_front();
    head_started_ = Clock::now();
    if (spare_.size() < kSpareBuffers && ack->buffer.capacity() <= kSpareCapacity) {
      ack->buffer.clear();
      spare_.push_back(std::move(ack->buffer));
    }
  }
  return !retired_;
}

bool SftpClient::send_timed_out() {
  if (unacked_.empty() || Clock::now() < head_started_ + limits_.send) return false;
  retire(SftpError(SftpErrorKind::SendTimeout));
  return true;
}

asio::awaitable<bool> SftpClient::wait_for_room() {
  for (;;) {
    if (!absorb_acks() || send_timed_out()) co_return false;
    if (unacked_bytes_ <= limits_.max_unsent_bytes) co_return true;
    const auto until = head_started_ + limits_.send;
    const auto woken = co_await alarm_.ready_or_deadline(acks_, until);
    if (woken == Woken::Cancelled) co_return true;
  }
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::flush() {
  if (out_.empty()) co_return std::expected<void, SftpError>{};
  if (retired_ || !absorb_acks()) {
    forget_unflushed();
    co_return std::unexpected(SftpError(*retired_).not_sent());
  }
  push(std::move(out_));
  out_ = Bytes();
  if (!spare_.empty()) {
    out_ = std::move(spare_.back());
    spare_.pop_back();
  }
  unflushed_.clear();
  if (unacked_bytes_ > limits_.max_unsent_bytes) {
    // Not inside the condition: g++ 12 miscompiles a co_await behind a short-circuit.
    const bool room = co_await wait_for_room();
    if (!room) co_return std::unexpected(*retired_);
  }
  co_return std::expected<void, SftpError>{};
}

std::expected<RequestId, SftpError> SftpClient::queue_read(ByteView handle, std::uint64_t offset,
                                                           std::uint32_t length) {
  auto id = start_request(length);
  if (id) append_read(out_, *id, handle, offset, length);
  return id;
}

std::expected<RequestId, SftpError> SftpClient::queue_write(ByteView handle, std::uint64_t offset, ByteView data) {
  auto id = start_request();
  if (id) append_write(out_, *id, handle, offset, data);
  return id;
}

// ---------------------------------------------------------------------------------------
// Receiving.

asio::awaitable<std::expected<std::optional<Bytes>, SftpError>> SftpClient::next_packet(
    Clock::time_point deadline, std::optional<Clock::duration> idle, bool block) {
  using R = std::expected<std::optional<Bytes>, SftpError>;
  for (;;) {
    auto ev = framer_.next();
    if (!ev) {
      if (!retired_) {
        const auto head = framer_.head(20);
        if (ev.error().kind == SftpErrorKind::OversizeLength)
          logger()->error(
              "sftp: unreasonable packet length {} (>512KB), first_20={}, preview=[{}]; likely output of the "
              "server's shell start-up files",
              ev.error().value, fmt::join(head, ","), preview(head));
        else
          logger()->error("sftp: {} bytes of non-protocol data in the channel, preview=[{}]", ev.error().value,
                          preview(framer_.head(40)));
      }
      retire(ev.error());
      co_return R(std::unexpected(ev.error()));
    }
    if (*ev) {
      if (auto* s = std::get_if<SkippedSequence>(&**ev)) {
        skipped_bytes_ += s->length;
        // The first few make a warning; a server printing thousands must not flood the log.
        if (++skipped_sequences_ <= kLoggedSkips)
          logger()->warn("sftp: skipping OSC sequence in the channel: len={}, preview=[{}]", s->length, s->preview);
        else
          logger()->debug("sftp: skipping OSC sequence in the channel: len={}", s->length);
        continue;
      }
      co_return R(std::optional<Bytes>(std::move(std::get<Packet>(**ev).payload)));
    }
    if (input_end_) {
      retire(*input_end_);
      co_return R(std::unexpected(*input_end_));
    }
    if (retired_) co_return R(std::unexpected(*retired_));
    if (auto chunk = rx_.try_recv()) {
      take_chunk(std::move(*chunk));
      continue;
    }
    if (rx_.is_terminated()) {
      input_end_ = SftpError(SftpErrorKind::StreamClosed);
      continue;
    }
    if (!absorb_acks() || send_timed_out()) co_return R(std::unexpected(*retired_));
    if (!block) co_return R(std::optional<Bytes>());
    const auto reply_wake = idle ? std::min(deadline, Clock::now() + *idle) : deadline;
    const auto wake = unacked_.empty() ? reply_wake : std::min(reply_wake, head_started_ + limits_.send);
    const auto woken = co_await alarm_.ready_or_deadline(rx_, wake);
    if (woken == Woken::Cancelled) co_return R(std::optional<Bytes>());
    if (woken == Woken::Deadline) {
      // A write stuck past its limit counts before the reply's own limit.
      if (!absorb_acks() || send_timed_out()) co_return R(std::unexpected(*retired_));
      if (Clock::now() >= reply_wake) co_return R(std::optional<Bytes>());
    }
  }
}

void SftpClient::take_chunk(Chunk c) {
  if (c.error) input_end_ = stream_error(c.error);
  else if (c.end) input_end_ = SftpError(SftpErrorKind::StreamEof);
  else framer_.feed(std::move(c.bytes));
}

SftpClient::Routed SftpClient::route(Bytes& payload, std::optional<RequestId> wanted, RequestId& id) {
  const auto rid = reply_id(payload);
  if (!rid) {
    ++dropped_;
    logger()->warn("sftp: dropped a reply without a request id (type {}, {} bytes)",
                   payload.empty() ? 0 : payload[0], payload.size());
    return Routed::Dropped;
  }
  id = *rid;
  auto it = pending_.find(*rid);
  if (it != pending_.end() && !it->second.answered) {
    if (wanted ? *wanted == *rid : !ahead_.contains(*rid)) return Routed::Taken;
    if (held_bytes_ + payload.size() > limits_.max_held_bytes) {
      retire(SftpError::with_value(SftpErrorKind::HeldTooLarge, limits_.max_held_bytes));
      return Routed::Dropped;
    }
    it->second.answered = true;
    held_bytes_ += payload.size();
    held_.push_back(Held{*rid, std::move(payload)});
    return Routed::Held;
  }
  if (unwaited_.erase(*rid)) {
    if (payload[0] == packet::kStatus) {
      auto s = decode_reply(payload);
      if (s && std::get_if<StatusReply>(&*s) && std::get<StatusReply>(*s).code != 0)
        logger()->debug("sftp: a request nobody waited for (id {}) failed: code {} {}", *rid,
                        std::get<StatusReply>(*s).code, std::get<StatusReply>(*s).message);
    }
    return Routed::Dropped;
  }
  ++dropped_;
  if (late_.erase(*rid)) {
    logger()->debug("sftp: discarded the late reply of timed-out request {}", *rid);
  } else if (payload[0] == packet::kStatus) {
    auto s = decode_reply(payload);
    logger()->warn("sftp: ignored a status for no request of ours (id {}): {}", *rid,
                   s ? fmt::format("code {} {}", std::get<StatusReply>(*s).code, std::get<StatusReply>(*s).message)
                     : s.error().text());
  } else {
    logger()->warn("sftp: ignored a reply of type {} for no request of ours (id {})", payload[0], *rid);
  }
  return Routed::Dropped;
}

std::optional<SftpClient::Held> SftpClient::take_held(std::optional<RequestId> id) {
  auto it = std::find_if(held_.begin(), held_.end(),
                         [&](const Held& h) { return id ? h.id == *id : !ahead_.contains(h.id); });
  if (it == held_.end()) return std::nullopt;
  Held h = std::move(*it);
  held_.erase(it);
  held_bytes_ -= h.payload.size();
  return h;
}

asio::awaitable<std::expected<Reply, SftpError>> SftpClient::wait(RequestId id, Clock::duration limit) {
  using R = std::expected<Reply, SftpError>;
  if (!pending_.contains(id)) co_return R(std::unexpected(SftpError(SftpErrorKind::UnknownRequest)));
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto h = take_held(id)) {
      erase_pending(id);
      co_return decode_reply(std::move(h->payload));
    }
    if (retired_) {
      erase_pending(id);
      co_return R(std::unexpected(*retired_));
    }
    // Requests still in the buffer go out once no reply is at hand.
    auto packet = co_await next_packet(deadline, std::nullopt, out_.empty());
    if (!packet) continue;  // retired: answered above
    if (!*packet) {
      if (!out_.empty()) {
        (void)co_await flush();  // a failure retires the client: answered above
        continue;
      }
      abandon(id);
      co_return R(std::unexpected(SftpError(SftpErrorKind::ReplyTimeout)));
    }
    RequestId rid = 0;
    if (route(**packet, id, rid) == Routed::Taken) {
      erase_pending(id);
      co_return decode_reply(std::move(**packet));
    }
  }
}

asio::awaitable<std::expected<Answer, SftpError>> SftpClient::wait_any(Clock::duration limit) {
  using R = std::expected<Answer, SftpError>;
  auto answer = [this](RequestId id, Bytes payload) {
    auto it = pending_.find(id);
    const std::uint32_t requested = it == pending_.end() ? 0 : it->second.requested;
    erase_pending(id);
    return Answer{id, decode_reply(std::move(payload)), requested};
  };
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto h = take_held(std::nullopt)) co_return R(answer(h->id, std::move(h->payload)));
    if (retired_) co_return R(std::unexpected(*retired_));
    if (pending_.size() == ahead_.size()) co_return R(std::unexpected(SftpError(SftpErrorKind::UnknownRequest)));
    auto packet = co_await next_packet(deadline, std::nullopt, out_.empty());
    if (!packet) continue;
    if (!*packet) {
      if (!out_.empty()) {
        (void)co_await flush();
        continue;
      }
      co_return R(std::unexpected(SftpError(SftpErrorKind::ReplyTimeout)));
    }
    RequestId rid = 0;
    if (route(**packet, std::nullopt, rid) == Routed::Taken) co_return R(answer(rid, std::move(**packet)));
  }
}

bool SftpClient::drop_pending(RequestId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  const bool answered = it->second.answered;
  erase_pending(id);
  if (answered) {
    take_held(id);
    return false;
  }
  return true;
}

void SftpClient::abandon(RequestId id) {
  if (!drop_pending(id)) return;
  late_.insert(id);
  if (late_.size() > limits_.max_late) retire(SftpError(SftpErrorKind::TooManyLate));
}

void SftpClient::forget(RequestId id) {
  if (!drop_pending(id)) return;
  unwaited_.insert(id);
  if (unwaited_.size() > limits_.max_late) retire(SftpError(SftpErrorKind::TooManyLate));
}

std::expected<RequestId, SftpError> SftpClient::queue_close(ByteView handle) {
  auto id = start_request();
  if (id) append_close(out_, *id, handle);
  return id;
}

std::expected<RequestId, SftpError> SftpClient::queue_ahead(std::uint8_t type, std::string_view path,
                                                            std::uint32_t pflags) {
  auto p = encode_remote_path(path);
  if (!p) return std::unexpected(SftpError(p.error()).not_sent());
  auto id = start_request();
  if (!id) return id;
  if (type == packet::kOpen) append_open(out_, *id, *p, pflags);
  else append_path_request(out_, type, *id, *p);
  ahead_.insert(*id);
  return id;
}

std::expected<RequestId, SftpError> SftpClient::queue_stat(std::string_view path) {
  return queue_ahead(packet::kStat, path, 0);
}
std::expected<RequestId, SftpError> SftpClient::queue_lstat(std::string_view path) {
  return queue_ahead(packet::kLstat, path, 0);
}
std::expected<RequestId, SftpError> SftpClient::queue_open(std::string_view path, std::uint32_t pflags) {
  return queue_ahead(packet::kOpen, path, pflags);
}

void SftpClient::set_aside(RequestId id) {
  if (pending_.contains(id)) ahead_.insert(id);
}

void SftpClient::abandon_all() {
  std::vector<RequestId> ids;
  ids.reserve(pending_.size());
  for (const auto& [id, p] : pending_)
    if (!ahead_.contains(id)) ids.push_back(id);
  for (auto id : ids) abandon(id);
}

asio::awaitable<bool> SftpClient::reusable() {
  if (retired_ || !pending_.empty() || !late_.empty() || !held_.empty() || !out_.empty()) co_return false;
  for (;;) {
    auto packet = co_await next_packet(Clock::now(), std::nullopt, false);
    if (!packet) co_return false;
    if (!*packet) co_return true;
    const auto rid = reply_id(**packet);
    const bool forgotten = rid && unwaited_.contains(*rid);
    RequestId id = 0;
    route(**packet, std::nullopt, id);  // drops it (and logs one that answers no request)
    if (!forgotten) co_return false;
  }
}

// ---------------------------------------------------------------------------------------
// The handshake and the requests.

asio::awaitable<std::expected<std::uint32_t, SftpError>> SftpClient::init() {
  using R = std::expected<std::uint32_t, SftpError>;
  if (retired_) co_return R(std::unexpected(SftpError(*retired_).not_sent()));
  Bytes hello;
  append_init(hello);
  push(std::move(hello));
  const auto start = Clock::now();
  const auto deadline = start + limits_.init_total;
  const auto total_seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(limits_.init_total).count());
  for (int attempt = 1; attempt <= limits_.init_attempts; ++attempt) {
    if (Clock::now() > deadline) co_return R(std::unexpected(SftpError::with_value(SftpErrorKind::InitTimeout, total_seconds)));
    auto packet = co_await next_packet(deadline, limits_.init_wait);
    if (!packet) co_return R(std::unexpected(packet.error()));
    if (!*packet) {
      if (attempt < limits_.init_attempts && Clock::now() >= deadline)
        co_return R(std::unexpected(SftpError::with_value(SftpErrorKind::InitTimeout, total_seconds)));
      logger()->warn("sftp: init: attempt {}/{}: no response", attempt, limits_.init_attempts);
      continue;
    }
    const Bytes& p = **packet;
    if (p.empty()) {
      logger()->warn("sftp: init: attempt {}/{}: empty packet", attempt, limits_.init_attempts);
      continue;
    }
    if (p[0] == packet::kVersion) co_return R(version_of(p));
    logger()->warn("sftp: init: attempt {}/{}: skipping a packet of type {}", attempt, limits_.init_attempts, p[0]);
  }
  co_return R(std::unexpected(SftpError(SftpErrorKind::InitNoVersion)));
}

asio::awaitable<std::expected<Reply, SftpError>> SftpClient::exchange(RequestId id, Clock::duration limit) {
  if (auto f = co_await flush(); !f) co_return std::unexpected(f.error());
  auto r = co_await wait(id, limit);
  co_return r;
}

#define SFTP_TRY_PATH(var, text)                                                   \
  auto var = encode_remote_path(text);                                             \
  if (!var) co_return std::unexpected(SftpError(var.error()).not_sent())
#define SFTP_TRY_START(var, ...)                  \
  auto var = start_request(__VA_ARGS__);          \
  if (!var) co_return std::unexpected(var.error())
#define SFTP_TRY_EXCHANGE(var, id, limit)          \
  auto var = co_await exchange(id, limit);         \
  if (!var) co_return std::unexpected(var.error())

asio::awaitable<std::expected<Bytes, SftpError>> SftpClient::open(std::string_view path, std::uint32_t pflags) {
  SFTP_TRY_PATH(p, path);
  SFTP_TRY_START(id);
  append_open(out_, *id, *p, pflags);
  SFTP_TRY_EXCHANGE(r, *id, limits_.reply);
  co_return expect_handle(std::move(*r));
}

asio::awaitable<std::expected<Bytes, SftpError>> SftpClient::opendir(std::string_view path) {
  auto r = co_await path_request(packet::kOpendir, path);
  if (!r) co_return std::unexpected(r.error());
  co_return expect_handle(std::move(*r));
}

// STAT, LSTAT, OPENDIR, REMOVE: one path, one reply.
asio::awaitable<std::expected<Reply, SftpError>> SftpClient::path_request(std::uint8_t type, std::string_view path) {
  SFTP_TRY_PATH(p, path);
  SFTP_TRY_START(id);
  append_path_request(out_, type, *id, *p);
  co_return co_await exchange(*id, limits_.reply);
}

asio::awaitable<std::expected<std::optional<NameReply>, SftpError>> SftpClient::readdir(ByteView handle) {
  SFTP_TRY_START(id);
  append_readdir(out_, *id, handle);
  SFTP_TRY_EXCHANGE(r, *id, limits_.reply);
  co_return expect_name(std::move(*r));
}

asio::awaitable<std::expected<SftpAttrs, SftpError>> SftpClient::stat(std::string_view path) {
  auto r = co_await path_request(packet::kStat, path);
  if (!r) co_return std::unexpected(r.error());
  co_return expect_attrs(*r);
}

asio::awaitable<std::expected<SftpAttrs, SftpError>> SftpClient::lstat(std::string_view path) {
  auto r = co_await path_request(packet::kLstat, path);
  if (!r) co_return std::unexpected(r.error());
  co_return expect_attrs(*r);
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::close(ByteView handle) {
  SFTP_TRY_START(id);
  append_close(out_, *id, handle);
  SFTP_TRY_EXCHANGE(r, *id, limits_.reply);
  co_return expect_ok(*r);
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::remove(std::string_view path) {
  auto r = co_await path_request(packet::kRemove, path);
  if (!r) co_return std::unexpected(r.error());
  co_return expect_ok(*r);
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::rename(std::string_view from, std::string_view to) {
  SFTP_TRY_PATH(a, from);
  SFTP_TRY_PATH(b, to);
  SFTP_TRY_START(id);
  append_rename(out_, *id, *a, *b);
  SFTP_TRY_EXCHANGE(r, *id, limits_.reply);
  co_return expect_ok(*r);
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::mkdir(std::string_view path) {
  SFTP_TRY_PATH(p, path);
  SFTP_TRY_START(id);
  append_mkdir(out_, *id, *p);
  SFTP_TRY_EXCHANGE(r, *id, limits_.reply);
  co_return expect_ok(*r);
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::set_permissions(std::string_view path,
                                                                           std::uint32_t permissions) {
  SFTP_TRY_PATH(p, path);
  SFTP_TRY_START(id);
  append_setstat_permissions(out_, *id, *p, permissions);
  SFTP_TRY_EXCHANGE(r, *id, limits_.reply);
  co_return expect_ok(*r);
}

asio::awaitable<std::expected<std::optional<DataReply>, SftpError>> SftpClient::read(ByteView handle,
                                                                                    std::uint64_t offset,
                                                                                    std::uint32_t length) {
  SFTP_TRY_START(id, length);
  append_read(out_, *id, handle, offset, length);
  SFTP_TRY_EXCHANGE(r, *id, limits_.transfer_reply);
  co_return expect_data(std::move(*r), length);
}

asio::awaitable<std::expected<void, SftpError>> SftpClient::write(ByteView handle, std::uint64_t offset,
                                                                 ByteView data) {
  SFTP_TRY_START(id);
  append_write(out_, *id, handle, offset, data);
  SFTP_TRY_EXCHANGE(r, *id, limits_.transfer_reply);
  co_return expect_ok(*r);
}

#undef SFTP_TRY_PATH
#undef SFTP_TRY_START
#undef SFTP_TRY_EXCHANGE

asio::awaitable<std::expected<Listing, SftpError>> SftpClient::list_dir(std::string_view path) {
  using R = std::expected<Listing, SftpError>;
  auto handle = co_await opendir(path);
  if (!handle) co_return R(std::unexpected(handle.error()));
  Listing out;
  std::optional<SftpError> failure;
  std::size_t seen = 0;
  for (;;) {
    auto batch = co_await readdir(*handle);
    if (!batch) {
      failure = batch.error();
      break;
    }
    if (!*batch) break;
    auto& names = **batch;
    // An empty NAME still counts, so a server cannot keep the listing going for ever.
    seen += std::max<std::size_t>(1, names.entries.size() + names.dots + names.rejected);
    if (seen > limits_.max_listing_entries) {
      failure = SftpError::with_value(SftpErrorKind::ListingTooLarge, limits_.max_listing_entries);
      break;
    }
    out.rejected += names.rejected;
    for (auto& s : names.rejected_samples)
      if (out.rejected_samples.size() < kRejectedSamples) out.rejected_samples.push_back(std::move(s));
    if (out.entries.empty()) out.entries = std::move(names.entries);
    else std::move(names.entries.begin(), names.entries.end(), std::back_inserter(out.entries));
  }
  // The handle is closed whatever happened; a failed CLOSE changes nothing.
  (void)co_await close(*handle);
  if (failure) co_return R(std::unexpected(*failure));
  if (out.rejected > 0)
    logger()->warn("sftp: dropped {} entries with unsafe names from the listing: {}", out.rejected,
                   fmt::join(out.rejected_samples, ", "));
  co_return R(std::move(out));
}

}  // namespace vaska::sftp
