#pragma once
// Where a tunnel client wants to go: a destination text (a CONNECT target, the authority
// of an absolute URL, a Host value) read into host and port, and a host turned into the
// ordered address texts offered to the SSH server one after the other.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh::tunnel {

inline constexpr std::string_view kTargetEmpty = "目标地址为空";
inline constexpr std::string_view kPortInvalid = "端口无效";

struct TargetAddress {
  std::string host;  // an IPv6 literal without brackets; may be empty
  std::uint16_t port = 0;
  friend bool operator==(const TargetAddress&, const TargetAddress&) = default;
};

// White space trimmed, one "http://" or "https://" prefix (case-sensitive) and trailing
// slashes dropped, any userinfo up to the last "@" dropped; then "[v6]" with an optional
// ":port", or a trailing ":digits" taken as the port. Fails with kTargetEmpty for a blank
// text and kPortInvalid for a port that is present but out of range or malformed.
std::expected<TargetAddress, std::string> parse_target_address(std::string_view text, std::uint16_t default_port);

// The text without a leading "user[:password]@" (everything up to the last "@").
std::string_view strip_userinfo(std::string_view authority);

// "localhost" in any ASCII case (white space trimmed) gives 127.0.0.1, ::1 and the name as
// typed; any other host is the one candidate, trimmed, and the SSH server resolves it.
std::vector<std::string> localhost_candidates(std::string_view host);

// An IPv4 dotted quad or an IPv6 text without brackets.
bool is_ip_literal(std::string_view host);

// Dotted quad, or the RFC 5952 text of an IPv6 address (no zone, no brackets; an
// IPv4-mapped address ends in its dotted quad).
std::string address_text(const boost::asio::ip::address& address);

// "addr:port", with an IPv6 address in brackets.
std::string endpoint_text(const boost::asio::ip::address& address, std::uint16_t port);

// From the resolver's answers (in its order): the IPv4 texts, then the IPv6 texts, each
// once. An IP literal is its own only candidate; a host that resolves to nothing (or whose
// lookup fails) is its own only candidate. Never empty.
std::vector<std::string> order_candidates(std::string_view host, const std::vector<boost::asio::ip::address>& found);

// Resolves `host` with the system resolver (no lookup for IP literals) and orders the
// answers as order_candidates does. Never fails.
boost::asio::awaitable<std::vector<std::string>> resolve_target_candidates(std::string host, std::uint16_t port);

}  // namespace marvolt::session::ssh::tunnel
