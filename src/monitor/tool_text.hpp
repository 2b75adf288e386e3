#pragma once
// Reading the plain lines the remote tools print: lines, trimming, decimal numbers in the
// forms the tools write, and terminal escape sequences a login script may add.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::monitor {

// The lines of `text` split at line feeds, a carriage return before a line feed dropped
// (a last line without a line feed counts; an empty text has no lines).
std::vector<std::string_view> split_lines(std::string_view text);
// Unicode white space removed at both ends.
std::string_view trim(std::string_view s);

// Whole unsigned decimal numbers: digits only, one optional leading "+", and no wider
// than the type.
std::optional<std::uint16_t> parse_u16(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);
// A decimal floating-point number (optional sign, fraction and exponent, "inf" and "nan"),
// the whole text.
std::optional<double> parse_decimal(std::string_view s);
// Digits with an optional fraction and exponent (no sign), read in single precision.
std::optional<float> parse_single(std::string_view s);

// Removes ESC "[" … final byte, ESC "]" … BEL or ESC "\", and ESC with the character after it.
std::string strip_terminal_escapes(std::string_view text);

}  // namespace marvolt::monitor
