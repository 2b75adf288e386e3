#pragma once
// The server side of a SOCKS5 handshake (RFC 1928), without I/O: method 0x00 (no
// authentication) and the CONNECT command only. Bytes from the client go in; out come the
// bytes to answer with, a refusal, or the CONNECT target (with whatever the client sent
// after its request, which belongs to the target).
//
//   Socks5Handshake h;
//   h.feed(bytes);
//   for (auto ev = h.next(); ev.kind != Socks5Event::Kind::NeedMore; ev = h.next()) ...

#include "session/ssh/tunnel/target_address.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh::tunnel {

enum class Socks5Rep : std::uint8_t {
  Succeeded = 0x00,
  ConnectionRefused = 0x05,
  CommandNotSupported = 0x07,
  AddressTypeNotSupported = 0x08,
};

// VER 5, REP, RSV 0, ATYP 1, BND.ADDR 0.0.0.0, BND.PORT 0: the answer whatever was asked.
std::array<std::uint8_t, 10> socks5_reply(Socks5Rep rep);

inline constexpr std::array<std::uint8_t, 2> kSocks5NoAuth{0x05, 0x00};
inline constexpr std::array<std::uint8_t, 2> kSocks5NoAcceptableMethod{0x05, 0xFF};

struct Socks5Event {
  enum class Kind {
    NeedMore,  // feed more bytes
    Send,      // write `reply` and go on
    Fail,      // write `reply` (possibly empty), then close; `error` says why
    Connect,   // the request is complete: `target`, then leftover() for the target
  } kind = Kind::NeedMore;
  std::vector<std::uint8_t> reply;
  std::string error;
  TargetAddress target;
};

class Socks5Handshake {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  Socks5Event next();
  // Bytes after the request (valid once Connect was given).
  std::span<const std::uint8_t> leftover() const;
  // Bytes held and not yet read by next().
  std::size_t pending() const { return buffer_.size() - pos_; }

 private:
  enum class Stage { Greeting, Methods, Request, Address, Done, Failed };
  Socks5Event fail(std::string error, std::vector<std::uint8_t> reply = {});

  Stage stage_ = Stage::Greeting;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::uint8_t methods_ = 0;
  std::uint8_t atyp_ = 0;
};

}  // namespace marvolt::session::ssh::tunnel
