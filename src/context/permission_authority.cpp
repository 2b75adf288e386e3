/*
 * Decides which commands a page may call and which scope values go with them. A capability is
 * parsed from JSON, its permission references are expanded through the catalogue, and the result
 * is flattened into a table of grants and refusals by command key, with scopes stored apart under
 * numbers. PermissionAuthority owns the catalogue and the table and answers each call from them: a
 * matching refusal beats a grant, and a plugin command without a matching grant is refused.
 * Problems found while parsing or resolving come back as error text instead of a partial table.
 */
#include "context/permission_authority.hpp"

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <set>

namespace marvolt::context {
namespace {

// The page's capability: the main window, the embedded page only. The order of the entries
// fixes the numbering of the command scopes and the order of the global scope values.
//
// Beyond the bare grants:
// - the opener of "plugin:shell|open" is held to the same four URL schemes as the opener
//   plugin's, since without a scope it would hand any URL or path to the system;
// - "plugin:log|log" is granted, so the page's log lines reach the program's log file.
constexpr std::string_view kPageCapability = R"json({
  "identifier": "page",
  "windows": ["main"],
  "local": true,
  "permissions": [
    "core:default",
    "core:window:allow-close",
    "core:window:allow-maximize",
    "core:window:allow-minimize",
    "core:window:allow-unmaximize",
    "core:window:allow-unminimize",
    "core:window:allow-start-dragging",
    "core:window:allow-set-background-color",
    "clipboard-manager:allow-read-text",
    "clipboard-manager:allow-write-text",
    "deep-link:default",
    "dialog:default",
    "dialog:allow-open",
    "dialog:allow-save",
    "fs:default",
    "fs:allow-appdata-read-recursive",
    "fs:allow-appdata-write-recursive",
    "fs:allow-read-file",
    "fs:allow-write-file",
    "fs:allow-read-text-file",
    "fs:allow-write-text-file",
    "fs:allow-read",
    "fs:allow-write",
    "fs:allow-exists",
    "fs:allow-mkdir",
    "fs:allow-read-dir",
    "fs:allow-copy-file",
    "fs:allow-remove",
    {"identifier": "fs:allow-exists",
     "allow": [{"path": "$HOME/.ssh"}, {"path": "$HOME/.ssh/**"}, {"path": "$APPDATA/**"}]},
    {"identifier": "fs:allow-read-dir",
     "allow": [{"path": "$HOME/.ssh"}, {"path": "$HOME/.ssh/**"}]},
    {"identifier": "fs:allow-read-text-file",
     "allow": [{"path": "$HOME/.ssh/**"}]},
    {"identifier": "fs:allow-copy-file",
     "allow": [{"path": "$APPDATA/**"}, {"path": "$HOME/**"}, {"path": "$PICTURE/**"}, {"path": "$DESKTOP/**"},
               {"path": "$DOCUMENT/**"}, {"path": "$DOWNLOAD/**"}]},
    {"identifier": "fs:allow-mkdir",
     "allow": [{"path": "$APPDATA/**"}]},
    {"identifier": "fs:allow-remove",
     "allow": [{"path": "$APPDATA/**"}]},
    {"identifier": "fs:scope",
     "allow": ["$HOME/**", "$HOME/.ssh/**", "$DOWNLOAD/**", "$DESKTOP/**", "$DOCUMENT/**", "$APPDATA/**",
               "$PICTURE/**"]},
    "opener:default",
    "process:allow-restart",
    {"identifier": "shell:allow-open",
     "allow": [{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"}, {"url": "https://*"}]},
    "updater:default",
    "log:default"
  ]
})json";

// A missing key reads as an empty list, but a wrong type is an error: "windows": "main" is
// reported and not taken as a list of one. One item that is not text rejects the whole list.
std::expected<std::vector<std::string>, std::string> string_list(const boost::json::object& o, std::string_view key) {
  std::vector<std::string> out;
  const boost::json::value* v = o.if_contains(key);
  if (v == nullptr) return out;
  if (!v->is_array()) return std::unexpected(fmt::format("capability: \"{}\" is not a list", key));
  for (const boost::json::value& item : v->get_array()) {
    if (!item.is_string())
      return std::unexpected(fmt::format("capability: \"{}\" holds a value that is not text", key));
    out.emplace_back(item.get_string());
  }
  return out;
}

// Items stay as raw JSON because their form differs by permission: the capability above uses
// objects with "path", objects with "url" and plain strings.
std::expected<std::vector<boost::json::value>, std::string> value_list(const boost::json::object& o,
                                                                       std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  if (v == nullptr) return std::vector<boost::json::value>{};
  if (!v->is_array()) return std::unexpected(fmt::format("capability: \"{}\" is not a list", key));
  return std::vector<boost::json::value>(v->get_array().begin(), v->get_array().end());
}

// "core:window" gives "window", and "fs" stays "fs". The result is a view into the argument.
std::string_view module_of(std::string_view manifest_key) {
  constexpr std::string_view core = "core:";
  return manifest_key.starts_with(core) ? manifest_key.substr(core.size()) : manifest_key;
}

// Must produce the same form as the key passed to check: manifest "shell" and command "open" give
// "plugin:shell|open". The "core:" part is lost here, which is why check later has to look for
// global scopes under two names.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  return fmt::format("{}{}|{}", kPluginCommandPrefix, module_of(manifest_key), command);
}

// The two vectors must be different objects, since inserting a vector's own range into itself is
// undefined.
void append(std::vector<boost::json::value>& to, const std::vector<boost::json::value>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Either list may be unset, which adds nothing.
void append(AccessScope& to, const PermissionScopeValues& from) {
  if (from.allow) append(to.allow, *from.allow);
  if (from.deny) append(to.deny, *from.deny);
}

// A scope with nothing but deny values is not empty; it still gets a number and reaches the
// command.
bool empty(const AccessScope& s) { return s.allow.empty() && s.deny.empty(); }

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: linear enough for labels and URLs.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes no characters; star and resume record where to come back to. The
      // latest star is enough, because a later star can absorb whatever an earlier one could have
      // taken instead.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts behind it. For
      // "*ab" on "aab", "b" fails against the second "a", resume moves to 1, and "ab" then matches
      // to the end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so pattern characters other than stars mean no match: "main*x" on
  // "main" stops at the "x" and fails.
  return p == pattern.size();
}

// check uses this one text for all its refusals, so a caller cannot tell an unknown command from a
// denied one or from a grant that did not match.
std::string acl_refusal(std::string_view command_key) {
  return fmt::format("Command {} not allowed by ACL", command_key);
}

std::string_view page_capability_text() { return kPageCapability; }

// Turns the JSON text into a Capability without looking up any permission; names are resolved
// later by resolve_capabilities. A missing "local" keeps the default of the struct, a missing list
// of windows, webviews or remote URLs is empty, and "permissions" is required.
std::expected<Capability, std::string> parse_capability(std::string_view json_text) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(json_text, ec);
  if (ec) return std::unexpected("capability: " + ec.message());
  if (!doc.is_object()) return std::unexpected(std::string("capability: not an object"));
  const boost::json::object& o = doc.get_object();

  Capability cap;
  // A missing identifier, or one that is not text, is accepted and leaves the name empty; it
  // serves to name the capability in error messages.
  if (const auto* id = o.if_contains("identifier"); id && id->is_string()) cap.identifier = id->get_string();
  if (const auto* local = o.if_contains("local")) {
    if (!local->is_bool()) return std::unexpected(std::string("capability: \"local\" is not a boolean"));
    cap.local = local->get_bool();
  }
  auto remote = string_list(o, "remote");
  auto windows = string_list(o, "windows");
  auto webviews = string_list(o, "webviews");
  // The errors have to be tested before the moves below, since dereferencing an expected that
  // holds an error is undefined.
  if (!remote) return std::unexpected(remote.error());
  if (!windows) return std::unexpected(windows.error());
  if (!webviews) return std::unexpected(webviews.error());
  cap.remote_urls = std::move(*remote);
  cap.windows = std::move(*windows);
  cap.webviews = std::move(*webviews);

  const boost::json::value* perms = o.if_contains("permissions");
  if (perms == nullptr || !perms->is_array())
    return std::unexpected(std::string("capability: \"permissions\" is not a list"));
  for (const boost::json::value& entry : perms->get_array()) {
    CapabilityPermission p;
    if (entry.is_string()) {
      p.identifier = entry.get_string();
    } else if (entry.is_object() && entry.get_object().if_contains("identifier") &&
               entry.get_object().at("identifier").is_string()) {
      const boost::json::object& e = entry.get_object();
      p.identifier = e.at("identifier").get_string();
      // The scope is set as soon as one of the two keys appears, and the other then reads as
      // empty. A plain reference leaves it unset.
      if (e.contains("allow") || e.contains("deny")) {
        auto allow = value_list(e, "allow");
        auto deny = value_list(e, "deny");
        if (!allow) return std::unexpected(allow.error());
        if (!deny) return std::unexpected(deny.error());
        p.scope = AccessScope{std::move(*allow), std::move(*deny)};
      }
    } else {
      return std::unexpected(std::string("capability: a permission is neither a reference nor an object with one"));
    }
    cap.permissions.push_back(std::move(p));
  }
  return cap;
}

// Flattens the capabilities into one table. Each permission entry is handled by itself: expand it,
// gather its scope values, number them, then write one grant per command and origin. The first
// problem ends the whole run with an error.
std::expected<CommandAccessTable, std::string> resolve_capabilities(const PermissionCatalogue& catalogue,
                                                                    std::span<const Capability> capabilities) {
  CommandAccessTable table;
  // Counts on across all capabilities, so a number names one scope in the whole table.
  std::uint64_t next_scope = 1;

  for (const Capability& cap : capabilities) {
    std::vector<GrantOrigin> origins;
    if (cap.local) origins.push_back({PageOrigin::Local, {}});
    for (const std::string& url : cap.remote_urls) origins.push_back({PageOrigin::Remote, url});
    // grant_matches could not succeed for such a capability, so it is reported as an error instead
    // of being dropped silently.
    if (origins.empty() || (cap.windows.empty() && cap.webviews.empty())) {
      return std::unexpected(fmt::format("capability {} reaches no page or no window", cap.identifier));
    }

    for (const CapabilityPermission& entry : cap.permissions) {
      const PermissionReference ref = split_reference(entry.identifier, {});
      if (ref.manifest.empty())
        return std::unexpected(fmt::format("capability {}: {} names no manifest", cap.identifier, entry.identifier));
      auto reached = catalogue.expand(entry.identifier);
      if (!reached) return std::unexpected(fmt::format("capability {}: {}", cap.identifier, reached.error()));

      // Decides where the entry's own scope goes. If a reached permission names commands, the
      // values belong to those commands; otherwise they apply to the whole manifest and join its
      // global scope.
      const bool names_commands = std::any_of(
          reached->begin(), reached->end(), [](const ReachedPermission& r) { return r.permission->names_commands(); });
      AccessScope command_scope;
      if (entry.scope) {
        if (names_commands) {
          command_scope = *entry.scope;
        } else {
          // The first use creates the global scope and later entries add to it. The key is the
          // full manifest key, with "core:" where it has one, unlike the command keys.
          AccessScope& global = table.global_scopes[std::string(ref.manifest)];
          append(global.allow, entry.scope->allow);
          append(global.deny, entry.scope->deny);
        }
      }
      // Each permission's own values are sorted one by one, so a single reference can feed both
      // its command scope and the global scopes of the manifests it reaches.
      for (const ReachedPermission& r : *reached) {
        const PermissionScopeValues& own = r.permission->scope;
        if (!own.allow && !own.deny) continue;
        if (r.permission->names_commands())
          append(command_scope, own);
        else
          append(table.global_scopes[std::string(r.manifest)], own);
      }

      std::optional<std::uint64_t> scope_number;
      // An empty scope takes no number, and the grants then carry none; check reads that as
      // permission without scope values.
      if (!empty(command_scope)) {
        scope_number = next_scope++;
        table.command_scopes.emplace(*scope_number, std::move(command_scope));
      }

      // The map is a parameter so that grants and refusals are written by the same code. All
      // commands of one entry share its scope number.
      auto add_grants = [&](auto& map, std::string_view manifest, const std::vector<std::string>& commands) {
        for (const std::string& command : commands) {
          std::vector<CommandGrant>& grants = map[command_key(manifest, command)];
          // One grant per origin: a local capability with two remote URLs adds three grants to
          // each command.
          for (const GrantOrigin& origin : origins) grants.push_back({origin, cap.windows, cap.webviews, scope_number});
        }
      };
      // A second pass over the same permissions, because the scope number is known only after the
      // values of all of them have been gathered.
      for (const ReachedPermission& r : *reached) {
        add_grants(table.allowed, r.manifest, r.permission->allowed_commands);
        add_grants(table.refused, r.manifest, r.permission->denied_commands);
      }
    }
  }
  return table;
}

PermissionAuthority::PermissionAuthority(PermissionCatalogue catalogue, CommandAccessTable table)
    : catalogue_(std::move(catalogue)), table_(std::move(table)) {}

// Three conditions must hold: the same kind of origin, for a remote page a matching URL, and a
// matching window or webview label.
bool PermissionAuthority::grant_matches(const CommandGrant& grant, const CallSource& source) const {
  if (grant.origin.kind != source.origin) return false;
  // Local grants carry no URL pattern. Testing them here would refuse each local page that has a
  // URL, as an empty pattern matches empty text alone.
  if (grant.origin.kind == PageOrigin::Remote && !wildcard_match(grant.origin.url_pattern, source.url)) return false;
  const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
    // An empty label is ruled out first, because a pattern of "*" would otherwise match it.
    return !label.empty() && std::any_of(patterns.begin(), patterns.end(),
                                         [&](const std::string& p) { return wildcard_match(p, label); });
  };
  return matches(grant.windows, source.window_label) || matches(grant.webviews, source.webview_label);
}

// The result holds pointers to scopes inside table_, so it must not be used after this authority
// is gone.
std::expected<CommandAccess, std::string> PermissionAuthority::check(std::string_view key,
                                                                     const CallSource& source) const {
  // A command without the plugin prefix passes with no lookup while the table says that program
  // commands have no permissions. The result is marked so the caller can tell this case apart.
  if (!key.starts_with(kPluginCommandPrefix) && !table_.program_commands_have_permissions) {
    CommandAccess bare;
    bare.program_command = true;
    return bare;
  }
  const auto refuse = [&] { return std::unexpected(acl_refusal(key)); };

  const auto allowed = table_.allowed.find(key);
  if (allowed == table_.allowed.end()) return refuse();
  // A refusal counts only if it matches this caller, so one written for another window does not
  // block the call. It is tested before the grants, so the order of the capability's entries
  // cannot let a grant win.
  if (const auto refused = table_.refused.find(key); refused != table_.refused.end()) {
    for (const CommandGrant& g : refused->second)
      if (grant_matches(g, source)) return refuse();
  }

  CommandAccess access;
  // Kept apart from the scopes, because a matching grant without a scope allows the call and adds
  // nothing to the list.
  bool matched = false;
  for (const CommandGrant& g : allowed->second) {
    if (!grant_matches(g, source)) continue;
    matched = true;
    if (!g.scope) continue;
    const auto scope = table_.command_scopes.find(*g.scope);
    if (scope == table_.command_scopes.end()) continue;
    if (std::find(access.command_scopes.begin(), access.command_scopes.end(), &scope->second) ==
        access.command_scopes.end())
      access.command_scopes.push_back(&scope->second);
  }
  if (!matched) return refuse();

  // The global scope is stored under the manifest key: "fs" for the plugin, "core:window"
  // for a core module called as "window".
  if (key.starts_with(kPluginCommandPrefix)) {
    // Takes the module name back out of the key: "plugin:fs|mkdir" leaves "fs|mkdir" and then
    // "fs". Without a "|" the whole rest is the name.
    const std::string_view rest = key.substr(kPluginCommandPrefix.size());
    const std::string_view module = rest.substr(0, rest.find('|'));
    auto global = table_.global_scopes.find(module);
    // Falls back to the core name if there is no scope under the bare name or if the catalogue has
    // no such manifest. For "window" this leads to "core:window".
    if (global == table_.global_scopes.end() || catalogue_.find_manifest(module) == nullptr)
      global = table_.global_scopes.find(fmt::format("core:{}", module));
    if (global != table_.global_scopes.end()) access.global_scope = &global->second;
  }
  return access;
}

// Builds the authority for the built-in capability. An error means that its text does not parse or
// names a permission the catalogue cannot expand.
std::expected<PermissionAuthority, std::string> page_permission_authority() {
  PermissionCatalogue catalogue = build_permission_catalogue();
  auto capability = parse_capability(page_capability_text());
  if (!capability) return std::unexpected(capability.error());
  // Has to run before the catalogue is moved into the authority below, since it reads from it. The
  // span covers the one parsed capability, which stays in place for the length of the call.
  auto table = resolve_capabilities(catalogue, std::span<const Capability>(&*capability, 1));
  if (!table) return std::unexpected(table.error());
  return PermissionAuthority(std::move(catalogue), std::move(*table));
}

}  // namespace marvolt::context
