#pragma once
// Binary packet protocol of the SSH transport (RFC 4253 section 6), client side, sans I/O.
//
// How a run loop drives it (the transport owns no socket, task or timer):
//
//   Start-up
//     write_ssh_id(our_id, out)                      -> send `out` before anything else
//     IdLineReader id;  loop { n = read_some(sock, id.prepare()); id.commit(n) }
//                                                    -> id.server_id(), id.take_leftover()
//     Both directions start with clear_sealer() / clear_opener(); each direction has one
//     PacketBuffer (sequence number 0).
//
//   Sending one payload (after compress_packet, compression.hpp)
//     sealer.write_packet(payload, write_buffer)     -> appends one sealed packet
//     or, to build the payload in place without a copy:
//       auto p = sealer.begin_packet(write_buffer, n); fill p; sealer.finish_packet(write_buffer);
//     then send write_buffer.packet_data and empty it with packet_data.discard(): once
//     sealed it holds only what went on the wire, so it needs no wiping.
//
//   Receiving
//     PacketReader reader;
//     loop:
//       bytes come first from IdLeftover::read_some, then from the socket;
//       either  n = read_some(sock, reader.prepare(read_buffer, opener));
//               r = reader.commit(n, read_buffer, opener);        // zero-copy
//       or      r = reader.feed(bytes, read_buffer, opener);     // copies, returns consumed
//       when reader.packet_ready(): payload = reader.payload(read_buffer) (decompress it),
//               dispatch it, then reader.next(read_buffer) before the next packet.
//       The opener may be replaced between packets (after NEWKEYS): feed() never consumes
//       bytes beyond the end of the current packet. The read buffer is overwritten packet
//       by packet (not wiped in between) and wipes all of itself when released.
//     At end of stream: reader.end_of_stream() gives "early eof" if a packet was cut off.
//     Any error ends the connection: a MAC or tag mismatch; a packet length above
//     kMaxPacketLength, below 5 (padding-length byte and the minimum padding) or not a
//     multiple of the cipher's block ("Bad packet size"); a padding length beyond the
//     packet ("Index out of bounds"); fewer than 4 bytes of padding, or not even a
//     padding-length byte ("Inconsistent state of the protocol"). A payload that fails to
//     decompress must end it too (compression.hpp).
//     Where the length is decrypted and used before the MAC can be checked (CBC without
//     encrypt-then-MAC), a bad length is not answered at once: the reader swallows a
//     random number of further bytes (at most kMaxPacketLength) first, so that the moment
//     the connection ends tells nothing about the decrypted length.
//
// Sequence numbers are u32 and wrap; under strict key exchange the caller resets them
// (PacketBuffer::sequence_number = 0) right after NEWKEYS as the key exchange says.

#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vaska {

// Largest packet_length accepted from the peer.
inline constexpr std::uint32_t kMaxPacketLength = 524'288;

// One direction's packet buffer.
struct PacketBuffer {
  SecureBuffer packet_data;         // the packet being built or read
  std::size_t pending_length = 0;   // while reading: packet_length + tag length
  std::uint64_t byte_count = 0;     // sum of payload lengths written since the last reset
  std::uint32_t sequence_number = 0;
};

// Protection of the sending direction. One object per direction per key set.
class PacketSealer {
 public:
  virtual ~PacketSealer() = default;
  virtual std::size_t padding_length_for(std::size_t payload_length) const = 0;
  virtual void fill_padding(std::span<std::uint8_t> padding) = 0;
  virtual std::size_t tag_length() const = 0;
  // `packet`: from the length field to the end of the padding; encrypted in place; the tag
  // is written into `tag`.
  virtual void seal_packet(std::uint32_t sequence_number, std::span<std::uint8_t> packet,
                           std::span<std::uint8_t> tag) = 0;

  // Frames `payload` as one packet behind what `out.packet_data` holds, seals it and
  // advances the counters. `payload` must not point into `out.packet_data`.
  void write_packet(std::span<const std::uint8_t> payload, PacketBuffer& out);
  // The same in two steps: reserve room for a payload of n bytes and get it to fill, then
  // seal. Nothing else may touch `out` between the two calls.
  std::span<std::uint8_t> begin_packet(PacketBuffer& out, std::size_t payload_length);
  void finish_packet(PacketBuffer& out);

 private:
  std::size_t start_ = 0;
  std::size_t payload_length_ = 0;
};

// Protection of the receiving direction.
class PacketOpener {
 public:
  virtual ~PacketOpener() = default;
  // Bytes needed before the packet length is known: 4, or 16 for the block ciphers.
  virtual std::size_t length_prefix_size() const = 0;
  // The plain packet_length. `prefix` is the first length_prefix_size() bytes; an opener
  // may decrypt them in place (block ciphers without encrypt-then-MAC do, and then skip
  // them in open_packet), so open_packet must be given the same bytes afterwards.
  virtual std::uint32_t open_length(std::uint32_t sequence_number, std::span<std::uint8_t> prefix) = 0;
  virtual std::size_t tag_length() const = 0;
  // Framing of a received length (RFC 4253 section 6): the packet length, with the 4 length
  // bytes unless the length travels outside the cipher's blocks (encrypt-then-MAC, AEAD),
  // is a multiple of block_size().
  virtual std::size_t block_size() const { return 8; }
  virtual bool length_outside_blocks() const { return false; }
  // The length is decrypted and used before the MAC is checked, and a CBC length block can
  // be any earlier ciphertext block: a bad length must not be answered at once.
  virtual bool length_is_unauthenticated() const { return false; }
  // open_length decrypts the prefix in place (and moves the cipher on).
  virtual bool decrypts_prefix() const { return false; }
  // `packet`: from the length field to the end of the padding, as received (see
  // open_length); checked and decrypted in place. Gives the plain bytes after the length
  // field (padding_length, payload, padding).
  virtual std::expected<std::span<std::uint8_t>, TransportError> open_packet(
      std::uint32_t sequence_number, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) = 0;
};

// The clear cipher in force before the first NEWKEYS ("clear", "none").
std::unique_ptr<PacketSealer> clear_sealer();
std::unique_ptr<PacketOpener> clear_opener();

// Reads one packet at a time from received bytes into a PacketBuffer.
class PacketReader {
 public:
  // Where the next bytes from the stream go: the part of read_buffer.packet_data still
  // missing for the current stage. Never empty while no packet is ready.
  std::span<std::uint8_t> prepare(PacketBuffer& buffer, PacketOpener& opener);
  // `n` bytes were written into the span of prepare(). True once a packet is ready.
  std::expected<bool, TransportError> commit(std::size_t n, PacketBuffer& buffer, PacketOpener& opener);
  // Copies bytes from `in` (never past the end of the current packet). Returns how many
  // bytes were taken; check packet_ready() afterwards.
  std::expected<std::size_t, TransportError> feed(std::span<const std::uint8_t> in, PacketBuffer& buffer,
                                                  PacketOpener& opener);
  // When a whole packet lies at the start of `bytes`, opens it there, without a copy: the
  // packet is ready and its payload views `bytes` (which must stay put until next()).
  // Returns the bytes taken, or 0 when the packet is not all there, or a packet has been
  // started already, or the opener decrypts the length in place (use feed() then).
  std::expected<std::size_t, TransportError> open_in_place(std::span<std::uint8_t> bytes, PacketBuffer& buffer,
                                                           PacketOpener& opener);

  bool packet_ready() const { return stage_ == Stage::Ready; }
  // The packet as read_transport_packet leaves it: 4 length bytes, padding_length, payload.
  std::size_t packet_size() const { return ready_size_; }
  // The payload (from offset 5; empty when the packet has no payload byte).
  std::span<const std::uint8_t> payload(const PacketBuffer& buffer) const;
  std::span<std::uint8_t> payload(PacketBuffer& buffer) const;
  // Releases the ready packet; the next prepare()/feed() starts a new one.
  void next(PacketBuffer& buffer);

  // True while part of a packet has been received.
  bool mid_packet() const { return (filled_ > 0 && stage_ != Stage::Ready) || stage_ == Stage::Discard; }
  // The stream ended: "early eof" when it ended inside a packet; the length error when it
  // ended while a bad length was being answered by discarding.
  std::expected<void, TransportError> end_of_stream() const;

 private:
  enum class Stage { Prefix, Body, Ready, Discard };
  std::expected<bool, TransportError> advance(PacketBuffer& buffer, PacketOpener& opener);
  std::expected<bool, TransportError> refuse_length(std::uint32_t length, PacketOpener& opener);
  // The checks of a received length; false when it must be refused.
  static bool length_acceptable(std::uint32_t length, std::size_t prefix, PacketOpener& opener);
  // The checks of an opened packet (`plain`: after the length field): the payload's end.
  static std::expected<std::size_t, TransportError> padding_end(std::span<const std::uint8_t> plain);

  Stage stage_ = Stage::Prefix;
  std::size_t filled_ = 0;  // bytes of packet_data received for the current packet
  std::size_t want_ = 0;    // bytes packet_data must hold to finish the current stage
  std::size_t ready_size_ = 0;
  std::size_t discard_left_ = 0;  // Discard: bytes still to swallow before failing
  TransportError discard_error_;
  std::uint8_t* in_place_ = nullptr;  // Ready: the packet opened where it was received
};

// The client's identification line.
struct SshId {
  enum class Form { AppendCrLf, Verbatim };
  Form form = Form::AppendCrLf;
  std::string text;  // AppendCrLf: without line end; Verbatim: exactly what goes out
};
void write_ssh_id(const SshId& id, SecureBuffer& out);

// Bytes received after the server's identification line; handed out before the stream.
struct IdLeftover {
  SecureBuffer leftover_bytes;
  std::size_t held_count = 0;
  std::size_t read_position = 0;
  std::size_t id_line_length = 0;

  // Copies up to dst.size() leftover bytes; 0 once they are used up (read the stream).
  std::size_t read_some(std::span<std::uint8_t> dst);
  bool exhausted() const { return read_position >= held_count; }
};

// Reads the server's identification: lines until one begins with "SSH-2.0-" or
// "SSH-1.99-"; earlier lines are dropped. A 256-byte buffer that fills without a line end
// fails with "invalid SSH version string".
class IdLineReader {
 public:
  static constexpr std::size_t kBufferSize = 256;
  IdLineReader();
  // Free space to read into (never empty before the line is found).
  std::span<std::uint8_t> prepare();
  // n bytes were written into prepare()'s span; true once the line was found.
  std::expected<bool, TransportError> commit(std::size_t n);
  // Copies as much of `in` as fits; returns how many bytes were taken. Check found().
  std::expected<std::size_t, TransportError> feed(std::span<const std::uint8_t> in);
  bool found() const { return found_; }
  // The identification line without CR LF (valid until take_leftover()).
  std::string_view server_id() const;
  IdLeftover take_leftover();
  std::expected<void, TransportError> end_of_stream() const;

 private:
  SecureBuffer buf_;
  std::size_t held_ = 0;
  std::size_t line_end_ = 0;  // index just past LF of the identification line
  std::size_t line_len_ = 0;
  bool found_ = false;
};

}  // namespace vaska
