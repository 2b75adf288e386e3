#pragma once
// The client side of the two proxy protocols, without I/O: bytes in, decisions out.
//
// HTTP CONNECT: the request text, a reader that takes the proxy's answer one byte at a
// time up to the blank line (never a byte further, so nothing of the tunnelled stream is
// consumed), and the status check. SOCKS5 (RFC 1928 with the username/password exchange of
// RFC 1929): a client that says how many bytes it needs next, so that its driver never reads
// past the proxy's last reply byte either.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh {

// ---- HTTP CONNECT ---------------------------------------------------------------------

inline constexpr std::size_t kMaxConnectHeaderBytes = 8192;

// "CONNECT host:port HTTP/1.1\r\nHost: host:port\r\n[Proxy-Authorization: Basic ...\r\n]
// Proxy-Connection: Keep-Alive\r\n\r\n"; credentials only when both are given. An IPv6
// literal goes in brackets. A host holding a byte below 0x21 or 0x7F is refused
// ("目标主机名含非法字符"): it would change what the request says.
std::expected<std::string, std::string> http_connect_request(std::string_view host, std::uint16_t port,
                                                             const std::optional<std::string>& username,
                                                             const std::optional<std::string>& password);

class ConnectResponseReader {
 public:
  enum class State { NeedMore, Complete, Failed };
  // One byte of the answer. Failed once the header passes 8192 bytes ("代理响应头过大 (>8KB)").
  State feed(std::uint8_t byte);
  State state() const { return state_; }
  const std::vector<std::uint8_t>& header() const { return header_; }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::uint8_t> header_;
  State state_ = State::NeedMore;
  std::string error_;
};

// The status of a complete header: 200 to 299, or the error text ("无效的 HTTP 代理响应: {}",
// "Invalid status code: {}", "HTTP 代理返回错误状态码: {}").
std::expected<std::uint16_t, std::string> check_connect_status(std::span<const std::uint8_t> header);

// The status line's second token as a 16-bit number: digits with one optional leading "+".
std::optional<std::uint16_t> parse_status_code(std::string_view token);

// ---- SOCKS5 ---------------------------------------------------------------------------

class Socks5Client {
 public:
  // Checks before anything is sent: credentials of 1 to 255 bytes ("Invalid auth values:
  // ..."), a target of at most 255 bytes ("Target address is invalid: overlong domain").
  // Credentials are used only when both are given.
  static std::expected<Socks5Client, std::string> create(std::string host, std::uint16_t port,
                                                         std::optional<std::string> username,
                                                         std::optional<std::string> password);

  // The method offer: version 5 with "no authentication", and username/password when
  // credentials are used.
  std::vector<std::uint8_t> greeting() const;

  // Bytes of the proxy's next reply that the client needs now (0 once done or failed).
  std::size_t wanted() const;

  struct Step {
    std::vector<std::uint8_t> send;  // to write to the proxy before reading on
    bool done = false;               // the tunnel stands
    std::optional<std::string> error;
  };
  // Exactly `wanted()` bytes (fewer are kept until the rest arrives).
  Step receive(std::span<const std::uint8_t> bytes);

  bool uses_credentials() const { return credentials_; }

 private:
  enum class Phase { Method, Auth, ReplyHead, ReplyDomainLength, ReplyAddress, Done, Failed };
  std::vector<std::uint8_t> connect_request() const;
  Step fail(std::string text);

  std::string host_;
  std::uint16_t port_ = 0;
  std::string username_, password_;
  bool credentials_ = false;
  Phase phase_ = Phase::Method;
  std::size_t address_rest_ = 0;
  std::vector<std::uint8_t> pending_;
};

// The text of a CONNECT reply code.
std::string_view socks5_reply_text(std::uint8_t code);

}  // namespace marvolt::session::ssh
