#include "ssh_protocol/transport.hpp"

#include "ssh_protocol/session_log.hpp"

#include <algorithm>
#include <cstring>

namespace vaska {

namespace {

// Packets one key may handle: the whole 32-bit sequence space, and not one more.
constexpr std::uint64_t kSequenceSpace = std::uint64_t{1} << 32;

}  // namespace

Transport::Transport(std::shared_ptr<const Config> config)
    : config_(std::move(config)), sealer_(clear_sealer()), incoming_(std::make_shared<IncomingPackets>()) {}

void Transport::seal(std::span<const std::uint8_t> payload) {
  if (compressor_) {
    auto out = compress_packet(compressor_, payload, compress_buffer_);
    // The compressor only fails on a broken stream; the session ends at the next flush.
    if (!out) {
      if (!failed_) failed_ = Error::from(out.error());
      return;
    }
    payload = *out;
  }
  sealer_->write_packet(payload, wire_);
  count_sealed(payload.size());
}

void Transport::count_sealed(std::size_t payload_size) {
  bytes_sent_ += payload_size;
  // 2^32 packets under one key: the next would reuse a sequence number (a nonce).
  if (++packets_sent_ >= kSequenceSpace && !failed_) failed_ = Error(ErrorKind::Kex);
}

namespace {
// The message's name is a formatted string: made only when the line is written.
void trace_sealing(std::span<const std::uint8_t> payload) {
  if (auto& log = slog::session(); log.should_log(spdlog::level::trace))
    log.trace("sealing {} ({} bytes)", message_name(message_number(payload)), payload.size());
}
}  // namespace

void Transport::send_payload(std::span<const std::uint8_t> payload) {
  trace_sealing(payload);
  seal(payload);
}

void Transport::seal_queued() {
  while (cursor_ + 4 <= queue_.size()) {
    const std::uint32_t len = load_u32(queue_.data() + cursor_);
    std::span<const std::uint8_t> p(queue_.data() + cursor_ + 4, len);
    trace_sealing(p);
    seal(p);
    cursor_ += 4 + std::size_t{len};
  }
  cursor_ = 0;
  queue_.clear();
}

std::expected<void, Error> Transport::flush() {
  if (!holding_) seal_queued();
  else if (queued_bytes() > kMaxHeldPayloadBytes) return std::unexpected(Error(ErrorKind::Pending));
  // A broken compressor, or a key at the end of its sequence space: nothing more may leave.
  if (failed_) return std::unexpected(*failed_);
  return {};
}

bool Transport::seal_now(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
  if (holding_ || compressor_) return false;
  if (!queue_.empty()) seal_queued();
  const std::size_t n = head.size() + body.size();
  auto dst = sealer_->begin_packet(wire_, n);
  std::memcpy(dst.data(), head.data(), head.size());
  if (!body.empty()) std::memcpy(dst.data() + head.size(), body.data(), body.size());
  sealer_->finish_packet(wire_);
  count_sealed(n);
  return true;
}

void Transport::hold_for_key_exchange() {
  if (holding_) return;
  (void)flush();
  holding_ = true;
}

void Transport::switch_sending_keys(std::unique_ptr<PacketSealer> sealer, bool restart_sequence,
                                    CompressionKind negotiated) {
  sealer_ = std::move(sealer);
  if (restart_sequence) wire_.sequence_number = 0;
  bytes_sent_ = 0;
  packets_sent_ = 0;
  out_kind_ = negotiated;
  // Compression runs from the first packet under new keys ("zlib") or from the end of
  // authentication ("zlib@openssh.com"), and its stream starts afresh with every key
  // exchange (RFC 4253 section 6.2), as OpenSSH's and Dropbear's do.
  if (out_kind_ == CompressionKind::Zlib || (out_kind_ == CompressionKind::DelayedZlib && authenticated_))
    init_compress(out_kind_, compressor_);
  else
    compressor_.reset();
  sending_switched_ = true;
  holding_ = false;
}

void Transport::switch_receiving_keys(std::unique_ptr<PacketOpener> opener, bool restart_sequence,
                                      CompressionKind negotiated) {
  // The reader is parked on the current packet: the next one is opened with this key.
  incoming_->opener = std::move(opener);
  if (restart_sequence) incoming_->buffer.sequence_number = 0;
  bytes_received_ = 0;
  packets_received_ = 0;
  last_switch_ = Clock::now();
  in_kind_ = negotiated;
  if (in_kind_ == CompressionKind::Zlib || (in_kind_ == CompressionKind::DelayedZlib && authenticated_))
    init_decompress(in_kind_, decompressor_);
  else
    decompressor_.reset();
  if (sending_switched_) encrypted_ = true;
}

std::expected<std::span<const std::uint8_t>, Error> Transport::take_incoming_payload() {
  auto& in = *incoming_;
  if (++packets_received_ > kSequenceSpace) return std::unexpected(Error(ErrorKind::Kex));
  std::span<const std::uint8_t> payload = in.reader.payload(in.buffer);
  bytes_received_ += payload.size();
  if (!decompressor_) return payload;
  auto d = decompress_packet(decompressor_, payload, decompress_buffer_);
  if (!d) return std::unexpected(Error::from(d.error()));
  return *d;
}

void Transport::start_delayed_compression() {
  authenticated_ = true;
  if (!compressor_ && out_kind_ == CompressionKind::DelayedZlib) init_compress(out_kind_, compressor_);
  if (!decompressor_ && in_kind_ == CompressionKind::DelayedZlib) init_decompress(in_kind_, decompressor_);
}

bool Transport::rekey_due() const {
  const auto& lim = config_->limits;
  const std::uint64_t packets = std::min<std::uint64_t>(lim.rekey_after_packets, kSequenceSpace / 2);
  return bytes_sent_ >= lim.rekey_after_bytes_written || bytes_received_ >= lim.rekey_after_bytes_read ||
         packets_sent_ >= packets || packets_received_ >= packets || Clock::now() - last_switch_ >= lim.rekey_after_time;
}

}  // namespace vaska
