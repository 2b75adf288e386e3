#pragma once
// SSH wire encodings (RFC 4251 section 5): byte, boolean, uint32, uint64, string, mpint and
// name-list. The reader never reads past its input: every length is checked against what
// is left, and a value that runs past the end fails with "Index out of bounds". Strings and
// mpints can be bounded further by the caller, and `finish()` refuses bytes left over after
// the last field, so a message handler reads exactly the message it expects. Every reader
// failure is a key-package error (TransportErrc::Keys, the wire decoder's own text). Views
// that the reader returns point into the reader's input.

#include "ssh_protocol/messages.hpp"
#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <concepts>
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

// Largest mpint magnitude taken from a peer: 16,384 bits, as OpenSSH caps its bignums.
inline constexpr std::size_t kMaxMpintBytes = 16'384 / 8;

// The reader's failures (all TransportErrc::Keys): a value running past the input ("Index
// out of bounds"), a string or mpint above its bound, a negative mpint, trailing bytes.
TransportError truncated_input();

class WireReader {
 public:
  explicit WireReader(Bytes input, std::size_t position = 0) : in_(input), pos_(position) {}

  std::expected<std::uint8_t, TransportError> read_u8();
  std::expected<bool, TransportError> read_bool();  // any non-zero byte is true
  std::expected<std::uint32_t, TransportError> read_u32();
  std::expected<std::uint64_t, TransportError> read_u64();
  // The bytes of a string (after its 4-byte length); with `max`, at most that many.
  std::expected<Bytes, TransportError> read_string();
  std::expected<Bytes, TransportError> read_string(std::size_t max);
  std::expected<std::string_view, TransportError> read_string_text();
  std::expected<std::string_view, TransportError> read_string_text(std::size_t max);
  // The magnitude of a non-negative mpint, leading zero bytes removed (empty for zero), of
  // at most `max_bytes` bytes. A negative mpint (top bit of the first byte set) fails with
  // its own error.
  std::expected<Bytes, TransportError> read_mpint(std::size_t max_bytes = kMaxMpintBytes);
  // The old signature took a flag where the bound now goes: refuse a bool.
  template <class T>
    requires std::same_as<T, bool>
  std::expected<Bytes, TransportError> read_mpint(T) = delete;
  // The raw text of a name-list (names joined by commas).
  std::expected<std::string_view, TransportError> read_name_list();
  // Success only when every byte of the input has been read.
  std::expected<void, TransportError> finish() const;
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
inline void put_message(SecureBuffer& out, MessageNumber m) { put_u8(out, number_of(m)); }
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
