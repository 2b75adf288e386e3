/*
 * Builds and interprets the bytes of the HTTP CONNECT and SOCKS5 client exchanges, leaving all
 * reading and writing to the caller. For CONNECT, the caller sends the request text, feeds the
 * answer to ConnectResponseReader until its state changes, and passes a complete header to
 * check_connect_status. For SOCKS5, the caller sends greeting(), then alternates between reading
 * wanted() bytes and calling receive(), sending whatever a step holds. The client's phase decides
 * how the next bytes are understood, so replies must be handed over in order.
 */
#include "session/ssh/proxy_codec.hpp"

#include "runtime/base64.hpp"
#include "ssh_protocol/errors.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace marvolt::session::ssh {

// ---- HTTP CONNECT ---------------------------------------------------------------------

std::expected<std::string, std::string> http_connect_request(std::string_view host, std::uint16_t port,
                                                             const std::optional<std::string>& username,
                                                             const std::optional<std::string>& password) {
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, compare as large values and
  // pass, where a signed char would be negative and be refused.
  for (unsigned char c : host)
    if (c < 0x21 || c == 0x7F) return std::unexpected(std::string("目标主机名含非法字符"));
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  // Brackets keep the address's own colons apart from the port's: "::1" with port 22 becomes
  // "[::1]:22".
  const std::string authority =
      !ec && address.is_v6() ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  std::string request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
  if (username && password) {
    const std::string pair = fmt::format("{}:{}", *username, *password);
    request += fmt::format("Proxy-Authorization: Basic {}\r\n",
                           base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size())));
  }
  request += "Proxy-Connection: Keep-Alive\r\n\r\n";
  return request;
}

// Bytes fed after Complete or Failed are ignored. The size is tested before the ending, so a
// header of exactly 8192 bytes can complete, while byte 8193 fails even if it would finish the
// blank line.
ConnectResponseReader::State ConnectResponseReader::feed(std::uint8_t byte) {
  if (state_ != State::NeedMore) return state_;
  header_.push_back(byte);
  if (header_.size() > kMaxConnectHeaderBytes) {
    error_ = "代理响应头过大 (>8KB)";
    return state_ = State::Failed;
  }
  static constexpr std::uint8_t kEnd[] = {'\r', '\n', '\r', '\n'};
  // Looks at the last four bytes only; the size test keeps end() - 4 inside the buffer. "HTTP/1.1
  // 200 OK\r\n\r\n" completes on its 19th byte.
  if (header_.size() >= 4 && std::equal(header_.end() - 4, header_.end(), kEnd)) state_ = State::Complete;
  return state_;
}

std::optional<std::uint16_t> parse_status_code(std::string_view token) {
  if (token.starts_with('+')) token.remove_prefix(1);
  // At most five digits after the sign keeps value at 99999 or below, so the sum cannot overflow
  // before the range check. "+200" gives 200; "70000" and the six-digit "000200" give nothing.
  if (token.empty() || token.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// Judges the first line alone. "HTTP/1.1 407 Denied" splits into "HTTP/1.1" and "407", and 407
// lies outside 200 to 299, so the whole line goes into the error. The first token is not examined.
// The views point into text, which must therefore outlive them.
std::expected<std::uint16_t, std::string> check_connect_status(std::span<const std::uint8_t> header) {
  const std::string text = vaska::utf8_lossy(header);
  std::string_view line(text);
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  std::vector<std::string_view> tokens;
  // Stops at two tokens, so the reason phrase is never split. Runs of blanks count as one
  // separator, and trailing blanks add no empty token.
  for (std::size_t i = 0; i < line.size() && tokens.size() < 2;) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.size() < 2) return std::unexpected(fmt::format("无效的 HTTP 代理响应: {}", line));
  const auto status = parse_status_code(tokens[1]);
  if (!status) return std::unexpected(fmt::format("Invalid status code: {}", tokens[1]));
  if (*status < 200 || *status > 299) return std::unexpected(fmt::format("HTTP 代理返回错误状态码: {}", line));
  return *status;
}

// ---- SOCKS5 ---------------------------------------------------------------------------

std::string_view socks5_reply_text(std::uint8_t code) {
  // receive asks only for nonzero codes; those above 8 get the default text.
  switch (code) {
    case 1: return "General SOCKS server failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    default: return "Unknown auth method";
  }
}

std::expected<Socks5Client, std::string> Socks5Client::create(std::string host, std::uint16_t port,
                                                              std::optional<std::string> username,
                                                              std::optional<std::string> password) {
  Socks5Client c;
  c.credentials_ = username.has_value() && password.has_value();
  if (c.credentials_) {
    // The login message gives each length in a single byte, hence the limit of 255; 256 would wrap
    // to 0.
    if (username->empty() || username->size() > 255)
      return std::unexpected(std::string("Invalid auth values: username length should between 1 to 255"));
    if (password->empty() || password->size() > 255)
      return std::unexpected(std::string("Invalid auth values: password length should between 1 to 255"));
    c.username_ = std::move(*username);
    c.password_ = std::move(*password);
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  // The limit applies to names only, since they are sent behind a one-byte length. A literal
  // address travels as 4 or 16 raw bytes.
  if (ec && host.size() > 255) return std::unexpected(std::string("Target address is invalid: overlong domain"));
  c.host_ = std::move(host);
  c.port_ = port;
  return c;
}

// Version, number of methods, then the methods. 0x02 is offered only with credentials, and receive
// refuses a proxy that picks it otherwise.
std::vector<std::uint8_t> Socks5Client::greeting() const {
  if (credentials_) return {0x05, 0x02, 0x00, 0x02};
  return {0x05, 0x01, 0x00};
}

std::vector<std::uint8_t> Socks5Client::connect_request() const {
  std::vector<std::uint8_t> out = {0x05, 0x01, 0x00};
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host_, ec);
  if (!ec && address.is_v4()) {
    out.push_back(0x01);
    const auto b = address.to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else if (!ec) {
    out.push_back(0x04);
    const auto b = address.to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(0x03);
    out.push_back(static_cast<std::uint8_t>(host_.size()));
    out.insert(out.end(), host_.begin(), host_.end());
  }
  // High byte first: port 2222 is sent as 08 AE.
  out.push_back(static_cast<std::uint8_t>(port_ >> 8));
  out.push_back(static_cast<std::uint8_t>(port_ & 0xFF));
  return out;
}

std::size_t Socks5Client::wanted() const {
  std::size_t total = 0;
  switch (phase_) {
    case Phase::Method:
    case Phase::Auth: total = 2; break;
    case Phase::ReplyHead: total = 4; break;
    case Phase::ReplyDomainLength: total = 1; break;
    case Phase::ReplyAddress: total = address_rest_; break;
    case Phase::Done:
    case Phase::Failed: return 0;
  }
  // Cannot go below zero: receive keeps at most the wanted number of bytes and empties pending_
  // once a reply part is complete.
  return total - pending_.size();
}

// Failure is final: wanted() returns 0 from now on and receive() gives empty steps.
Socks5Client::Step Socks5Client::fail(std::string text) {
  phase_ = Phase::Failed;
  pending_.clear();
  return Step{{}, false, std::move(text)};
}

Socks5Client::Step Socks5Client::receive(std::span<const std::uint8_t> bytes) {
  if (phase_ == Phase::Done || phase_ == Phase::Failed) return Step{};
  const std::size_t need = wanted();
  // Bytes beyond the wanted count are dropped, not kept, so the caller must not read ahead.
  pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(need, bytes.size())));
  if (bytes.size() < need) return Step{};
  const std::vector<std::uint8_t> in = std::move(pending_);
  // A moved-from vector has no guaranteed content, and wanted() relies on this size, so it is
  // cleared explicitly. The local in now holds the complete part, which makes the fixed indexes
  // below valid.
  pending_.clear();
  switch (phase_) {
    case Phase::Method:
      if (in[0] != 0x05) return fail("Invalid response version");
      // The proxy may choose this even when credentials were offered; the login phase is then
      // skipped.
      if (in[1] == 0x00) {
        phase_ = Phase::ReplyHead;
        return Step{connect_request(), false, std::nullopt};
      }
      if (in[1] == 0x02) {
        if (!credentials_) return fail("Authorization required");
        // Each text follows its length: "bob" and "pw" give 01 03 62 6F 62 02 70 77.
        std::vector<std::uint8_t> auth = {0x01, static_cast<std::uint8_t>(username_.size())};
        auth.insert(auth.end(), username_.begin(), username_.end());
        auth.push_back(static_cast<std::uint8_t>(password_.size()));
        auth.insert(auth.end(), password_.begin(), password_.end());
        phase_ = Phase::Auth;
        return Step{std::move(auth), false, std::nullopt};
      }
      if (in[1] == 0xFF) return fail("No acceptable auth methods");
      return fail("Unknown auth method");
    case Phase::Auth:
      if (in[0] != 0x01) return fail("Invalid response version");
      if (in[1] != 0x00) return fail(fmt::format("Password auth failure, code: {}", in[1]));
      phase_ = Phase::ReplyHead;
      return Step{connect_request(), false, std::nullopt};
    case Phase::ReplyHead:
      if (in[0] != 0x05) return fail("Invalid response version");
      if (in[2] != 0x00) return fail("Invalid reserved byte");
      if (in[1] != 0x00) return fail(std::string(socks5_reply_text(in[1])));
      switch (in[3]) {
        // The address type fixes what remains: 4 or 16 address bytes plus 2 for the port. A name
        // needs its length byte first, hence the extra phase.
        case 0x01: address_rest_ = 4 + 2; phase_ = Phase::ReplyAddress; return Step{};
        case 0x04: address_rest_ = 16 + 2; phase_ = Phase::ReplyAddress; return Step{};
        case 0x03: phase_ = Phase::ReplyDomainLength; return Step{};
        default: return fail("Unknown address type");
      }
    case Phase::ReplyDomainLength:
      // The name's length plus the port: 11 gives 13, and an empty name still leaves 2.
      address_rest_ = std::size_t(in[0]) + 2;
      phase_ = Phase::ReplyAddress;
      return Step{};
    case Phase::ReplyAddress:
      // The address itself is not used, but it had to be read: left in the stream, its bytes would
      // reach the SSH handshake first.
      phase_ = Phase::Done;
      return Step{{}, true, std::nullopt};
    case Phase::Done:
    case Phase::Failed: break;
  }
  return Step{};
}

}  // namespace marvolt::session::ssh
