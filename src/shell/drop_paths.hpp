#pragma once
// Files dropped on the window from a desktop file manager arrive as a text/uri-list: one
// file:// URI a line. These are the local paths the user dropped, nothing more: each is
// decoded, checked to be an absolute local path, and handed to the page, which decides
// what to do with it. The window's drag events reach the page under these names, with the
// pointer position in physical pixels and, on a drop, the paths.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell {

inline constexpr std::string_view kDragEnterEvent = "window://drag-enter";
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";

// At most this many paths come from one drop; the rest are left out.
inline constexpr std::size_t kMaxDroppedPaths = 4096;
// A longer list is read only up to this size.
inline constexpr std::size_t kMaxUriListBytes = 4 * 1024 * 1024;
// A decoded path longer than this (the system's own limit) is left out.
inline constexpr std::size_t kMaxDroppedPathBytes = 4096;

struct DroppedPaths {
  std::vector<std::string> paths;
  // Lines that named something other than a local absolute path, or that could not be
  // decoded (a remote host, another scheme, a bad escape, a NUL, text that is not UTF-8).
  std::size_t refused = 0;
};

// The local paths of a text/uri-list, in order and without repeats. Comment lines ("#")
// and empty lines are skipped; "file:" with an empty or "localhost" host is accepted.
DroppedPaths paths_from_uri_list(std::string_view text);

}  // namespace marvolt::shell
