#pragma once
// Errors of the SSH transport.
//
// Every fallible transport operation returns `std::expected<T, TransportError>`. The codes
// carry the names of the SSH library's error values, so the connection layer's `Error` can
// take a `TransportError` over one to one (code by code, payloads and texts unchanged).
// `text()` is the display form shown to users; `debug()` the form for log lines.

#include <cstdint>
#include <string>
#include <string_view>

namespace vaska {

enum class TransportErrc : std::uint8_t {
  KexInit,              // "Key exchange init failed"
  UnknownAlgo,          // "Unknown algorithm"
  NoCommonKexAlgo,      // "No common key exchange algorithm"
  NoCommonKeyAlgo,      // "No common key algorithm"
  NoCommonCipher,       // "No common key cipher"
  NoCommonCompression,  // "No common compression algorithm"
  NoCommonMac,          // "No common MAC algorithm"
  Version,              // "invalid SSH version string"
  Kex,                  // "Key exchange failed"
  PacketAuth,           // "Wrong packet authentication code"
  Inconsistent,         // "Inconsistent state of the protocol"
  IndexOutOfBounds,     // "Index out of bounds"
  UnknownKey,           // "Unknown server key"
  WrongServerSig,       // "Wrong server signature"
  PacketSize,           // "Bad packet size: {size}"
  DecryptionError,      // "Failed to decrypt a packet"
  Keys,                 // key package error: `detail` is its text
  IO,                   // byte-stream error: `detail` is its text ("early eof", ...)
  Compress,             // "deflate compression error"
  Decompress,           // "deflate decompression error[: requires a dictionary]" (`detail`)
  StrictKeyExchangeViolation,  // message_type at sequence number `size`
};

struct TransportError {
  TransportErrc code = TransportErrc::Inconsistent;
  std::uint64_t size = 0;         // PacketSize: the length; StrictKeyExchangeViolation: seq no
  std::uint8_t message_type = 0;  // StrictKeyExchangeViolation only
  std::string detail;             // Keys, IO, Compress, Decompress: the wrapped error's text

  TransportError() = default;
  TransportError(TransportErrc c) : code(c) {}  // NOLINT: codes convert implicitly
  TransportError(TransportErrc c, std::string d) : code(c), detail(std::move(d)) {}

  static TransportError packet_size(std::uint64_t n) {
    TransportError e(TransportErrc::PacketSize);
    e.size = n;
    return e;
  }
  static TransportError strict_kex_violation(std::uint8_t message_type, std::uint64_t seq) {
    TransportError e(TransportErrc::StrictKeyExchangeViolation);
    e.message_type = message_type;
    e.size = seq;
    return e;
  }
  // The stream ended inside a packet or identification line.
  static TransportError early_eof() { return {TransportErrc::IO, "early eof"}; }
  static TransportError keys(std::string text) { return {TransportErrc::Keys, std::move(text)}; }

  std::string text() const;   // display form
  std::string debug() const;  // variant name and payload, for logs
  friend bool operator==(const TransportError& a, const TransportError& b) {
    return a.code == b.code && a.size == b.size && a.message_type == b.message_type && a.detail == b.detail;
  }
};

std::string_view transport_errc_name(TransportErrc code);

}  // namespace vaska
