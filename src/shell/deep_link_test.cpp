// Link registration in a throw-away home: the desktop entry handles every scheme, and becomes
// the default handler only of the schemes that have none, so a handler the user chose stays.

#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

namespace marvolt::shell::deep_link {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The [Default Applications] entries of a mimeapps.list.
std::map<std::string, std::string> defaults_of(const fs::path& list) {
  std::map<std::string, std::string> out;
  std::ifstream in(list);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) inside = line == "[Default Applications]";
    else if (const auto eq = line.find('='); inside && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class LinkRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    for (const char* d : {"data/applications", "config", "sysdata", "sysconfig", "home"}) fs::create_directories(root_ / d);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "HOME", "XDG_CURRENT_DESKTOP"}) {
      const char* old = std::getenv(v);
      saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "sysdata").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "sysconfig").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    fs::remove_all(root_);
  }
  fs::path root_ = fs::temp_directory_path() / ("marvolt-links-" + std::to_string(::getpid()));
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LinkRegistration, BecomesTheDefaultOnlyWhereNoneIsSet) {
  // The user's own ssh handler, a program of its own.
  std::ofstream(root_ / "data/applications/other-ssh.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/ssh;\n";
  std::ofstream(root_ / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/ssh=other-ssh.desktop\n";

  const std::vector<std::string> schemes{"marvolt", "ssh", "telnet"};
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(register_schemes(schemes)) << "round " << round;
    const auto defaults = defaults_of(root_ / "config/mimeapps.list");
    ASSERT_EQ(defaults.size(), 3u) << read_file(root_ / "config/mimeapps.list");
    EXPECT_EQ(defaults.at("x-scheme-handler/ssh"), "other-ssh.desktop") << "round " << round;
    EXPECT_EQ(defaults.at("x-scheme-handler/telnet"), "marvolt.desktop") << "round " << round;
    EXPECT_EQ(defaults.at("x-scheme-handler/marvolt"), "marvolt.desktop") << "round " << round;
  }
  // The entry itself handles all three, so the user can still pick it for ssh:// links.
  const std::string entry = read_file(root_ / "data/applications/marvolt.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/marvolt;x-scheme-handler/ssh;x-scheme-handler/telnet;"),
            std::string::npos)
      << entry;
}

}  // namespace
}  // namespace marvolt::shell::deep_link
