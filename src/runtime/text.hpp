#pragma once
// Small text helpers shared by every layer: Unicode trimming and counting, random UUIDs, and
// the one quoting of a text for a POSIX shell.

#include "runtime/utf8.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::text {

// Trims Unicode white space (the characters with the White_Space property) from both ends.
inline std::string_view trim_unicode(std::string_view s) { return utf8::trim(s); }
using utf8::char_count;
// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

// How a single quote inside the text is written: '\'' (close, an escaped quote, reopen) or
// '"'"' (close, a double-quoted quote, reopen). Both read back the same in every POSIX shell.
enum class InnerQuote { Backslash, DoubleQuoted };

// The text as one single-quoted word of a POSIX shell command line: everything but the single
// quote stands as it is between the quotes (blanks, "$", backquotes, backslashes, line
// breaks), and the empty text is ''. A command line is built only from fixed text, checked
// numbers and this function's output. Nothing when the text holds a NUL: no shell word can
// carry one (the command line would end there), so the caller refuses to run anything.
std::optional<std::string> single_quoted(std::string_view text, InnerQuote inner = InnerQuote::Backslash);

}  // namespace marvolt::text
