#include "ssh_protocol/channel_table.hpp"

#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/wire.hpp"

#include <algorithm>

namespace vaska {

namespace {

auto& lg() { return slog::session(); }

// Data merged into one queued Data message at most.
constexpr std::size_t kMaxMergedData = 256 * 1024;

}  // namespace

ChannelRecord* ChannelTable::find(ChannelId id) {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

ChannelId ChannelTable::next_free_id() const {
  std::uint32_t id = last_channel_id_;
  do {
    ++id;
  } while (records_.contains(ChannelId{id}));
  return ChannelId{id};
}

std::uint64_t ChannelTable::window_share(std::size_t channels) const {
  const std::uint64_t budget = std::max<std::uint64_t>(kReceiveWindowBudget, target_window_);
  return std::max<std::uint64_t>(kMinReceiveWindow, budget / std::max<std::size_t>(channels, 1));
}

std::uint32_t ChannelTable::initial_window(std::uint32_t configured) const {
  const std::uint64_t first = std::min<std::uint64_t>(configured, kFirstReceiveWindow);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(first, window_share(records_.size() + 1)));
}

ChannelId ChannelTable::open(std::uint32_t window_size, std::uint32_t maximum_packet_size) {
  ChannelRecord rec;
  rec.sender_channel = next_free_id();
  rec.sender_window_size = initial_window(window_size);
  rec.target_window_size = window_size;
  rec.sender_maximum_packet_size = maximum_packet_size;
  return insert(std::move(rec)).sender_channel;
}

ChannelRecord& ChannelTable::insert(ChannelRecord rec) {
  last_channel_id_ = rec.sender_channel.value;
  const ChannelId id = rec.sender_channel;
  return records_.insert_or_assign(id, std::move(rec)).first->second;
}

void ChannelTable::attach_handle(ChannelId id, ChannelRef ref) {
  auto* rec = find(id);
  if (!rec) {
    if (ref.shared) ref.shared->close();
    return;
  }
  ref.shared->set_id(id);
  ref.shared->attach_wake(wake_);
  rec->to_handle = std::move(ref.sender);
  rec->shared = std::move(ref.shared);
}

void ChannelTable::remove(ChannelId id) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  if (it->second.shared) it->second.shared->close();
  records_.erase(it);
}

void ChannelTable::end_all() {
  for (auto& [id, rec] : records_)
    if (rec.shared) rec.shared->close();
  records_.clear();
}

// ---- outgoing ------------------------------------------------------------------------

void ChannelTable::write_message(Transport& t, ChannelRecord& rec, MessageNumber n) {
  t.payload(n).u32(rec.recipient_channel);
}

std::size_t ChannelTable::send_data(Transport& t, ChannelRecord& rec, std::span<const std::uint8_t> data,
                                    std::optional<std::uint32_t> ext, std::size_t start) {
  if (start >= data.size()) return 0;
  const std::size_t m = std::min<std::size_t>(rec.recipient_window_size, data.size() - start);
  if (rec.recipient_maximum_packet_size == 0) {
    lg().warn("cannot send channel data: peer advertised a zero maximum packet size");
    return 0;
  }
  const std::size_t c = std::min<std::size_t>(rec.recipient_maximum_packet_size, kMaxDataPerPayload);
  std::size_t done = 0;
  while (done < m) {
    const std::size_t k = std::min(c, m - done);
    const auto body = data.subspan(start + done, k);
    // The payload's head (message number, channel, type code, length), then the data itself:
    // sealed at once from where the data lies, or queued while the transport must wait.
    const MessageNumber number = ext ? MessageNumber::ChannelExtendedData : MessageNumber::ChannelData;
    std::uint8_t head[13];
    std::size_t h = 0;
    head[h++] = number_of(number);
    store_u32(head + h, rec.recipient_channel), h += 4;
    if (ext) store_u32(head + h, *ext), h += 4;
    store_u32(head + h, static_cast<std::uint32_t>(k)), h += 4;
    if (!t.seal_now({head, h}, body)) t.payload(number).raw({head + 1, h - 1}).raw(body);
    lg().trace("buf.len() = {}, buf_len = {}", t.queued_bytes(), rec.recipient_window_size);
    rec.recipient_window_size -= static_cast<std::uint32_t>(k);
    done += k;
  }
  lg().trace("buffer: {} {}", 0, m);
  return m;
}

ChannelRecord* ChannelTable::data_target(ChannelId id, bool ext) {
  auto* rec = find(id);
  if (!rec || rec->close_sent || rec->pending_close || rec->eof_asked) {
    if (!ext) lg().debug("{} not saved for this session", id.debug());
    return nullptr;
  }
  if (rec->recipient_maximum_packet_size == 0) {
    lg().warn(ext ? "dropping extended channel data for peer with zero maximum packet size"
                  : "dropping channel data for peer with zero maximum packet size");
    return nullptr;
  }
  return rec;
}

void ChannelTable::write_lent(Transport& t, ChannelId id, std::optional<std::uint32_t> ext, async::Loan& bytes) {
  auto* rec = data_target(id, ext.has_value());
  if (!rec) return;
  bytes.use([&](std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    std::size_t taken = 0;
    if (rec->pending_data.empty() && !t.holding()) taken = send_data(t, *rec, data, ext, 0);
    if (taken < data.size()) rec->pending_data.push_back(PendingChunk{ext, SecureBuffer(data.subspan(taken)), 0});
  });
}

void ChannelTable::queue_data(Transport& t, ChannelId id, std::optional<std::uint32_t> ext, SecureBuffer data) {
  auto* rec = data_target(id, ext.has_value());
  if (!rec || data.empty()) return;
  if (!rec->pending_data.empty() || t.holding()) {
    rec->pending_data.push_back(PendingChunk{ext, std::move(data), 0});
    return;
  }
  const std::size_t taken = send_data(t, *rec, data, ext, 0);
  if (taken < data.size()) rec->pending_data.push_back(PendingChunk{ext, std::move(data), taken});
}

std::size_t ChannelTable::flush_pending(Transport& t, ChannelId id) {
  auto* rec = find(id);
  // While a key exchange holds the traffic, data waits here rather than in the transport.
  if (!rec || !rec->confirmed || t.holding()) return 0;
  std::size_t total = 0;
  while (!rec->pending_data.empty()) {
    auto& chunk = rec->pending_data.front();
    const std::size_t k = send_data(t, *rec, chunk.data, chunk.ext, chunk.offset);
    total += k;
    chunk.offset += k;
    if (chunk.offset < chunk.data.size()) return total;
    rec->pending_data.pop_front();
  }
  if (rec->pending_eof) {
    rec->pending_eof = false;
    write_message(t, *rec, MessageNumber::ChannelEof);
  }
  if (rec->pending_close) finish_close(t, *rec);
  return total;
}

void ChannelTable::flush_all_pending(Transport& t) {
  std::vector<ChannelId> ids;
  for (auto& [id, rec] : records_)
    if (!rec.pending_data.empty()) ids.push_back(id);
  for (auto id : ids) flush_pending(t, id);
}

void ChannelTable::request_eof(Transport& t, ChannelId id) {
  auto* rec = find(id);
  if (!rec || rec->close_sent || rec->eof_asked) return;
  rec->eof_asked = true;
  // Before the server's confirmation there is no number of its to write to: the EOF waits.
  if (!rec->confirmed || !rec->pending_data.empty()) {
    rec->pending_eof = true;
    return;
  }
  write_message(t, *rec, MessageNumber::ChannelEof);
}

void ChannelTable::close(Transport& t, ChannelId id) {
  auto* rec = find(id);
  if (!rec || rec->close_sent) return;
  if (!rec->confirmed || !rec->pending_data.empty()) {
    rec->pending_close = true;
    return;
  }
  finish_close(t, *rec);
}

void ChannelTable::finish_close(Transport& t, ChannelRecord& rec) {
  rec.pending_close = false;
  rec.close_sent = true;
  write_message(t, rec, MessageNumber::ChannelClose);
}

// ---- incoming ------------------------------------------------------------------------

std::expected<bool, Error> ChannelTable::deliver(ChannelRecord& rec, ChannelMsg m) {
  if (!rec.to_handle) return false;
  auto merge = [](ChannelMsg& back, ChannelMsg& v) {
    if (auto* d = std::get_if<msg::Data>(&v)) {
      if (auto* b = std::get_if<msg::Data>(&back); b && b->data.size() + d->data.size() <= kMaxMergedData) {
        b->data.append(d->data.span());
        return true;
      }
    } else if (auto* w = std::get_if<msg::WindowAdjusted>(&v)) {
      if (auto* b = std::get_if<msg::WindowAdjusted>(&back)) {
        b->new_size = w->new_size;
        return true;
      }
    }
    return false;
  };
  switch (rec.to_handle.try_send_merge(std::move(m), merge)) {
    case async::TrySend::Sent: return true;
    case async::TrySend::Full: return std::unexpected(Error(ErrorKind::Pending));
    case async::TrySend::Closed: break;
  }
  // The handle is gone: nothing more goes to it.
  rec.to_handle.reset();
  return false;
}

std::expected<bool, Error> ChannelTable::deliver_data(ChannelRecord& rec, std::optional<std::uint32_t> ext, Bytes data) {
  if (!rec.to_handle) return false;
  // Data joins a message of its stream (plain, or the same extended code) still waiting at
  // the back of the queue without a copy of its own, so a stream of packets the program has
  // not taken yet costs few queue entries: a server sending its window as small stderr
  // packets must not fill the queue's entry cap and end the connection.
  auto merge = [&](ChannelMsg& back) {
    SecureBuffer* b = nullptr;
    if (!ext) {
      if (auto* d = std::get_if<msg::Data>(&back)) b = &d->data;
    } else if (auto* e = std::get_if<msg::ExtendedData>(&back); e && e->ext == *ext) {
      b = &e->data;
    }
    if (!b || b->size() + data.size() > kMaxMergedData) return false;
    b->append(data);
    return true;
  };
  auto make = [&] {
    return ext ? ChannelMsg(msg::ExtendedData{SecureBuffer(data), *ext}) : ChannelMsg(msg::Data{SecureBuffer(data)});
  };
  switch (rec.to_handle.try_merge_or_send(merge, make)) {
    case async::TrySend::Sent: return true;
    case async::TrySend::Full: return std::unexpected(Error(ErrorKind::Pending));
    case async::TrySend::Closed: break;
  }
  rec.to_handle.reset();
  return false;
}

std::expected<void, Error> ChannelTable::on_data(Transport& t, ChannelId id, std::optional<std::uint32_t> ext,
                                                 Bytes data) {
  auto* rec = find(id);
  // Data for a channel the server has not confirmed is not the server's to send: its number
  // for the channel is not known yet, so no window adjust could be addressed.
  if (!rec || !rec->confirmed) return {};
  auto delivered = deliver_data(*rec, ext, data);
  if (!delivered) return std::unexpected(delivered.error());
  rec->delivered += data.size();
  // Bytes nobody will take from a queue count as taken at once.
  if (!*delivered) rec->consumed_locally += data.size();
  auto adjusted = adjust_window(t, *rec, static_cast<std::uint32_t>(data.size()));
  if (!adjusted) return std::unexpected(adjusted.error());
  return {};
}

std::expected<bool, Error> ChannelTable::adjust_window(Transport& t, ChannelRecord& rec, std::uint32_t received) {
  const std::uint64_t target = rec.target_window_size ? rec.target_window_size : target_window_;
  lg().trace("adjust_window_size, channel = {}, size = {},", rec.sender_channel.value, target);
  // Data beyond the window is accepted and not counted (some servers overshoot), but
  // what waits for the program stays bounded.
  if (rec.sender_window_size >= received) rec.sender_window_size -= received;
  const std::uint64_t consumed =
      rec.consumed_locally + (rec.shared ? rec.shared->consumed_total() : 0);
  const std::uint64_t outstanding = rec.delivered > consumed ? rec.delivered - consumed : 0;
  if (outstanding > target * 2 + 2 * std::uint64_t{kMaxPacketLength}) return std::unexpected(Error(ErrorKind::Pending));
  // After our CLOSE nothing more is asked for.
  if (rec.close_sent) return false;
  // Only what the program has taken is offered again, once more than a quarter of the target
  // is free: waiting for half would leave the server only half the window per round trip on
  // a distant link. With many channels open the target is the channel's share of the
  // budget, offered again once half of it is free: the channels together still keep the
  // server's whole budget in flight, and at a quarter a hundred busy channels cost sshd an
  // adjust per 80 KiB of each (about 5 % more of its time for the same bytes). The bound
  // above stays the channel's own, as a window offered before the others opened may still
  // be arriving.
  const std::uint64_t offered = std::min(target, window_share(records_.size()));
  const std::uint64_t in_use = std::uint64_t{rec.sender_window_size} + outstanding;
  const std::uint64_t free_before_adjust = offered < target ? offered / 2 : offered / 4;
  if (in_use >= offered - free_before_adjust) return false;
  const auto add = static_cast<std::uint32_t>(offered - in_use);
  lg().debug("sender_window_size {}, target {}", rec.sender_window_size, offered);
  t.payload(MessageNumber::ChannelWindowAdjust).u32(rec.recipient_channel).u32(add);
  rec.sender_window_size += add;
  return true;
}

void ChannelTable::reopen_window(Transport& t, ChannelId id) {
  auto* rec = find(id);
  if (!rec) return;
  if (rec->shared) rec->shared->clear_wake_flag();
  (void)adjust_window(t, *rec, 0);
}

std::expected<std::optional<std::uint32_t>, Error> ChannelTable::on_window_adjust(Transport& t, ChannelId id,
                                                                                 std::uint32_t amount) {
  auto* rec = find(id);
  if (!rec) {
    lg().warn("Ignoring CHANNEL_WINDOW_ADJUST for unknown/closed channel {}", id.debug());
    return std::optional<std::uint32_t>{};
  }
  const std::uint64_t raised = std::uint64_t{rec->recipient_window_size} + amount;
  if (raised > 0xffff'ffffu) {
    lg().warn("channel {}: window adjust {} overflows the window {}", id.value, amount, rec->recipient_window_size);
    return std::unexpected(Error(ErrorKind::Inconsistent));
  }
  rec->recipient_window_size = static_cast<std::uint32_t>(raised);
  // Pending data goes out first.
  const std::size_t sent = flush_pending(t, id);
  const auto new_size = static_cast<std::uint32_t>(raised - sent);
  if (rec->shared) rec->shared->set_window(new_size);
  if (rec->to_handle) {
    auto delivered = deliver(*rec, msg::WindowAdjusted{new_size});
    if (!delivered) return std::unexpected(delivered.error());
  }
  return std::optional<std::uint32_t>{new_size};
}

void ChannelTable::on_close(Transport& t, ChannelId id) {
  auto* rec = find(id);
  if (!rec) return;
  if (!rec->close_sent) {
    // What the window still takes goes out before our CLOSE; the server has closed, so it
    // will open its window no more and the rest is dropped.
    flush_pending(t, id);
    if (!rec->pending_data.empty()) lg().debug("channel {}: closed by the server with data unsent", id.value);
    rec->pending_data.clear();
    rec->pending_eof = false;
    if (!rec->close_sent) finish_close(t, *rec);
  }
  remove(id);
}

}  // namespace vaska
