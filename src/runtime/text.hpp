#pragma once
// Small text helpers shared by every layer: Unicode trimming and counting, random UUIDs.

#include <cstddef>
#include <string>
#include <string_view>

namespace marvolt::text {

// Trims Unicode white space (the characters with the White_Space property) from both ends.
std::string_view trim_unicode(std::string_view s);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view utf8);
// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace marvolt::text
