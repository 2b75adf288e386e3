#pragma once
// Small text helpers shared by every layer: Unicode trimming and counting, random UUIDs.

#include "runtime/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace marvolt::text {

// Trims Unicode white space (the characters with the White_Space property) from both ends.
inline std::string_view trim_unicode(std::string_view s) { return utf8::trim(s); }
using utf8::char_count;
// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace marvolt::text
