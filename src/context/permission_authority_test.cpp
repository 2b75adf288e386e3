/*
 * Pins the command table that the page's capability resolves to, then the answers the authority
 * gives from it. The tests that look at the page share one authority, built on first use and only
 * read afterwards, so they do not depend on each other's order. They go from the whole list of
 * keys, through grants and scope numbers, to single calls and URL checks. Scope numbers and
 * pattern order are pinned exactly, so a change in either fails here even where the same calls
 * stay allowed. The last tests use a small hand-made catalogue and the wildcard matcher alone.
 */
#include "context/permission_authority.hpp"

#include "context/permission_scope.hpp"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <sstream>

namespace marvolt::context {
namespace {

// Builds the page's authority on the first call and hands out the same object afterwards. That
// identity matters: the scope test compares pointers returned by check() with addresses taken from
// table(), which can only agree while both come from one object.
const PermissionAuthority& authority() {
  static const PermissionAuthority a = [] {
    auto built = page_permission_authority();
    if (!built) {
      ADD_FAILURE() << built.error();
      // Without an authority there is nothing to return a reference to, so the process ends here;
      // the failure recorded just before carries the reason.
      std::abort();
    }
    return std::move(*built);
  }();
  return a;
}

// Turns a module and a space-separated command list into table keys: "dialog" with "ask open"
// gives "plugin:dialog|ask" and "plugin:dialog|open". Modules are written as they stand in keys,
// so the catalogue's "core:window" is plain "window" here.
std::vector<std::string> keys(std::string_view module, std::string_view commands) {
  std::vector<std::string> out;
  std::istringstream in{std::string(commands)};
  for (std::string c; in >> c;) out.push_back("plugin:" + std::string(module) + "|" + c);
  return out;
}

// The keys the page's capability grants, by module in the table's order.
std::vector<std::string> granted_keys() {
  std::vector<std::string> all;
  // The two scope-app entries under "fs" are permission names that the catalogue carries in the
  // command lists of its app-specific-dirs permissions. The resolver treats them like any other
  // command, so they come out as keys and have to be listed.
  const std::pair<std::string_view, std::string_view> modules[] = {
      {"app", "bundle_type identifier name palvo_version register_listener remove_listener version"},
      {"clipboard-manager", "read_text write_text"},
      {"deep-link", "get_current"},
      {"dialog", "ask confirm message open save"},
      {"event", "emit emit_to listen unlisten"},
      {"fs",
       "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file read_text_file "
       "read_text_file_lines read_text_file_lines_next remove rename scope-app-index scope-app-recursive seek stat "
       "truncate unwatch watch write write_file write_text_file"},
      {"image", "from_bytes from_path new rgba size"},
      {"log", "log"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
       "set_checked set_enabled set_icon set_text text"},
      {"opener", "open_url reveal_item_in_dir"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"process", "restart"},
      {"resources", "close"},
      {"shell", "open"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
       "set_temp_dir_path set_title set_tooltip set_visible"},
      {"updater", "check download download_and_install install"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window",
       "available_monitors close current_monitor cursor_position get_all_windows inner_position inner_size "
       "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
       "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize minimize "
       "monitor_from_point outer_position outer_size primary_monitor scale_factor set_background_color "
       "start_dragging theme title unmaximize unminimize"},
  };
  for (const auto& [module, commands] : modules) {
    auto k = keys(module, commands);
    all.insert(all.end(), k.begin(), k.end());
  }
  return all;
}

std::vector<std::string> texts(const std::vector<boost::json::value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(boost::json::serialize(v));
  return out;
}

// The members not named keep their defaults: local origin, empty web-view label, empty URL.
const CallSource kMain{.window_label = "main"};

// Compares the complete key list, so both a lost grant and an extra one fail. The grants are
// checked for their shape as well, since a key granted to "*" or to a remote origin would leave
// the key list unchanged.
TEST(CommandAccessTable, GrantsExactlyTheCapabilitysKeysFromTheMainWindowOfTheLocalPage) {
  const CommandAccessTable& table = authority().table();
  std::vector<std::string> actual;
  for (const auto& [key, grants] : table.allowed) {
    actual.push_back(key);
    // An empty grant list would let the loop below pass without checking anything.
    ASSERT_FALSE(grants.empty()) << key;
    for (const CommandGrant& g : grants) {
      EXPECT_EQ(g.origin.kind, PageOrigin::Local) << key;
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
    }
  }
  auto expected = granted_keys();
  // The table is a map and yields its keys in ascending order; sorting the expected list the same
  // way makes the comparison independent of how the modules are listed above.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.size(), 138u);  // the 137 of the page's capability and the page logger
  // With nothing in the refused map, a plugin call of the page is turned down only because no
  // grant matches it, not because a denial overrides one.
  EXPECT_TRUE(table.refused.empty());
  EXPECT_FALSE(table.program_commands_have_permissions);
}

// A key gets one grant for each permission that reaches it, so the same command can appear several
// times. Only the entries that bring scope values number a command scope; for "plugin:fs|exists"
// one of its four grants carries scope 1 and the other three carry none.
TEST(CommandAccessTable, KeysWithSeveralGrantsAndTheirCommandScopes) {
  struct Case {
    std::string key;
    std::size_t grants;
    std::optional<std::uint64_t> scope;  // the one scope among the grants
  };
  // An empty last member means that no grant of the key has a scope. All remaining keys are
  // covered by the loop at the end of the test.
  const std::vector<Case> cases = {
      {"plugin:fs|exists", 4, 1},
      {"plugin:fs|read_dir", 4, 2},
      {"plugin:fs|read_text_file", 4, 3},
      {"plugin:fs|copy_file", 3, 4},
      {"plugin:fs|mkdir", 4, 5},
      {"plugin:fs|remove", 3, 6},
      {"plugin:fs|read_file", 3, {}},
      {"plugin:fs|write", 3, {}},
      {"plugin:dialog|open", 2, {}},
      {"plugin:dialog|save", 2, {}},
      {"plugin:fs|open", 2, {}},
      {"plugin:fs|read", 2, {}},
      {"plugin:fs|read_text_file_lines", 2, {}},
      {"plugin:fs|read_text_file_lines_next", 2, {}},
      {"plugin:fs|write_file", 2, {}},
      {"plugin:fs|write_text_file", 2, {}},
      {"plugin:shell|open", 1, 7},
  };
  const CommandAccessTable& table = authority().table();
  std::set<std::string> several;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto& grants = table.allowed.at(c.key);
    EXPECT_EQ(grants.size(), c.grants);
    std::vector<std::uint64_t> scopes;
    for (const auto& g : grants)
      if (g.scope) scopes.push_back(*g.scope);
    // Comparing whole lists also catches a second scoped grant: two grants with scope 1 would give
    // {1, 1}, which differs from {1}.
    EXPECT_EQ(scopes, c.scope ? std::vector<std::uint64_t>{*c.scope} : std::vector<std::uint64_t>{});
    several.insert(c.key);
  }
  // Everything not named in the cases must have exactly one grant without a scope, so a newly
  // doubled key has to be added there on purpose.
  for (const auto& [key, grants] : table.allowed) {
    if (several.count(key)) continue;
    EXPECT_EQ(grants.size(), 1u) << key;
    EXPECT_FALSE(grants[0].scope.has_value()) << key;
  }
}

TEST(CommandAccessTable, CommandAndGlobalScopesHoldTheirPatternsInOrder) {
  const CommandAccessTable& table = authority().table();
  auto paths = [](std::initializer_list<const char*> ps) {
    std::vector<std::string> out;
    for (const char* p : ps) out.push_back(std::string(R"({"path":")") + p + "\"}");
    return out;
  };
  const std::vector<std::string> urls = {R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                         R"({"url":"https://*"})"};
  // Keyed by scope number. The numbers are the same ones the grant test expects, so 1 holds the
  // values for "exists" and 7 the URL patterns for the shell's "open".
  const std::map<std::uint64_t, std::vector<std::string>> expected = {
      {1, paths({"$HOME/.ssh", "$HOME/.ssh/**", "$APPDATA/**"})},
      {2, paths({"$HOME/.ssh", "$HOME/.ssh/**"})},
      {3, paths({"$HOME/.ssh/**"})},
      {4, paths({"$APPDATA/**", "$HOME/**", "$PICTURE/**", "$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**"})},
      {5, paths({"$APPDATA/**"})},
      {6, paths({"$APPDATA/**"})},
      {7, urls},
  };
  // Checked before the lookups, so that an additional scope is noticed too; the loop below visits
  // only the expected numbers.
  ASSERT_EQ(table.command_scopes.size(), expected.size());
  for (const auto& [number, values] : expected) {
    EXPECT_EQ(texts(table.command_scopes.at(number).allow), values) << number;
    EXPECT_TRUE(table.command_scopes.at(number).deny.empty());
  }

  // Only "fs" and "opener" have global scopes. The shell's URL patterns are absent here because
  // they sit in command scope 7.
  ASSERT_EQ(table.global_scopes.size(), 2u);
  // The first four values are the pair of the catalogue's recursive app-data scope, twice: values
  // that are reached more than once are kept, not merged. The bare patterns follow as plain JSON
  // texts, hence the added quotes.
  std::vector<std::string> fs = paths({"$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**"});
  for (const char* bare :
       {"$HOME/**", "$HOME/.ssh/**", "$DOWNLOAD/**", "$DESKTOP/**", "$DOCUMENT/**", "$APPDATA/**", "$PICTURE/**"})
    fs.push_back(std::string("\"") + bare + "\"");
  EXPECT_EQ(texts(table.global_scopes.at("fs").allow), fs);
  EXPECT_EQ(texts(table.global_scopes.at("opener").allow), urls);
  EXPECT_TRUE(table.global_scopes.at("fs").deny.empty());
}

// Runs single calls through check() and compares both the verdict and, for refusals, the exact
// text, which must repeat the key as it was sent.
TEST(PermissionAuthority, AnswersOrRefusesEachCall) {
  struct Case {
    std::string name;
    std::string key;
    CallSource source;
    bool allowed;
    // Looked at for allowed calls only; a refusal carries no CommandAccess to compare.
    bool program_command = false;
  };
  // Most refusals change one thing about a call that would otherwise pass: the window label, the
  // origin or the command. "main2" fails because a pattern without "*" must match the whole label.
  // The last two cases are bare names, which are answered as program commands whatever the window
  // or origin.
  const std::vector<Case> cases = {
      {"granted key from main", "plugin:window|start_dragging", kMain, true},
      {"same key from another window", "plugin:window|start_dragging", {.window_label = "settings"}, false},
      {"no window label", "plugin:window|start_dragging", {}, false},
      {"a web view named main does not stand for the window",
       "plugin:window|start_dragging",
       {.window_label = "other", .webview_label = "main"},
       false},
      {"a label pattern is not a prefix", "plugin:window|close", {.window_label = "main2"}, false},
      {"full screen is not granted", "plugin:window|set_fullscreen", kMain, false},
      {"creating windows is not granted", "plugin:window|create", kMain, false},
      {"fs size is not granted", "plugin:fs|size", kMain, false},
      {"updater is granted", "plugin:updater|download_and_install", kMain, true},
      {"app hide is not granted", "plugin:app|app_hide", kMain, false},
      {"shell execute is not granted", "plugin:shell|execute", kMain, false},
      {"process exit is not granted", "plugin:process|exit", kMain, false},
      {"opener open_path is not granted", "plugin:opener|open_path", kMain, false},
      {"the page logger is granted", "plugin:log|log", kMain, true},
      {"unknown plugin", "plugin:nope|thing", kMain, false},
      {"key without a command", "plugin:fs", kMain, false},
      {"the core prefix is not part of the key", "plugin:core:window|close", kMain, false},
      {"remote page in the main window",
       "plugin:app|version",
       {.window_label = "main", .origin = PageOrigin::Remote, .url = "https://evil.example/"},
       false},
      {"remote page, window command",
       "plugin:window|close",
       {.window_label = "main", .origin = PageOrigin::Remote, .url = "http://127.0.0.1/"},
       false},
      {"program command", "session_write", kMain, true, true},
      {"program command from anywhere",
       "show_main_window",
       {.window_label = "x", .origin = PageOrigin::Remote, .url = "https://a/"},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = authority().check(c.key, c.source);
    // Stops the test on a wrong verdict, since the expectations for the two outcomes below would
    // no longer fit the case.
    ASSERT_EQ(r.has_value(), c.allowed);
    if (r) {
      EXPECT_EQ(r->program_command, c.program_command);
    } else {
      EXPECT_EQ(r.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

// A separate list from granted_keys(): that one pins what is granted, this one what must keep
// working when grants are taken away.
TEST(PermissionAuthority, EveryKeyThePageCallsIsAllowedFromMain) {
  const std::vector<std::string> page_keys = {
      "plugin:app|version",
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      "plugin:deep-link|get_current",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:event|emit",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:fs|copy_file",
      "plugin:fs|exists",
      "plugin:fs|mkdir",
      "plugin:fs|read_dir",
      "plugin:fs|read_file",
      "plugin:fs|read_text_file",
      "plugin:fs|remove",
      "plugin:fs|stat",
      "plugin:fs|write_file",
      "plugin:fs|write_text_file",
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      "plugin:path|join",
      "plugin:path|resolve_directory",
      "plugin:process|restart",
      "plugin:shell|open",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:window|close",
      "plugin:window|current_monitor",
      "plugin:window|is_maximized",
      "plugin:window|is_minimized",
      "plugin:window|maximize",
      "plugin:window|minimize",
      "plugin:window|set_background_color",
      "plugin:window|start_dragging",
      "plugin:window|unmaximize",
  };
  // Keeps a key from being dropped or added in the list without the count being changed as well.
  ASSERT_EQ(page_keys.size(), 36u);
  for (const std::string& key : page_keys) {
    const auto r = authority().check(key, kMain);
    ASSERT_TRUE(r.has_value()) << key;
    // Shows that the answer came from a grant in the table and not from the rule for bare names,
    // which succeeds without one.
    EXPECT_FALSE(r->program_command) << key;
  }
}

// Compares addresses, not contents, because the scopes handed out have to be the ones inside the
// authority. The four calls cover a command scope with a global one, a global one alone (for "fs"
// and for "opener"), and neither.
TEST(PermissionAuthority, AllowedCallsCarryTheirCommandAndGlobalScopes) {
  const CommandAccessTable& table = authority().table();
  const auto exists = authority().check("plugin:fs|exists", kMain);
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->command_scopes, std::vector<const AccessScope*>{&table.command_scopes.at(1)});
  EXPECT_EQ(exists->global_scope, &table.global_scopes.at("fs"));

  const auto read_file = authority().check("plugin:fs|read_file", kMain);
  ASSERT_TRUE(read_file);
  EXPECT_TRUE(read_file->command_scopes.empty());
  EXPECT_EQ(read_file->global_scope, &table.global_scopes.at("fs"));

  const auto open_url = authority().check("plugin:opener|open_url", kMain);
  ASSERT_TRUE(open_url);
  EXPECT_TRUE(open_url->command_scopes.empty());
  EXPECT_EQ(open_url->global_scope, &table.global_scopes.at("opener"));

  const auto window = authority().check("plugin:window|close", kMain);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->command_scopes.empty());
  // A plugin without global scope values yields a null pointer, so callers have to test it before
  // use.
  EXPECT_EQ(window->global_scope, nullptr);
}

// The same four URL patterns reach the two openers by different routes: the opener plugin has them
// in its global scope, the shell in a command scope. Running each address through both shows that
// url_allowed() takes account of either place.
TEST(PermissionAuthority, OpenersOpenOnlyWebMailAndPhoneAddresses) {
  const auto open_url = authority().check("plugin:opener|open_url", kMain);
  const auto shell_open = authority().check("plugin:shell|open", kMain);
  const auto read_file = authority().check("plugin:fs|read_file", kMain);
  ASSERT_TRUE(open_url && shell_open && read_file);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/docs?a=1", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"smb://server/share", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(url_allowed(*open_url, url), allowed) << url;
    EXPECT_EQ(url_allowed(*shell_open, url), allowed) << url;
    EXPECT_FALSE(url_allowed(*read_file, url)) << url;  // no URL scope: nothing opens
  }
}

// The resolution itself, on a small catalogue: denials, remote origins, web-view labels.
TEST(ResolveCapabilities, DenialsWinAndRemoteAndWebViewPatternsMatch) {
  // Two commands with an allow and a deny permission each, and a set "both" that reaches both
  // allow permissions; enough to let one command be allowed and denied at once.
  PermissionCatalogue catalogue;
  PermissionManifest m;
  for (const char* c : {"ping", "pong"}) {
    m.permissions[allow_identifier(c)] = Permission{allow_identifier(c), {}, {c}, {}, {}, {}, {}};
    m.permissions[deny_identifier(c)] = Permission{deny_identifier(c), {}, {}, {c}, {}, {}, {}};
  }
  m.permission_sets["both"] = PermissionSet{"both", "", {"allow-ping", "allow-pong"}};
  m.default_set = PermissionSet{"default", "", {}};
  catalogue.manifests["demo"] = m;

  // "both" allows ping and pong, then the second entry denies pong, so pong ends up in the allowed
  // and the refused map together.
  auto local = parse_capability(R"({"identifier":"a","windows":["main","tool-*"],
      "permissions":["demo:both", "demo:deny-pong"]})");
  // This capability names no window, only a web view, and applies to remote pages alone. Its entry
  // carries its own value, which becomes a numbered command scope on the ping grant.
  auto remote = parse_capability(R"({"identifier":"b","local":false,"remote":["https://*.example.org/*"],
      "webviews":["docs"], "permissions":[{"identifier":"demo:allow-ping","allow":[{"path":"$HOME"}]}]})");
  ASSERT_TRUE(local && remote);
  const Capability caps[] = {*local, *remote};
  auto table = resolve_capabilities(catalogue, caps);
  ASSERT_TRUE(table) << table.error();
  // The catalogue is moved away here, so the later resolution has to take it from the authority.
  PermissionAuthority a(std::move(catalogue), std::move(*table));

  // "tool-1" matches the pattern "tool-*".
  EXPECT_TRUE(a.check("plugin:demo|ping", {.window_label = "tool-1"}));
  EXPECT_EQ(a.check("plugin:demo|pong", {.window_label = "main"}).error(),
            "Command plugin:demo|pong not allowed by ACL");
  // Window "x" matches no pattern, so the web-view label alone has to carry the match. In the URL
  // the first "*" stands for "www" and the second for "page".
  const auto remote_ping = a.check("plugin:demo|ping", {.window_label = "x",
                                                        .webview_label = "docs",
                                                        .origin = PageOrigin::Remote,
                                                        .url = "https://www.example.org/page"});
  ASSERT_TRUE(remote_ping);
  ASSERT_EQ(remote_ping->command_scopes.size(), 1u);
  EXPECT_FALSE(a.check(
      "plugin:demo|ping",
      {.window_label = "x", .webview_label = "docs", .origin = PageOrigin::Remote, .url = "https://example.com/"}));
  // Same labels but a local origin: the remote grant does not serve the local page, and the local
  // grant does not know window "x".
  EXPECT_FALSE(a.check("plugin:demo|ping", {.window_label = "x", .webview_label = "docs"}));

  auto broken = parse_capability(R"({"windows":["main"],"permissions":["demo:allow-nothing"]})");
  // Parsing accepts the unknown permission name, as it looks at the form only; the name is checked
  // against the catalogue when the capability is resolved.
  ASSERT_TRUE(broken);
  EXPECT_FALSE(resolve_capabilities(a.catalogue(), std::span<const Capability>(&*broken, 1)));
  EXPECT_FALSE(parse_capability("{not json"));
  EXPECT_FALSE(parse_capability(R"({"windows":["main"],"permissions":[1]})"));
}

// The pattern has to cover the whole text. In "a--b--b--c" the first star can take "--" and the
// second "--b--"; without the final "c" no split works.
TEST(WildcardMatch, StarsStandForAnyRun) {
  EXPECT_TRUE(wildcard_match("main", "main"));
  EXPECT_FALSE(wildcard_match("main", "main2"));
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("a*b*c", "a--b--b--c"));
  EXPECT_FALSE(wildcard_match("a*b*c", "a--b--b--"));
  EXPECT_TRUE(wildcard_match("https://*", "https://x/y"));
  EXPECT_FALSE(wildcard_match("https://*", "http://x"));
}

}  // namespace
}  // namespace marvolt::context
