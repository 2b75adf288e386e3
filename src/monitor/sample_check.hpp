#pragma once
// The monitor's check of a sample (it never parses one) and what the log shows of a bad one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::monitor {

inline constexpr std::size_t kPreviewBytes = 600;

// A sample is valid when the text holds the section marker and "EOF", anywhere.
bool is_valid_sample(std::string_view text);
// Why a text is not a valid sample (for the log); none when it is valid.
std::optional<std::string_view> invalid_reason(std::string_view text);
// The text cut to 600 bytes on a character boundary, CR and LF written as \r and \n.
std::string sample_preview(std::string_view text);
// The longest prefix of at most `limit` bytes that does not split a UTF-8 character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);

}  // namespace marvolt::monitor
