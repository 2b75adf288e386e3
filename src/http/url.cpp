#include "http/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace marvolt::http {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// ---- percent-encode sets ---------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Segment, SpecialSegment };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;  // C0 controls, delete and every non-ASCII byte
  if (set == EncodeSet::C0Control) return false;
  const auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  if (set == EncodeSet::Fragment) return any(" \"<>`");
  if (any(" \"#<>")) return true;  // the query set
  switch (set) {
    case EncodeSet::Query: return false;
    case EncodeSet::SpecialQuery: return c == '\'';
    case EncodeSet::Path: return any("?`{}");
    case EncodeSet::Userinfo: return any("?`{}/:;=@[\\]^|");
    case EncodeSet::Segment: return any("?`{}/%");
    case EncodeSet::SpecialSegment: return any("?`{}/%\\");
    default: return false;
  }
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string encoded(std::string_view in, EncodeSet set) {
  std::string out;
  append_encoded(out, in, set);
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// ---- hosts -----------------------------------------------------------------------------------

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7f;
}

// An IPv4 number ("0x1f", "017", "255"); none when it is not one.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : s) {
    int d = 0;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xffffffffULL * 256) value = 0xffffffffULL * 256;  // already too large; stop growing
  }
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(UrlError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4Address);
  }
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::expected<std::string, UrlError> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto fail = [] { return std::unexpected(UrlError::InvalidIpv6Address); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return fail();
    if (in[p] == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail();
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) ++p;
          else return fail();
        }
        if (!is_digit(at(p))) return fail();
        while (is_digit(at(p))) {
          const int n = in[p] - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return fail();
          else v4 = v4 * 10 + n;
          if (v4 > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail();
      break;
    } else if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return fail();
    } else if (p < in.size()) {
      return fail();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string h;
    unsigned v = address[i];
    do {
      h.insert(h.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::expected<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered;
  lowered.reserve(domain.size());
  for (const char c : domain) lowered += lower(c);
  bool punycode = false;
  for (const auto label : split(lowered, '.')) punycode = punycode || label.starts_with("xn--");
  if (ascii && !punycode) return lowered;
  if (!valid_utf8(domain)) return std::unexpected(UrlError::IdnaError);
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !out) {
    if (out) idn2_free(out);
    return std::unexpected(UrlError::IdnaError);
  }
  std::string result(out);
  idn2_free(out);
  for (auto& c : result) c = lower(c);
  if (result.empty()) return std::unexpected(UrlError::IdnaError);
  return result;
}

std::expected<std::string, UrlError> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(UrlError::InvalidIpv6Address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (const char c : input) {
      if (forbidden_host_char(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
    }
    return encoded(input, EncodeSet::C0Control);
  }
  if (input.empty()) return std::unexpected(UrlError::EmptyHost);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  for (const char c : *ascii) {
    if (forbidden_domain_char(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- paths -----------------------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (const char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path state: `in` up to (not including) '?' or '#'.
void parse_path(Url& url, std::string_view in, bool special) {
  std::string buffer;
  std::size_t i = 0;
  while (true) {
    const bool end = i >= in.size();
    const char c = end ? '\0' : in[i];
    const bool slash = !end && (c == '/' || (special && c == '\\'));
    if (end || slash) {
      if (double_dot(buffer)) {
        if (!url.path.empty()) url.path.pop_back();
        if (!slash) url.path.emplace_back();
      } else if (single_dot(buffer)) {
        if (!slash) url.path.emplace_back();
      } else {
        url.path.push_back(buffer);
      }
      buffer.clear();
      if (end) return;
    } else {
      append_encoded(buffer, std::string_view(&in[i], 1), EncodeSet::Path);
    }
    ++i;
  }
}

}  // namespace

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
  }
  return "invalid URL";
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::path_text() const {
  if (opaque_path) return opaque;
  if (path.empty()) return special() ? "/" : "";
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, UrlError> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  text.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::string_view s = text;

  Url url;
  // Scheme.
  if (s.empty() || !is_alpha(s[0])) return std::unexpected(UrlError::RelativeUrlWithoutBase);
  std::size_t colon = 0;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.')) {
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return std::unexpected(UrlError::RelativeUrlWithoutBase);
  for (const char c : s.substr(0, colon)) url.scheme += lower(c);
  s.remove_prefix(colon + 1);
  const bool special = url.special();
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  // Split off the fragment and the query first: neither takes part in what comes before.
  if (const auto hash = s.find('#'); hash != std::string_view::npos) {
    url.fragment = encoded(s.substr(hash + 1), EncodeSet::Fragment);
    s = s.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const auto q = s.find('?'); q != std::string_view::npos) {
    query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (query) url.query = encoded(*query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);

  bool authority = false;
  if (special && url.scheme != "file") {
    while (!s.empty() && is_slash(s.front())) s.remove_prefix(1);
    authority = true;
  } else if (s.size() >= 2 && is_slash(s[0]) && is_slash(s[1])) {
    s.remove_prefix(2);
    authority = true;
  }

  if (authority) {
    std::size_t end = 0;
    while (end < s.size() && !is_slash(s[end])) ++end;
    std::string_view auth = s.substr(0, end);
    s.remove_prefix(end);
    if (const auto at = auth.rfind('@'); at != std::string_view::npos) {
      const auto userinfo = auth.substr(0, at);
      const auto sep = userinfo.find(':');
      url.username = encoded(userinfo.substr(0, sep), EncodeSet::Userinfo);
      if (sep != std::string_view::npos) url.password = encoded(userinfo.substr(sep + 1), EncodeSet::Userinfo);
      auth = auth.substr(at + 1);
      if (auth.empty()) return std::unexpected(UrlError::EmptyHost);
    }
    // The port's colon is the first one outside brackets.
    std::size_t port_at = std::string_view::npos;
    bool bracket = false;
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') bracket = true;
      else if (auth[i] == ']') bracket = false;
      else if (auth[i] == ':' && !bracket) {
        port_at = i;
        break;
      }
    }
    const auto host_text = auth.substr(0, port_at);
    if (url.scheme == "file") {
      // A file URL has no port: its colon is a forbidden host character.
      auto host = auth.empty() ? std::expected<std::string, UrlError>(std::string()) : parse_host(auth, true);
      if (!host) return std::unexpected(host.error());
      url.host = *host == "localhost" ? std::string() : *host;
    } else {
      if (special && host_text.empty()) return std::unexpected(UrlError::EmptyHost);
      auto host = parse_host(host_text, special);
      if (!host) return std::unexpected(host.error());
      url.host = std::move(*host);
      if (port_at != std::string_view::npos) {
        const auto digits = auth.substr(port_at + 1);
        if (!digits.empty()) {
          std::uint32_t port = 0;
          for (const char c : digits) {
            if (!is_digit(c)) return std::unexpected(UrlError::InvalidPort);
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return std::unexpected(UrlError::InvalidPort);
          }
          if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
      }
      if (url.host->empty() && (!url.username.empty() || !url.password.empty() || url.port)) {
        return std::unexpected(UrlError::EmptyHost);
      }
    }
  } else if (url.scheme == "file") {
    url.host = std::string();
  }

  if (!special && !authority && (s.empty() || s.front() != '/')) {
    url.opaque_path = true;
    url.opaque = encoded(s, EncodeSet::C0Control);
    return url;
  }
  // The path: a special URL's starts at its first slash, and an empty one is "/".
  if (!s.empty() && is_slash(s.front())) s.remove_prefix(1);
  else if (!special && s.empty()) return url;
  parse_path(url, s, special);
  return url;
}

void push_path_segment(Url& url, std::string_view segment) {
  if (url.opaque_path) return;
  std::string clean;
  for (const char c : segment) {
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  if (clean == "." || clean == "..") return;
  std::string piece = encoded(clean, url.special() ? EncodeSet::SpecialSegment : EncodeSet::Segment);
  if (url.path.empty() || (url.path.size() == 1 && url.path.front().empty())) {
    url.path.assign(1, std::move(piece));
  } else {
    url.path.push_back(std::move(piece));
  }
}

}  // namespace marvolt::http
