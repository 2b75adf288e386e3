#include "runtime/app_paths.hpp"

#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace marvolt::paths {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

}  // namespace

std::filesystem::path app_data_dir() {
  // XDG says a relative value is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / kAppFolderName;
  }
  return home_dir() / ".local" / "share" / kAppFolderName;
}

std::filesystem::path app_log_dir() { return app_data_dir() / "logs"; }

}  // namespace marvolt::paths
