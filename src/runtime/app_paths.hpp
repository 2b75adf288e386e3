#pragma once
// The user's folders after the XDG base-directory rules, and the application's own:
// data in $XDG_DATA_HOME/marvolt (default ~/.local/share/marvolt), logs in its logs/.
//
// Every folder here is absolute or not there at all: a relative or missing home folder is
// an error, never a path below the working folder. The application's folders and files hold
// host names, users, notes and secrets, so they are private to the user: folders 0700, files
// 0600 (ensure_private_dir, ensure_private_file).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace marvolt::paths {

inline constexpr const char* kAppFolderName = "marvolt";

// $HOME when it is set and not empty (it must be absolute), else the password database's
// home folder (absolute too); otherwise the reason why there is none.
std::expected<std::filesystem::path, std::string> home_dir();

// An XDG base folder: the variable `variable` when it is absolute (a relative value is
// invalid and ignored, as the XDG base directory rules have it), else `below_home` below the home folder.
std::expected<std::filesystem::path, std::string> xdg_base(const char* variable, std::string_view below_home);

// An XDG user folder ("PICTURES", "DOCUMENTS", ...) as user-dirs.dirs names it
// (XDG_PICTURES_DIR="$HOME/Pictures"), else `fallback` below the home folder.
std::expected<std::filesystem::path, std::string> xdg_user_dir(std::string_view name, std::string_view fallback);

std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> app_log_dir();

// Creates `dir` and its missing parents with mode 0700; an existing `dir` that others may
// read is made 0700 too (the parents that existed are left as they are). The system's
// error, or none.
std::error_code ensure_private_dir(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it is missing (an existing file is never
// replaced or truncated), and makes an existing one 0600. The system's error, or none.
std::error_code ensure_private_file(const std::filesystem::path& file);

// Makes `file` 0600 when it exists; nothing happens when it does not.
void make_private_if_present(const std::filesystem::path& file);

}  // namespace marvolt::paths
