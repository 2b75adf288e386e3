#pragma once
// UTF-8 checks shared by every module that takes text from outside (files, the
// environment, the database, the page).

#include <string>
#include <string_view>

namespace marvolt::utf8 {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
bool is_valid(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart
// as the Unicode standard recommends (the WHATWG decoder's behaviour).
std::string lossy(std::string_view bytes);

// `s` without the Unicode white space (the characters with the White_Space property) at
// both ends.
std::string_view trim_white_space(std::string_view s);

}  // namespace marvolt::utf8
