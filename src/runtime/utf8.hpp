#pragma once
// UTF-8 checks shared by every module that takes text from outside (files, the
// environment, the database, the page).

#include <cstddef>
#include <string>
#include <string_view>

namespace marvolt::utf8 {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
bool is_valid(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart
// as the Unicode standard recommends (the WHATWG decoder's behaviour).
std::string lossy(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);
// `s` without Unicode white space at both ends, at its start or at its end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);
// The code points of `bytes`, read as lossy() reads them.
std::u32string code_points(std::string_view bytes);
// Appends the UTF-8 form of a code point (a surrogate or a value above U+10FFFF as U+FFFD).
void append(std::string& out, char32_t code_point);
std::string from_code_points(std::u32string_view code_points);

}  // namespace marvolt::utf8
