/*
 * Frames outgoing payloads into sealed packets, cuts received bytes back into packets, and reads
 * the server's identification line that comes before them. On the way out, begin_packet lays out
 * the header and finish_packet pads and seals what the caller filled in. On the way in,
 * PacketReader goes from Prefix through Body to Ready by pairs of prepare() and commit(), and
 * next() must release a ready packet before another can start; feed() wraps those steps and
 * open_in_place() bypasses them. The sequence number in PacketBuffer moves on once per packet
 * sealed or opened.
 */
#include "ssh_protocol/packet.hpp"

#include "ssh_protocol/log.hpp"
#include "ssh_protocol/wire.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vaska {
namespace {

spdlog::logger& cipher_log() {
  static thread_local log::Cache cache;
  return log::cached(cache, "vaska::cipher");
}

spdlog::logger& read_log() {
  static thread_local log::Cache cache;
  return log::cached(cache, "vaska::ssh_read");
}

class ClearSealer final : public PacketSealer {
 public:
  // Makes the whole packet a multiple of 8 with 4 to 11 bytes of padding. A 5-byte payload gets 6:
  // 4 + 1 + 5 + 6 = 16.
  std::size_t padding_length_for(std::size_t payload_length) const override { return 11 - (payload_length % 8); }
  void fill_padding(std::span<std::uint8_t> padding) override { std::fill(padding.begin(), padding.end(), 0); }
  std::size_t tag_length() const override { return 0; }
  void seal_packet(std::uint32_t, std::span<std::uint8_t>, std::span<std::uint8_t>) override {}
};

class ClearOpener final : public PacketOpener {
 public:
  std::size_t length_prefix_size() const override { return 4; }
  std::uint32_t open_length(std::uint32_t, std::span<std::uint8_t> prefix) override { return load_u32(prefix.data()); }
  std::size_t tag_length() const override { return 0; }
  std::expected<std::span<std::uint8_t>, TransportError> open_packet(std::uint32_t, std::span<std::uint8_t> packet,
                                                                     std::span<const std::uint8_t>) override {
    return packet.subspan(4);
  }
};

bool is_identification(std::string_view line) {
  return line.starts_with("SSH-2.0-") || line.starts_with("SSH-1.99-");
}

}  // namespace

std::unique_ptr<PacketSealer> clear_sealer() { return std::make_unique<ClearSealer>(); }
std::unique_ptr<PacketOpener> clear_opener() { return std::make_unique<ClearOpener>(); }

// ---- writing ----------------------------------------------------------------------------

std::span<std::uint8_t> PacketSealer::begin_packet(PacketBuffer& out, std::size_t payload_length) {
  auto& log = cipher_log();
  log.debug("writing, seqn = {}", out.sequence_number);
  const std::size_t padding = padding_length_for(payload_length);
  const std::size_t packet_length = 1 + payload_length + padding;
  log.debug("padding length {}", padding);
  log.debug("packet_length {}", packet_length);
  // An offset rather than a pointer, which finish_packet applies to packet_data.data() anew. It is
  // non-zero when earlier packets still wait in the buffer.
  start_ = out.packet_data.size();
  payload_length_ = payload_length;
  std::uint8_t* p = out.packet_data.extend(4 + packet_length + tag_length());
  store_u32(p, static_cast<std::uint32_t>(packet_length));
  p[4] = static_cast<std::uint8_t>(padding);
  return {p + 5, payload_length};
}

void PacketSealer::finish_packet(PacketBuffer& out) {
  std::uint8_t* p = out.packet_data.data() + start_;
  // The length and padding are read back from the header, which must happen before seal_packet,
  // since that may encrypt these bytes in place.
  const std::size_t packet_length = load_u32(p);
  const std::size_t padding = p[4];
  fill_padding({p + 5 + payload_length_, padding});
  seal_packet(out.sequence_number, {p, 4 + packet_length}, {p + 4 + packet_length, tag_length()});
  out.byte_count += payload_length_;
  out.sequence_number += 1;  // wraps
}

void PacketSealer::write_packet(std::span<const std::uint8_t> payload, PacketBuffer& out) {
  auto dst = begin_packet(out, payload.size());
  if (!payload.empty()) std::memcpy(dst.data(), payload.data(), payload.size());
  finish_packet(out);
}

// ---- reading ----------------------------------------------------------------------------

std::span<std::uint8_t> PacketReader::prepare(PacketBuffer& buffer, PacketOpener& opener) {
  if (stage_ == Stage::Ready) return {};
  if (stage_ == Stage::Discard) {
    buffer.packet_data.resize_uninitialized(std::min<std::size_t>(discard_left_, 65'536));
    filled_ = 0;
    want_ = buffer.packet_data.size();
    return buffer.packet_data.span();
  }
  if (stage_ == Stage::Prefix && filled_ == 0) {
    // Overwritten packet by packet; the buffer wipes all of itself when released.
    buffer.packet_data.discard();
    // Once some prefix bytes are in, this block is skipped, so a short read loses nothing: with 1
    // of 4 bytes received, the span returned is the 3 bytes at offset 1.
    want_ = opener.length_prefix_size();
    buffer.packet_data.resize(want_);
  }
  return {buffer.packet_data.data() + filled_, want_ - filled_};
}

std::expected<bool, TransportError> PacketReader::commit(std::size_t n, PacketBuffer& buffer, PacketOpener& opener) {
  if (stage_ == Stage::Discard) {
    // Clamped so the count cannot wrap below zero. The stored error comes out with the last
    // swallowed byte; until then the caller just sees an unfinished packet.
    discard_left_ -= std::min(n, discard_left_);
    if (discard_left_ == 0) return std::unexpected(discard_error_);
    return false;
  }
  filled_ += n;
  if (filled_ < want_) return false;
  return advance(buffer, opener);
}

std::expected<bool, TransportError> PacketReader::advance(PacketBuffer& buffer, PacketOpener& opener) {
  auto& log = cipher_log();
  if (stage_ == Stage::Prefix) {
    const std::size_t prefix = want_;
    const std::uint32_t seq = buffer.sequence_number;
    log.debug("reading, seqn = {}", seq);
    // An opener may decrypt the prefix here and move its cipher on, so this must run once per
    // packet; the change to Stage::Body below keeps it so.
    const std::uint32_t length = opener.open_length(seq, {buffer.packet_data.data(), prefix});
    if (!length_acceptable(length, prefix, opener)) return refuse_length(length, opener);
    // The prefix already read counts towards this: with a 16-byte prefix, length 28 and a 32-byte
    // tag, total is 64 and 48 bytes are still to come.
    const std::size_t total = 4 + std::size_t{length} + opener.tag_length();
    buffer.pending_length = length + opener.tag_length();
    log.debug("reading, clear len = {}", buffer.pending_length);
    // The body is received straight into the buffer, so it needs no zero fill.
    buffer.packet_data.resize_uninitialized(total);
    want_ = total;
    stage_ = Stage::Body;
    // A 16-byte prefix can be the whole packet, with length 12 and no tag; opening then goes on at
    // once instead of waiting for more bytes.
    if (filled_ < want_) return false;
  }
  // The whole packet is in place.
  const std::size_t tag = opener.tag_length();
  const std::size_t c = buffer.packet_data.size() - tag;
  auto opened = opener.open_packet(buffer.sequence_number, {buffer.packet_data.data(), c},
                                   {buffer.packet_data.data() + c, tag});
  if (!opened) return std::unexpected(opened.error());
  auto end_of_payload = padding_end(*opened);
  if (!end_of_payload) return std::unexpected(end_of_payload.error());
  // Counted from the padding-length byte, so 4 is added to get an offset in packet_data. For a
  // 5-byte clear payload, 12 plain bytes less 6 of padding give end 6 and ready_size_ 10, and
  // payload() returns the 5 bytes from offset 5.
  const std::size_t end = *end_of_payload;
  buffer.sequence_number += 1;  // wraps
  buffer.pending_length = 0;
  buffer.packet_data.truncate(end + 4);
  ready_size_ = end + 4;
  stage_ = Stage::Ready;
  return true;
}

bool PacketReader::length_acceptable(std::uint32_t length, std::size_t prefix, PacketOpener& opener) {
  // With the clear cipher, length 12 gives 16 and passes the block check, while 13 gives 17 and is
  // refused.
  const std::size_t framed = std::size_t{length} + (opener.length_outside_blocks() ? 0 : 4);
  // At least the padding-length byte and four bytes of padding, a whole number of blocks.
  if (length > kMaxPacketLength || length < 5 || framed % opener.block_size() != 0) return false;
  // A block cipher's first read is 16 bytes; a packet that ends inside it cannot be framed
  // (it breaks the padding rule anyway).
  return 4 + std::size_t{length} >= prefix;
}

std::expected<std::size_t, TransportError> PacketReader::padding_end(std::span<const std::uint8_t> plain) {
  const std::size_t padding = plain.empty() ? 0 : plain[0];
  cipher_log().debug("reading, padding_length {}", padding);
  // Padding equal to the size passes here and gives end == 0, which is reported below as
  // Inconsistent.
  if (padding > plain.size()) return std::unexpected(TransportError(TransportErrc::IndexOutOfBounds));
  const std::size_t end = plain.size() - padding;
  // Without even its padding-length byte, or with less than the four bytes of padding
  // every sender adds, the packet is broken; dropping it would hide a stream that has gone
  // wrong, so the read fails and the connection ends.
  if (end == 0 || padding < 4) return std::unexpected(TransportError(TransportErrc::Inconsistent));
  return end;
}

std::expected<std::size_t, TransportError> PacketReader::open_in_place(std::span<std::uint8_t> bytes,
                                                                       PacketBuffer& buffer, PacketOpener& opener) {
  // Only where reading the length changes nothing, so that a packet not all there yet can
  // still take the copying path.
  if (stage_ != Stage::Prefix || filled_ != 0 || opener.decrypts_prefix()) return 0;
  const std::size_t prefix = opener.length_prefix_size();
  if (bytes.size() < prefix) return 0;
  const std::uint32_t seq = buffer.sequence_number;
  const std::uint32_t length = opener.open_length(seq, bytes.first(prefix));
  // A refused length takes the copying path, which answers it.
  if (!length_acceptable(length, prefix, opener)) return 0;
  const std::size_t tag = opener.tag_length();
  const std::size_t total = 4 + std::size_t{length} + tag;
  if (bytes.size() < total) return 0;
  auto opened = opener.open_packet(seq, bytes.first(total - tag), bytes.subspan(total - tag, tag));
  if (!opened) return std::unexpected(opened.error());
  auto end = padding_end(*opened);
  if (!end) return std::unexpected(end.error());
  buffer.sequence_number += 1;  // wraps
  buffer.pending_length = 0;
  // The packet stays in the caller's bytes and packet_data is not written; a non-null in_place_
  // makes payload() read there until next() clears it.
  in_place_ = bytes.data();
  ready_size_ = *end + 4;
  stage_ = Stage::Ready;
  return total;
}

std::expected<bool, TransportError> PacketReader::refuse_length(std::uint32_t length, PacketOpener& opener) {
  const TransportError error = TransportError::packet_size(length);
  if (!opener.length_is_unauthenticated()) return std::unexpected(error);
  // Swallow 1 to kMaxPacketLength further bytes (the 16 read so far included) first.
  std::uint32_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) std::abort();
  discard_left_ = std::size_t{r % kMaxPacketLength} + 1;
  // Takes off the bytes already read but leaves at least 1: with 16 held, a draw of 1000 leaves
  // 984 and a draw of 10 leaves 1. At zero, prepare() would hand out an empty span. The stored
  // error is returned later by commit(), feed() or end_of_stream().
  discard_left_ -= std::min(discard_left_ - 1, filled_);
  discard_error_ = error;
  stage_ = Stage::Discard;
  cipher_log().debug("bad packet length {}: discarding {} bytes before failing", length, discard_left_);
  return false;
}

std::expected<std::size_t, TransportError> PacketReader::feed(std::span<const std::uint8_t> in, PacketBuffer& buffer,
                                                              PacketOpener& opener) {
  // A call that starts in Discard only counts, without copying. If the bad length turns up inside
  // the loop below, the rest of `in` goes through prepare() and commit(), which count the same
  // way.
  if (stage_ == Stage::Discard) {
    const std::size_t k = std::min(discard_left_, in.size());
    discard_left_ -= k;
    if (discard_left_ == 0) return std::unexpected(discard_error_);
    return k;
  }
  std::size_t consumed = 0;
  // Stops at Ready, so bytes of the next packet stay with the caller. Until next() is called,
  // feeding takes nothing and returns 0.
  while (stage_ != Stage::Ready && consumed < in.size()) {
    auto dst = prepare(buffer, opener);
    const std::size_t k = std::min(dst.size(), in.size() - consumed);
    std::memcpy(dst.data(), in.data() + consumed, k);
    consumed += k;
    auto r = commit(k, buffer, opener);
    if (!r) return std::unexpected(r.error());
  }
  return consumed;
}

std::span<const std::uint8_t> PacketReader::payload(const PacketBuffer& buffer) const {
  if (stage_ != Stage::Ready || ready_size_ <= 5) return {};
  return {(in_place_ ? in_place_ : buffer.packet_data.data()) + 5, ready_size_ - 5};
}

std::span<std::uint8_t> PacketReader::payload(PacketBuffer& buffer) const {
  if (stage_ != Stage::Ready || ready_size_ <= 5) return {};
  return {(in_place_ ? in_place_ : buffer.packet_data.data()) + 5, ready_size_ - 5};
}

void PacketReader::next(PacketBuffer& buffer) {
  stage_ = Stage::Prefix;
  filled_ = 0;
  want_ = 0;
  ready_size_ = 0;
  in_place_ = nullptr;
  buffer.packet_data.discard();
}

std::expected<void, TransportError> PacketReader::end_of_stream() const {
  // Comes before mid_packet(), which is also true in Discard and would turn the length error into
  // early eof.
  if (stage_ == Stage::Discard) return std::unexpected(discard_error_);
  if (mid_packet()) return std::unexpected(TransportError::early_eof());
  return {};
}

// ---- identification ---------------------------------------------------------------------

void write_ssh_id(const SshId& id, SecureBuffer& out) {
  out.append(std::string_view(id.text));
  if (id.form == SshId::Form::AppendCrLf) out.append(std::string_view("\r\n"));
}

std::size_t IdLeftover::read_some(std::span<std::uint8_t> dst) {
  read_log().debug("id {} {}", held_count, read_position);
  // Both counts index the whole buffer, identification line included. With held_count 30,
  // read_position 20 and room for 4, bytes 20 to 23 are copied.
  if (read_position < held_count) {
    const std::size_t e = std::min(held_count, read_position + dst.size());
    std::memcpy(dst.data(), leftover_bytes.data() + read_position, e - read_position);
    const std::size_t n = e - read_position;
    read_position = e;
    return n;
  }
  leftover_bytes = SecureBuffer();  // wiped on release
  held_count = read_position = 0;
  return 0;
}

IdLineReader::IdLineReader() : buf_(kBufferSize) {}

std::span<std::uint8_t> IdLineReader::prepare() {
  if (found_) return {};
  return {buf_.data() + held_, kBufferSize - held_};
}

std::expected<bool, TransportError> IdLineReader::commit(std::size_t n) {
  held_ += n;
  for (;;) {
    const auto* begin = buf_.data();
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', held_));
    if (lf == nullptr) {
      // Reached only when no complete line is left to drop, so the 256-byte limit applies to a
      // single line with its line end, not to the whole banner.
      if (held_ == kBufferSize) return std::unexpected(TransportError(TransportErrc::Version));
      return false;
    }
    const std::size_t lf_at = static_cast<std::size_t>(lf - begin);
    std::string_view line(reinterpret_cast<const char*>(begin), lf_at);
    if (is_identification(line)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line_len_ = line.size();
      line_end_ = lf_at + 1;
      found_ = true;
      read_log().debug("server id: {}", line);
      return true;
    }
    // A line before the identification (a banner): drop it.
    std::memmove(buf_.data(), buf_.data() + lf_at + 1, held_ - lf_at - 1);
    // The next line now starts at offset 0, which server_id() relies on. The loop searches again
    // because one read can bring several lines.
    held_ -= lf_at + 1;
    std::memset(buf_.data() + held_, 0, kBufferSize - held_);
  }
}

std::expected<std::size_t, TransportError> IdLineReader::feed(std::span<const std::uint8_t> in) {
  std::size_t consumed = 0;
  // May take bytes beyond the identification line, as far as the buffer has room; those count as
  // consumed and must be fetched with take_leftover().
  while (!found_ && consumed < in.size()) {
    auto dst = prepare();
    const std::size_t k = std::min(dst.size(), in.size() - consumed);
    std::memcpy(dst.data(), in.data() + consumed, k);
    consumed += k;
    auto r = commit(k);
    if (!r) return std::unexpected(r.error());
  }
  return consumed;
}

std::string_view IdLineReader::server_id() const {
  if (!found_) return {};
  return {reinterpret_cast<const char*>(buf_.data()), line_len_};
}

IdLeftover IdLineReader::take_leftover() {
  IdLeftover l;
  // held_count includes the identification line, and read_position starts just past its LF. buf_
  // is moved away below, so this works once and server_id() must be read before it.
  l.held_count = held_;
  l.read_position = line_end_;
  l.id_line_length = line_len_;
  l.leftover_bytes = std::move(buf_);
  held_ = 0;
  return l;
}

std::expected<void, TransportError> IdLineReader::end_of_stream() const {
  if (!found_) return std::unexpected(TransportError::early_eof());
  return {};
}

}  // namespace vaska
