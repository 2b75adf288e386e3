// Reading ping's text and decoding its bytes.

#include "monitor/ping.hpp"

#include "monitor/tool_text.hpp"
#include "runtime/utf8.hpp"

#include <charconv>
#include <cmath>

namespace marvolt::monitor {

namespace {

// Changes bytes A to Z and nothing else, so multi-byte UTF-8 characters pass through intact and
// the length stays the same.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Unlike std::isdigit, this ignores the locale and is defined for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number at `i`: digits, then "." and digits when both are there. Its end, or none.
std::optional<std::size_t> number_end(std::string_view s, std::size_t i, bool fraction) {
  std::size_t j = i;
  while (j < s.size() && is_digit(s[j])) ++j;
  if (j == i) return std::nullopt;
  // The dot is taken only with a digit behind it. In "12.ms" the number ends after 12, so a
  // following "ms" does not match and the caller looks further.
  if (fraction && j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
    j += 1;
    while (j < s.size() && is_digit(s[j])) ++j;
  }
  return j;
}

// Single precision, then halves away from zero, then held to 32 bits.
std::optional<std::uint32_t> rounded_ms(std::string_view number) {
  const auto value = parse_single(number);
  if (!value) return std::nullopt;
  const double r = std::round(static_cast<double>(*value));
  // Written as a negation so that NaN lands here too. 0.045 rounds to 0, while 0.5 rounds to 1.
  if (!(r > 0)) return 0;
  // Must come before the cast, since converting a double beyond the range of the target type is
  // undefined.
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(r);
}

// Unlike rounded_ms, a number too large for 32 bits gives none instead of the maximum, and the
// caller goes on to its next rule.
std::optional<std::uint32_t> whole_ms(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Unicode white space starting at `i`: its end (i when there is none).
std::size_t skip_white(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length of the character, so an ideographic space (E3 80 80) is
    // tested and skipped as one unit of three bytes.
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const auto points = utf8::code_points(s.substr(i, len));
    if (points.size() != 1 || !utf8::is_white_space(points.front())) break;
    i += len;
  }
  return i;
}

// The first "<prefix>N<suffix>" of `s`, N a number as number_end reads it.
std::optional<std::string_view> find_number(std::string_view s, std::string_view prefix, std::string_view suffix,
                                            bool fraction) {
  // A prefix without a fitting number does not end the search; it resumes one byte further on.
  for (std::size_t at = s.find(prefix); at != std::string_view::npos; at = s.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    const auto end = number_end(s, start, fraction);
    if (end && s.substr(*end).starts_with(suffix)) return s.substr(start, *end - start);
  }
  return std::nullopt;
}

// 平均 \s* = \s* digits ms
std::optional<std::string_view> chinese_average(std::string_view s) {
  constexpr std::string_view kAverage = "平均";
  for (std::size_t at = s.find(kAverage); at != std::string_view::npos; at = s.find(kAverage, at + 1)) {
    std::size_t i = skip_white(s, at + kAverage.size());
    // The label may occur in other text, so a missing "=" moves on to its next occurrence.
    if (i >= s.size() || s[i] != '=') continue;
    i = skip_white(s, i + 1);
    const auto end = number_end(s, i, false);
    // No space is allowed between the digits and "ms", although it is allowed around the "=".
    if (end && s.substr(*end).starts_with("ms")) return s.substr(i, *end - i);
  }
  return std::nullopt;
}

// min/avg/max [^\n]* = \s* number /, trying the line's last "=" first as the pattern does.
std::optional<std::string_view> unix_summary(std::string_view s) {
  constexpr std::string_view kLabel = "min/avg/max";
  for (std::size_t at = s.find(kLabel); at != std::string_view::npos; at = s.find(kLabel, at + 1)) {
    const std::size_t from = at + kLabel.size();
    std::size_t line_end = s.find('\n', from);
    if (line_end == std::string_view::npos) line_end = s.size();
    // Walks backwards from the end of the line and stops at the label, so an "=" on another line
    // is never used. The test for 0 keeps eq - 1 from wrapping around.
    for (std::size_t eq = s.rfind('=', line_end == 0 ? 0 : line_end - 1);
         eq != std::string_view::npos && eq >= from; eq = eq == 0 ? std::string_view::npos : s.rfind('=', eq - 1)) {
      const std::size_t i = skip_white(s, eq + 1);
      const auto end = number_end(s, i, true);
      // In "= 1.6/2/3/4 ms = x" the last "=" has no number behind it, so the earlier one is used
      // and 1.6 is returned. The number kept is the first of the slash-separated series.
      if (end && *end < s.size() && s[*end] == '/') return s.substr(i, *end - i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_ping_latency(std::string_view text) {
  // Case folding only matters for the ASCII words searched for.
  const std::string lower = ascii_lower(text);
  // The rules run from the reply line to the summary, and a rule that finds no usable number falls
  // through to the next. "time=12.3 ms" fails here because of the space, so that output is read
  // from its summary line instead.
  if (auto n = find_number(lower, "time=", "ms", true)) {
    if (auto ms = rounded_ms(*n)) return ms;
  }
  // Under a millisecond is reported as 1.
  if (lower.find("time<1ms") != std::string::npos) return 1;
  if (auto n = find_number(text, "时间=", "ms", false)) {
    if (auto ms = whole_ms(*n)) return ms;
  }
  if (auto n = chinese_average(text)) {
    if (auto ms = whole_ms(*n)) return ms;
  }
  if (auto n = unix_summary(lower)) {
    if (auto ms = rounded_ms(*n)) return ms;
  }
  return std::nullopt;
}

std::string decode_ping_output(std::string_view bytes) {
  auto utf16 = [&](bool little) {
    std::u32string points;
    // Starts past the two bytes of the mark.
    std::size_t i = 2;
    auto unit = [&](std::size_t k) -> char16_t {
      const auto a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
      return static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    };
    while (i + 1 < bytes.size()) {
      const char16_t u = unit(i);
      i += 2;
      // A high surrogate needs its low half next: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. If the next unit is no low half it is not consumed, so it is decoded by itself
      // after the replacement character.
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < bytes.size()) {
          const char16_t low = unit(i);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            points += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
            continue;
          }
        }
        points += U'\uFFFD';
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        points += U'\uFFFD';
      } else {
        points += u;
      }
    }
    if (i < bytes.size()) points += U'\uFFFD';  // an odd byte at the end
    return utf8::from_code_points(points);
  };
  // The marks are removed here, so they cannot end up in front of the text that is searched or
  // logged.
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8::lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16(true);
  if (bytes.starts_with("\xFE\xFF")) return utf16(false);
  return utf8::lossy(bytes);
}

// The address goes in unchanged, even with a leading dash; ping_host turns such input away before
// it calls this.
std::vector<std::string> ping_argv(const std::string& ip) { return {"ping", "-c", "1", "-W", "1", ip}; }

}  // namespace marvolt::monitor
