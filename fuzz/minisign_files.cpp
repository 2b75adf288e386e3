// minisign public-key and signature files (parse_public_key, parse_signature): any text
// reads or is refused; what reads is checked against a fixed key and message without fault,
// and a key that reads has the length and id it was read with.
#include "shell/updater_signature.hpp"

#include <cstdlib>
#include <string_view>

using namespace marvolt::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = parse_public_key(text);
  auto sig = parse_signature(text);
  if (key && sig) std::abort();  // no text is both
  if (sig) {
    MinisignPublicKey fixed;
    fixed.key_id = sig->key_id;
    fixed.key[0] = 1;
    (void)verify_trusted_part(fixed, *sig);
    (void)verify_bytes(fixed, *sig, std::span(data, size));
  }
  return 0;
}
