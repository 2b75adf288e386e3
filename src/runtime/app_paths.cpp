/*
 * Finds the user's folders from the environment, with the password database as fallback for the
 * home folder, and creates folders and files only their owner can open. The lookups build on each
 * other: app_log_dir extends app_data_dir, which uses xdg_base, which asks home_dir only when its
 * variable is unusable. They create nothing, so a caller passes the result to ensure_private_dir
 * before writing there. Lookups return a reason as text, the creating functions a system error
 * code.
 */
#include "runtime/app_paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::paths {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

}  // namespace

std::expected<fs::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    // A relative HOME is refused outright, without trying the password database.
    if (*home != '/') return std::unexpected(fmt::format("HOME 不是绝对路径: {}", home));
    return fs::path(home);
  }
  // The passwd record lives in storage that a later lookup may overwrite, so the folder is copied
  // into a path at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return fs::path(pw->pw_dir);
  return std::unexpected(std::string("HOME 未设置，且用户数据库中没有主目录"));
}

std::expected<fs::path, std::string> xdg_base(const char* variable, std::string_view below_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
  auto home = home_dir();
  if (!home) return std::unexpected(std::move(home.error()));
  return *home / below_home;
}

std::expected<fs::path, std::string> xdg_user_dir(std::string_view name, std::string_view fallback) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::move(home.error()));
  if (auto config = xdg_base("XDG_CONFIG_HOME", ".config")) {
    // A missing or unreadable user-dirs.dirs yields no lines, which leads to the fallback below.
    std::ifstream in(*config / "user-dirs.dirs");
    const std::string prefix = "XDG_" + std::string(name) + "_DIR=\"";
    for (std::string line; std::getline(in, line);) {
      // Commented-out lines fail the prefix test. A matching line whose value is neither below
      // $HOME nor absolute is passed over and the search goes on.
      if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
      const std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // substr(5) drops "$HOME" and keeps the slash: with home /home/u, "$HOME/Pictures" gives
      // /home/u/Pictures.
      if (value == "$HOME" || value.starts_with("$HOME/")) return fs::path(home->string() + value.substr(5));
      if (fs::path(value).is_absolute()) return fs::path(value);
    }
  }
  return *home / fallback;
}

std::expected<fs::path, std::string> app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected(std::move(base.error()));
  return *base / kAppFolderName;
}

std::expected<fs::path, std::string> app_log_dir() {
  auto data = app_data_dir();
  if (!data) return std::unexpected(std::move(data.error()));
  return *data / "logs";
}

std::error_code ensure_private_dir(const fs::path& dir) {
  // The missing folders, outermost first, each made with the private mode itself (no moment
  // in which another user could open it).
  std::vector<fs::path> missing;
  // Climbs from dir to the nearest existing ancestor. For /home/u/a/b with only /home/u present,
  // missing becomes a/b, then a, and is walked in reverse below.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    missing.push_back(p);
    // The root is its own parent, so without this the loop would not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(it->c_str(), kPrivateDir) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
  // 077 covers all rights of group and others: 0755 leaves 055 and is tightened, 0700 leaves 0 and
  // needs no chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), kPrivateDir) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code ensure_private_file(const fs::path& file) {
  // Without O_TRUNC the content of an existing file stays. O_NOFOLLOW makes the open fail when the
  // last path component is a symbolic link, so the mode of its target is not changed.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile);
  if (fd < 0) return {errno, std::generic_category()};
  // The mode given to open counts only for a newly created file; this sets it on an existing one,
  // through the descriptor and not by looking up the path again.
  const int rc = ::fchmod(fd, kPrivateFile);
  // close may overwrite errno, so it is saved first.
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return {saved, std::generic_category()};
  return {};
}

// The result is dropped on purpose, so a missing file and a refused chmod look the same to the
// caller.
void make_private_if_present(const fs::path& file) { (void)::chmod(file.c_str(), kPrivateFile); }

}  // namespace marvolt::paths
