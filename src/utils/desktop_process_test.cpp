/*
 * Runs launch_program for real against a small shell script that records its argument count and
 * first argument. The program runs on its own after the launch, so the tests poll for the record
 * instead of reading it at once.
 */
#include "utils/desktop_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

namespace marvolt::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls up to 250 times with pauses of 20 ms, about five seconds, before giving up with nullopt.
std::optional<std::string> wait_for_file(const fs::path& p) {
  for (int i = 0; i < 250; ++i) {
    if (fs::exists(p)) {
      std::ifstream in(p);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

class LaunchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/marvolt-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    marker = root / "argv";
    script = root / "record.sh";
    // The script writes under a temporary name and then renames the file, so wait_for_file cannot
    // read a half-written record. One argument gives the form "1|/path".
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << marker.string() << ".tmp\" && mv \""
                          << marker.string() << ".tmp\" \"" << marker.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, marker, script;
};

TEST_F(LaunchProgram, ARelativeFileCannotPassForAnOption) {
  std::ofstream(root / "-rf") << "x";
  const fs::path before = fs::current_path();
  fs::current_path(root);
  auto launched = launch_program(script.string(), "-rf");
  // Restored before the assertion, which on failure leaves the test at once and would keep the
  // changed directory for later tests.
  fs::current_path(before);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(wait_for_file(marker), "1|" + (root / "-rf").string());
}

TEST_F(LaunchProgram, ADesktopEntryIsLaunchedWithTheFile) {
  const fs::path entry = root / "editor.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Editor\nExec=" << script.string() << " %f\n";
  // The blank in the name shows that %f stays a single argument: the recorded count must still be
  // 1.
  std::ofstream(root / "a b.txt") << "x";
  auto launched = launch_program(entry.string(), (root / "a b.txt").string());
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(wait_for_file(marker), "1|" + (root / "a b.txt").string());

  std::ofstream(root / "broken.desktop") << "not a desktop entry\n";
  auto broken = launch_program((root / "broken.desktop").string(), (root / "a b.txt").string());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("broken.desktop"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace marvolt::desktop
