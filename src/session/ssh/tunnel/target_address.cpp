#include "session/ssh/tunnel/target_address.hpp"

#include "runtime/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

namespace marvolt::session::ssh::tunnel {

namespace asio = boost::asio;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only (leading zeros allowed); nothing above 65535.
std::optional<std::uint16_t> parse_port_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string_view strip_userinfo(std::string_view authority) {
  const auto at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

std::expected<TargetAddress, std::string> parse_target_address(std::string_view text, std::uint16_t default_port) {
  std::string_view s = utf8::trim(text);
  if (s.empty()) return std::unexpected(std::string(kTargetEmpty));
  if (s.starts_with("http://")) s.remove_prefix(7);
  else if (s.starts_with("https://")) s.remove_prefix(8);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  s = strip_userinfo(s);

  if (s.starts_with('[')) {
    const auto close = s.find(']');
    if (close != std::string_view::npos) {
      TargetAddress out{std::string(s.substr(1, close - 1)), default_port};
      const std::string_view rest = s.substr(close + 1);
      if (rest.empty() || rest.front() != ':') return out;
      std::string_view digits = rest.substr(1);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      const auto port = parse_port_digits(digits);
      if (!port) return std::unexpected(std::string(kPortInvalid));
      out.port = *port;
      return out;
    }
  }

  const auto colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == s.size()) return TargetAddress{std::string(s), default_port};
  const std::string_view digits = s.substr(colon + 1);
  if (!std::all_of(digits.begin(), digits.end(), is_digit)) return TargetAddress{std::string(s), default_port};
  const auto port = parse_port_digits(digits);
  if (!port) return std::unexpected(std::string(kPortInvalid));
  return TargetAddress{std::string(s.substr(0, colon)), *port};
}

std::vector<std::string> localhost_candidates(std::string_view host) {
  const std::string_view trimmed = utf8::trim(host);
  if (iequals_ascii(trimmed, "localhost")) return {"127.0.0.1", "::1", std::string(trimmed)};
  return {std::string(trimmed)};
}

bool is_ip_literal(std::string_view host) {
  // The parser reads a C string: a NUL would end the text it sees early ("::1\0junk" is ::1).
  const std::string_view address = host.substr(0, host.find('%'));
  if (address.empty() || !std::all_of(address.begin(), address.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      }))
    return false;
  // A zone names an interface: unreserved characters only. The address parser takes any text
  // after '%' (an unknown name becomes zone 0), and a "zone" holding ']' or ':' would not read
  // back the same once the literal is written in brackets.
  if (const auto percent = host.find('%'); percent != std::string_view::npos) {
    const std::string_view zone = host.substr(percent + 1);
    const bool unreserved = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
    if (!unreserved || host.substr(0, percent).find(':') == std::string_view::npos) return false;
  }
  boost::system::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec;
}

std::string address_text(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  // Without the zone: a scope id would be appended as "%n".
  return asio::ip::address_v6(address.to_v6().to_bytes()).to_string();
}

std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return "[" + address_text(address) + "]:" + std::to_string(port);
  return address_text(address) + ":" + std::to_string(port);
}

std::vector<std::string> order_candidates(std::string_view host, const std::vector<asio::ip::address>& found) {
  std::vector<std::string> v4, v6;
  for (const auto& a : found) {
    auto& list = a.is_v4() ? v4 : v6;
    std::string t = address_text(a);
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(std::move(t));
  }
  v4.insert(v4.end(), std::make_move_iterator(v6.begin()), std::make_move_iterator(v6.end()));
  if (v4.empty()) v4.emplace_back(host);
  return v4;
}

asio::awaitable<std::vector<std::string>> resolve_target_candidates(std::string host, std::uint16_t port) {
  if (is_ip_literal(host)) co_return std::vector<std::string>{host};
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  std::vector<asio::ip::address> found;
  if (!ec)
    for (const auto& r : results) found.push_back(r.endpoint().address());
  co_return order_candidates(host, found);
}

}  // namespace marvolt::session::ssh::tunnel
