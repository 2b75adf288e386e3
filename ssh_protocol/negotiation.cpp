#include "ssh_protocol/negotiation.hpp"

#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/log.hpp"
#include "ssh_protocol/wire.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace vaska {
namespace {

spdlog::logger& neg_log() {
  static thread_local log::Cache cache;
  return log::cached(cache, "vaska::negotiation");
}

bool is_server_marker(std::string_view n) { return n == names::kExtInfoServer || n == names::kStrictKexServer; }

bool list_contains(std::string_view list, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view piece = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (piece == name) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

template <class T>
std::unexpected<TransportError> fail(T code) {
  return std::unexpected(TransportError(code));
}

}  // namespace

PreferredAlgorithms PreferredAlgorithms::defaults() {
  PreferredAlgorithms p;
  p.kex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group16-sha512",
           "diffie-hellman-group14-sha256", "ext-info-c", "ext-info-s", "kex-strict-c-v00@openssh.com",
           "kex-strict-s-v00@openssh.com"};
  p.key = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp521", "rsa-sha2-256", "rsa-sha2-512"};
  p.cipher = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr"};
  p.mac = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256",
           "hmac-sha1-etm@openssh.com", "hmac-sha1"};
  p.compression = {"none", "zlib", "zlib@openssh.com"};
  return p;
}

std::string to_string(const Names& n) {
  return fmt::format(
      "Names {{ kex: {:?}, key: {:?}, client_cipher: {:?}, server_cipher: {:?}, client_mac: {:?}, server_mac: {:?}, "
      "server_compression: {}, client_compression: {}, ignore_guessed: {}, strict_kex: {} }}",
      n.kex, n.key, n.client_cipher, n.server_cipher, n.client_mac, n.server_mac,
      compression_kind_name(n.server_compression), compression_kind_name(n.client_compression), n.ignore_guessed,
      n.strict_kex);
}

void write_kex_name_list(SecureBuffer& out, std::span<const std::string> kex) {
  const std::size_t mark = begin_string(out);
  bool first = true;
  for (const auto& n : kex) {
    if (is_server_marker(n)) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append(std::string_view(n));
  }
  end_string(out, mark);
}

void write_kexinit(const PreferredAlgorithms& prefs, SecureBuffer& out) {
  put_message(out, MessageNumber::KexInit);
  std::uint8_t* cookie = out.extend(16);
  if (RAND_bytes(cookie, 16) != 1) std::abort();
  write_kex_name_list(out, prefs.kex);
  put_name_list(out, prefs.key);
  put_name_list(out, prefs.cipher);
  put_name_list(out, prefs.cipher);
  put_name_list(out, prefs.mac);
  put_name_list(out, prefs.mac);
  put_name_list(out, prefs.compression);
  put_name_list(out, prefs.compression);
  put_u32(out, 0);  // languages
  put_u32(out, 0);
  put_u8(out, 0);   // no guessed packet follows
  put_u32(out, 0);  // reserved
}

std::optional<Selection> select_algorithm(std::span<const std::string> ours, std::string_view theirs) {
  bool first_pair = true;
  for (const auto& mine : ours) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = theirs.find(',', start);
      const std::string_view piece =
          theirs.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (piece == mine && !(theirs.empty())) return Selection{mine, first_pair};
      first_pair = false;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return std::nullopt;
}

std::expected<Names, TransportError> negotiate_algorithms(std::span<const std::uint8_t> payload,
                                                          const PreferredAlgorithms& prefs) {
  auto& log = neg_log();
  WireReader r(payload);
  // The message number and the 16-byte cookie.
  if (auto s = r.skip(1 + 16); !s) return std::unexpected(s.error());
  Names names;

  auto kex_list = r.read_name_list();
  if (!kex_list) return std::unexpected(kex_list.error());
  // Markers never name a method: select among the methods of our list only.
  std::vector<std::string> our_methods;
  for (const auto& n : prefs.kex) {
    if (n != names::kExtInfoClient && n != names::kExtInfoServer && n != names::kStrictKexClient &&
        n != names::kStrictKexServer)
      our_methods.push_back(n);
  }
  auto kex = select_algorithm(our_methods, *kex_list);
  if (!kex) {
    log.debug("Could not find common kex algorithm, other side only supports {}, we only support {}", *kex_list,
              fmt::join(prefs.kex, ","));
    return fail(TransportErrc::NoCommonKexAlgo);
  }
  names.kex = std::string(kex->name);
  const bool strict_requested =
      std::find(prefs.kex.begin(), prefs.kex.end(), names::kStrictKexClient) != prefs.kex.end();
  const bool strict_offered = list_contains(*kex_list, names::kStrictKexServer);
  if (strict_requested && strict_offered) log.debug("strict kex enabled");

  auto key_list = r.read_name_list();
  if (!key_list) return std::unexpected(key_list.error());
  auto key = select_algorithm(prefs.key, *key_list);
  if (!key) {
    log.debug("Could not find common key algorithm, other side only supports {}, we only support {}", *key_list,
              fmt::join(prefs.key, ","));
    return fail(TransportErrc::NoCommonKeyAlgo);
  }
  names.key = std::string(key->name);

  std::string_view cipher_lists[2];
  for (auto& list : cipher_lists) {
    auto l = r.read_name_list();
    if (!l) return std::unexpected(l.error());
    list = *l;
  }
  std::string* cipher_out[2] = {&names.client_cipher, &names.server_cipher};
  bool needs_mac[2] = {false, false};
  for (int d = 0; d < 2; ++d) {
    auto c = select_algorithm(prefs.cipher, cipher_lists[d]);
    if (!c) {
      log.debug("Could not find common cipher, other side only supports {}, we only support {}", cipher_lists[d],
                fmt::join(prefs.cipher, ","));
      return fail(TransportErrc::NoCommonCipher);
    }
    *cipher_out[d] = std::string(c->name);
    const CipherMethod* m = find_cipher(c->name);
    needs_mac[d] = m != nullptr && m->uses_mac();
  }

  std::string* mac_out[2] = {&names.client_mac, &names.server_mac};
  for (int d = 0; d < 2; ++d) {
    auto l = r.read_name_list();
    if (!l) return std::unexpected(l.error());
    auto m = select_algorithm(prefs.mac, *l);
    if (m && needs_mac[d]) *mac_out[d] = std::string(m->name);
    else if (needs_mac[d]) return fail(TransportErrc::NoCommonMac);
    else *mac_out[d] = "none";  // the cipher carries its own tag
  }

  CompressionKind* comp_out[2] = {&names.client_compression, &names.server_compression};
  for (int d = 0; d < 2; ++d) {
    auto l = r.read_name_list();
    if (!l) return std::unexpected(l.error());
    auto c = select_algorithm(prefs.compression, *l);
    if (!c) return fail(TransportErrc::NoCommonCompression);
    *comp_out[d] = compression_from_name(c->name);
    if (d == 1) log.debug("client_compression = {}", compression_kind_name(names.client_compression));
  }

  for (int i = 0; i < 2; ++i) {
    auto l = r.read_name_list();
    if (!l) return std::unexpected(l.error());
  }
  auto guess = r.read_bool();
  if (!guess) return std::unexpected(guess.error());
  auto reserved = r.read_u32();
  if (!reserved) return std::unexpected(reserved.error());
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  names.ignore_guessed = *guess && !(kex->both_first && key->both_first);
  names.strict_kex = strict_requested && strict_offered;
  return names;
}

}  // namespace vaska
