#pragma once
// The server-key check of the bench clients that log in like a user's own client: the key
// the server shows must be listed for the host in an OpenSSH-format known_hosts file.
//
// A line is "[marker] host-patterns key-type base64 [comment]". The patterns are a comma
// list of names ("host" for port 22, "[host]:port" otherwise) or hashed names
// ("|1|salt|HMAC-SHA1(salt, name)", both in base64). Lines with a marker (@cert-authority,
// @revoked) and patterns with wildcards or negations are not used: the bench's files are
// written for one host.

#include "ssh_protocol/keys.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

// The name a known_hosts line uses for host:port.
inline std::string known_host_name(const std::string& host, std::uint16_t port) {
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

inline bool pattern_matches(std::string_view pattern, const std::string& name) {
  if (pattern.starts_with("|1|")) {
    const auto rest = pattern.substr(3);
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = base64_decode(rest.substr(0, bar));
    auto hash = base64_decode(rest.substr(bar + 1));
    if (!salt || !hash) return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(name.data()),
         name.size(), mac, &mac_len);
    return mac_len == hash->size() && std::equal(hash->begin(), hash->end(), mac);
  }
  return pattern == name;
}

// Whether `file` lists `key` for host:port. The reason when it does not.
inline std::optional<std::string> check_known_host(const std::string& file, const std::string& host,
                                                   std::uint16_t port, const vaska::PublicKey& key) {
  std::ifstream in(file);
  if (!in) return "cannot read the known hosts file " + file;
  const std::string name = known_host_name(host, port);
  const auto blob = vaska::public_key_blob(key);
  const std::vector<std::uint8_t> want(blob.span().begin(), blob.span().end());
  bool host_listed = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string patterns, type, body;
    if (!(fields >> patterns) || patterns.starts_with('#') || patterns.starts_with('@')) continue;
    if (!(fields >> type >> body)) continue;
    bool matched = false;
    std::string_view rest = patterns;
    while (!rest.empty() && !matched) {
      const auto comma = rest.find(',');
      matched = pattern_matches(rest.substr(0, comma), name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!matched) continue;
    host_listed = true;
    if (type != key.key_type_name()) continue;
    if (auto got = base64_decode(body); got && *got == want) return std::nullopt;
  }
  if (host_listed) return "the key of " + name + " differs from the one the known hosts file lists (" +
                          key.fingerprint_sha256() + ")";
  return name + " is not in the known hosts file " + file;
}

}  // namespace bench
