#pragma once
// Standard base64 with padding (RFC 4648); the decoder refuses wrong padding, non-zero unused
// bits and any character outside the alphabet.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

// Accepts exactly what `decode` accepts, but names the fault the way the container file
// transfers report it: "Invalid byte {value}, offset {i}." for a byte outside the alphabet or
// a misplaced "=", "Encoded text cannot have a 6-bit remainder." for a length no base64 text
// has, "Invalid last symbol {value}, offset {i}." for non-zero unused bits and "Invalid
// padding". The text is read in groups of eight characters and the last group (up to eight)
// apart, so which fault is named first follows that order.
std::expected<std::vector<std::uint8_t>, std::string> decode_reporting_offsets(std::string_view text);

}  // namespace marvolt::base64
