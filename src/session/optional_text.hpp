#pragma once
// Normalisers of the optional texts that session requests carry, and the short preview of a
// text in diagnostic lines. "White space" is Unicode White_Space; "blank" means nothing but
// white space (or empty).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session {

// The text without Unicode white space at both ends; none when absent or nothing is left.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text);
// The same function under the name session creation gives it.
inline std::optional<std::string> trim_non_empty(const std::optional<std::string>& text) {
  return non_empty_trimmed(text);
}

// The text without its trailing carriage returns, line feeds and NULs (nothing else: trailing
// blanks and leading characters stay); none when absent or nothing is left.
std::optional<std::string> trim_trailing_newlines(std::optional<std::string_view> text);

// The text unchanged when it holds anything but white space; none otherwise.
std::optional<std::string> keep_non_blank(const std::optional<std::string>& text);

bool is_blank(std::string_view text);
// Absent, or blank.
bool is_none_or_blank(const std::optional<std::string>& text);

// For diagnostic lines: "None"; "Some(<empty>)" for a blank text; else
// "Some(len=<bytes of the trimmed text>, preview=<its first `limit` characters>)".
std::string format_option_preview(const std::optional<std::string>& text, std::size_t limit);

// An initial working directory for a cloned shell, which types it into the remote shell: the
// trimmed text, or none when absent, empty, longer than 4096 bytes, or holding any C0 control
// character or DEL (a line feed or carriage return would end the cd command and run the rest).
std::optional<std::string> sanitize_clone_cwd(const std::optional<std::string>& cwd);

}  // namespace marvolt::session
