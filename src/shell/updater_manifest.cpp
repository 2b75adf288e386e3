/*
 * Turns the update server's JSON answer into an UpdateManifest and holds the rules for versions,
 * addresses and the trusted comment. parse_manifest stops at the first bad member, so a manifest
 * it returns has a parsed version, an address that passed check_fetch_url and a well-formed
 * signature file. No key is used here: the signature is only parsed, and checking it against the
 * key and the package is left to the verify functions of updater_signature.
 */
#include "shell/updater_manifest.hpp"

#include "runtime/base64.hpp"
#include "shell/updater_signature.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace marvolt::shell::updater {
namespace json = boost::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because std::tolower is undefined for negative values, which a plain
  // char above 127 can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A text member; absent or null gives `fallback` when the member is optional.
std::expected<std::string, std::string> text_member(const json::object& object, std::string_view key, bool required) {
  // A missing or null optional member comes back as empty text, so callers cannot tell it from "".
  // A member of another type is an error even when optional.
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) {
    if (required) return std::unexpected("the update answer has no \"" + std::string(key) + "\"");
    return std::string();
  }
  if (!v->is_string()) return std::unexpected("the update answer's \"" + std::string(key) + "\" is not a text");
  return std::string(v->as_string());
}

// An "http://" or "https://" address of the characters a URI may hold (RFC 3986): Boost.URL
// is handed nothing else, since 1.81 trips its own assertions on some texts without an
// authority (such as "http:`" or "x:]").
bool plausible_address(std::string_view s) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
  const std::string head = lower(s.substr(0, 8));
  if (!head.starts_with("https://") && !head.starts_with("http://")) return false;
  return s.size() <= 8192 && s.find_first_not_of(kAllowed) == std::string_view::npos;
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_manifest(std::string_view body) {
  // The size is tested before parsing and the nesting depth is capped, so a hostile or broken
  // answer costs little memory and stack.
  if (body.size() > kMaxManifestBytes) return std::unexpected("the update answer is larger than 64 KiB");
  json::parse_options options;
  options.max_depth = 16;
  boost::system::error_code ec;
  const json::value doc = json::parse(body, ec, {}, options);
  if (ec) return std::unexpected("the update answer is not JSON: " + ec.message());
  const json::object* object = doc.if_object();
  if (!object) return std::unexpected("the update answer is not a JSON object");

  UpdateManifest m;
  auto version = text_member(*object, "version", true);
  if (!version) return std::unexpected(version.error());
  auto parsed = context::parse_semantic_version(*version);
  if (!parsed) return std::unexpected("the update answer's version is not a version: \"" + *version + "\"");
  m.version_text = std::move(*version);
  m.version = std::move(*parsed);

  auto notes = text_member(*object, "notes", false);
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);
  auto date = text_member(*object, "pub_date", false);
  if (!date) return std::unexpected(date.error());
  m.pub_date = std::move(*date);

  auto url = text_member(*object, "url", true);
  if (!url) return std::unexpected(url.error());
  if (auto ok = check_fetch_url(*url); !ok) return std::unexpected(ok.error());
  m.url = std::move(*url);

  auto signature = text_member(*object, "signature", true);
  if (!signature) return std::unexpected(signature.error());
  // A coarse bound before decoding. Base64 makes 4 characters of 3 bytes, so 3000 bytes take about
  // 4000 characters, well under twice their number; parse_signature applies the exact limit to the
  // decoded text.
  if (signature->size() > kMaxSignatureText * 2) return std::unexpected("the update answer's signature is too long");
  auto bytes = base64::decode(*signature);
  if (!bytes) return std::unexpected("the update answer's signature is not base64");
  m.signature.assign(bytes->begin(), bytes->end());
  // Only the form is tested and the parsed result is dropped. `signature` keeps the text, so
  // whoever verifies it has to parse it again.
  if (auto sig = parse_signature(m.signature); !sig) return std::unexpected(sig.error());
  return m;
}

std::expected<void, std::string> check_fetch_url(std::string_view text) {
  // Must stay ahead of the Boost.URL call, which relies on this filter.
  if (!plausible_address(text)) {
    return std::unexpected("the updater fetches only https addresses (plain http only on 127.0.0.1 or ::1): " +
                           std::string(text));
  }
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) return std::unexpected("not an address the updater can fetch: " + std::string(text));
  const std::string scheme = lower(url->scheme());
  if (scheme == "https") {
    if (url->encoded_host().empty()) return std::unexpected("not an address the updater can fetch: " + std::string(text));
    return {};
  }
  if (scheme == "http") {
    const bool loopback =
        (url->host_type() == boost::urls::host_type::ipv4 && url->host_ipv4_address() == boost::urls::ipv4_address::loopback()) ||
        (url->host_type() == boost::urls::host_type::ipv6 && url->host_ipv6_address() == boost::urls::ipv6_address::loopback());
    if (loopback) return {};
    return std::unexpected("the updater fetches only https addresses (plain http only on 127.0.0.1 or ::1): " +
                           std::string(text));
  }
  return std::unexpected("the updater fetches only https addresses: " + std::string(text));
}

bool is_newer(const context::SemanticVersion& candidate, const context::SemanticVersion& running) {
  // Strictly greater: with 3.1.64 running, 3.1.65 is an update, while 3.1.64 itself and 3.1.63 are
  // not.
  return context::compare_precedence(candidate, running) > 0;
}

std::string expected_trusted_comment(std::string_view version, std::string_view target, std::string_view arch) {
  // For "3.1.64", "linux" and "x86_64" this gives "marvolt 3.1.64 linux x86_64". The signing side
  // must write the same words with the same single spaces, so a change here needs one there.
  return "marvolt " + std::string(version) + " " + std::string(target) + " " + std::string(arch);
}

}  // namespace marvolt::shell::updater
