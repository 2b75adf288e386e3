#include "runtime/app_paths.hpp"

#include "runtime/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace marvolt::paths {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDir, IsAbsoluteOrAnError) {
  const struct {
    const char* what;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;  // the folder, or "error: " and the start of the reason
  } cases[] = {
      {"XDG_DATA_HOME wins when absolute", "/srv/data", "/home/u", "/srv/data/marvolt"},
      {"the default below HOME", std::nullopt, "/home/u", "/home/u/.local/share/marvolt"},
      {"a relative XDG_DATA_HOME is ignored", "rel/data", "/home/u", "/home/u/.local/share/marvolt"},
      {"a relative HOME is no home", std::nullopt, "rel", "error: HOME 不是绝对路径: rel"},
      {"a relative HOME also spoils a relative XDG_DATA_HOME", "x", "./home", "error: HOME 不是绝对路径: ./home"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    auto dir = app_data_dir();
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(dir) << c.what << ": " << dir->string();
      EXPECT_TRUE(dir.error().starts_with(c.expected.substr(7))) << c.what << ": " << dir.error();
    } else {
      ASSERT_TRUE(dir) << c.what << ": " << dir.error();
      EXPECT_EQ(*dir, fs::path(c.expected)) << c.what;
      EXPECT_EQ(*app_log_dir(), *dir / "logs") << c.what;
    }
  }
  // An empty HOME falls back to the password database, whose home folder is absolute.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "");
  auto dir = app_data_dir();
  if (dir) EXPECT_TRUE(dir->is_absolute()) << dir->string();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateFolders, AreCreatedAndTightenedForTheOwnerOnly) {
  const auto root = test_support::make_temp_dir("private");
  // Missing folders are made 0700 all the way down; an existing open one is tightened.
  ASSERT_FALSE(ensure_private_dir(root / "a" / "b"));
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);
  ::chmod((root / "a" / "b").c_str(), 0755);
  ASSERT_FALSE(ensure_private_dir(root / "a" / "b"));
  EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(root), 0700u);  // mkdtemp's own mode, left as it was

  // A file is made 0600 without losing what it holds.
  const auto file = root / "a" / "f";
  ASSERT_FALSE(ensure_private_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  { std::ofstream(file) << "kept"; }
  ::chmod(file.c_str(), 0644);
  ASSERT_FALSE(ensure_private_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(test_support::read_bytes(file), "kept");

  // A file where a folder should be is an error, not a folder.
  EXPECT_EQ(ensure_private_dir(file), std::make_error_code(std::errc::not_a_directory));
  fs::remove_all(root);
}

}  // namespace
}  // namespace marvolt::paths
