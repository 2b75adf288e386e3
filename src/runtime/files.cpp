/*
 * Turns a requested name into a newly created file: the name is cut to the length limit, checked,
 * then passed to an exclusive create, followed by numbered variants while the name is taken.
 * Creation works relative to a folder descriptor that the caller opens first and keeps open.
 * Inside, failures travel as raw error numbers, since these decide whether another name is tried;
 * callers receive them as text.
 */
#include "runtime/files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>

namespace marvolt::files {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string cut_utf8(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that would be split;
  // a lead byte whose sequence fits stays.
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  // With two 3-byte characters and a limit of 4, the walk stops at the lead byte 3; 3 + 3 passes
  // 4, so the cut moves back to 3. If start equals end, the first dropped byte continues nothing
  // and the cut stays.
  if (start < end && (static_cast<unsigned char>(name[start]) & 0xC0) != 0x80) {
    const auto lead = static_cast<unsigned char>(name[start]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (start + len > end) end = start;
  }
  return std::string(name.substr(0, end));
}

std::expected<UniqueFd, std::string> open_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return UniqueFd(fd);
}

namespace {

// Returns the bare errno so that the caller can tell a taken name (EEXIST) from other failures.
std::expected<UniqueFd, int> create_exclusive(int folder_fd, const std::string& name) {
  int fd;
  do {
    fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::string numbered(std::string_view name, unsigned n) {
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  std::string ext(has_ext ? name.substr(dot) : std::string_view{});
  const std::string mark = fmt::format(" ({})", n);
  // Keeps at least one byte for the stem, so the unsigned subtraction below cannot wrap.
  if (mark.size() + ext.size() >= kMaxNameBytes) ext = cut_utf8(ext, kMaxNameBytes - mark.size() - 1);
  return cut_utf8(stem, kMaxNameBytes - mark.size() - ext.size()) + mark + ext;
}

}  // namespace

std::expected<NewFile, std::string> create_new_file(int folder_fd, std::string_view asked) {
  const std::string name = cut_utf8(asked, kMaxNameBytes);
  // An embedded null would end the name early at c_str(), so the file created would differ from
  // the name returned.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::unexpected(os_error_text(EINVAL));
  }
  auto fd = create_exclusive(folder_fd, name);
  if (fd) return NewFile{std::move(*fd), name};
  if (fd.error() != EEXIST) return std::unexpected(os_error_text(fd.error()));
  for (unsigned n = 1; n < 10000; ++n) {
    std::string candidate = numbered(name, n);
    auto next = create_exclusive(folder_fd, candidate);
    if (next) return NewFile{std::move(*next), std::move(candidate)};
    if (next.error() != EEXIST) return std::unexpected(os_error_text(next.error()));
  }
  return std::unexpected(os_error_text(EEXIST));
}

// After a failure, part of the data may already be written.
std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace marvolt::files
