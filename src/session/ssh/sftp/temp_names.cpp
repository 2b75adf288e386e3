#include "session/ssh/sftp/temp_names.hpp"

#include <cstdint>
#include <cstdio>

namespace marvolt::session::sftp {

namespace {

// FNV-1a, 32 bits: enough to tell apart two long names that share their first 230 bytes.
std::uint32_t digest(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The longest prefix of `name` of at most `max` bytes that does not end inside a UTF-8 character.
std::string_view cut(std::string_view name, std::size_t max) {
  if (name.size() <= max) return name;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

}  // namespace

std::string beside(std::string_view path, std::string_view suffix) {
  const auto slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start);
  if (name.size() + suffix.size() <= kNameMax) return std::string(path) + std::string(suffix);
  char mark[10];
  std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(digest(name)));
  const std::size_t room = kNameMax > suffix.size() + 9 ? kNameMax - suffix.size() - 9 : 0;
  std::string out(path.substr(0, start));
  out += cut(name, room);
  out += mark;
  out += suffix;
  return out;
}

bool name_fits(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.size() - (slash == std::string_view::npos ? 0 : slash + 1) <= kNameMax;
}

}  // namespace marvolt::session::sftp
