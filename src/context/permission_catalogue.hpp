#pragma once
// Everything a capability can name: one manifest per shell module and plugin, each listing
// permissions (allow or deny named commands, optionally adding scope values) and permission
// sets (named groups of references to permissions or other sets). The catalogue is fixed
// content, built once at start-up from compact tables and only read afterwards.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::context {

// Scope values a permission adds. Absent lists and empty lists differ only in the record.
struct PermissionScopeValues {
  std::optional<std::vector<boost::json::value>> allow;
  std::optional<std::vector<boost::json::value>> deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  PermissionScopeValues scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;  // positive when present

  bool names_commands() const noexcept { return !allowed_commands.empty() || !denied_commands.empty(); }
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // References in their stored order: "entry" names an entry of the same manifest,
  // "manifest:entry" one of another manifest (split at the last colon), and the entry
  // "default" names a manifest's default set.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<boost::json::value> global_scope_schema;

  const Permission* find_permission(std::string_view identifier) const;
  const PermissionSet* find_set(std::string_view identifier) const;  // "default" finds the default set
};

// A reference taken apart: the manifest key and the entry's identifier.
struct PermissionReference {
  std::string_view manifest;
  std::string_view identifier;
};

// Splits at the LAST colon ("core:window:default" -> "core:window" + "default"); a reference
// without a colon names an entry of `current_manifest`.
PermissionReference split_reference(std::string_view reference, std::string_view current_manifest);

// One permission reached by following a reference, with the key of the manifest it is in.
struct ReachedPermission {
  std::string_view manifest;
  const Permission* permission = nullptr;
};

struct PermissionCatalogue {
  // Ordered by key in ascending byte order.
  std::map<std::string, PermissionManifest, std::less<>> manifests;

  const PermissionManifest* find_manifest(std::string_view key) const;

  // The permissions a reference reaches, in order: the permission itself, or the members of
  // a set followed depth-first in their stored order. An unknown manifest or entry, or a
  // set that reaches itself, is an error naming the reference.
  std::expected<std::vector<ReachedPermission>, std::string> expand(std::string_view reference,
                                                                    std::string_view current_manifest = {}) const;
};

// The catalogue of the shell's nine core modules, the `core` manifest that gathers their
// default sets, and the clipboard, deep-link, dialog, file-system, logging, opener, process,
// shell and updater plugins.
PermissionCatalogue build_permission_catalogue();

// "allow-" or "deny-" and the command with underscores turned into hyphens.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

}  // namespace marvolt::context
