#pragma once
// Private keys from their text forms into a KeyPair:
// - OpenSSH's "openssh-key-v1" container, unencrypted or under bcrypt-pbkdf with any cipher
//   ssh-keygen offers for it (3des-cbc, aes{128,192,256}-{cbc,ctr}, aes{128,256}-gcm@openssh.com,
//   chacha20-poly1305@openssh.com);
// - through OpenSSL, the PEM forms: PKCS#1 RSA and SEC1 EC keys, plain or under a DEK-Info
//   header, and PKCS#8, plain or encrypted (PBES2 with PBKDF2 or scrypt, or PKCS#12 PBE).
// Ed25519, RSA (1,024 to 16,384 bits) and ECDSA on P-256, P-384 and P-521 load; DSA and
// security-key types are refused by name. RSA keys sign with rsa-sha2-256. Every key is
// checked for consistency (its halves agree) before it is handed out.
//
// The inputs come from files the user picked: the text size and the work factors of the
// key derivations are bounded, so a crafted file cannot hold a thread for long.

#include "ssh_protocol/keys.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vaska {

enum class KeyLoadErrc : std::uint8_t {
  TooLarge,            // the text is over the size limit
  NotAPrivateKey,      // no private-key block in the text
  InvalidFormat,       // damaged, truncated or inconsistent content
  PassphraseRequired,  // encrypted, and no passphrase was given
  WrongPassphrase,     // decryption failed: the passphrase is wrong ("bad decrypt")
  NotEncrypted,        // a passphrase was given for a plain key ("already decrypted")
  UnsupportedKeyType,  // DSA, security keys, other curves and algorithms, RSA sizes
  UnsupportedCipher,   // a cipher or key derivation this loader does not have
  TooMuchWork,         // a key derivation's work factor is over the limit
  Cancelled,           // the stop token asked for it
};

struct KeyLoadError {
  KeyLoadErrc code = KeyLoadErrc::InvalidFormat;
  std::string detail;

  // English display text. Wrong passphrases say "bad decrypt", passphrases for plain keys
  // "already decrypted", whatever the format: callers search for these two.
  std::string text() const;
};

struct KeyLoadLimits {
  std::size_t max_text_bytes = 64 * 1024;
  unsigned max_bcrypt_rounds = 1024;
  std::uint64_t max_pbkdf2_iterations = 10'000'000;
  std::uint64_t max_scrypt_work = std::uint64_t{1} << 22;  // N * r * p
};

// A private key from its text form (OpenSSH or PEM armour; white space around it and CRLF
// line ends are fine). An absent or empty passphrase means none. `stop`, when given, is read
// between bcrypt rounds: set, loading ends with Cancelled.
std::expected<KeyPair, KeyLoadError> load_private_key(std::string_view text,
                                                      std::optional<std::string_view> passphrase,
                                                      const KeyLoadLimits& limits = {},
                                                      const std::atomic<bool>* stop = nullptr);

// The binary "openssh-key-v1" container (the armour's base64 body, decoded).
std::expected<KeyPair, KeyLoadError> load_openssh_private_key(std::span<const std::uint8_t> container,
                                                              std::optional<std::string_view> passphrase,
                                                              const KeyLoadLimits& limits = {},
                                                              const std::atomic<bool>* stop = nullptr);

}  // namespace vaska
