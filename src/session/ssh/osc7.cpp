#include "session/ssh/osc7.hpp"

#include "runtime/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace marvolt::session::ssh {

namespace {

constexpr std::string_view kIntroducer = "\x1b]7;";
constexpr std::string_view kScheme = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string octets;
  octets.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '%') {
      octets += path[i++];
      continue;
    }
    // The "%" takes the next two characters (fewer at the end of the text); characters, not
    // bytes, so that a "%" right after a multi-byte character is still looked at.
    std::size_t end = i + 1;
    for (int taken = 0; taken < 2 && end < path.size(); ++taken)
      end = std::min(path.size(), end + sequence_length(static_cast<unsigned char>(path[end])));
    if (end == i + 3) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        octets += static_cast<char>(hi * 16 + lo);
        i = end;
        continue;
      }
    }
    octets.append(path.substr(i, end - i));
    i = end;
  }
  return utf8::lossy(octets);
}

std::optional<Osc7Location> parse_osc7_cwd(std::string_view chunk) {
  if (chunk.size() < 4) return std::nullopt;
  const auto start = chunk.find(kIntroducer);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + kIntroducer.size();
  std::size_t end = std::string_view::npos;
  for (std::size_t i = from; i < chunk.size(); ++i) {
    if (chunk[i] == '\x07') {
      end = i;
      break;
    }
    if (chunk[i] == '\x1b' && i + 1 < chunk.size() && chunk[i + 1] == '\\') {
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  const std::string content = utf8::lossy(chunk.substr(from, end - from));
  const std::string_view trimmed = utf8::trim(content);
  if (!trimmed.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = trimmed.substr(kScheme.size());
  if (rest.starts_with('/')) return Osc7Location{std::string(), percent_decode_path(rest)};
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return Osc7Location{std::string(rest.substr(0, slash)), percent_decode_path(rest.substr(slash))};
}

std::optional<Osc7Location> parse_osc7_cwd(std::span<const std::uint8_t> chunk) {
  return parse_osc7_cwd(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
}

}  // namespace marvolt::session::ssh
