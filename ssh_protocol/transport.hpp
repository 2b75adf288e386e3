#pragma once
// The packet layer of one client connection as its session task uses it: what goes out
// (sealing, compression, the queue of payloads that waits while a key exchange runs), what
// comes in (the reader's buffer, opener and sequence number) and the re-key limits. It
// guards the transport's rules, so that no other part of the session can break them:
// - every packet sealed after compression has started passes through the compressor, key
//   exchange messages included, and each direction's stream starts afresh at its NEWKEYS;
// - between our KEXINIT and our NEWKEYS nothing but key-exchange messages is sealed (RFC
//   4253 section 7.1): every other payload waits in the queue and leaves after our NEWKEYS,
//   under the new keys;
// - each direction switches keys exactly at its NEWKEYS (ours when we send it, the
//   server's when it arrives) and, under strict key exchange, restarts its sequence number
//   with the new key;
// - no key seals or opens more than 2^32 packets, so no sequence number ever comes round
//   under the same key: a re-exchange is due after `rekey_after_packets` packets either
//   way, and a direction that reaches the end of its sequence space under one key ends the
//   connection.

#include "ssh_protocol/compression.hpp"
#include "ssh_protocol/config.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/messages.hpp"
#include "ssh_protocol/packet.hpp"
#include "ssh_protocol/wire.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

namespace vaska {

using Clock = std::chrono::steady_clock;

// Builds one payload in the outgoing queue; its length prefix is filled in when the writer
// goes out of scope. Nothing else may append to the queue meanwhile.
class PayloadWriter {
 public:
  PayloadWriter(SecureBuffer& queue, MessageNumber m) : q_(&queue), mark_(queue.size()) {
    q_->extend(4);
    put_message(*q_, m);
  }
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;
  ~PayloadWriter() { store_u32(q_->data() + mark_, static_cast<std::uint32_t>(q_->size() - mark_ - 4)); }

  PayloadWriter& u8(std::uint8_t v) { return put_u8(*q_, v), *this; }
  PayloadWriter& boolean(bool v) { return put_bool(*q_, v), *this; }
  PayloadWriter& u32(std::uint32_t v) { return put_u32(*q_, v), *this; }
  PayloadWriter& string(Bytes b) { return put_string(*q_, b), *this; }
  PayloadWriter& string(std::string_view s) { return put_string(*q_, s), *this; }
  PayloadWriter& raw(Bytes b) { return q_->append(b), *this; }
  SecureBuffer& out() { return *q_; }

 private:
  SecureBuffer* q_;
  std::size_t mark_;
};

// The receiving side, shared with the reader task that fills it; the session touches it
// only while the reader waits for the current packet to be taken.
struct IncomingPackets {
  PacketBuffer buffer;
  PacketReader reader;
  std::unique_ptr<PacketOpener> opener = clear_opener();
};

// Above this many payload bytes waiting for the end of a key exchange the connection ends
// ("Pending buffer limit reached"): a server that keeps sending requests while it delays
// its key-exchange reply cannot grow the client's memory without bound.
inline constexpr std::size_t kMaxHeldPayloadBytes = 8u << 20;

class Transport final : public PayloadSink {
 public:
  explicit Transport(std::shared_ptr<const Config> config);

  // ---- outgoing ----------------------------------------------------------------------
  // A payload for the queue (authentication and connection-layer messages).
  PayloadWriter payload(MessageNumber m) { return PayloadWriter(queue_, m); }
  // A transport message (the key exchange's own): sealed at once, whatever is held.
  void send_payload(std::span<const std::uint8_t> payload) override;
  // Seals the queued payloads into the wire buffer, unless a key exchange holds them.
  std::expected<void, Error> flush();
  // One payload made of a short `head` and a `body` the caller keeps, sealed straight into
  // the wire buffer behind what is queued (which is sealed first, so the order holds): the
  // body is read once, by the sealer. False, with nothing done, while a key exchange holds
  // the traffic or compression needs the payload in one piece: queue it then.
  bool seal_now(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
  // Sealed packets waiting for the stream.
  PacketBuffer& wire() { return wire_; }
  // Our KEXINIT is out and our NEWKEYS is not: only key-exchange messages are sealed.
  bool holding() const { return holding_; }
  std::size_t queued_bytes() const { return queue_.size() - cursor_; }
  // The queued payloads, each behind its 4-byte length (for inspection).
  std::span<const std::uint8_t> queued() const { return queue_.span().subspan(cursor_); }

  // ---- key exchange ------------------------------------------------------------------
  // Before our KEXINIT: what is queued goes out first, everything after waits.
  void hold_for_key_exchange();
  // Right after our NEWKEYS: the new sealer takes over (sequence number 0 under strict key
  // exchange) and the held payloads may leave. `negotiated` is the new compression of this
  // direction: "zlib" starts now, "zlib@openssh.com" once authenticated.
  void switch_sending_keys(std::unique_ptr<PacketSealer> sealer, bool restart_sequence, CompressionKind negotiated);
  // Right after the server's NEWKEYS: the new opener reads the next packet.
  void switch_receiving_keys(std::unique_ptr<PacketOpener> opener, bool restart_sequence, CompressionKind negotiated);
  // Both directions have their first keys.
  bool encrypted() const { return encrypted_; }

  // ---- incoming ----------------------------------------------------------------------
  const std::shared_ptr<IncomingPackets>& incoming() const { return incoming_; }
  // The ready packet's payload, decompressed; counts it against the re-key limits and the
  // sequence space of the key in force.
  std::expected<std::span<const std::uint8_t>, Error> take_incoming_payload();
  // The number of the packet being handled (its sequence number).
  std::uint32_t incoming_sequence() const { return incoming_->buffer.sequence_number - 1; }

  // ---- compression and limits ----------------------------------------------------------
  // User authentication succeeded: "zlib@openssh.com" starts both ways, before anything
  // further is sealed or opened.
  void start_delayed_compression();
  bool compressing() const { return static_cast<bool>(compressor_); }
  bool decompressing() const { return static_cast<bool>(decompressor_); }
  // A re-exchange is due: bytes either way, packets under one key, or time.
  bool rekey_due() const;

 private:
  void seal(std::span<const std::uint8_t> payload);
  void seal_queued();
  void count_sealed(std::size_t payload_size);

  std::shared_ptr<const Config> config_;
  std::unique_ptr<PacketSealer> sealer_;
  PacketBuffer wire_;
  SecureBuffer queue_;
  std::size_t cursor_ = 0;
  bool holding_ = false;
  bool encrypted_ = false;
  bool sending_switched_ = false;
  std::shared_ptr<IncomingPackets> incoming_;

  CompressorSlot compressor_;
  DecompressorSlot decompressor_;
  SecureBuffer compress_buffer_, decompress_buffer_;
  CompressionKind out_kind_ = CompressionKind::None, in_kind_ = CompressionKind::None;
  bool authenticated_ = false;

  // Counted since each direction's last key switch.
  std::uint64_t bytes_sent_ = 0, bytes_received_ = 0;
  std::uint64_t packets_sent_ = 0, packets_received_ = 0;
  Clock::time_point last_switch_ = Clock::now();
  std::optional<Error> failed_;
};

}  // namespace vaska
