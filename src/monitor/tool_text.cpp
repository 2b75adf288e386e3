#include "monitor/tool_text.hpp"

#include "runtime/utf8.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace marvolt::monitor {

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trim(std::string_view s) { return utf8::trim(s); }

std::optional<std::uint16_t> parse_u16(std::string_view s) { return parse_unsigned<std::uint16_t>(s); }
std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_unsigned<std::uint32_t>(s); }

namespace {

// The C locale, whatever the program's: a point is the decimal separator.
locale_t c_numeric() {
  static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_folded(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Digits with at most one point and at least one digit, then an optional exponent.
bool is_decimal_text(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == from) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  if (equals_folded(s, "inf") || equals_folded(s, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_folded(s, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal_text(s)) {
    const std::string text(s);
    value = ::strtod_l(text.c_str(), nullptr, c_numeric());  // out of range: infinity or 0
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<float> parse_single(std::string_view s) {
  if (!is_decimal_text(s)) return std::nullopt;
  const std::string text(s);
  return ::strtof_l(text.c_str(), nullptr, c_numeric());
}

std::string strip_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != kEsc) {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone ESC at the end
    const char next = text[i + 1];
    if (next == '[') {
      i += 2;
      while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i++]);
        if (b >= 0x40 && b <= 0x7E) break;
      }
    } else if (next == ']') {
      i += 2;
      while (i < text.size() && text[i] != kBel && text[i] != kEsc) ++i;
      if (i < text.size() && text[i] == kBel) {
        ++i;
      } else if (i < text.size()) {
        // The ESC ends the command; with a backslash after it both go, otherwise the next
        // character is read as ordinary text (or starts a new sequence).
        if (i + 1 < text.size() && text[i + 1] == '\\') i += 2;
        else ++i;
      }
    } else {
      // ESC and the character after it; a multi-byte character goes whole.
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(next);
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      i = std::min(text.size(), i + 1 + len);
    }
  }
  return out;
}

}  // namespace marvolt::monitor
