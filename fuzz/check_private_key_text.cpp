// The checks a pasted private-key text goes through before it is decoded: line-end
// normalisation, then the recognition of private keys, PuTTY files and public-key lines.
#include "session/ssh/key_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string normalized = marvolt::session::ssh::normalize_private_key_text(text);
  if (normalized.empty() || normalized.back() != '\n') __builtin_trap();
  (void)marvolt::session::ssh::check_private_key_text(normalized);
  return 0;
}
