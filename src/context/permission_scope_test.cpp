/*
 * Checks the path side of the scope matcher on a real folder tree with symbolic links. A fixture
 * builds the tree anew for each test and supplies a lookup that maps three variables into it, so
 * the pattern tests do not depend on the machine's own folders. The tests go from single patterns
 * to allow and deny lists, then to the scopes a permission check returns for a call, and end with
 * the lookup that reads the environment. The current folder and the environment belong to the
 * whole process, so the tests that change them put them back.
 */
#include "context/permission_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <unistd.h>

namespace marvolt::context {
namespace {

namespace fs = std::filesystem;

// A home folder in a temporary folder, with folders outside it and links in and out:
//   home/docs/a.txt  home/.ssh/config  home/.bashrc  home/Pictures -> ../pictures-real
//   home/.local/share/marvolt/{backgrounds/bg.png, out -> ../../../../outside,
//                              dangling -> ../../../../outside/new}
//   outside/secret  outside/into-home -> ../home/docs
class ScopeFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/marvolt-scope-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Resolved at once, so that a /tmp that is itself a link leaves no link in the paths built
    // from the root.
    root_ = fs::canonical(tmpl);
    home_ = root_ / "home";
    appdata_ = home_ / ".local/share/marvolt";
    // Folders come before files because touch only opens a stream, which creates no missing parent
    // folder.
    fs::create_directories(home_ / "docs/deep/er");
    fs::create_directories(home_ / ".ssh/config.d");
    fs::create_directories(appdata_ / "backgrounds");
    fs::create_directories(root_ / "outside");
    fs::create_directories(root_ / "pictures-real");
    touch(home_ / "docs/a.txt");
    touch(home_ / "docs/deep/er/b.txt");
    touch(home_ / "docs/.hidden");
    touch(home_ / ".ssh/config");
    touch(home_ / ".bashrc");
    touch(appdata_ / "backgrounds/bg.png");
    touch(root_ / "outside/secret");
    touch(root_ / "pictures-real/p.jpg");
    fs::create_directory_symlink("../pictures-real", home_ / "Pictures");
    // A relative link target counts from the folder that holds the link: from
    // home/.local/share/marvolt, four ".." steps go to share, .local, home and then the root.
    fs::create_directory_symlink("../../../../outside", appdata_ / "out");
    // Creating a link does not need its target, and outside/new is left missing on purpose of the
    // cases that resolve through it.
    fs::create_symlink("../../../../outside/new", appdata_ / "dangling");
    fs::create_directory_symlink("../home/docs", root_ / "outside/into-home");
  }
  void TearDown() override {
    // The error-code form keeps a failed clean-up from throwing out of TearDown. Links are removed
    // as links, so their targets are not followed.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  BaseFolderLookup folders() const {
    return [home = home_, appdata = appdata_](std::string_view v) -> std::optional<fs::path> {
      if (v == "$HOME") return home;
      if (v == "$APPDATA") return appdata;
      if (v == "$PICTURE") return home / "Pictures";  // a link: the pattern's folder is resolved too
      return std::nullopt;
    };
  }
  bool matches(std::string_view pattern, const fs::path& path) const {
    // Same two steps as a real check: prepare the path, then compare. A path that cannot be
    // prepared counts as no match, so a false result may come from either step.
    const auto prepared = scoped_path(path);
    return prepared && path_pattern_matches(pattern, *prepared, folders());
  }

  fs::path root_, home_, appdata_;
};

TEST_F(ScopeFolders, PatternsNameTheFolderItsEntriesOrEverythingBelow) {
  struct Case {
    std::string pattern;
    std::string path;  // below the temporary root
    bool match;
  };
  const std::vector<Case> cases = {
      {"$APPDATA", "home/.local/share/marvolt", true},
      {"$APPDATA", "home/.local/share/marvolt/backgrounds", false},
      {"$APPDATA/*", "home/.local/share/marvolt/backgrounds", true},
      {"$APPDATA/*", "home/.local/share/marvolt/backgrounds/bg.png", false},
      {"$APPDATA/*", "home/.local/share/marvolt", false},
      {"$APPDATA/**", "home/.local/share/marvolt/backgrounds/bg.png", true},
      {"$APPDATA/**", "home/.local/share/marvolt/sftp_upload_tmp/new.bin", true},  // need not exist yet
      {"$APPDATA/**", "home/.local/share/marvolt", false},
      {"$APPDATA/**", "home/.local/share/marvolt/backgrounds/", true},
      {"$APPDATA/**", "home/.local/share/marvolt-other/x", false},  // a prefix of a name is not a folder
      {"$HOME/**", "home/docs/deep/er/b.txt", true},
      {"$HOME/**", "home/.ssh/config", false},  // wildcards leave hidden names out
      {"$HOME/**", "home/.bashrc", false},
      {"$HOME/**", "home/docs/.hidden", false},
      {"$HOME/.ssh", "home/.ssh", true},
      {"$HOME/.ssh", "home/.ssh/config", false},
      {"$HOME/.ssh/**", "home/.ssh/config", true},
      {"$HOME/.ssh/**", "home/.ssh/config.d", true},
      {"$HOME/.ssh/**", "home/.ssh", false},
      {"$HOME/*.txt", "home/docs/a.txt", false},
      {"$HOME/docs/*.txt", "home/docs/a.txt", true},
      {"$HOME/**/b.txt", "home/docs/deep/er/b.txt", true},
      {"$PICTURE/**", "pictures-real/p.jpg", true},  // through the linked folder's target
      {"$PICTURE/**", "home/Pictures/p.jpg", true},
      {"$NOPE/**", "home/docs/a.txt", false},
      {"HOME/**", "home/docs/a.txt", false},
      {"$HOME/../outside/**", "outside/secret", false},
      {"$HOME/./docs/**", "home/docs/a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.pattern, root_ / c.path), c.match) << c.pattern << " " << c.path;
}

TEST_F(ScopeFolders, DotDotAndLinksCannotLeadOutOfAFolder) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // Both patterns are given so that a refusal cannot be due to a missing allow entry. For example,
  // marvolt/out/secret looks as if it were below $APPDATA, but resolves to outside/secret, which
  // is below neither folder.
  const std::vector<std::string> allow = {"$APPDATA/**", "$HOME/**"};
  const std::vector<Case> cases = {
      {"home/docs/a.txt", true},
      {"home/docs/../docs/a.txt", false},  // would stay inside, but ".." never matches
      {"home/docs/../../outside/secret", false},
      {"home/.local/share/marvolt/../../../../outside/secret", false},
      {"home/.local/share/marvolt/out/secret", false},  // a link out of the folder
      {"home/.local/share/marvolt/out", false},
      {"home/.local/share/marvolt/dangling", false},  // writing through it would create outside/new
      {"home/.local/share/marvolt/dangling/sub", false},
      {"outside/into-home/a.txt", true},  // a link into the folder leads to a file inside it
      {"outside/secret", false},
      {"home/./docs//a.txt", true},  // "." and doubled separators are only normalised away
  };
  for (const Case& c : cases) EXPECT_EQ(path_allowed(allow, {}, root_ / c.path, folders()), c.allowed) << c.path;
  EXPECT_FALSE(path_allowed(allow, {}, fs::path(), folders()));
  // Asked of scoped_path directly, to show that the refusal comes from preparing the path and not
  // from the patterns.
  EXPECT_FALSE(scoped_path("a/../b").has_value());
}

TEST_F(ScopeFolders, RelativePathsAreTakenFromTheCurrentFolder) {
  const std::vector<std::string> allow = {"$HOME/**"};
  // The old folder is restored before the expectations and before TearDown, which would otherwise
  // delete the process's current folder. The answers are therefore kept in variables.
  const fs::path before = fs::current_path();
  fs::current_path(home_ / "docs");
  const bool inside = path_allowed(allow, {}, "a.txt", folders());
  // This leads back to the same docs/a.txt as the call above, so only the ".." part can make the
  // answer differ.
  const bool up = path_allowed(allow, {}, "../docs/a.txt", folders());
  fs::current_path(root_ / "outside");
  const bool outside = path_allowed(allow, {}, "secret", folders());
  fs::current_path(before);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(up);
  EXPECT_FALSE(outside);
}

TEST_F(ScopeFolders, DenyPatternsWinOverAllowPatterns) {
  const std::vector<std::string> allow = {"$HOME/**"};
  // The denied folder lies inside the allowed one: b.txt matches both lists and is refused, a.txt
  // matches only the allow list.
  const std::vector<std::string> deny = {"$HOME/docs/deep/**"};
  EXPECT_TRUE(path_allowed(allow, deny, home_ / "docs/a.txt", folders()));
  EXPECT_FALSE(path_allowed(allow, deny, home_ / "docs/deep/er/b.txt", folders()));
  // With no deny pattern in the way the path is still refused, because nothing allows it.
  EXPECT_FALSE(path_allowed({}, {}, home_ / "docs/a.txt", folders()));
}

TEST_F(ScopeFolders, PageCallsSeeTheirCommandScopeWithTheGlobalOne) {
  auto authority = page_permission_authority();
  ASSERT_TRUE(authority) << authority.error();
  const CallSource main{.window_label = "main"};
  struct Case {
    std::string key;
    std::string path;
    bool allowed;
  };
  // The same path can get different answers by command: home/.ssh is open to exists and read_dir
  // but not to read_file. Patterns come from the authority, while the folders still come from the
  // fixture, so no real home folder is touched.
  const std::vector<Case> cases = {
      {"plugin:fs|exists", "home/.ssh", true},      // command scope 1
      {"plugin:fs|read_dir", "home/.ssh", true},    // command scope 2
      {"plugin:fs|read_file", "home/.ssh", false},  // the global scope has .ssh's contents only
      {"plugin:fs|read_text_file", "home/.ssh/config", true},
      {"plugin:fs|read_text_file", "home/.bashrc", false},
      {"plugin:fs|read_file", "home/docs/a.txt", true},
      {"plugin:fs|exists", "home/.local/share/marvolt", true},  // the global scope names the folder
      {"plugin:fs|mkdir", "home/.local/share/marvolt/backgrounds", true},
      {"plugin:fs|copy_file", "home/Pictures/p.jpg", true},
      {"plugin:fs|copy_file", "outside/secret", false},
      {"plugin:fs|remove", "home/.local/share/marvolt/out/secret", false},
      {"plugin:fs|write_file", "home/.local/share/marvolt/dangling", false},
  };
  for (const Case& c : cases) {
    // The access must be granted before its scopes can be tested, hence the fatal assertion ahead
    // of the dereference.
    const auto access = authority->check(c.key, main);
    ASSERT_TRUE(access) << c.key;
    EXPECT_EQ(path_allowed(*access, root_ / c.path, folders()), c.allowed) << c.key << " " << c.path;
  }
  // A granted call does not by itself open a path: this one passes the check, yet docs/a.txt,
  // which read_file may reach above, stays refused.
  const auto window = authority->check("plugin:window|close", main);
  ASSERT_TRUE(window);
  EXPECT_FALSE(path_allowed(*window, home_ / "docs/a.txt", folders()));
}

// Changes environment variables and puts the earlier values back when it goes out of scope, also
// when a fatal assertion leaves the test early. No other thread should use the environment
// meanwhile.
class EnvOverride {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its value. XDG_DATA_HOME is set twice below, and a
    // second save would record the test's own value as the one to restore.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied into a string at once, since the pointer from getenv may not survive the setenv
      // below. An absent variable is saved as nothing, which keeps it apart from one set to empty
      // text.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ScopeFolders, BaseFoldersFollowTheXdgFolders) {
  EnvOverride env;
  // HOME is replaced as well, because the unset and ignored XDG variables fall back to folders
  // below it.
  env.set("HOME", home_.string());
  env.set("XDG_DATA_HOME", (root_ / "data").string());
  env.set("XDG_CONFIG_HOME", (root_ / "config").string());
  env.set("XDG_CACHE_HOME", std::nullopt);
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  fs::create_directories(root_ / "config");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first lookup reads it.
  std::ofstream(root_ / "config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                    "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n";
  // $PICTURE shows $HOME being expanded inside user-dirs.dirs, and $DOWNLOAD an absolute entry
  // taken as it is. $DOCUMENT and $DESKTOP have no entry in the file and get their defaults.
  const std::map<std::string, std::optional<fs::path>> expected = {
      {"$HOME", home_},
      {"$APPDATA", root_ / "data/marvolt"},
      {"$APPLOCALDATA", root_ / "data/marvolt"},
      {"$APPLOG", root_ / "data/marvolt/logs"},
      {"$APPCONFIG", root_ / "config/marvolt"},
      {"$APPCACHE", home_ / ".cache/marvolt"},
      {"$DATA", root_ / "data"},
      {"$CONFIG", root_ / "config"},
      {"$FONT", root_ / "data/fonts"},
      {"$PICTURE", home_ / "Bilder"},
      {"$DOWNLOAD", fs::path("/srv/downloads")},
      {"$DOCUMENT", home_ / "Documents"},
      {"$DESKTOP", home_ / "Desktop"},
      {"$RUNTIME", std::nullopt},
      {"$UNKNOWN", std::nullopt},
  };
  for (const auto& [variable, folder] : expected) EXPECT_EQ(base_folder_of(variable), folder) << variable;

  env.set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  // The new value counts without any reset because the lookup reads the environment again; a kept
  // result would still be data/marvolt below the root.
  EXPECT_EQ(base_folder_of("$APPDATA"), home_ / ".local/share/marvolt");
  // The folder depends on where the test binary was built, so only its presence is checked.
  EXPECT_TRUE(base_folder_of("$EXE").has_value());
}

}  // namespace
}  // namespace marvolt::context
