#include "runtime/base64.hpp"

#include <fmt/format.h>

namespace marvolt::base64 {
namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  if (const std::size_t rest = in.size() - i; rest == 1) {
    const std::uint32_t n = in[i] << 16;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view s) {
  std::vector<std::uint8_t> out;
  // Characters outside the alphabet are reported first, wherever they stand.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '=') {
      ++pad;
      continue;
    }
    if (b64_value(c) < 0 || pad > 0) {
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
  }
  if (s.size() % 4 == 1 && pad == 0) return std::unexpected(std::string("Invalid input length."));
  if (s.size() % 4 != 0 || pad > 2) return std::unexpected(std::string("Invalid padding"));
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    const std::size_t group_pad = last ? pad : 0;
    int v[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4 - group_pad; ++k) v[k] = b64_value(static_cast<unsigned char>(s[i + k]));
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (group_pad == 2) {
      if ((v[1] & 0x0F) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(
                                                                                    static_cast<unsigned char>(s[i + 1])),
                                           i + 1));
      }
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (group_pad == 1) {
      if ((v[2] & 0x03) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(
                                                                                    static_cast<unsigned char>(s[i + 2])),
                                           i + 2));
      }
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace marvolt::base64
