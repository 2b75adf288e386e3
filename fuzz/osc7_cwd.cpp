// The working-directory road of a terminal: parse_osc7_cwd over arbitrary shell output,
// percent_decode_path over arbitrary paths, and the clone's directory check over what they
// give. Checks: a found path begins with "/" and is well-formed UTF-8, as is every decoded
// path; a directory the clone accepts holds no control byte (C0 or DEL), so it can never
// edit or end the cd line typed into the remote shell.
#include "runtime/utf8.hpp"
#include "session/optional_text.hpp"
#include "session/ssh/osc7.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_directory(const std::string& path) {
  const auto cwd = marvolt::session::sanitize_clone_cwd(path);
  if (!cwd) return;
  const bool control = std::any_of(cwd->begin(), cwd->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  if (control || cwd->size() > 4096) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto found = marvolt::session::ssh::parse_osc7_cwd(input)) {
    if (found->path.empty() || found->path.front() != '/') std::abort();
    if (!marvolt::utf8::is_valid(found->path) || !marvolt::utf8::is_valid(found->host)) std::abort();
    check_directory(found->path);
  }
  const std::string decoded = marvolt::session::ssh::percent_decode_path(input);
  if (!marvolt::utf8::is_valid(decoded)) std::abort();
  check_directory(decoded);
  return 0;
}
