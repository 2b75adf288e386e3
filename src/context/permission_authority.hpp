#pragma once
// What the page may call. The page's capability (which windows, which origin, which
// permissions of the catalogue) is resolved once at start-up into a command table keyed by
// the command key the page sends ("plugin:fs|read_file"); the authority answers every call
// from that table.

#include "context/permission_catalogue.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::context {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// Allowed and denied scope values as a command sees them: a file-system value is
// {"path": pattern} or a bare pattern text, an opener value {"url": pattern}.
struct AccessScope {
  std::vector<boost::json::value> allow;
  std::vector<boost::json::value> deny;
};

enum class PageOrigin {
  Local,   // the page the shell serves from the embedded assets
  Remote,  // anything loaded from elsewhere
};

struct GrantOrigin {
  PageOrigin kind = PageOrigin::Local;
  std::string url_pattern;  // for remote grants: "*" stands for any run of characters
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> windows;    // window-label patterns ("*" for any run of characters)
  std::vector<std::string> webviews;   // web-view-label patterns
  std::optional<std::uint64_t> scope;  // number into CommandAccessTable::command_scopes
};

struct CommandAccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> refused;
  std::map<std::uint64_t, AccessScope> command_scopes;            // numbered from 1
  std::map<std::string, AccessScope, std::less<>> global_scopes;  // by manifest key ("fs", "opener")
  bool program_commands_have_permissions = false;
};

// One entry of a capability: a permission reference ("fs:allow-exists", "core:default")
// and, optionally, scope values of its own.
struct CapabilityPermission {
  std::string identifier;
  std::optional<AccessScope> scope;
};

struct Capability {
  std::string identifier;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<CapabilityPermission> permissions;
};

// The capability as JSON text: {"identifier", "local", "remote": [url patterns], "windows",
// "webviews", "permissions": ["ref" | {"identifier": "ref", "allow": [...], "deny": [...]}]}.
std::expected<Capability, std::string> parse_capability(std::string_view json_text);

// The page's one capability, as compiled into the program.
std::string_view page_capability_text();

// Resolves capabilities into the command table. Every command a reached permission allows
// (denies) gets a grant in the allowed (refused) map under "plugin:<module>|<command>", the
// module being the manifest key without "core:". Scope values that an entry carries, and
// those of the command-naming permissions it reaches, become one numbered command scope on
// the entry's grants; scope values of permissions that name no command (and an entry's own
// values when it reaches no command) join the global scope of their manifest.
std::expected<CommandAccessTable, std::string> resolve_capabilities(const PermissionCatalogue& catalogue,
                                                                    std::span<const Capability> capabilities);

// Who is calling.
struct CallSource {
  std::string_view window_label{};
  std::string_view webview_label{};
  PageOrigin origin = PageOrigin::Local;
  std::string_view url{};  // the page's URL, looked at for remote origins only
};

// The outcome of an allowed call. The pointers refer into the authority and stay valid as
// long as it does.
struct CommandAccess {
  // A bare name (no "plugin:" prefix): one of the program's own commands, which the command
  // table answers without an entry here. No scopes apply.
  bool program_command = false;
  std::vector<const AccessScope*> command_scopes{};  // of every matching grant that has one
  const AccessScope* global_scope = nullptr;         // of the command's plugin, if it has one
};

// "Command {} not allowed by ACL" with the command key.
std::string acl_refusal(std::string_view command_key);

class PermissionAuthority {
 public:
  // An empty authority refuses every "plugin:" key.
  PermissionAuthority() = default;
  PermissionAuthority(PermissionCatalogue catalogue, CommandAccessTable table);

  // Whether the call may run: success with its scopes, or the refusal text.
  std::expected<CommandAccess, std::string> check(std::string_view command_key, const CallSource& source) const;

  const PermissionCatalogue& catalogue() const noexcept { return catalogue_; }
  const CommandAccessTable& table() const noexcept { return table_; }

 private:
  bool grant_matches(const CommandGrant& grant, const CallSource& source) const;

  PermissionCatalogue catalogue_;
  CommandAccessTable table_;
};

// The catalogue and the page capability resolved into the authority. Everything it reads
// is fixed content of the program, so an error here is a fault in that content.
std::expected<PermissionAuthority, std::string> page_permission_authority();

// "*" stands for any run of characters (including none); every other character matches
// itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace marvolt::context
