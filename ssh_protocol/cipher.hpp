#pragma once
// Ciphers of the transport. Each table entry builds one PacketSealer and one PacketOpener
// per direction from the derived key material (kex.hpp derives them):
//   "clear"/"none"                     no protection (the same entry)
//   "3des-cbc", "aes{128,192,256}-cbc", "aes{128,192,256}-ctr"   block ciphers + a MAC
//   "aes256-gcm@openssh.com"           AES-256-GCM, 96-bit invocation counter (RFC 5647)
//   "chacha20-poly1305@openssh.com"    OpenSSH's construction on raw ChaCha20 + Poly1305
// Every object keeps its OpenSSL contexts for its lifetime: per packet only the IV or key
// is re-set, nothing is allocated, and data is processed in place.

#include "ssh_protocol/mac.hpp"
#include "ssh_protocol/packet.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vaska {

class CipherMethod {
 public:
  virtual ~CipherMethod() = default;
  virtual bool uses_mac() const = 0;
  virtual std::size_t key_length() const = 0;
  virtual std::size_t iv_length() const = 0;
  // key, iv: exactly key_length()/iv_length() bytes. `mac` may be null when !uses_mac().
  virtual std::unique_ptr<PacketOpener> new_opener(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                                   std::span<const std::uint8_t> mac_key,
                                                   const MacMethod* mac) const = 0;
  virtual std::unique_ptr<PacketSealer> new_sealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                                   std::span<const std::uint8_t> mac_key,
                                                   const MacMethod* mac) const = 0;
};

// The cipher of this wire name, or null. Names are compared exactly.
const CipherMethod* find_cipher(std::string_view name);
std::vector<std::string_view> cipher_algorithm_names();

}  // namespace vaska
