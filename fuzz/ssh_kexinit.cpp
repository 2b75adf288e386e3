// The server's KEXINIT and the negotiation of the algorithms (first byte: our preference
// lists, the defaults or a subset of every algorithm we implement). Checks: each choice is
// the first of our list that the server's list names exactly (whole names, never a part of
// one), a MAC is chosen exactly when the cipher needs one, the guessed packet is ignored
// exactly when it guessed wrong, and strict mode needs both markers; our own KEXINIT, read
// as a server's, gives our first choice of every list.
#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/mac.hpp"
#include "ssh_protocol/negotiation.hpp"
#include "ssh_protocol/wire.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace vaska;

namespace {

std::vector<std::string_view> split(std::string_view list) {
  std::vector<std::string_view> out;
  if (list.empty()) return out;
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    out.push_back(list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return out;
    at = comma + 1;
  }
}

bool is_marker(std::string_view n) {
  return n == names::kExtInfoClient || n == names::kExtInfoServer || n == names::kStrictKexClient ||
         n == names::kStrictKexServer;
}

std::optional<std::string> first_common(const std::vector<std::string>& ours, std::string_view theirs) {
  const auto names = split(theirs);
  for (const auto& mine : ours) {
    if (is_marker(mine)) continue;
    if (std::find(names.begin(), names.end(), mine) != names.end()) return mine;
  }
  return std::nullopt;
}

std::vector<std::string> pick(std::vector<std::string_view> all, std::uint32_t bits, std::uint32_t rotate) {
  std::vector<std::string> out;
  if (all.empty()) return out;
  std::rotate(all.begin(), all.begin() + rotate % all.size(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (bits & (1u << (i % 32))) out.emplace_back(all[i]);
  if (out.empty()) out.emplace_back(all[0]);
  return out;
}

PreferredAlgorithms preferences(std::span<const std::uint8_t>& in) {
  if (in.empty() || in[0] == 0 || in.size() < 11) {
    if (!in.empty()) in = in.subspan(1);
    return PreferredAlgorithms::defaults();
  }
  auto word = [&](std::size_t at) { return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8; };
  PreferredAlgorithms p;
  auto kex = kex_algorithm_names();
  for (auto m : {names::kExtInfoClient, names::kStrictKexClient}) kex.push_back(m);
  p.kex = pick(kex, word(1), in[0]);
  p.key = pick({names::kSshEd25519, names::kEcdsaNistp256, names::kEcdsaNistp384, names::kEcdsaNistp521,
                names::kRsaSha2_256, names::kRsaSha2_512, names::kSshRsa},
               word(3), in[0] >> 1);
  p.cipher = pick(cipher_algorithm_names(), word(5), in[0] >> 2);
  p.mac = pick(mac_algorithm_names(), word(7), in[0] >> 3);
  p.compression = pick({"none", names::kZlib, names::kZlibOpenssh}, word(9), in[0] >> 4);
  in = in.subspan(11);
  return p;
}

bool needs_mac(std::string_view cipher) {
  const CipherMethod* c = find_cipher(cipher);
  return c != nullptr && c->uses_mac();
}

void check_against_lists(std::span<const std::uint8_t> kexinit, const PreferredAlgorithms& prefs, const Names& n) {
  WireReader r(kexinit, 17);
  std::string_view lists[10];
  for (auto& l : lists) l = *r.read_name_list();
  const bool guess = *r.read_bool();
  const auto kex = first_common(prefs.kex, lists[0]);
  const auto key = first_common(prefs.key, lists[1]);
  if (!kex || n.kex != *kex || !key || n.key != *key) __builtin_trap();
  const std::string* ciphers[2] = {&n.client_cipher, &n.server_cipher};
  const std::string* macs[2] = {&n.client_mac, &n.server_mac};
  for (int d = 0; d < 2; ++d) {
    if (first_common(prefs.cipher, lists[2 + d]) != *ciphers[d]) __builtin_trap();
    if (needs_mac(*ciphers[d])) {
      if (first_common(prefs.mac, lists[4 + d]) != *macs[d]) __builtin_trap();
    } else if (*macs[d] != "none") {
      __builtin_trap();
    }
  }
  const CompressionKind kinds[2] = {n.client_compression, n.server_compression};
  for (int d = 0; d < 2; ++d)
    if (compression_from_name(*first_common(prefs.compression, lists[6 + d])) != kinds[d]) __builtin_trap();
  // A guess is right only when both sides put the same method and host-key algorithm first.
  const auto their_kex = split(lists[0]), their_key = split(lists[1]);
  const auto our_first_kex = std::find_if(prefs.kex.begin(), prefs.kex.end(), [](auto& m) { return !is_marker(m); });
  const bool right = !their_kex.empty() && !their_key.empty() && our_first_kex != prefs.kex.end() &&
                     their_kex[0] == *our_first_kex && their_key[0] == prefs.key[0];
  if (n.ignore_guessed != (guess && !right)) __builtin_trap();
  const auto names = split(lists[0]);
  const bool strict = std::find(prefs.kex.begin(), prefs.kex.end(), names::kStrictKexClient) != prefs.kex.end() &&
                      std::find(names.begin(), names.end(), names::kStrictKexServer) != names.end();
  if (n.strict_kex != strict) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  const PreferredAlgorithms prefs = preferences(in);
  if (auto n = negotiate_algorithms(in, prefs)) check_against_lists(in, prefs, *n);

  // Our own KEXINIT as the server's: every first choice, no guess, no strict mode.
  SecureBuffer ours;
  write_kexinit(prefs, ours);
  auto n = negotiate_algorithms(ours.span(), prefs);
  if (!n) {
    // Only a list of ours that holds nothing we could negotiate (e.g. markers alone).
    if (std::any_of(prefs.kex.begin(), prefs.kex.end(), [](const std::string& m) { return !is_marker(m); }))
      __builtin_trap();
    return 0;
  }
  check_against_lists(ours.span(), prefs, *n);
  if (n->ignore_guessed || n->strict_kex) __builtin_trap();
  return 0;
}
