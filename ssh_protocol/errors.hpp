#pragma once
// The single error type of the SSH client library. Every fallible operation of the client
// half returns its result or one `Error`; the transport's `TransportError` converts into it
// code by code. `text()` is the display form that reaches the user as it stands; `debug()`
// the form for log lines. Nothing of an Error ever goes on the wire.

#include "ssh_protocol/transport_error.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vaska {

enum class ErrorKind : std::uint8_t {
  CouldNotReadKey,
  KexInit,
  UnknownAlgo,
  NoCommonKexAlgo,
  NoCommonKeyAlgo,
  NoCommonCipher,
  NoCommonCompression,
  NoCommonMac,
  Version,
  Kex,
  PacketAuth,
  Inconsistent,
  NotAuthenticated,
  IndexOutOfBounds,
  UnknownKey,
  WrongServerSig,
  PacketSize,
  WrongChannel,
  ChannelOpenFailure,
  Disconnect,
  NoHomeDir,
  KeyChanged,
  HUP,
  ConnectionTimeout,
  KeepaliveTimeout,
  InactivityTimeout,
  NoAuthMethod,
  SendError,
  Pending,
  DecryptionError,
  RequestDenied,
  Keys,
  IO,
  Utf8,
  Compress,
  Decompress,
  Join,
  Elapsed,
  StrictKeyExchangeViolation,
};

// The reason of a refused channel open; the value is the wire reason code.
enum class ChannelOpenFailure : std::uint8_t {
  Unknown = 0,
  AdministrativelyProhibited = 1,
  ConnectFailed = 2,
  UnknownChannelType = 3,
  ResourceShortage = 4,
};
ChannelOpenFailure channel_open_failure_from_code(std::uint32_t code);
std::string_view channel_open_failure_name(ChannelOpenFailure r);

struct Error {
  ErrorKind kind = ErrorKind::Inconsistent;
  std::uint64_t size = 0;          // PacketSize; KeyChanged line; strict-kex sequence number
  std::uint8_t message_type = 0;   // StrictKeyExchangeViolation
  ChannelOpenFailure reason = ChannelOpenFailure::Unknown;  // ChannelOpenFailure
  std::string detail;              // wrapped errors (Keys, IO, Utf8, ...): their own text
  std::string detail_debug;        // IO: the wrapped error's debug form

  Error() = default;
  Error(ErrorKind k) : kind(k) {}  // NOLINT: kinds convert implicitly
  Error(ErrorKind k, std::string d) : kind(k), detail(std::move(d)) {}

  static Error from(const TransportError& e);
  static Error io(const boost::system::error_code& ec);
  static Error io(std::string text) { return {ErrorKind::IO, std::move(text)}; }
  static Error packet_size(std::uint64_t n) {
    Error e(ErrorKind::PacketSize);
    e.size = n;
    return e;
  }
  static Error channel_open_failure(ChannelOpenFailure r) {
    Error e(ErrorKind::ChannelOpenFailure);
    e.reason = r;
    return e;
  }
  static Error strict_kex_violation(std::uint8_t message_type, std::uint64_t sequence_number) {
    Error e(ErrorKind::StrictKeyExchangeViolation);
    e.message_type = message_type;
    e.size = sequence_number;
    return e;
  }
  static Error key_changed(std::uint64_t line) {
    Error e(ErrorKind::KeyChanged);
    e.size = line;
    return e;
  }

  std::string text() const;
  std::string debug() const;
  friend bool operator==(const Error& a, const Error& b) {
    return a.kind == b.kind && a.size == b.size && a.message_type == b.message_type && a.reason == b.reason &&
           a.detail == b.detail;
  }
};

std::string_view error_kind_name(ErrorKind k);

// UTF-8 validation with the library's error texts ("invalid utf-8 sequence of {} bytes
// from index {}", "incomplete utf-8 byte sequence from index {}").
std::optional<Error> check_utf8(std::span<const std::uint8_t> bytes);
// Decodes with U+FFFD in place of each invalid sequence.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vaska
