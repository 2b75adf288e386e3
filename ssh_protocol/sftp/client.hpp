#pragma once
// One SFTP conversation over a byte stream: the data stream of an SSH channel on which the
// "sftp" subsystem was started (SftpChannelStream), or a pipe to a local sftp-server.
//
// Requests are matched to their replies by request id, so several may be in flight and
// their replies may come in any order:
// - a reply to another outstanding request is held until that request is waited for;
// - a request whose wait times out is given up: its late reply is discarded when it comes.
//   Past ClientLimits::max_late such unanswered requests the client retires (the owner
//   replaces the channel);
// - a reply for no request of ours (a foreign id, an error status included) is logged and
//   dropped: it fails no request.
// A failed write, a write not taken within its limit, the end of the stream, a packet
// length above the limit or too much non-protocol data retire the client: every later
// request fails at once with the same error (retired(), retire_reason()), and the owner
// opens another channel.
//
// A client is used by one task at a time. The stream is read by a task of its own, which
// hands what it reads over a bounded queue, so a read is never abandoned half-way and
// unread data pushes back on the server through the channel's window; another task writes
// what flush() hands it, in order, so a request costs no timer of its own. A write the
// stream has not taken within ClientLimits::send is noticed by the next wait. Destroying
// the client closes the stream's receiving side (ByteStream::close) so the reader ends.

#include "ssh_protocol/async/deadline.hpp"
#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/sftp/codec.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vaska::sftp {

namespace asio = boost::asio;
using RequestId = std::uint32_t;
using Clock = std::chrono::steady_clock;

struct ClientLimits {
  Clock::duration reply = std::chrono::seconds(10);            // the reply of an interactive request
  Clock::duration transfer_reply = std::chrono::seconds(150);  // the reply of read() and write()
  Clock::duration send = std::chrono::seconds(150);            // the stream taking one write
  Clock::duration init_wait = std::chrono::seconds(3);         // one wait of the handshake
  Clock::duration init_total = std::chrono::seconds(15);       // the whole handshake
  int init_attempts = 5;
  std::size_t max_outstanding = 1024;
  std::size_t max_late = 256;
  std::size_t max_held_bytes = 64u << 20;
  std::size_t max_listing_entries = kMaxListingEntries;
  std::size_t max_unsent_bytes = 1u << 20;  // queued for the stream before flush() waits
};

// A reply taken by wait_any(): the request it answers, the reply (or why it could not be
// decoded) and, for a READ, the length it asked for.
struct Answer {
  RequestId id = 0;
  std::expected<Reply, SftpError> reply;
  std::uint32_t requested = 0;
};

// A directory listing: its entries in the server's order, "." and ".." left out, and the
// entries refused for their names (see codec.hpp).
struct Listing {
  std::vector<NameEntry> entries;
  std::size_t rejected = 0;
  std::vector<std::string> rejected_samples;
};

class SftpClient {
 public:
  SftpClient(asio::any_io_executor ex, std::shared_ptr<async::ByteStream> stream, ClientLimits limits = {});
  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // Sends INIT (version 3, no extensions asked for) and waits for VERSION: up to
  // init_attempts waits of init_wait, init_total in all; other packets are skipped. Gives the
  // version the server announced.
  asio::awaitable<std::expected<std::uint32_t, SftpError>> init();

  // One request each, sent and answered within limits().reply (read and write: within
  // limits().transfer_reply).
  asio::awaitable<std::expected<Bytes, SftpError>> open(std::string_view path, std::uint32_t pflags);
  asio::awaitable<std::expected<Bytes, SftpError>> opendir(std::string_view path);
  // Nothing at the end of the directory.
  asio::awaitable<std::expected<std::optional<NameReply>, SftpError>> readdir(ByteView handle);
  asio::awaitable<std::expected<SftpAttrs, SftpError>> stat(std::string_view path);  // follows links
  asio::awaitable<std::expected<SftpAttrs, SftpError>> lstat(std::string_view path);
  asio::awaitable<std::expected<void, SftpError>> close(ByteView handle);
  asio::awaitable<std::expected<void, SftpError>> remove(std::string_view path);
  asio::awaitable<std::expected<void, SftpError>> rename(std::string_view from, std::string_view to);
  asio::awaitable<std::expected<void, SftpError>> mkdir(std::string_view path);
  asio::awaitable<std::expected<void, SftpError>> set_permissions(std::string_view path, std::uint32_t permissions);
  // Nothing at the end of the file; the data may be shorter than asked for.
  asio::awaitable<std::expected<std::optional<DataReply>, SftpError>> read(ByteView handle, std::uint64_t offset,
                                                                           std::uint32_t length);
  asio::awaitable<std::expected<void, SftpError>> write(ByteView handle, std::uint64_t offset, ByteView data);

  // OPENDIR, READDIR one at a time until the end, CLOSE (also after a failure; its own
  // failure is ignored). More than limits().max_listing_entries entries (dropped ones
  // included) fail the listing.
  asio::awaitable<std::expected<Listing, SftpError>> list_dir(std::string_view path);

  // Pipelining: requests are encoded into one buffer and go out together on flush(), or on
  // the next wait that finds no reply at hand (so replies that come together are answered
  // by one write). Each request gets its id at once.
  std::expected<RequestId, SftpError> queue_read(ByteView handle, std::uint64_t offset, std::uint32_t length);
  std::expected<RequestId, SftpError> queue_write(ByteView handle, std::uint64_t offset, ByteView data);
  std::size_t queued_bytes() const { return out_.size(); }
  asio::awaitable<std::expected<void, SftpError>> flush();

  // The reply of one request, within `limit`. On a time-out the request is given up.
  asio::awaitable<std::expected<Reply, SftpError>> wait(RequestId id, Clock::duration limit);
  // The next reply of any outstanding request (held replies first, in arrival order). A
  // time-out gives nothing up.
  asio::awaitable<std::expected<Answer, SftpError>> wait_any(Clock::duration limit);
  // Gives requests up: their replies are discarded when they come. abandon_all() leaves
  // the requests sent ahead (they belong to the next owner of their replies).
  void abandon(RequestId id);
  void abandon_all();
  // A request whose outcome nobody waits for (the CLOSE of a file that was read whole): its
  // reply is dropped when it comes (a failure is logged), and it does not keep the client
  // from being handed on (reusable()). More than ClientLimits::max_late of them at once
  // retire the client, as late replies do.
  void forget(RequestId id);
  std::expected<RequestId, SftpError> queue_close(ByteView handle);
  // Requests sent ahead of their use (the next file of a batch while this one moves): they
  // go out with the next flush or wait, and only wait() on their id takes their replies;
  // wait_any() leaves them held for it.
  std::expected<RequestId, SftpError> queue_stat(std::string_view path);
  std::expected<RequestId, SftpError> queue_lstat(std::string_view path);
  std::expected<RequestId, SftpError> queue_open(std::string_view path, std::uint32_t pflags);
  // Makes an outstanding request one of those: only wait() on its id takes its reply.
  void set_aside(RequestId id);

  // Whether the client may be handed to another owner as it is: not retired; no request
  // outstanding, given up, held or still unflushed (forgotten ones aside); and nothing in
  // what the stream has delivered meanwhile but replies to forgotten requests (another
  // packet there answers no request of ours, and the end of the stream retires the client).
  // Never waits for the stream.
  asio::awaitable<bool> reusable();

  bool retired() const { return retired_.has_value(); }
  const std::optional<SftpError>& retire_reason() const { return retired_; }
  std::size_t outstanding() const { return pending_.size(); }
  std::size_t late() const { return late_.size(); }
  std::uint64_t dropped_replies() const { return dropped_; }
  std::uint64_t skipped_bytes() const { return skipped_bytes_; }
  const ClientLimits& limits() const { return limits_; }
  // The id the next request takes (ids count up from 1 and wrap to 0).
  RequestId next_id() const { return next_id_; }
  void set_next_id(RequestId id) { next_id_ = id; }

  struct Chunk {
    Bytes bytes;
    async::error_code error;
    bool end = false;
  };
  struct WriteAck {
    Bytes buffer;  // handed back for the next requests
    async::error_code error;
  };

 private:
  struct Pending {
    std::uint32_t requested = 0;
    bool answered = false;  // its reply is held
  };
  struct Held {
    RequestId id;
    Bytes payload;
  };
  enum class Routed { Taken, Held, Dropped };

  std::expected<RequestId, SftpError> start_request(std::uint32_t requested = 0);
  asio::awaitable<std::expected<Reply, SftpError>> exchange(RequestId id, Clock::duration limit);
  asio::awaitable<std::expected<Reply, SftpError>> path_request(std::uint8_t type, std::string_view path);
  // Hands bytes to the writer task.
  void push(Bytes bytes);
  // Takes the writer's acknowledgements; false once the client is retired.
  bool absorb_acks();
  bool send_timed_out();
  asio::awaitable<bool> wait_for_room();
  // The next packet, nothing when `deadline` (or the idle wait) passes first, or when
  // none is at hand and `block` is false; or the error that retired the client.
  asio::awaitable<std::expected<std::optional<Bytes>, SftpError>> next_packet(
      Clock::time_point deadline, std::optional<Clock::duration> idle = std::nullopt, bool block = true);
  void take_chunk(Chunk c);
  Routed route(Bytes& payload, std::optional<RequestId> wanted, RequestId& id);
  std::optional<Held> take_held(std::optional<RequestId> id);
  // Takes `id` off the outstanding requests (dropping its reply when held); true when its
  // reply is still to come.
  bool drop_pending(RequestId id);
  void retire(SftpError e);
  void forget_unflushed();
  std::expected<RequestId, SftpError> queue_ahead(std::uint8_t type, std::string_view path, std::uint32_t pflags);
  // Takes `id` off the outstanding requests (not its held reply).
  void erase_pending(RequestId id);

  std::shared_ptr<async::ByteStream> stream_;
  ClientLimits limits_;
  async::Alarm alarm_;  // every wait's deadline: for the stream, for a write taken
  async::Receiver<Chunk> rx_;
  async::Sender<Bytes> writes_;
  async::Receiver<WriteAck> acks_;
  std::deque<std::size_t> unacked_;  // sizes of the writes the stream has not taken yet
  std::size_t unacked_bytes_ = 0;
  std::vector<Bytes> spare_;          // written buffers, kept to encode the next requests in
  Clock::time_point head_started_;    // when the oldest of them became the one in hand
  PacketFramer framer_;
  std::optional<SftpError> input_end_;  // the stream has ended; retire once the framer is dry
  std::optional<SftpError> retired_;
  Bytes out_;
  std::vector<RequestId> unflushed_;
  std::unordered_map<RequestId, Pending> pending_;
  std::unordered_set<RequestId> late_;
  std::unordered_set<RequestId> unwaited_;  // forgotten requests whose replies are still due
  std::unordered_set<RequestId> ahead_;     // outstanding requests only wait() answers
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;
  RequestId next_id_ = 1;
  std::uint64_t dropped_ = 0;
  std::uint64_t skipped_bytes_ = 0;
  std::uint64_t skipped_sequences_ = 0;
};

}  // namespace vaska::sftp
