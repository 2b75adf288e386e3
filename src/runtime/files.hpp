#pragma once
// Files that outside input names: an owned descriptor, the system's error texts, and new
// files created inside a chosen folder under a name that a peer sent, so that neither a
// path step, an existing file nor a planted link can make the write land anywhere else.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include <unistd.h>

namespace marvolt::files {

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The system's text for an error number, then " (os error N)".
std::string os_error_text(int code);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the close's failure (a delayed write error shows up here).
  std::expected<void, std::string> close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    return {};
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// `name` cut to at most `max_bytes` bytes without splitting a UTF-8 character (an invalid
// byte counts as one character).
std::string cut_utf8(std::string_view name, std::size_t max_bytes);

// Opens a folder for creating files in it (O_DIRECTORY); the system's text on failure.
std::expected<UniqueFd, std::string> open_folder(const std::string& path);

struct NewFile {
  UniqueFd fd;       // open for writing
  std::string name;  // the name written: the one asked for, or a numbered one
};

// Creates a new file directly in the folder `folder_fd` with O_CREAT|O_EXCL|O_NOFOLLOW:
// nothing that exists is opened, a symbolic link included. `name` must be a single
// component (no "/", not "", "." or ".."); it is cut to kMaxNameBytes. A taken name is
// tried again as "stem (1).ext", "stem (2).ext", … (the extension from the last "." that
// does not start the name), each cut so that the number and extension fit. Fails with the
// system's text, or when 9,999 numbered names are taken.
std::expected<NewFile, std::string> create_new_file(int folder_fd, std::string_view name);

// write(2) of all of `data`, retrying after EINTR and short writes.
std::expected<void, std::string> write_all(int fd, const void* data, std::size_t size);

}  // namespace marvolt::files
