/*
 * Makes random UUID strings and wraps text in single quotes for a shell command line, with no
 * state kept between calls.
 */
#include "runtime/text.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace marvolt::text {

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  }
  // Byte 6 gets the version 4 in its high digit and byte 8 the variant bits 10 at its top: 0xff
  // becomes 0x4f and 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

std::optional<std::string> single_quoted(std::string_view text, InnerQuote inner) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string_view quote = inner == InnerQuote::Backslash ? "'\\''" : "'\"'\"'";
  std::string out;
  // Exact when the text holds no quote; each one inside takes three or four characters more.
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += quote;
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace marvolt::text
