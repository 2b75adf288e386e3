#pragma once
// SSH message numbers (RFC 4250 section 4.1, RFC 4253, RFC 4252, RFC 4254, RFC 4256,
// RFC 8308). Every reader and writer of the library names them through this enumeration.
// A payload's first byte is its message number.

#include <cstdint>
#include <span>
#include <string>

namespace vaska {

enum class MessageNumber : std::uint8_t {
  // Transport layer, generic (1 to 19).
  Disconnect = 1,
  Ignore = 2,
  Unimplemented = 3,
  Debug = 4,
  ServiceRequest = 5,
  ServiceAccept = 6,
  ExtInfo = 7,
  // Algorithm negotiation (20 to 29).
  KexInit = 20,
  NewKeys = 21,
  // Key-exchange method messages (30 to 49): the client's init and the server's reply of
  // the Diffie-Hellman and elliptic-curve methods share these numbers.
  KexEcdhInit = 30,
  KexEcdhReply = 31,
  // User authentication (50 to 79).
  UserauthRequest = 50,
  UserauthFailure = 51,
  UserauthSuccess = 52,
  UserauthBanner = 53,
  // 60 is PK_OK for a public-key query and INFO_REQUEST for keyboard-interactive.
  UserauthPkOk = 60,
  UserauthInfoResponse = 61,
  // Connection protocol (80 to 127).
  GlobalRequest = 80,
  RequestSuccess = 81,
  RequestFailure = 82,
  ChannelOpen = 90,
  ChannelOpenConfirmation = 91,
  ChannelOpenFailure = 92,
  ChannelWindowAdjust = 93,
  ChannelData = 94,
  ChannelExtendedData = 95,
  ChannelEof = 96,
  ChannelClose = 97,
  ChannelRequest = 98,
  ChannelSuccess = 99,
  ChannelFailure = 100,
};
inline constexpr MessageNumber kUserauthInfoRequest = MessageNumber::UserauthPkOk;

constexpr std::uint8_t number_of(MessageNumber m) { return static_cast<std::uint8_t>(m); }

// The number of a payload (0, which no message has, for an empty one).
inline std::uint8_t message_number(std::span<const std::uint8_t> payload) { return payload.empty() ? 0 : payload[0]; }
inline bool is(std::span<const std::uint8_t> payload, MessageNumber m) {
  return !payload.empty() && payload[0] == number_of(m);
}

// Transport-layer messages: generic (1-19), negotiation (20-29), key-exchange method (30-49).
constexpr bool is_transport_message(std::uint8_t n) { return n >= 1 && n <= 49; }
constexpr bool is_kex_method_message(std::uint8_t n) { return n >= 30 && n <= 49; }
// Messages that take part in a key exchange: KEXINIT, NEWKEYS and the method's messages.
constexpr bool is_key_exchange_message(std::uint8_t n) {
  return n == number_of(MessageNumber::KexInit) || n == number_of(MessageNumber::NewKeys) || is_kex_method_message(n);
}
// Dropped wherever they arrive: IGNORE, UNIMPLEMENTED, DEBUG.
constexpr bool is_ignorable_message(std::uint8_t n) {
  return n == number_of(MessageNumber::Ignore) || n == number_of(MessageNumber::Unimplemented) ||
         n == number_of(MessageNumber::Debug);
}

// For log lines: "CHANNEL_DATA (94)", or the bare number of an unknown message.
std::string message_name(std::uint8_t n);

}  // namespace vaska
