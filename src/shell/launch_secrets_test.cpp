// A connect launch reads the variables and files its secret options name in its own
// environment and folder.

#include "shell/launch_secrets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace marvolt::shell::launch_secrets {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("marvolt-secrets-" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(path / "keys");
    std::ofstream(path / "pw.txt") << "from-file\n";
    std::ofstream(path / "keys" / "id") << "-----KEY-----\n";
    std::ofstream(path / "big") << std::string(kMaxSecretFileBytes + 1, 'x');
  }
  ~Folder() { fs::remove_all(path); }
};

TEST(LaunchSecrets, ReadsWhatTheConnectOptionsName) {
  Folder dir;
  const std::map<std::string, std::string> vars = {{"PW", "s3cret"}, {"PP", ""}};
  const GetEnv env = [&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  const std::string cwd = dir.path.string();
  struct Case {
    std::vector<std::string> argv;
    Secrets want;
  };
  const Case cases[] = {
      {{"marvolt", "connect", "--host", "h", "--password-env", "PW"}, {{{"PW", "s3cret"}}, {}}},
      {{"marvolt", "ssh", "--password-env=PW", "--passphrase-env", "PP"}, {{{"PW", "s3cret"}, {"PP", ""}}, {}}},
      // relative to the launching folder, kept under the path as written
      {{"marvolt", "connect", "--password-file", "pw.txt", "--private-key-file=keys/id"},
       {{}, {{"pw.txt", "from-file\n"}, {"keys/id", "-----KEY-----\n"}}}},
      {{"marvolt", "connect", "--password-file", cwd + "/pw.txt"}, {{}, {{cwd + "/pw.txt", "from-file\n"}}}},
      // after "--" words are the target, not options; other launches name no secrets
      {{"marvolt", "connect", "--", "--password-env", "NOPE"}, {}},
      {{"marvolt", "--serve"}, {}},
      {{"marvolt", "ssh://u@h", "--password-env", "NOPE"}, {}},
  };
  for (const auto& c : cases) {
    auto got = read(c.argv, cwd, env);
    ASSERT_TRUE(got) << c.argv.back() << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.argv.back();
  }
}

TEST(LaunchSecrets, WhatCannotBeReadEndsTheLaunchWithTheReason) {
  Folder dir;
  const GetEnv none = [](const char*) -> const char* { return nullptr; };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"marvolt", "connect", "--password-env", "MISSING"}, "--password-env MISSING: the variable is not set"},
      {{"marvolt", "connect", "--password-file", "absent"}, "--password-file absent: No such file or directory"},
      {{"marvolt", "connect", "--private-key-file", "keys"}, "--private-key-file keys: not a regular file"},
      {{"marvolt", "connect", "--passphrase-file", "big"}, "--passphrase-file big: larger than 262144 bytes"},
      {{"marvolt", "connect", "--password-env", "--host", "h"}, "--password-env needs a value"},
  };
  for (const auto& [argv, reason] : cases) {
    auto got = read(argv, dir.path.string(), none);
    ASSERT_FALSE(got) << reason;
    EXPECT_EQ(got.error(), reason);
  }
}

}  // namespace
}  // namespace marvolt::shell::launch_secrets
