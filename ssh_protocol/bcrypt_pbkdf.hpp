#pragma once
// bcrypt-pbkdf: the key derivation that OpenSSH uses for passphrase-protected private keys
// ("openssh-key-v1" with kdf "bcrypt"). A PBKDF2-like construction whose PRF is the bcrypt
// hash of Blowfish's expensive key schedule, over SHA-512 digests of the passphrase and of
// salt || counter. OpenSSL has SHA-512 but no Blowfish key schedule it lets one drive, so
// the cipher core is ours.

#include <cstdint>
#include <expected>
#include <span>
#include <atomic>
#include <string_view>

namespace vaska {

enum class BcryptPbkdfError : std::uint8_t {
  InvalidParameters,  // no rounds, an empty passphrase or salt, a salt over 1 MiB, or no / over
                      // 1,024 output bytes (OpenSSH refuses the same)
  Cancelled,          // the stop token asked for it between two rounds
};

// Fills `out` (1 to 1,024 bytes) from passphrase, salt and rounds. Output bytes are spread
// over the 32-byte blocks the way OpenSSH spreads them, so any length matches its result.
// `stop`, when given, is read once a round: set, the derivation ends with Cancelled.
std::expected<void, BcryptPbkdfError> bcrypt_pbkdf(std::span<const std::uint8_t> passphrase,
                                                   std::span<const std::uint8_t> salt, unsigned rounds,
                                                   std::span<std::uint8_t> out,
                                                   const std::atomic<bool>* stop = nullptr);

inline std::expected<void, BcryptPbkdfError> bcrypt_pbkdf(std::string_view passphrase,
                                                          std::span<const std::uint8_t> salt, unsigned rounds,
                                                          std::span<std::uint8_t> out,
                                                          const std::atomic<bool>* stop = nullptr) {
  return bcrypt_pbkdf(std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()), salt,
                      rounds, out, stop);
}

}  // namespace vaska
