#include "shell/serve/access.hpp"

#include <boost/url/parse.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

#include <fmt/format.h>

namespace marvolt::shell::serve {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool host_is_ours(std::string_view host, std::uint16_t port) {
  const std::string h = lower(host);
  const std::string suffix = ":" + std::to_string(port);
  return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

bool origin_is_ours(std::string_view origin, std::uint16_t port) {
  return origin == fmt::format("http://127.0.0.1:{}", port) || lower(origin) == fmt::format("http://localhost:{}", port);
}

std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& inline_script_hashes,
                                    std::string_view service_origin) {
  std::string scripts = "'self'";
  for (const auto& h : inline_script_hashes) scripts += " " + h;
  const std::string service = service_origin.empty() ? std::string() : " " + std::string(service_origin);
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:{}; "
      "font-src 'self' data:; connect-src 'self' https: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:{} "
      "ws://localhost:{} ws://127.0.0.1:*{}; object-src 'none'; "
      "base-uri 'self'; form-action 'none'; frame-ancestors 'none'",
      scripts, service, port, port, service);
}

std::optional<std::string> about_service_origin(std::string_view base) {
  // Boost.URL 1.81 trips its own assertions on some texts without an authority.
  const std::string head = lower(base.substr(0, 8));
  if (!head.starts_with("http://") && !head.starts_with("https://")) return std::nullopt;
  auto url = boost::urls::parse_absolute_uri(base);
  if (!url) return std::nullopt;
  const std::string scheme = lower(url->scheme());
  if ((scheme != "http" && scheme != "https") || !url->has_authority() || url->encoded_host().empty()) {
    return std::nullopt;
  }
  // Only the characters of a host name or address and a port end up in the policy.
  const std::string host(url->encoded_host_and_port());
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') {
      return std::nullopt;
    }
  }
  return scheme + "://" + lower(host);
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = html.find("<script", at);
    if (open == std::string_view::npos) break;
    const std::size_t tag_end = html.find('>', open);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(open, tag_end - open);
    const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
    at = close + 9;
    if (tag.find(" src=") != std::string_view::npos) continue;  // a file: 'self' covers it
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    out.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'");
  }
  return out;
}

}  // namespace marvolt::shell::serve
