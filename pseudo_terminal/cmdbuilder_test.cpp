/*
 * Checks how CommandBuilder turns a program, its arguments, its variables and a directory into
 * what a start needs: the argument list, the "NAME=value" block, the directory to start in and a
 * printable command line. No program is started; the tests compare the returned values and error
 * texts. Some tests change the real process environment or create real directories, and they put
 * these back at their end, so a test added here should not rely on what another one leaves behind.
 */
#include "pseudo_terminal/cmdbuilder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace quillterm {
namespace {

namespace fs = std::filesystem;

TEST(CommandBuilder, EnvironmentIsASnapshotWithExactNames) {
  ::setenv("QT_TEST_Mixed", "upper", 1);
  ::setenv("qt_test_mixed", "lower", 1);
  // The environment is copied at this call, so the two setenv calls below change the process but
  // not cmd.
  auto cmd = CommandBuilder::for_program("prog");
  ::setenv("QT_TEST_Mixed", "changed later", 1);
  ::setenv("QT_TEST_LATE", "x", 1);
  EXPECT_EQ(cmd.lookup_variable("QT_TEST_Mixed"), "upper");
  EXPECT_EQ(cmd.lookup_variable("qt_test_mixed"), "lower");
  EXPECT_EQ(cmd.lookup_variable("QT_TEST_LATE"), std::nullopt);
  cmd.set_variable("TERM", "xterm-256color");
  cmd.set_variable("TERM", "dumb");
  EXPECT_EQ(cmd.lookup_variable("TERM"), "dumb");
  // Names differ by case. This also relies on the process running the tests having no variable
  // called "term".
  EXPECT_EQ(cmd.lookup_variable("term"), std::nullopt);
  ::unsetenv("QT_TEST_Mixed");
  ::unsetenv("qt_test_mixed");
  ::unsetenv("QT_TEST_LATE");
}

TEST(CommandBuilder, EnvironmentBlockIsInNameOrderAndRefusesBrokenEntries) {
  CommandBuilder cmd;
  cmd.arguments = {"prog"};
  cmd.set_variable("b", "2");
  cmd.set_variable("B", "1");
  cmd.set_variable("a", "x=y");
  // Order is by byte value, so "B" comes before "a". A value may hold '=', because only the first
  // one ends the name.
  EXPECT_EQ(*cmd.environment_block(), (std::vector<std::string>{"B=1", "a=x=y", "b=2"}));
  cmd.set_variable("bad=name", "v");
  EXPECT_EQ(cmd.environment_block().error(), "invalid environment variable \"bad=name\"");
  // The bad name has to go first, or the next call would still report it instead of "nul".
  cmd.environment.erase("bad=name");
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // stop at "a".
  cmd.set_variable("nul", std::string("a\0b", 3));
  EXPECT_EQ(cmd.environment_block().error(), "invalid environment variable \"nul\"");
}

TEST(CommandBuilder, Arguments) {
  auto cmd = CommandBuilder::for_program("prog");
  const std::vector<std::string> args{"a b", "", "c"};
  ASSERT_TRUE(cmd.add_arguments(args));
  EXPECT_EQ(*cmd.child_argv(), (std::vector<std::string>{"prog", "a b", "", "c"}));
  ASSERT_TRUE(cmd.add_arguments({}));

  auto shell = CommandBuilder::default_program();
  EXPECT_TRUE(shell.add_arguments({}));
  // An empty list is accepted by a default-program builder, a non-empty one is refused and leaves
  // its arguments empty.
  EXPECT_EQ(shell.add_arguments(args).error(), "attempted to add args to a default_prog builder");
  EXPECT_TRUE(shell.arguments.empty());

  // A NUL would cut the text short on its way to the program: refused, the program too.
  cmd.arguments.push_back(std::string("x\0y", 3));
  EXPECT_EQ(cmd.child_argv().error(), "invalid encoding for command line argument \"x\\0y\"");
  cmd.arguments = {std::string("pr\0og", 5)};
  EXPECT_FALSE(cmd.child_argv());
}

TEST(CommandBuilder, DefaultProgramIsTheUsersShell) {
  auto cmd = CommandBuilder::default_program();
  cmd.set_variable("SHELL", "/usr/bin/zsh");
  EXPECT_EQ(*cmd.child_argv(), std::vector<std::string>{"/usr/bin/zsh"});
  cmd.set_variable("SHELL", "");
  // An empty SHELL counts as unset. The fallback depends on the machine, so only its leading '/'
  // is checked.
  const auto fallback = default_shell(cmd.environment);
  EXPECT_FALSE(fallback.empty());
  EXPECT_EQ(fallback.front(), '/');
  cmd.environment.erase("SHELL");
  EXPECT_EQ(default_shell(cmd.environment), fallback);
}

TEST(CommandBuilder, WorkingDirectory) {
  // The process id in the name keeps test runs going on at the same time apart.
  const fs::path root = fs::temp_directory_path() / ("qt-cwd-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  fs::create_directories(root / "work");
  std::ofstream(root / "file") << "x";
  const std::string home = (root / "home").string();
  const std::string cwd = fs::current_path().string();
  fs::create_directories(fs::path(cwd) / "qt-rel-dir");

  struct Case {
    std::optional<std::string> directory;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {(root / "work").string(), home, (root / "work").string()},
      {std::nullopt, home, home},
      {"", home, home},                                    // blank
      {(root / "missing").string(), home, home},           // missing
      {(root / "file").string(), home, home},              // a file
      {"qt-rel-dir", home, cwd + "/qt-rel-dir"},           // relative: made absolute
      {(root / "missing").string(), std::nullopt, std::nullopt},
      {std::nullopt, (root / "missing").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    CommandBuilder cmd;
    cmd.arguments = {"prog"};
    cmd.directory = c.directory;
    // Without a home the variable stays unset, as a default-constructed builder does not take over
    // the HOME of this process.
    if (c.home) cmd.set_variable("HOME", *c.home);
    EXPECT_EQ(cmd.child_directory(), c.expected) << c.directory.value_or("(none)");
  }
  fs::remove_all(root);
  fs::remove(fs::path(cwd) / "qt-rel-dir");
}

TEST(CommandBuilder, RenderedCommandLine) {
  const std::vector<std::string> argv{"ls", "-la", "a b", "", "it's", "/tmp/x=1"};
  // A quote inside quotes closes them, adds \' and reopens them: it's becomes 'it'\''s'.
  EXPECT_EQ(render_command_line(argv), "ls -la 'a b' '' 'it'\\''s' /tmp/x=1");
}

}  // namespace
}  // namespace quillterm
