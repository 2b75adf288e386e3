#pragma once
// The paths of the files a file manager put on the system clipboard ("Copy" or "Cut" on
// files), read through GTK from the two forms file managers offer: the standard
// text/uri-list and GNOME's x-special/gnome-copied-files.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::clipboard {

inline constexpr std::string_view kUriListTarget = "text/uri-list";
inline constexpr std::string_view kGnomeCopiedFilesTarget = "x-special/gnome-copied-files";
inline constexpr std::string_view kCannotOpenClipboard = "无法打开系统剪贴板";

// The local paths named by the file: URIs in `text`, one URI a line (CRLF or LF), in order,
// duplicates kept. Comment lines ("#..."), URIs of other schemes or of other hosts, and
// lines that are no URI at all (the "copy"/"cut" line of GNOME's form) are skipped. Names
// that are not valid UTF-8 get U+FFFD in place of the bad bytes; each path is trimmed of
// white space and dropped when nothing is left.
std::vector<std::string> paths_from_uri_lines(std::string_view text);

// Reads the clipboard on the UI thread and resumes with the paths: an empty list when the
// clipboard holds no file list (for example only text), kCannotOpenClipboard when there is
// no display whose clipboard could be read (the serve back-end).
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> read_file_paths();

}  // namespace marvolt::clipboard
