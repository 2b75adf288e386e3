// parse_file_info and build_file_info_subpacket: any ZFILE payload reads to valid UTF-8 or
// to nothing, and a record we build from any name reads back with its cleaned name.
#include "runtime/utf8.hpp"
#include "zmodem/subpacket.hpp"

#include <cstdlib>
#include <span>
#include <string_view>

using namespace marvolt;
using namespace marvolt::zmodem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto info = parse_file_info(in)) {
    if (!utf8::is_valid(info->filename) || info->filename.find('\0') != std::string::npos) std::abort();
  } else if (text.find('\0') != std::string_view::npos) {
    std::abort();
  }
  const auto built = build_file_info_subpacket(text, size, size % 3 ? std::optional<std::uint64_t>(size) : std::nullopt);
  const auto back = parse_file_info(built.payload);
  if (!back || back->size != size || !back->mtime) std::abort();
  const std::string clean = back->filename;
  for (char c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') std::abort();
  }
  return 0;
}
