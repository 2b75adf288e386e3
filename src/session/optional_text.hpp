#pragma once
// Normalisers of the optional texts that session requests carry.

#include <optional>
#include <string>

namespace marvolt::session {

// The text without Unicode white space at both ends; none when absent or nothing is left.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text);

// An initial working directory for a cloned shell, which types it into the remote shell: the
// trimmed text, or none when absent, empty, longer than 4096 bytes, or holding any C0 control
// character or DEL (a line feed or carriage return would end the cd command and run the rest).
std::optional<std::string> sanitize_clone_cwd(const std::optional<std::string>& cwd);

}  // namespace marvolt::session
