/*
 * Holds the plugins' permissions as constant tables, builds the catalogue from them and expands
 * permission references into the permissions they reach. Building goes from general to special:
 * generated allow and deny pairs for every command first, then the explicit permissions, which may
 * replace generated ones, then the file-system folder scopes and sets. Set members are stored as
 * plain names and are not checked while building; a name that leads nowhere shows up as an error
 * when expand() walks to it. References without a manifest are looked up in the manifest of the
 * set that contains them.
 */
#include "context/permission_catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace marvolt::context {
namespace {

// Word lists are single texts separated by spaces: compact to read and to check against
// the modules' command lists.

// Every command of a module gets an "allow-" and a "deny-" permission of its own, so the
// table needs only the command names and the default set's members.
struct ManifestRow {
  // The whole manifest key, with "core:" where it has one, since references are matched against it
  // in this form.
  std::string_view key;
  // Command names with underscores, as the page sends them; the permission names made from them
  // use hyphens.
  std::string_view commands;
  // Bare names refer to this row's manifest, names with a colon to another one, as in the "core"
  // row. An empty text still gives the manifest a default set, one that reaches nothing.
  std::string_view default_set;
};

// A default set may name permissions that are defined further down: "allow-default-urls" of the
// opener comes from kPermissions and "deny-default" of the file system from kSets.
constexpr ManifestRow kManifests[] = {
    {"clipboard-manager", "clear read_image read_text write_html write_image write_text", ""},
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name palvo_version "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility version",
     "allow-version allow-name allow-palvo-version allow-identifier allow-bundle-type allow-register-listener "
     "allow-remove-listener"},
    {"core:event", "emit emit_to listen unlisten", "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get "
     "allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text allow-set-text "
     "allow-is-enabled allow-set-enabled allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
     "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname allow-basename "
     "allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip allow-set-title "
     "allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window",
     "available_monitors center close create current_monitor cursor_position destroy get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "maximize minimize monitor_from_point outer_position outer_size primary_monitor request_user_attention "
     "scale_factor set_always_on_bottom set_always_on_top set_background_color set_badge_count set_badge_label "
     "set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
     "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
     "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
     "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused allow-is-decorated "
     "allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor allow-monitor-from-point "
     "allow-available-monitors allow-cursor-position allow-theme allow-is-always-on-top "
     "allow-internal-toggle-maximize"},
    {"deep-link", "get_current is_registered register unregister", "allow-get-current"},
    {"dialog", "ask confirm message open save", "allow-ask allow-confirm allow-message allow-save allow-open"},
    {"fs",
     "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file read_text_file "
     "read_text_file_lines read_text_file_lines_next remove rename seek size stat truncate unwatch watch write "
     "write_file write_text_file",
     "create-app-specific-dirs read-app-specific-dirs-recursive deny-default"},
    {"log", "log", "allow-log"},
    {"opener", "open_path open_url reveal_item_in_dir", "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"process", "exit restart", "allow-exit allow-restart"},
    {"shell", "execute kill open spawn stdin_write", "allow-open"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};

// Permissions beyond the per-command pair. A row whose identifier is already present
// replaces the generated permission: the file-system plugin widens two of its allow
// permissions this way.
struct PermissionRow {
  // Has to be a key of kManifests; the builder looks it up with at(), which throws for an unknown
  // one.
  std::string_view manifest;
  std::string_view identifier;
  // Commands, not permission names, so they are written with underscores. For a replaced
  // permission the list must repeat the command it already had, as nothing is merged.
  std::string_view allow;
  std::string_view deny;
  std::string_view scope_member;  // "path" or "url": the member each scope value is made with
  // Patterns separated by spaces, so a pattern cannot contain one.
  std::string_view scope_allow;
};

// The first two rows replace generated permissions: "allow-write-file" would allow write_file
// alone and here also allows open and write. The bundles read-all, read-meta and write-all are
// named by kFolderSets and must keep their names.
constexpr PermissionRow kPermissions[] = {
    {"fs", "allow-read-text-file-lines", "read_text_file_lines read_text_file_lines_next", "", "", ""},
    {"fs", "allow-write-file", "write_file open write", "", "", ""},
    {"fs", "read-all",
     "read_dir read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek stat lstat "
     "fstat exists watch unwatch",
     "", "", ""},
    {"fs", "read-dirs", "read_dir stat lstat fstat exists", "", "", ""},
    {"fs", "read-files",
     "read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek stat lstat fstat exists",
     "", "", ""},
    {"fs", "read-meta", "read_dir stat lstat fstat exists size", "", "", ""},
    {"fs", "write-all", "mkdir create copy_file remove rename truncate ftruncate write write_file write_text_file", "",
     "", ""},
    {"fs", "write-files", "create copy_file remove rename truncate ftruncate write write_file write_text_file", "", "",
     ""},
    // The last entries name scope permissions, not commands; they are carried as given.
    {"fs", "create-app-specific-dirs", "mkdir scope-app-index", "", "", ""},
    {"fs", "read-app-specific-dirs-recursive",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists scope-app-recursive", "",
     "", ""},
    {"fs", "scope", "", "", "", ""},
    {"fs", "deny-webview-data-linux", "", "", "", ""},
    {"fs", "deny-webview-data-windows", "", "", "", ""},
    {"opener", "allow-default-urls", "", "", "url", "mailto:* tel:* http://* https://*"},
};

// A named set other than the default one; its members follow the same naming rules as those of a
// default set.
struct SetRow {
  std::string_view manifest;
  std::string_view identifier;
  std::string_view members;
};

constexpr SetRow kSets[] = {
    {"fs", "deny-default", "deny-webview-data-linux deny-webview-data-windows"},
};

// The file-system plugin's folder keys and the base-folder variables each stands for. Every
// key gets three scope permissions and six permission sets, made by the rules below.
struct FolderRow {
  // Becomes part of the generated names: "home" leads to "scope-home-index" and
  // "allow-home-read-recursive", among others.
  std::string_view key;
  // Usually one variable, five for "app"; each variable adds its own patterns to the key's three
  // scopes.
  std::string_view variables;
};

constexpr FolderRow kFsFolders[] = {
    {"app", "$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG"},
    {"appcache", "$APPCACHE"},
    {"appconfig", "$APPCONFIG"},
    {"appdata", "$APPDATA"},
    {"applocaldata", "$APPLOCALDATA"},
    {"applog", "$APPLOG"},
    {"audio", "$AUDIO"},
    {"cache", "$CACHE"},
    {"config", "$CONFIG"},
    {"data", "$DATA"},
    {"desktop", "$DESKTOP"},
    {"document", "$DOCUMENT"},
    {"download", "$DOWNLOAD"},
    {"exe", "$EXE"},
    {"font", "$FONT"},
    {"home", "$HOME"},
    {"localdata", "$LOCALDATA"},
    {"log", "$LOG"},
    {"picture", "$PICTURE"},
    {"public", "$PUBLIC"},
    {"resource", "$RESOURCE"},
    {"runtime", "$RUNTIME"},
    {"temp", "$TEMP"},
    {"template", "$TEMPLATE"},
    {"video", "$VIDEO"},
};

// Set name suffix and the command bundle and scope kind it pairs.
struct FolderSetRule {
  // Appended to "allow-" and the folder key to name the set.
  std::string_view suffix;
  // A permission of kPermissions that allows the commands but carries no scope values; the scope
  // half of the pair brings those.
  std::string_view bundle;
  std::string_view scope_suffix;  // "-index", "" or "-recursive"
};

// For the key "home" the row "-meta-recursive" makes the set "allow-home-meta-recursive" with the
// members "read-meta" and "scope-home-recursive".
constexpr FolderSetRule kFolderSets[] = {
    {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"},
};

// Splits at spaces and drops empty pieces, so doubled, leading or trailing spaces do no harm and
// an empty text gives an empty list. For "mkdir create" the first word ends at 5, the next search
// starts at 6, and the last word ends at the text's length, 12.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // The last word has no space after it, and find() then returns npos. Without the limit, end +
    // 1 would wrap round to 0 and the loop would start over without end.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Permission names use hyphens where commands use underscores: "read_text_file" becomes
// "read-text-file".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

boost::json::value scope_value(std::string_view member, std::string_view pattern) {
  boost::json::object o;
  o[member] = pattern;
  return o;
}

// Sets the name and the two command lists; the scope stays empty, and callers that have scope
// values fill it in afterwards.
Permission make_permission(std::string identifier, std::vector<std::string> allow, std::vector<std::string> deny) {
  Permission p;
  p.identifier = std::move(identifier);
  p.allowed_commands = std::move(allow);
  p.denied_commands = std::move(deny);
  return p;
}

// Overwrites an entry of the same name, which is what lets a later table row replace a generated
// permission. The name is copied first because the permission itself is moved into the map and
// keeps its own copy.
void insert_permission(PermissionManifest& m, Permission p) {
  std::string id = p.identifier;
  m.permissions.insert_or_assign(std::move(id), std::move(p));
}

void insert_set(PermissionManifest& m, std::string identifier, std::vector<std::string> members) {
  std::string id = identifier;
  m.permission_sets.insert_or_assign(std::move(id), PermissionSet{std::move(identifier), "", std::move(members)});
}

void add_fs_folder_entries(PermissionManifest& fs) {
  for (const FolderRow& folder : kFsFolders) {
    const std::string key(folder.key);
    std::vector<boost::json::value> index, plain, recursive;
    // With the five variables of "app" the index list ends up with five values and the other two
    // with ten each.
    for (const std::string& var : words(folder.variables)) {
      index.push_back(scope_value("path", var));
      plain.push_back(scope_value("path", var));
      plain.push_back(scope_value("path", var + "/*"));
      recursive.push_back(scope_value("path", var));
      recursive.push_back(scope_value("path", var + "/**"));
    }
    // The lists are passed by pointer because the elements of an initializer list are const;
    // through the pointer the values can be moved out instead of copied.
    for (auto& [suffix, values] : {std::pair<std::string, std::vector<boost::json::value>*>{"-index", &index},
                                   {"", &plain},
                                   {"-recursive", &recursive}}) {
      Permission p = make_permission("scope-" + key + suffix, {}, {});
      p.scope.allow = std::move(*values);
      insert_permission(fs, std::move(p));
    }
    // Each set joins the commands of a bundle with the paths of a scope. Both members are bare
    // names and are therefore found in the file-system manifest itself.
    for (const FolderSetRule& rule : kFolderSets) {
      insert_set(fs, "allow-" + key + std::string(rule.suffix),
                 {std::string(rule.bundle), "scope-" + key + std::string(rule.scope_suffix)});
    }
  }
}

}  // namespace

// The one place where the name of an allow permission is formed; "read_dir" gives
// "allow-read-dir".
std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

// Cuts at the last colon because manifest keys may contain one: "core:window:allow-close" gives
// "core:window" and "allow-close", and "core:default" gives "core" and "default". Without a colon
// the caller's manifest is used.
PermissionReference split_reference(std::string_view reference, std::string_view current_manifest) {
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {current_manifest, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// Null means that this manifest has no such permission. The pointer refers into the map, so it is
// good only while that entry exists.
const Permission* PermissionManifest::find_permission(std::string_view identifier) const {
  const auto it = permissions.find(identifier);
  return it == permissions.end() ? nullptr : &it->second;
}

// The default set is kept outside the map, so "default" is answered from there alone and gives
// null if the manifest has none.
const PermissionSet* PermissionManifest::find_set(std::string_view identifier) const {
  if (identifier == "default") return default_set ? &*default_set : nullptr;
  const auto it = permission_sets.find(identifier);
  return it == permission_sets.end() ? nullptr : &it->second;
}

// Expects the full key, such as "core:window", and gives null if it is not present.
const PermissionManifest* PermissionCatalogue::find_manifest(std::string_view key) const {
  const auto it = manifests.find(key);
  return it == manifests.end() ? nullptr : &it->second;
}

// Walks the reference depth first and lists the permissions in the order they are met, repeating
// one that is reached twice. "fs:default" gives four: the two app-specific-dirs permissions, then
// the two members of "deny-default". The first error ends the walk, and the permissions collected
// so far are dropped.
std::expected<std::vector<ReachedPermission>, std::string> PermissionCatalogue::expand(
    std::string_view reference, std::string_view current_manifest) const {
  std::vector<ReachedPermission> out;
  // Sets on the current path of the walk, to refuse a set that reaches itself.
  std::set<std::pair<std::string_view, std::string_view>> open;
  std::string error;

  // Takes itself as a parameter because a lambda has no name to call itself by. False means that
  // the error text has been set, and each level passes it straight up.
  auto walk = [&](auto& self, std::string_view ref, std::string_view from) -> bool {
    const PermissionReference r = split_reference(ref, from);
    const auto m = manifests.find(r.manifest);
    // The manifest is empty when a bare name is expanded without a current manifest, or when the
    // reference starts with its only colon.
    if (r.manifest.empty() || m == manifests.end()) {
      error = fmt::format("unknown permission {}: no manifest \"{}\"", ref, r.manifest);
      return false;
    }
    const std::string_view key = m->first;  // lives as long as the catalogue
    // Permissions are tried before sets, so if both had the same name the permission would be
    // taken.
    if (const Permission* p = m->second.find_permission(r.identifier)) {
      out.push_back({key, p});
      return true;
    }
    const PermissionSet* set = m->second.find_set(r.identifier);
    if (set == nullptr) {
      error = fmt::format("unknown permission {}", ref);
      return false;
    }
    // The manifest key belongs to the pair because many sets are called "default": the default of
    // "core" reaches that of "core:path", which would otherwise look like a loop.
    const auto node = std::make_pair(key, std::string_view(set->identifier));
    if (!open.insert(node).second) {
      error = fmt::format("permission set {} reaches itself", ref);
      return false;
    }
    // Members are resolved from the set's own manifest, not from the one the walk came from.
    for (const std::string& member : set->permissions)
      if (!self(self, member, key)) return false;
    // Taken off again on the way out, so that only a loop is refused; a set reached by two
    // separate branches is expanded both times.
    open.erase(node);
    return true;
  };

  if (!walk(walk, reference, current_manifest)) return std::unexpected(std::move(error));
  return out;
}

// Builds a new catalogue on each call. The manifests have to exist before the later tables are
// applied, and the generated permissions have to be in place before kPermissions, or they would
// overwrite the wider rows.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const ManifestRow& row : kManifests) {
    PermissionManifest m;
    // For "read_dir" this makes "allow-read-dir" and "deny-read-dir", each naming that one
    // command.
    for (const std::string& command : words(row.commands)) {
      insert_permission(m, make_permission(allow_identifier(command), {command}, {}));
      insert_permission(m, make_permission(deny_identifier(command), {}, {command}));
    }
    m.default_set = PermissionSet{"default", "", words(row.default_set)};
    catalogue.manifests.emplace(std::string(row.key), std::move(m));
  }
  for (const PermissionRow& row : kPermissions) {
    PermissionManifest& m = catalogue.manifests.at(std::string(row.manifest));
    Permission p = make_permission(std::string(row.identifier), words(row.allow), words(row.deny));
    // No member name means a permission without scope values; its scope then stays empty.
    if (!row.scope_member.empty()) {
      std::vector<boost::json::value> values;
      for (const std::string& pattern : words(row.scope_allow))
        values.push_back(scope_value(row.scope_member, pattern));
      p.scope.allow = std::move(values);
    }
    insert_permission(m, std::move(p));
  }
  // The reference stays valid while entries are added, since only the contents of this manifest
  // change and no manifest is inserted or removed.
  PermissionManifest& fs = catalogue.manifests.at("fs");
  add_fs_folder_entries(fs);
  for (const SetRow& row : kSets)
    insert_set(catalogue.manifests.at(std::string(row.manifest)), std::string(row.identifier), words(row.members));
  return catalogue;
}

}  // namespace marvolt::context
