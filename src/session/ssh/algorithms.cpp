/*
 * Turns the user's preference text into the five name lists of a handshake. The compatible lists
 * are built first, because they are the answer to absent, blank or unreadable input and also the
 * fallback for each custom category that ends up empty. Custom names pass through a lookup per
 * category, and only the key exchange gets the extension markers on top.
 */
#include "session/ssh/algorithms.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "ssh_protocol/preferences.hpp"

#include <array>
#include <string>
#include <vector>

namespace marvolt::session::ssh {
namespace {

using Names = std::vector<std::string>;

// These stand in the key-exchange list but signal support for protocol extensions instead of
// naming an exchange.
constexpr std::array<std::string_view, 4> kMarkers = {vaska::names::kExtInfoClient, vaska::names::kExtInfoServer,
                                                      vaska::names::kStrictKexClient, vaska::names::kStrictKexServer};

Names with_markers(Names kex) {
  kex.insert(kex.end(), kMarkers.begin(), kMarkers.end());
  return kex;
}

Names names(const std::vector<std::string_view>& v) { return Names(v.begin(), v.end()); }

// Each entry through the category's lookup; what it does not know is dropped. Empty: the
// base list.
template <class Lookup>
Names pick(const std::optional<std::vector<std::string>>& chosen, const Names& base, Lookup lookup) {
  // Absent means the category was not set. With a chosen list, ["aes256-ctr", "x"] gives just
  // aes256-ctr if the lookup does not know "x", and ["x"] alone gives the base list, since an
  // empty offer would leave nothing to agree on.
  if (!chosen) return base;
  Names out;
  for (const auto& entry : *chosen)
    if (auto name = lookup(entry)) out.emplace_back(*name);
  return out.empty() ? base : out;
}

// Only neighbours are compared: a, a, b, a becomes a, b, a.
Names drop_adjacent_repeats(const Names& in) {
  Names out;
  for (const auto& n : in)
    if (out.empty() || out.back() != n) out.push_back(n);
  return out;
}

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

}  // namespace

vaska::PreferredAlgorithms all_supported_algorithms() {
  vaska::PreferredAlgorithms p;
  p.kex = with_markers(names(vaska::compatible_kex()));
  p.key = names(vaska::compatible_host_keys());
  p.cipher = names(vaska::compatible_ciphers());
  // The compatible order puts hmac-sha2-256 before hmac-sha2-512 (the modern one does not).
  p.mac = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
           "hmac-sha1-etm@openssh.com", "hmac-sha1"};
  p.compression = names(vaska::compatible_compression());
  return p;
}

// Spelled out here instead of being taken from the library's lists, so a change to those lists
// does not alter this offer.
vaska::PreferredAlgorithms modern_algorithms() {
  vaska::PreferredAlgorithms p;
  p.kex = with_markers({"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
                        "ecdh-sha2-nistp384", "ecdh-sha2-nistp521", "diffie-hellman-group16-sha512",
                        "diffie-hellman-group14-sha256"});
  p.key = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "rsa-sha2-256",
           "rsa-sha2-512"};
  p.cipher = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr"};
  p.mac = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256"};
  p.compression = {"none"};
  return p;
}

vaska::PreferredAlgorithms build_preferred_algorithms(std::optional<std::string_view> json) {
  const auto base = all_supported_algorithms();
  if (!json) return base;
  const std::string_view text = marvolt::text::trim_unicode(*json);
  if (text.empty()) return base;
  auto prefs = vaska::read_ssh_algorithm_preferences(text);
  if (!prefs) {
    // The error stops at the log: a damaged setting must not keep the user from connecting.
    log()->warn("[ssh] Failed to parse SSH algorithm preferences: {}", prefs.error());
    return base;
  }
  if (prefs->mode == "modern") return modern_algorithms();
  // Both comparisons are exact; a mode that is neither text gets the compatible lists.
  if (prefs->mode != "custom") return base;
  vaska::PreferredAlgorithms p;
  // The markers are added after the picks, so a custom list carries them even when the user named
  // none.
  p.kex = drop_adjacent_repeats(with_markers(pick(prefs->kex, base.kex, vaska::kex_algorithm_name)));
  p.key = pick(prefs->hostKeys, base.key, vaska::host_key_algorithm_name);
  p.cipher = pick(prefs->ciphers, base.cipher, vaska::cipher_algorithm_name);
  p.mac = pick(prefs->macs, base.mac, vaska::mac_algorithm_name);
  p.compression = pick(prefs->compression, base.compression, vaska::compression_algorithm_name);
  return p;
}

}  // namespace marvolt::session::ssh
