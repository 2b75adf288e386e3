/*
 * Decides whether a command may touch a path or a URL, given the allow and deny patterns of its
 * scopes. The patterns are first gathered from the command's own scopes and the global one; a
 * match in deny then refuses, a match in allow permits, and no match refuses. Paths are made
 * absolute and resolved before they are compared, and a pattern's leading variable is turned into
 * a folder by a lookup such as base_folder_of. No state is kept between calls: environment, links
 * and folders are read anew each time.
 */
#include "context/permission_scope.hpp"

#include "runtime/app_paths.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace marvolt::context {
namespace {

namespace fs = std::filesystem;

// A folder that resolved, or none (a base folder that cannot be named matches nothing).
std::optional<fs::path> resolved(std::expected<fs::path, std::string> folder) {
  // The error text is dropped; callers only need to know that there is no folder.
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::optional<fs::path> below(std::expected<fs::path, std::string> folder, std::string_view name) {
  if (!folder) return std::nullopt;
  return *folder / name;
}

// One row ties a scope variable to the two arguments of xdg_user_dir. The names cannot be derived
// from each other: $AUDIO goes with MUSIC, $DOCUMENT with DOCUMENTS.
struct UserDir {
  std::string_view variable;
  std::string_view xdg_name;
  const char* fallback;
};

constexpr UserDir kUserDirs[] = {
    {"$DESKTOP", "DESKTOP", "Desktop"},     {"$DOCUMENT", "DOCUMENTS", "Documents"},
    {"$DOWNLOAD", "DOWNLOAD", "Downloads"}, {"$PICTURE", "PICTURES", "Pictures"},
    {"$AUDIO", "MUSIC", "Music"},           {"$VIDEO", "VIDEOS", "Videos"},
    {"$PUBLIC", "PUBLICSHARE", "Public"},   {"$TEMPLATE", "TEMPLATES", "Templates"},
};

// Splits at slashes and drops empty parts, so "a//b/" gives "a" and "b". The parts are views into
// the text, which must outlive them.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    const std::size_t end = std::min(text.find('/', i), text.size());
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// One name against one pattern part. A wildcard never stands for a leading ".".
bool name_matches(std::string_view part, std::string_view name) {
  // Hence "*" does not cover ".ssh"; a pattern part has to begin with a dot itself to reach such a
  // name.
  if (name.starts_with('.') && !part.starts_with('.')) return false;
  return wildcard_match(part, name);
}

bool hidden(std::string_view name) { return name.starts_with('.'); }

// "**" at the end stands for one or more names, elsewhere for zero or more (as in gitignore).
bool parts_match(std::span<const std::string_view> parts, std::span<const std::string> names) {
  // Pattern and path must run out together; a leftover on either side is no match.
  if (parts.empty()) return names.empty();
  if (parts.front() == "**") {
    const auto rest = parts.subspan(1);
    const std::size_t least = rest.empty() ? 1 : 0;
    for (std::size_t k = 0; k <= names.size(); ++k) {
      if (k > 0 && hidden(names[k - 1])) return false;  // "**" does not pass through hidden names
      if (k >= least && parts_match(rest, names.subspan(k))) return true;
    }
    return false;
  }
  if (names.empty() || !name_matches(parts.front(), names.front())) return false;
  return parts_match(parts.subspan(1), names.subspan(1));
}

// "/a/b/" becomes "/a/b", while "/" stays as it is. Iterating a path that ends in a separator
// yields an empty last element, which would upset the element by element comparison in
// path_pattern_matches.
fs::path without_trailing_separator(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Appends copies of the patterns. A null scope adds nothing, and neither does a value of a shape
// that pattern_of does not recognise.
void collect(const AccessScope* scope, std::vector<std::string>& allow, std::vector<std::string>& deny,
             std::optional<std::string_view> (*pattern_of)(const boost::json::value&)) {
  if (scope == nullptr) return;
  for (const auto& v : scope->allow)
    if (auto p = pattern_of(v)) allow.emplace_back(*p);
  for (const auto& v : scope->deny)
    if (auto p = pattern_of(v)) deny.emplace_back(*p);
}

// The URL with its scheme in lower case (the scheme is case-insensitive, the rest is not).
std::string lower_scheme(std::string_view url) {
  std::string out(url);
  const std::size_t colon = out.find(':');
  if (colon == std::string::npos || colon == 0) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    // The character functions are undefined for negative values, which a plain char can hold.
    const unsigned char c = static_cast<unsigned char>(out[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    // Returns the untouched input, because out may already be partly lowered: in "A*:b" the "A" is
    // changed before "*" shows that this is no scheme.
    if (!ok) return std::string(url);
    out[i] = static_cast<char>(std::tolower(c));
  }
  return out;
}

}  // namespace

// Compares the whole variable including the "$". An unknown variable gives no folder, so a pattern
// that uses it matches nothing.
std::optional<fs::path> base_folder_of(std::string_view variable) {
  if (variable == "$HOME") return resolved(paths::home_dir());
  if (variable == "$APPDATA" || variable == "$APPLOCALDATA") return resolved(paths::app_data_dir());
  if (variable == "$APPLOG" || variable == "$LOG") return resolved(paths::app_log_dir());
  if (variable == "$APPCONFIG") return below(paths::xdg_base("XDG_CONFIG_HOME", ".config"), paths::kAppFolderName);
  if (variable == "$APPCACHE") return below(paths::xdg_base("XDG_CACHE_HOME", ".cache"), paths::kAppFolderName);
  if (variable == "$DATA" || variable == "$LOCALDATA") return resolved(paths::xdg_base("XDG_DATA_HOME", ".local/share"));
  if (variable == "$CONFIG") return resolved(paths::xdg_base("XDG_CONFIG_HOME", ".config"));
  if (variable == "$CACHE") return resolved(paths::xdg_base("XDG_CACHE_HOME", ".cache"));
  if (variable == "$FONT") return below(paths::xdg_base("XDG_DATA_HOME", ".local/share"), "fonts");
  for (const UserDir& d : kUserDirs)
    if (variable == d.variable) return resolved(paths::xdg_user_dir(d.xdg_name, d.fallback));
  if (variable == "$RUNTIME") {
    // An unset, empty or relative value counts as no folder.
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') return fs::path(r);
    return std::nullopt;
  }
  if (variable == "$TEMP") {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    return t;
  }
  if (variable == "$EXE" || variable == "$RESOURCE") {
    std::error_code ec;
    // On Linux this link leads to the running executable; its folder serves both variables.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }
  return std::nullopt;
}

// Accepts a bare string or an object whose only member is "path"; a further member makes it no
// pattern at all. The view points into the value, which must outlive it.
std::optional<std::string_view> path_pattern_of(const boost::json::value& value) {
  if (value.is_string()) return std::string_view(value.get_string());
  if (const auto* o = value.if_object(); o && o->size() == 1) {
    if (const auto* p = o->if_contains("path"); p && p->is_string()) return std::string_view(p->get_string());
  }
  return std::nullopt;
}

// Only the object form counts here, since a bare string is read as a path pattern.
std::optional<std::string_view> url_pattern_of(const boost::json::value& value) {
  if (const auto* o = value.if_object(); o && o->size() == 1) {
    if (const auto* u = o->if_contains("url"); u && u->is_string()) return std::string_view(u->get_string());
  }
  return std::nullopt;
}

// Prepares a path for matching, or gives none if it must be refused. ".." is looked for first,
// because resolving would fold it away; whole elements are compared, so a file named "a..b"
// passes. The path need not exist, which lets new files be checked too.
std::optional<fs::path> scoped_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  for (const fs::path& part : path)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  resolved = without_trailing_separator(std::move(resolved));
  // weakly_canonical resolves links only where they lead somewhere; a dangling link at the
  // edge of the existing part stays in the result, and writing through it would create its
  // target outside the folder. The first entry that exists, walking up, must not be a link.
  for (fs::path p = resolved; !p.empty(); p = p.parent_path()) {
    const fs::file_status st = fs::symlink_status(p, ec);
    if (fs::exists(st) || fs::is_symlink(st)) {
      if (fs::is_symlink(st)) return std::nullopt;
      break;
    }
    // The parent of the root is the root itself, so without this stop the walk would not end.
    if (p == p.root_path()) break;
  }
  return resolved;
}

// Expects a path from scoped_path: both sides must be resolved the same way for their elements to
// compare equal. A pattern that does not start with a variable matches nothing.
bool path_pattern_matches(std::string_view pattern, const fs::path& prepared, const BaseFolderLookup& folders) {
  if (!pattern.starts_with('$') || !prepared.is_absolute()) return false;
  const std::size_t slash = pattern.find('/');
  const std::string_view variable = pattern.substr(0, slash);
  const std::optional<fs::path> folder = folders ? folders(variable) : std::nullopt;
  if (!folder || !folder->is_absolute()) return false;

  std::vector<std::string_view> parts =
      slash == std::string_view::npos ? std::vector<std::string_view>{} : split_parts(pattern.substr(slash + 1));
  // A dot part would let the base built below climb out of the folder.
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p == ".." || p == "."; })) return false;

  // The literal parts before the first wildcard belong to the folder: resolve them with it,
  // so that a linked ~/.ssh matches the files it leads to.
  fs::path base = *folder;
  std::size_t first_wild = 0;
  while (first_wild < parts.size() && parts[first_wild].find('*') == std::string_view::npos)
    base /= std::string(parts[first_wild++]);
  std::error_code ec;
  base = fs::weakly_canonical(base, ec);
  if (ec) return false;
  base = without_trailing_separator(std::move(base));

  // Goes by whole elements, so a base of /home/u does not take in /home/ux as a text prefix would.
  auto b = base.begin();
  auto t = prepared.begin();
  for (; b != base.end(); ++b, ++t)
    if (t == prepared.end() || *t != *b) return false;
  std::vector<std::string> names;
  for (; t != prepared.end(); ++t)
    if (!t->empty()) names.push_back(t->string());
  return parts_match(std::span<const std::string_view>(parts).subspan(first_wild), names);
}

// Deny is checked in full before allow, so the order of patterns does not matter and a deny wins
// over any allow. An empty allow list permits nothing.
bool path_allowed(std::span<const std::string> allow, std::span<const std::string> deny, const fs::path& path,
                  const BaseFolderLookup& folders) {
  const std::optional<fs::path> prepared = scoped_path(path);
  if (!prepared) return false;
  for (const std::string& p : deny)
    if (path_pattern_matches(p, *prepared, folders)) return false;
  for (const std::string& p : allow)
    if (path_pattern_matches(p, *prepared, folders)) return true;
  return false;
}

bool path_allowed(const CommandAccess& access, const fs::path& path, const BaseFolderLookup& folders) {
  std::vector<std::string> allow, deny;
  for (const AccessScope* s : access.command_scopes) collect(s, allow, deny, path_pattern_of);
  collect(access.global_scope, allow, deny, path_pattern_of);
  return path_allowed(allow, deny, path, folders);
}

bool url_allowed(const CommandAccess& access, std::string_view url) {
  std::vector<std::string> allow, deny;
  for (const AccessScope* s : access.command_scopes) collect(s, allow, deny, url_pattern_of);
  collect(access.global_scope, allow, deny, url_pattern_of);
  const std::string subject = lower_scheme(url);
  for (const std::string& p : deny)
    if (wildcard_match(lower_scheme(p), subject)) return false;
  for (const std::string& p : allow)
    if (wildcard_match(lower_scheme(p), subject)) return true;
  return false;
}

}  // namespace marvolt::context
