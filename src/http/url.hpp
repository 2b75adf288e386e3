#pragma once
// Absolute URLs as the WHATWG URL Standard parses them, for the addresses this program asks
// over HTTP. The special schemes (http, https, ws, wss, ftp) are parsed in full: credentials,
// hosts (domains through IDNA by libidn2, IPv4 in all its number forms, IPv6), ports, paths
// with dot segments, queries and fragments, each with its percent-encode set. Other schemes
// are read far enough to know their scheme and to fail where a host or port is malformed;
// callers refuse them by scheme.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::http {

enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
};

// "empty host", "invalid international domain name", "invalid port number", ...
std::string_view url_error_text(UrlError error);

struct Url {
  std::string scheme;                 // lower case
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::optional<std::string> host;    // serialized: a domain in ASCII, dotted IPv4, "[v6]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;           // "mailto:x": no segments, `opaque` holds the path
  std::string opaque;
  std::vector<std::string> path;      // segments in their written (percent-encoded) form
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The URL's serialization (the href).
  std::string href() const;
  // The serialized path: "/" + segments joined by "/", or the opaque path.
  std::string path_text() const;
};

std::expected<Url, UrlError> parse_url(std::string_view input);

// Appends `segment` as one path segment: "." and ".." are skipped, tab, line feed and carriage
// return are dropped, and the path percent-encode set, "/", "%" and (special schemes) "\" are
// escaped. A path that is a single empty segment (the bare "/") takes the segment's place.
void push_path_segment(Url& url, std::string_view segment);

}  // namespace marvolt::http
