#include "ssh_protocol/wire.hpp"

#include <fmt/format.h>

namespace vaska {

TransportError truncated_input() { return TransportError::keys("Index out of bounds"); }

namespace {

std::unexpected<TransportError> out_of_bounds() { return std::unexpected(truncated_input()); }

}  // namespace

std::expected<std::uint8_t, TransportError> WireReader::read_u8() {
  if (remaining() < 1) return out_of_bounds();
  return in_[pos_++];
}

std::expected<bool, TransportError> WireReader::read_bool() {
  auto b = read_u8();
  if (!b) return std::unexpected(b.error());
  return *b != 0;
}

std::expected<std::uint32_t, TransportError> WireReader::read_u32() {
  if (remaining() < 4) return out_of_bounds();
  std::uint32_t v = load_u32(in_.data() + pos_);
  pos_ += 4;
  return v;
}

std::expected<std::uint64_t, TransportError> WireReader::read_u64() {
  auto hi = read_u32();
  if (!hi) return std::unexpected(hi.error());
  auto lo = read_u32();
  if (!lo) return std::unexpected(lo.error());
  return (std::uint64_t{*hi} << 32) | *lo;
}

std::expected<Bytes, TransportError> WireReader::read_string() {
  if (remaining() < 4) return out_of_bounds();
  const std::uint32_t n = load_u32(in_.data() + pos_);
  if (n > remaining() - 4) return out_of_bounds();
  Bytes b = in_.subspan(pos_ + 4, n);
  pos_ += 4 + std::size_t{n};
  return b;
}

std::expected<Bytes, TransportError> WireReader::read_string(std::size_t max) {
  if (remaining() >= 4) {
    const std::uint32_t n = load_u32(in_.data() + pos_);
    if (n > max && n <= remaining() - 4)
      return std::unexpected(TransportError::keys(fmt::format("string of {} bytes exceeds the limit of {}", n, max)));
  }
  return read_string();
}

std::expected<std::string_view, TransportError> WireReader::read_string_text() {
  auto b = read_string();
  if (!b) return std::unexpected(b.error());
  return as_text(*b);
}

std::expected<std::string_view, TransportError> WireReader::read_string_text(std::size_t max) {
  auto b = read_string(max);
  if (!b) return std::unexpected(b.error());
  return as_text(*b);
}

std::expected<Bytes, TransportError> WireReader::read_mpint(std::size_t max_bytes) {
  const std::size_t start = pos_;
  auto b = read_string();
  if (!b) return std::unexpected(b.error());
  Bytes m = *b;
  if (!m.empty() && (m[0] & 0x80)) {
    pos_ = start;
    return std::unexpected(TransportError::keys("negative mpint"));
  }
  while (!m.empty() && m[0] == 0) m = m.subspan(1);
  if (m.size() > max_bytes) {
    pos_ = start;
    return std::unexpected(
        TransportError::keys(fmt::format("mpint of {} bytes exceeds the limit of {}", m.size(), max_bytes)));
  }
  return m;
}

std::expected<void, TransportError> WireReader::finish() const {
  if (remaining() == 0) return {};
  return std::unexpected(TransportError::keys(fmt::format("{} unexpected bytes after the end of the message", remaining())));
}

std::expected<std::string_view, TransportError> WireReader::read_name_list() { return read_string_text(); }

std::expected<Bytes, TransportError> WireReader::read_bytes(std::size_t n) {
  if (remaining() < n) return out_of_bounds();
  Bytes b = in_.subspan(pos_, n);
  pos_ += n;
  return b;
}

std::expected<void, TransportError> WireReader::skip(std::size_t n) {
  if (remaining() < n) return out_of_bounds();
  pos_ += n;
  return {};
}

void put_u8(SecureBuffer& out, std::uint8_t v) { out.push_back(v); }
void put_bool(SecureBuffer& out, bool v) { out.push_back(v ? 1 : 0); }

void put_u32(SecureBuffer& out, std::uint32_t v) { store_u32(out.extend(4), v); }

void put_u64(SecureBuffer& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

void put_string(SecureBuffer& out, Bytes bytes) {
  // `bytes` may point into `out`: reserve first, then find them again.
  const bool inside = out.data() != nullptr && bytes.data() >= out.data() && bytes.data() < out.data() + out.size();
  const std::size_t offset = inside ? static_cast<std::size_t>(bytes.data() - out.data()) : 0;
  out.reserve(out.size() + 4 + bytes.size());
  if (inside) bytes = Bytes(out.data() + offset, bytes.size());
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

void put_mpint(SecureBuffer& out, Bytes magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  const bool pad = !magnitude.empty() && (magnitude[0] & 0x80);
  put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.append(magnitude);
}

void put_name_list(SecureBuffer& out, std::span<const std::string> names) {
  const std::size_t mark = begin_string(out);
  bool first = true;
  for (const auto& n : names) {
    if (!first) out.push_back(',');
    first = false;
    out.append(std::string_view(n));
  }
  end_string(out, mark);
}

void put_name_list(SecureBuffer& out, std::initializer_list<std::string_view> names) {
  const std::size_t mark = begin_string(out);
  bool first = true;
  for (auto n : names) {
    if (!first) out.push_back(',');
    first = false;
    out.append(n);
  }
  end_string(out, mark);
}

std::size_t begin_string(SecureBuffer& out) {
  const std::size_t mark = out.size();
  put_u32(out, 0);
  return mark;
}

void end_string(SecureBuffer& out, std::size_t mark) {
  store_u32(out.data() + mark, static_cast<std::uint32_t>(out.size() - mark - 4));
}

}  // namespace vaska
