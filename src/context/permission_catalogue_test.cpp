/*
 * Holds the built permission catalogue against fixed expectations: which manifests it has, how
 * many entries each holds, and which commands and scope values a reference leads to. The tests
 * read one shared catalogue, so they neither change it nor depend on the order they run in.
 * Several go through a helper that expands a reference and flattens the permissions it reaches
 * into plain strings, which are then compared with literal lists, order included. Loops and
 * repeated sets are tried on small catalogues put together by hand inside the test.
 */
#include "context/permission_catalogue.hpp"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <map>
#include <set>

namespace marvolt::context {
namespace {

// Built on the first call and kept until the program ends, so the pointers and views that expand()
// hands out stay valid in every test.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue c = build_permission_catalogue();
  return c;
}

// What one reference leads to, summed over the permissions it reaches. The lists keep the order of
// expansion and keep duplicates, so a permission reached twice counts twice in the sizes the tests
// compare.
struct Reached {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::vector<std::string> scope_values;  // the JSON texts of the allowed values
  std::map<std::string, std::size_t> allowed_by_manifest;
};

// Fails the running test when the reference does not expand, but still returns an empty result so
// that the caller's checks can go on. An expected result that is empty therefore differs from a
// failed expansion only by the failure recorded here.
Reached follow(std::string_view reference) {
  auto reached = catalogue().expand(reference);
  // The message operands are evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(reached.has_value()) << reference << ": " << reached.error();
  Reached r;
  if (!reached) return r;
  for (const ReachedPermission& p : *reached) {
    for (const auto& c : p.permission->allowed_commands) {
      r.allowed.push_back(c);
      // Counts commands, not permissions: a permission that allows three commands adds three to
      // its manifest.
      ++r.allowed_by_manifest[std::string(p.manifest)];
    }
    r.denied.insert(r.denied.end(), p.permission->denied_commands.begin(), p.permission->denied_commands.end());
    // The list is optional; an absent one adds nothing, just like an empty one.
    if (p.permission->scope.allow)
      for (const auto& v : *p.permission->scope.allow) r.scope_values.push_back(boost::json::serialize(v));
  }
  return r;
}

using Strings = std::vector<std::string>;

TEST(PermissionCatalogue, HoldsEveryManifestInByteOrderWithItsPermissionCounts) {
  struct Row {
    std::string key;
    std::size_t permissions;
    std::size_t sets;
  };
  // Rows stand in the map's byte order, because the loop below compares by position: "core" comes
  // before "core:app" as its prefix. A command normally brings an allow and a deny entry, so 28
  // permissions in core:app are 14 commands. The core manifest has no permissions of its own, only
  // a default set.
  const std::vector<Row> expected = {
      {"clipboard-manager", 12, 0},
      {"core", 0, 0},
      {"core:app", 28, 0},
      {"core:event", 8, 0},
      {"core:image", 10, 0},
      {"core:menu", 44, 0},
      {"core:path", 16, 0},
      {"core:resources", 2, 0},
      {"core:tray", 22, 0},
      {"core:webview", 36, 0},
      {"core:window", 152, 0},
      {"deep-link", 8, 0},
      {"dialog", 10, 0},
      {"fs", 136, 151},
      {"log", 2, 0},
      {"opener", 7, 0},
      {"process", 4, 0},
      {"shell", 10, 0},
      {"updater", 8, 0},
  };
  // Must stop the test on a mismatch, since expected[i] below is indexed without a bounds check.
  ASSERT_EQ(catalogue().manifests.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [key, manifest] : catalogue().manifests) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, expected[i].key);
    EXPECT_EQ(manifest.permissions.size(), expected[i].permissions);
    EXPECT_EQ(manifest.permission_sets.size(), expected[i].sets);
    // Stops here if the set is absent, because the next two checks dereference it.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    for (const auto& [id, p] : manifest.permissions) {
      // The map key and the identifier stored in the entry are two copies of one name and must
      // agree.
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description || p.platforms || p.version || p.scope.deny) << id;
    }
    ++i;
  }
}

TEST(PermissionCatalogue, EveryCommandHasOneAllowAndOneDenyPermissionOfItsOwn) {
  // Outside the file-system and opener plugins' extra entries, each permission names one
  // command, under its own name with hyphens.
  for (const auto& [key, manifest] : catalogue().manifests) {
    // These two hold entries that break the rule, such as fs:allow-write-file with three commands
    // or folder scopes with none.
    if (key == "fs" || key == "opener") continue;
    for (const auto& [id, p] : manifest.permissions) {
      // Exactly one command in the two lists together; this also makes the [0] below valid,
      // whichever list is chosen.
      ASSERT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << key << " " << id;
      const bool allow = !p.allowed_commands.empty();
      const std::string& command = allow ? p.allowed_commands[0] : p.denied_commands[0];
      EXPECT_EQ(id, allow ? allow_identifier(command) : deny_identifier(command)) << key;
      // The counterpart must exist too: for allow-open this looks up deny-open, and for deny-open
      // it looks up allow-open.
      EXPECT_NE(manifest.find_permission(allow ? deny_identifier(command) : allow_identifier(command)), nullptr);
    }
  }
  EXPECT_EQ(allow_identifier("set_as_windows_menu_for_nsapp"), "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(deny_identifier("read_text_file_lines_next"), "deny-read-text-file-lines-next");
}

TEST(PermissionCatalogue, CoreDefaultReachesTheModulesDefaultCommandsAndNothingDenied) {
  const Reached r = follow("core:default");
  // The sum of the table below: 7 + 4 + 5 + 22 + 8 + 1 + 11 + 4 + 26 = 88. A change to one
  // module's default set has to be made in both places.
  EXPECT_EQ(r.allowed.size(), 88u);
  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(r.scope_values.empty());
  const std::map<std::string, std::size_t> by_manifest = {
      {"core:app", 7},       {"core:event", 4}, {"core:image", 5},   {"core:menu", 22},   {"core:path", 8},
      {"core:resources", 1}, {"core:tray", 11}, {"core:webview", 4}, {"core:window", 26},
  };
  EXPECT_EQ(r.allowed_by_manifest, by_manifest);

  // The window's default set holds its queries and internal_toggle_maximize, nothing that
  // changes a window.
  const Reached window = follow("core:window:default");
  // Turned into a set because only membership matters here, not order or repetition.
  const std::set<std::string> window_set(window.allowed.begin(), window.allowed.end());
  for (const char* changer : {"close", "create", "show", "hide", "set_size", "set_fullscreen", "start_dragging",
                              "set_cursor_position", "maximize"})
    EXPECT_EQ(window_set.count(changer), 0u) << changer;
  EXPECT_EQ(window_set.count("internal_toggle_maximize"), 1u);
  EXPECT_EQ(window_set.count("is_maximized"), 1u);
}

TEST(PermissionCatalogue, ReferencesSplitAtTheLastColon) {
  // The second argument is ignored here, as the reference names its own manifest; "x" would show
  // up in the result if it were not.
  const PermissionReference r = split_reference("core:window:default", "x");
  EXPECT_EQ(r.manifest, "core:window");
  EXPECT_EQ(r.identifier, "default");
  const PermissionReference local = split_reference("allow-open", "dialog");
  EXPECT_EQ(local.manifest, "dialog");
  EXPECT_EQ(local.identifier, "allow-open");

  // Split at the first colon the reference would name "window:default" in core: no such thing.
  EXPECT_EQ(catalogue().manifests.at("core").find_permission("window:default"), nullptr);
  // Shows that expand() splits the same way: it finds the default set of core:window and reaches
  // its 26 commands.
  EXPECT_EQ(follow("core:window:default").allowed.size(), 26u);
}

TEST(PermissionCatalogue, LookupsByCommandNameOrUnderscoredIdentifierFindNothing) {
  const PermissionManifest& tray = catalogue().manifests.at("core:tray");
  // Entries are keyed by the full hyphenated identifier, so neither the bare command nor a form
  // that keeps the underscore, like allow-read_file, is found.
  EXPECT_EQ(tray.find_permission("set_show_menu_on_left_click"), nullptr);
  EXPECT_NE(tray.find_permission("allow-set-show-menu-on-left-click"), nullptr);
  EXPECT_NE(tray.find_permission("deny-set-show-menu-on-left-click"), nullptr);
  const PermissionManifest& fs = catalogue().manifests.at("fs");
  EXPECT_EQ(fs.find_permission("read_file"), nullptr);
  EXPECT_EQ(fs.find_permission("allow-read_file"), nullptr);
  EXPECT_EQ(catalogue().manifests.at("core").find_permission("allow-version"), nullptr);
  EXPECT_EQ(catalogue().find_manifest("core:nope"), nullptr);

  // One command name in two modules is two commands with permissions of their own.
  for (const char* key : {"core:image", "core:menu", "core:tray"})
    EXPECT_NE(catalogue().manifests.at(key).find_permission("allow-new"), nullptr) << key;
  // Both references end in allow-close; the manifest part alone decides which module's permission
  // is reached.
  EXPECT_EQ(follow("core:resources:allow-close").allowed, Strings{"close"});
  EXPECT_EQ(follow("core:window:allow-close").allowed, Strings{"close"});
}

TEST(PermissionCatalogue, PluginDefaultSetsReachWhatTheyShould) {
  struct Case {
    std::string reference;
    Strings allowed;
    Strings scope_values;
  };
  // The lists are compared in order, so a row also fixes the order in which a set's members are
  // followed. In the fs:default row, scope-app-index and scope-app-recursive are entries of the
  // allowed commands and bring no paths, whereas the permissions reached as fs:scope-app-index and
  // fs:scope-app-recursive carry paths and no commands.
  const std::vector<Case> cases = {
      {"clipboard-manager:default", {}, {}},
      {"deep-link:default", {"get_current"}, {}},
      {"dialog:default", {"ask", "confirm", "message", "save", "open"}, {}},
      {"log:default", {"log"}, {}},
      {"opener:default",
       {"open_url", "reveal_item_in_dir"},
       {R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})", R"({"url":"https://*"})"}},
      {"process:default", {"exit", "restart"}, {}},
      {"shell:default", {"open"}, {}},
      {"updater:default", {"check", "download", "install", "download_and_install"}, {}},
      {"fs:default",
       {"mkdir", "scope-app-index", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "exists", "scope-app-recursive"},
       {}},
      {"fs:deny-default", {}, {}},
      {"fs:scope", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const Reached r = follow(c.reference);
    EXPECT_EQ(r.allowed, c.allowed);
    EXPECT_TRUE(r.denied.empty());
    EXPECT_EQ(r.scope_values, c.scope_values);
  }
}

TEST(PermissionCatalogue, FileSystemPermissionsThatBreakTheRuleAndFolderScopes) {
  const PermissionManifest& fs = catalogue().manifests.at("fs");
  // The allow and deny sides are not mirror images: allowing write_file also allows open and
  // write, while denying it names write_file alone. The same holds for read_text_file_lines and
  // its _next command.
  EXPECT_EQ(fs.find_permission("allow-write-file")->allowed_commands, (Strings{"write_file", "open", "write"}));
  EXPECT_EQ(fs.find_permission("deny-write-file")->denied_commands, Strings{"write_file"});
  EXPECT_EQ(fs.find_permission("allow-read-text-file-lines")->allowed_commands,
            (Strings{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(fs.find_permission("deny-read-text-file-lines")->denied_commands, Strings{"read_text_file_lines"});
  EXPECT_TRUE(fs.find_permission("deny-write-file")->allowed_commands.empty());
  EXPECT_TRUE(fs.find_permission("allow-write-file")->denied_commands.empty());
  EXPECT_TRUE(fs.find_permission("allow-read-text-file-lines")->denied_commands.empty());

  struct Case {
    std::string reference;
    std::size_t commands;
    Strings scope_values;
  };
  const std::vector<Case> cases = {
      {"fs:allow-appdata-meta", 6, {R"({"path":"$APPDATA"})"}},
      {"fs:allow-appdata-read", 14, {R"({"path":"$APPDATA"})", R"({"path":"$APPDATA/*"})"}},
      {"fs:allow-appdata-read-recursive", 14, {R"({"path":"$APPDATA"})", R"({"path":"$APPDATA/**"})"}},
      {"fs:allow-home-write", 10, {R"({"path":"$HOME"})", R"({"path":"$HOME/*"})"}},
      {"fs:allow-video-meta-recursive", 6, {R"({"path":"$VIDEO"})", R"({"path":"$VIDEO/**"})"}},
      {"fs:scope-app-recursive",
       0,
       {R"({"path":"$APPCONFIG"})", R"({"path":"$APPCONFIG/**"})", R"({"path":"$APPDATA"})",
        R"({"path":"$APPDATA/**"})", R"({"path":"$APPLOCALDATA"})", R"({"path":"$APPLOCALDATA/**"})",
        R"({"path":"$APPCACHE"})", R"({"path":"$APPCACHE/**"})", R"({"path":"$APPLOG"})", R"({"path":"$APPLOG/**"})"}},
      {"fs:scope-app-index",
       0,
       {R"({"path":"$APPCONFIG"})", R"({"path":"$APPDATA"})", R"({"path":"$APPLOCALDATA"})", R"({"path":"$APPCACHE"})",
        R"({"path":"$APPLOG"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const Reached r = follow(c.reference);
    EXPECT_EQ(r.allowed.size(), c.commands);
    EXPECT_EQ(r.scope_values, c.scope_values);
  }
  EXPECT_EQ(follow("fs:allow-appdata-meta").allowed.back(), "size");  // read-meta is the only bundle with size
  // Looks at the stored references without following them: one entry brings the commands, the
  // other the folder.
  EXPECT_EQ(fs.find_set("allow-appdata-write")->permissions, (Strings{"write-all", "scope-appdata"}));
}

TEST(PermissionCatalogue, ExpandRefusesUnknownReferencesAndSetsThatReachThemselves) {
  EXPECT_FALSE(catalogue().expand("nope:default").has_value());
  EXPECT_FALSE(catalogue().expand("fs:allow-read_file").has_value());
  // Without a colon and with the default empty current manifest, the lookup is for a manifest with
  // an empty key, which the catalogue does not have.
  EXPECT_FALSE(catalogue().expand("allow-open").has_value());  // no manifest to look in

  // The loop runs through both kinds of set and both kinds of reference: x:a leads to b, b to
  // x:default, and the default set back to a.
  PermissionCatalogue looped;
  PermissionManifest m;
  m.default_set = PermissionSet{"default", "", {"a"}};
  m.permission_sets["a"] = PermissionSet{"a", "", {"b"}};
  m.permission_sets["b"] = PermissionSet{"b", "", {"x:default"}};
  looped.manifests["x"] = m;
  const auto r = looped.expand("x:a");
  // Has to stop the test on failure, since error() may only be read when there is no value.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("reaches itself"), std::string::npos);

  // The same set twice side by side is not a loop.
  PermissionCatalogue twice;
  PermissionManifest t;
  // The fields are filled by position: identifier, description, allowed commands, denied commands,
  // scope, platforms, version.
  t.permissions["allow-a"] = Permission{"allow-a", {}, {"a"}, {}, {}, {}, {}};
  t.permission_sets["s"] = PermissionSet{"s", "", {"allow-a"}};
  // Naming s twice reaches allow-a twice, hence the size of 2 below. Loop detection may therefore
  // look only at the sets being followed at the moment, not at every set seen before, and repeats
  // are not merged.
  t.default_set = PermissionSet{"default", "", {"s", "s"}};
  twice.manifests["y"] = t;
  const auto ok = twice.expand("y:default");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
}

}  // namespace
}  // namespace marvolt::context
