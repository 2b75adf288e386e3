#pragma once
// The update server's answer and the rules an update must meet before it is offered.
//
// The check asks the endpoint (its path names the target, the architecture and the running
// version). 204 means no update; 200 carries a JSON object
//   {"version": "3.1.64", "notes": "...", "pub_date": "...", "url": "https://...",
//    "signature": "<base64 of the minisign signature file>"}
// whose signature's trusted comment must read "marvolt <version> <target> <arch>", so a
// signed older package cannot be passed off as this version.

#include "context/semver.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace marvolt::shell::updater {

inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

struct UpdateManifest {
  std::string version_text;
  context::SemanticVersion version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the signature file's text, decoded from the manifest's base64
};

// Reads a 200 answer's body.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view body);

// The addresses the updater fetches: https, or plain http to 127.0.0.1 or ::1 only.
std::expected<void, std::string> check_fetch_url(std::string_view url);

// Only a version above the running one is an update.
bool is_newer(const context::SemanticVersion& candidate, const context::SemanticVersion& running);

// The trusted comment the package's signature must carry.
std::string expected_trusted_comment(std::string_view version, std::string_view target, std::string_view arch);

}  // namespace marvolt::shell::updater
