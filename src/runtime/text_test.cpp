/*
 * Checks the shell quoting against real shells as well as expected strings. Each text is quoted in
 * both forms, compared with a literal where one is given, then printed by dash, bash and busybox,
 * whose output must equal the original. A shell that cannot be spawned fails the test, as the
 * marker returned then equals no case.
 */
#include "runtime/text.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace marvolt::text {
namespace {

// What `shell -c "printf %s WORD"` prints: the word as the shell read it back.
std::string printed_by(const char* shell, const std::string& word) {
  int out[2];
  // Both ends close in the child on exec; the copy that dup2 makes at descriptor 1 does not carry
  // the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // %s adds no line break, so the output can be compared byte for byte.
  std::string line = "printf %s " + word;
  std::vector<std::string> args = {shell, "-c", line};
  // busybox takes the applet to run from its first argument.
  if (std::string(shell) == "busybox") args.insert(args.begin() + 1, "sh");
  std::vector<char*> argv;
  // These pointers lead into args, which must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, shell, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string got;
  if (rc == 0) {
    char buf[65536];
    // End of file comes only when no write end is open, so the parent closed its own first.
    // Reading before waitpid keeps a child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
  } else {
    got = "<spawn failed>";
  }
  ::close(out[0]);
  return got;
}

TEST(SingleQuoted, BothInnerFormsReadBackUnchangedInEveryShell) {
  const struct {
    std::string text;
    const char* backslash;
    const char* double_quoted;
  } cases[] = {
      {"", "''", "''"},
      {"it's", R"('it'\''s')", R"('it'"'"'s')"},
      {"/tmp/it's", R"('/tmp/it'\''s')", R"('/tmp/it'"'"'s')"},
      {"/a b/$(x)", "'/a b/$(x)'", "'/a b/$(x)'"},
      {"''", R"(''\'''\''')", R"(''"'"''"'"'')"},
      {"-rf", "'-rf'", "'-rf'"},
      {"`id` $HOME \\n \\", "'`id` $HOME \\n \\'", "'`id` $HOME \\n \\'"},
      {"a\nb\r\tc", "'a\nb\r\tc'", "'a\nb\r\tc'"},
      {"名字 '\"'\"' end", nullptr, nullptr},
      {std::string(32768, 'Q') + "'" + std::string(7, '$'), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto a = single_quoted(c.text);
    const auto b = single_quoted(c.text, InnerQuote::DoubleQuoted);
    ASSERT_TRUE(a && b);
    // A null literal leaves only the round trip to check.
    if (c.backslash) {
      EXPECT_EQ(*a, c.backslash);
    }
    if (c.double_quoted) {
      EXPECT_EQ(*b, c.double_quoted);
    }
    for (const char* shell : {"dash", "bash", "busybox"}) {
      SCOPED_TRACE(shell);
      EXPECT_EQ(printed_by(shell, *a), c.text);
      EXPECT_EQ(printed_by(shell, *b), c.text);
    }
  }
}

TEST(SingleQuoted, RefusesNul) {
  using namespace std::string_literals;
  // The s suffix keeps the full length; a plain "\0" would become the empty text, which is
  // accepted.
  for (const std::string& t : {"\0"s, "a\0b"s, "end\0"s}) {
    EXPECT_FALSE(single_quoted(t));
    EXPECT_FALSE(single_quoted(t, InnerQuote::DoubleQuoted));
  }
}

}  // namespace
}  // namespace marvolt::text
