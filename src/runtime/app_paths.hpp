#pragma once
// The application's per-user folders, after the XDG base-directory rules:
// data in $XDG_DATA_HOME/marvolt (default ~/.local/share/marvolt), logs in its logs/.

#include <filesystem>

namespace marvolt::paths {

inline constexpr const char* kAppFolderName = "marvolt";

std::filesystem::path app_data_dir();
std::filesystem::path app_log_dir();

}  // namespace marvolt::paths
