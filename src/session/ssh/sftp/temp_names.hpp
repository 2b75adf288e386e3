#pragma once
// The names a transfer writes beside its target: the target's path with a suffix appended
// (".marvolt.part.42"). A file system refuses a name longer than 255 bytes, so where the
// target's own name and the suffix do not fit in one, the name is cut (on a UTF-8 character
// boundary) and a short digest of the whole name is put before the suffix: the result stays
// in the same folder, fits, and is the same for the same target (a download's partial file is
// found again to resume).

#include <cstddef>
#include <string>
#include <string_view>

namespace marvolt::session::sftp {

inline constexpr std::size_t kNameMax = 255;

std::string beside(std::string_view path, std::string_view suffix);

// Whether the last name of `path` fits in a file name (a download to a longer one fails at
// its end, after the whole file came: it is refused before it starts).
bool name_fits(std::string_view path);

}  // namespace marvolt::session::sftp
