// The backup envelope reader (decrypt_sync_payload: the current JSON envelope or the older
// base64 text) and the summary test, with a fixed password. The first byte picks: an input to
// open (most of the time), a summary to test, or a plaintext to seal and open again (rarely:
// each costs two key derivations). Checks: opening refuses
// with one of its texts and never ends the program; a sealed text opens to itself.
#include "sync/envelope.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace marvolt::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    default: {
      auto opened = decrypt_sync_payload(input, "fuzz password");
      if (!opened && opened.error().text().empty()) __builtin_trap();
      break;
    }
    case 6:
      (void)has_enc_version(input);
      break;
    case 7: {
      // Sealing costs a key derivation: only short texts.
      if (input.size() > 256) break;
      auto sealed = encrypt_payload_v2(input, "p");
      if (!sealed) __builtin_trap();
      auto opened = decrypt_sync_payload(*sealed, "p");
      // A sealed text that is not UTF-8 opens to the decryption failure, any other to itself.
      if (opened ? *opened != input : opened.error().kind != SyncCryptoError::Kind::DecryptFailed) __builtin_trap();
      break;
    }
  }
  return 0;
}
