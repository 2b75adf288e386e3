/*
 * Turns the raw bytes of the tool's table into records. decode_wsl_output picks the encoding and
 * yields UTF-8, parse_wsl_listing cuts that into lines, and parse_wsl_line turns a line into a
 * record or nothing. Headings and blank lines need no special case, since they fail the line rule.
 * Lines are handled as code points, so that white space outside ASCII also separates words.
 */
#include "commands/wsl_listing.hpp"

#include "runtime/utf8.hpp"

#include <algorithm>

namespace marvolt::commands {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts one leading plus sign and leading zeros, so "+2" gives 2 and "007" gives 7. The range
// check inside the loop keeps value at 255 or less before each multiplication, so a long run of
// digits cannot overflow.
std::optional<std::uint8_t> read_version(std::u32string_view token) {
  if (!token.empty() && token.front() == U'+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  unsigned value = 0;
  for (char32_t c : token) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - U'0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string trim_white_space(std::string_view text) { return utf8::from_code_points(trim(utf8::code_points(text))); }

std::string decode_wsl_output(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  const auto zeros = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{0}));
  // ASCII text in UTF-16LE is half zeros, far above this threshold. The division rounds down:
  // below four bytes a single zero is enough for UTF-16.
  if (zeros <= bytes.size() / 4) {
    return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string out;
  out.reserve(bytes.size());
  // Rounds down, so an odd last byte is ignored.
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = bytes[2 * i] | (char32_t{bytes[2 * i + 1]} << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = bytes[2 * i + 2] | (char32_t{bytes[2 * i + 3]} << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the low
        // half just used.
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, u);  // an unpaired surrogate becomes U+FFFD
  }
  return out;
}

std::optional<models::WslDistribution> parse_wsl_line(std::string_view line) {
  std::u32string cps = utf8::code_points(line);
  // Must come before trimming: NUL is not white space and would shield the blanks beside it.
  std::erase(cps, U'\0');
  std::u32string_view rest = trim(cps);
  if (rest.empty()) return std::nullopt;
  const bool is_default = rest.front() == U'*';
  if (is_default) {
    while (!rest.empty() && rest.front() == U'*') rest.remove_prefix(1);
    rest = trim(rest);
  }
  std::vector<std::u32string_view> tokens;
  for (std::size_t i = 0; i < rest.size();) {
    if (is_white_space(rest[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && !is_white_space(rest[j])) ++j;
    tokens.push_back(rest.substr(i, j - i));
    i = j;
  }
  if (tokens.empty()) return std::nullopt;
  const auto version = read_version(tokens.back());
  // The heading ends here, as "VERSION" is no number.
  if (!version || tokens.size() < 3) return std::nullopt;
  std::string name;
  // Runs of white space inside a name collapse to one space. Writing i + 2 avoids an unsigned
  // subtraction.
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (!name.empty()) name += ' ';
    name += utf8::from_code_points(tokens[i]);
  }
  if (name.empty()) return std::nullopt;
  return models::WslDistribution{std::move(name), is_default, utf8::from_code_points(tokens[tokens.size() - 2]), *version};
}

std::vector<models::WslDistribution> parse_wsl_listing(std::string_view text) {
  std::vector<models::WslDistribution> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    // A CR on a last line without LF is left for the line parser's trim.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (auto d = parse_wsl_line(line)) out.push_back(std::move(*d));
    if (last) break;
    start = end + 1;
  }
  return out;
}

}  // namespace marvolt::commands
