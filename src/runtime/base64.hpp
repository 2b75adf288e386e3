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

}  // namespace marvolt::base64
