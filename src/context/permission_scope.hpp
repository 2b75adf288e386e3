#pragma once
// Matching the scopes of an allowed call: file-system path patterns that open with a
// base-folder variable, and URL patterns.
//
// Base-folder variables on Linux (XDG base directories and XDG user directories; a relative
// XDG_*_HOME is ignored, as the XDG rules say):
//   $HOME          $HOME (else the password database's home folder)
//   $APPDATA       $XDG_DATA_HOME/marvolt     (~/.local/share/marvolt), the application data folder
//   $APPLOCALDATA  the same folder: XDG makes no roaming/local distinction
//   $APPCONFIG     $XDG_CONFIG_HOME/marvolt   (~/.config/marvolt)
//   $APPCACHE      $XDG_CACHE_HOME/marvolt    (~/.cache/marvolt)
//   $APPLOG, $LOG  the application's log folder, $APPDATA/logs
//   $DATA, $LOCALDATA  $XDG_DATA_HOME         (~/.local/share)
//   $CONFIG        $XDG_CONFIG_HOME           (~/.config)
//   $CACHE         $XDG_CACHE_HOME            (~/.cache)
//   $FONT          $XDG_DATA_HOME/fonts
//   $DESKTOP $DOCUMENT $DOWNLOAD $PICTURE $AUDIO $VIDEO $PUBLIC $TEMPLATE
//                  XDG_DESKTOP_DIR, XDG_DOCUMENTS_DIR, XDG_DOWNLOAD_DIR, XDG_PICTURES_DIR,
//                  XDG_MUSIC_DIR, XDG_VIDEOS_DIR, XDG_PUBLICSHARE_DIR, XDG_TEMPLATES_DIR from
//                  $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop, ~/Documents, ~/Downloads,
//                  ~/Pictures, ~/Music, ~/Videos, ~/Public, ~/Templates
//   $RUNTIME       $XDG_RUNTIME_DIR (none when unset)
//   $TEMP          $TMPDIR, else /tmp
//   $EXE, $RESOURCE  the folder of the running executable
//
// Path patterns: the variable alone names the folder itself; after it come "/"-separated
// parts, where "*" inside a part stands for any run of characters of one name and a part
// "**" for one or more names below. Wildcards do not match a name that begins with "." (as
// in shell globbing): "$HOME/**" leaves hidden folders such as ~/.ssh out, which a pattern
// has to name ("$HOME/.ssh/**").

#include "context/permission_authority.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::context {

// The folder a variable ("$APPDATA") stands for, or nothing when unknown or not found.
using BaseFolderLookup = std::function<std::optional<std::filesystem::path>(std::string_view variable)>;

// This machine's folders, as the table above maps them. Reads the environment on each call.
std::optional<std::filesystem::path> base_folder_of(std::string_view variable);

// The pattern of a file-system scope value: {"path": pattern} or a bare pattern text.
std::optional<std::string_view> path_pattern_of(const boost::json::value& value);
// The pattern of an opener scope value: {"url": pattern}.
std::optional<std::string_view> url_pattern_of(const boost::json::value& value);

// The path a scope is matched against: made absolute (against the current folder),
// normalised, and its symbolic links resolved as far as the path exists. Nothing for an
// empty path or one with a ".." part: such a path never matches.
std::optional<std::filesystem::path> scoped_path(const std::filesystem::path& path);

// Whether a prepared path (from scoped_path) matches one pattern. The variable's folder is
// resolved the same way before it is compared.
bool path_pattern_matches(std::string_view pattern, const std::filesystem::path& prepared,
                          const BaseFolderLookup& folders);

// Deny before allow: the path is allowed when no deny pattern matches and an allow pattern
// does. The form for pattern lists (the local-file scope of the served page).
bool path_allowed(std::span<const std::string> allow, std::span<const std::string> deny,
                  const std::filesystem::path& path, const BaseFolderLookup& folders = base_folder_of);

// The same for an allowed call: the patterns of its command scopes together with its
// plugin's global scope. No scope at all allows nothing.
bool path_allowed(const CommandAccess& access, const std::filesystem::path& path,
                  const BaseFolderLookup& folders = base_folder_of);

// Whether a URL may be opened under the call's scopes: deny before allow, "*" in a pattern
// for any run of characters; the scheme is compared without regard to case. No scope at
// all allows nothing.
bool url_allowed(const CommandAccess& access, std::string_view url);

}  // namespace marvolt::context
