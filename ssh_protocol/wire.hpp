#pragma once
// SSH wire encodings (RFC 4251 section 5): byte, boolean, uint32, uint64, string, mpint and
// name-list. The reader never reads past its input: every length is checked against what
// is left, and a value that runs past the end fails with "Index out of bounds". Views that
// the reader returns point into the reader's input.

#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vaska {

using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

inline std::uint32_t load_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

class WireReader {
 public:
  explicit WireReader(Bytes input, std::size_t position = 0) : in_(input), pos_(position) {}

  std::expected<std::uint8_t, TransportError> read_u8();
  std::expected<bool, TransportError> read_bool();  // any non-zero byte is true
  std::expected<std::uint32_t, TransportError> read_u32();
  std::expected<std::uint64_t, TransportError> read_u64();
  // The bytes of a string (after its 4-byte length).
  std::expected<Bytes, TransportError> read_string();
  std::expected<std::string_view, TransportError> read_string_text();
  // The magnitude of a non-negative mpint, leading zero bytes removed (empty for zero).
  // A negative mpint (top bit of the first byte set) fails with "Index out of bounds"
  // unless `allow_negative`: then its bytes are taken as an unsigned magnitude.
  std::expected<Bytes, TransportError> read_mpint(bool allow_negative = false);
  // The raw text of a name-list (names joined by commas).
  std::expected<std::string_view, TransportError> read_name_list();
  // Exactly n raw bytes.
  std::expected<Bytes, TransportError> read_bytes(std::size_t n);
  std::expected<void, TransportError> skip(std::size_t n);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  Bytes rest() const { return in_.subspan(pos_); }

 private:
  Bytes in_;
  std::size_t pos_;
};

// Writers append to a SecureBuffer.
void put_u8(SecureBuffer& out, std::uint8_t v);
void put_bool(SecureBuffer& out, bool v);
void put_u32(SecureBuffer& out, std::uint32_t v);
void put_u64(SecureBuffer& out, std::uint64_t v);
void put_string(SecureBuffer& out, Bytes bytes);
inline void put_string(SecureBuffer& out, std::string_view s) { put_string(out, as_bytes(s)); }
// mpint of an unsigned big-endian magnitude (leading zeros dropped, a zero byte added when
// the top bit is set; zero is an empty string).
void put_mpint(SecureBuffer& out, Bytes magnitude);
// name-list of the names joined by commas.
void put_name_list(SecureBuffer& out, std::span<const std::string> names);
void put_name_list(SecureBuffer& out, std::initializer_list<std::string_view> names);

// Starts a string whose length is not known yet; `end_string` fills the length in.
std::size_t begin_string(SecureBuffer& out);
void end_string(SecureBuffer& out, std::size_t mark);

}  // namespace vaska
