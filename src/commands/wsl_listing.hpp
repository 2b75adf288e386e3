#pragma once
// Reading the table that "wsl -l -v" prints: its decoding and its lines.

#include "models/terminals.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::commands {

// UTF-16LE when more than a quarter of the bytes are zero, else UTF-8; invalid sequences
// and unpaired surrogates become U+FFFD. Always valid UTF-8.
std::string decode_wsl_output(std::span<const std::uint8_t> bytes);

// One line: NULs removed, trimmed of Unicode white space; an optional run of "*" marking
// the default; then the name's words, the state and a version 0..255. Or nothing.
std::optional<models::WslDistribution> parse_wsl_line(std::string_view line);

// The records of a decoded listing, line by line (LF, with one CR before it removed).
std::vector<models::WslDistribution> parse_wsl_listing(std::string_view text);

// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

}  // namespace marvolt::commands
