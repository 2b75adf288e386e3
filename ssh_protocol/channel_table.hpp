#pragma once
// The session's channels: one record per open channel, keyed by the client's number, with
// flow control both ways (RFC 4254 section 5.2) and the queue towards the program's handle.
// It guards the channel rules:
// - outgoing data is cut to the server's window and maximum packet size; what does not fit
//   waits, and EOF and CLOSE wait behind it;
// - the client's receive window is re-opened only as the program takes data, so the bytes
//   waiting for the program stay bounded by the window (plus what a server sends beyond
//   it, bounded separately);
// - a record lives from the open until the server's CLOSE (or its refusal of the open):
//   data that arrives after our CLOSE is still counted and bounded;
// - the receive windows of all channels together are bounded (kReceiveWindowBudget): with
//   many channels each is opened and re-opened to its share, never below kMinReceiveWindow;
//   a channel opens with at most kFirstReceiveWindow and grows to its share with its first
//   data;
// - window arithmetic never wraps: sums are 64-bit, and a WINDOW_ADJUST that would take the
//   server's window past 2^32 - 1 ends the connection.

#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/transport.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <unordered_map>

namespace vaska {

// No CHANNEL_DATA payload carries more data bytes than this (nor more than the server's
// maximum packet size). Whole 32 KiB packets, as OpenSSH sends them: at 8 KiB per packet
// the per-packet cost held uploads to three quarters of OpenSSH's rate.
inline constexpr std::size_t kMaxDataPerPayload = 32'768;

// What all channels of a connection offer the server at once, and the least one channel is
// offered. A few channels each get the whole configured window; a hundred forwarded
// connections get about 320 KiB each. A server reads its side ahead by the window, so a
// window per channel that stays large makes it hold (and copy through) up to a window per
// channel: sshd held 300-770 MiB for 100 busy channels of 4 MiB and spent its time in
// memmove, against 50-90 MiB at 256-512 KiB each for the same rate.
inline constexpr std::uint64_t kReceiveWindowBudget = 32ull << 20;
inline constexpr std::uint32_t kMinReceiveWindow = 256 * 1024;
// A channel's first window at most; its first data re-opens it to its share. Many channels
// opened at once (100 forwarded connections) would otherwise take the whole window while
// they are still few, and the server read their targets ahead by that much while the later
// channels' first bytes waited behind it (sshd stalled for 100-200 ms copying it in).
inline constexpr std::uint32_t kFirstReceiveWindow = 512 * 1024;

struct PendingChunk {
  std::optional<std::uint32_t> ext;
  SecureBuffer data;
  std::size_t offset = 0;
};

struct ChannelRecord {
  std::deque<PendingChunk> pending_data;
  std::uint32_t recipient_channel = 0;      // the server's number
  ChannelId sender_channel;                 // ours
  std::uint32_t recipient_window_size = 0;  // what the server still takes from us
  std::uint32_t sender_window_size = 0;     // what we still take from the server
  // The window this channel is re-opened to; 0 for the table's (the connection's) own.
  std::uint32_t target_window_size = 0;
  std::uint32_t recipient_maximum_packet_size = 0;
  std::uint32_t sender_maximum_packet_size = 0;
  bool confirmed = false;
  bool pending_eof = false;
  bool pending_close = false;
  bool close_sent = false;  // our CLOSE is out; the record stays until the server's
  bool eof_asked = false;   // the program sent EOF: no data of ours follows it
  // Receive side: bytes delivered towards the program, and bytes taken without a reader
  // (the handle counts what the program takes).
  std::uint64_t delivered = 0;
  std::uint64_t consumed_locally = 0;
  // The program's handle: its queue, while it takes messages, and the cell it shares with
  // the session (its consumption and the server's window), for as long as the record lives.
  async::Sender<ChannelMsg> to_handle;
  std::shared_ptr<ChannelShared> shared;
};

class ChannelTable {
 public:
  ChannelTable(std::uint32_t target_window, async::Sender<ChannelId> wake)
      : target_window_(target_window), wake_(std::move(wake)) {}

  ChannelRecord* find(ChannelId id);
  std::size_t size() const { return records_.size(); }

  // A channel the client opens: unconfirmed, numbered after the last one (2, 3, ...). Its
  // window starts at initial_window and is re-opened to `window_size` (or its share then).
  ChannelId open(std::uint32_t window_size, std::uint32_t maximum_packet_size);
  // The number the next channel would get.
  ChannelId next_free_id() const;
  // The window a channel opened now starts with: `configured` up to kFirstReceiveWindow, or
  // less when it would take the channels past the budget.
  std::uint32_t initial_window(std::uint32_t configured) const;
  // A channel the server opened (confirmed); its number must be next_free_id().
  ChannelRecord& insert(ChannelRecord rec);
  // The program's handle of a channel: messages go to its queue, and its consumption wakes
  // the session to re-open the window.
  void attach_handle(ChannelId id, ChannelRef ref);
  // The server refused the open (or the handler did): the record and its queue end.
  void remove(ChannelId id);
  // The session ends: every handle's queue ends.
  void end_all();

  // ---- outgoing ----------------------------------------------------------------------
  void queue_data(Transport& t, ChannelId id, std::optional<std::uint32_t> ext, SecureBuffer data);
  // The same for bytes a writer lends: what fits is sealed from the writer's buffer, the
  // rest copied to wait. A loan the channel cannot take (unknown, closing, after EOF) goes
  // back unused, and the writer's write fails.
  void write_lent(Transport& t, ChannelId id, std::optional<std::uint32_t> ext, async::Loan& bytes);
  // After the server's confirmation or a window adjust: what now fits goes out, then a
  // waiting EOF and CLOSE. Nothing goes out before the confirmation.
  std::size_t flush_pending(Transport& t, ChannelId id);
  // After a key exchange: what fits goes out on every channel.
  void flush_all_pending(Transport& t);
  void request_eof(Transport& t, ChannelId id);
  // The program closes: CLOSE after pending data.
  void close(Transport& t, ChannelId id);

  // ---- incoming ----------------------------------------------------------------------
  // Puts a message on the channel's handle queue (data merged into a Data message still
  // waiting there). False when there is no handle to take it; "Pending buffer limit
  // reached" when the queue is full.
  std::expected<bool, Error> deliver(ChannelRecord& rec, ChannelMsg m);
  std::expected<bool, Error> deliver_data(ChannelRecord& rec, std::optional<std::uint32_t> ext, Bytes data);
  // CHANNEL_DATA / CHANNEL_EXTENDED_DATA: delivered, counted, window re-opened as taken.
  std::expected<void, Error> on_data(Transport& t, ChannelId id, std::optional<std::uint32_t> ext, Bytes data);
  // WINDOW_ADJUST: the server's window after pending data went out; nothing for an
  // unknown channel; "Inconsistent" when the window would pass 2^32 - 1.
  std::expected<std::optional<std::uint32_t>, Error> on_window_adjust(Transport& t, ChannelId id, std::uint32_t amount);
  // The server's CLOSE: ours answers it (unless sent), the record and its queue end.
  void on_close(Transport& t, ChannelId id);
  // The program has taken data: the window may open again.
  void reopen_window(Transport& t, ChannelId id);

 private:
  // The record that takes data of this kind now, or nothing (the data is dropped).
  ChannelRecord* data_target(ChannelId id, bool ext);
  std::size_t send_data(Transport& t, ChannelRecord& rec, std::span<const std::uint8_t> data,
                        std::optional<std::uint32_t> ext, std::size_t start);
  void write_message(Transport& t, ChannelRecord& rec, MessageNumber n);
  void finish_close(Transport& t, ChannelRecord& rec);
  std::expected<bool, Error> adjust_window(Transport& t, ChannelRecord& rec, std::uint32_t received);
  // One channel's share of the budget (or of the connection's window, when that is larger)
  // among `channels` channels.
  std::uint64_t window_share(std::size_t channels) const;

  std::unordered_map<ChannelId, ChannelRecord, ChannelIdHash> records_;
  std::uint32_t last_channel_id_ = 1;
  std::uint32_t target_window_;
  async::Sender<ChannelId> wake_;
};

}  // namespace vaska
