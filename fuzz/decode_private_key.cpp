// Private-key decoding over arbitrary input: the text armour (OpenSSH, PEM, PKCS#8 through
// OpenSSL) and the binary "openssh-key-v1" container up to and through the key derivation.
// The first byte chooses: bit 0 set, the rest is a binary container, else a key text; bit 1
// set, a passphrase is given. The derivation limits are tight so that inputs stay cheap.
#include "ssh_protocol/private_key.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const auto passphrase = (mode & 2) ? std::optional<std::string_view>("fuzz pass") : std::nullopt;
  vaska::KeyLoadLimits limits;
  limits.max_bcrypt_rounds = 2;
  limits.max_pbkdf2_iterations = 64;
  limits.max_scrypt_work = 1024;
  if (mode & 1) {
    auto key = vaska::load_openssh_private_key(rest, passphrase, limits);
    if (!key) (void)key.error().text();
  } else {
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    auto key = vaska::load_private_key(text, passphrase, limits);
    if (!key) (void)key.error().text();
  }
  return 0;
}
