#pragma once
// Small POSIX helpers of the archive workers: the owned file descriptor and error texts.

#include "runtime/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <unistd.h>

namespace marvolt::archive {

inline std::string errno_text(int code = errno) { return std::strerror(code); }

using UniqueFd = files::UniqueFd;

// The path with every link and "." or ".." resolved; none when it does not exist.
inline std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// Whether the absolute `path` is `folder` itself or lies below it (both without trailing "/").
inline bool path_inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.starts_with('/');
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// read(2) that retries on EINTR.
inline ssize_t read_some(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace marvolt::archive
