#include "docker/runner.hpp"

#include "docker/test_support.hpp"
#include "utils/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace marvolt::docker {
namespace {

using namespace testing;
using namespace std::string_literals;

TEST(DockerRunner, QuotingAndReferences) {
  EXPECT_EQ(docker_shell_quote(""), "''");
  // The quoted word is closed, a quote in double quotes is added, and a new quoted word opens:
  // 'it' then "'" then 's', which the shell joins into it's.
  EXPECT_EQ(docker_shell_quote("it's"), R"('it'"'"'s')");
  EXPECT_EQ(docker_shell_quote("a b $x\n"), "'a b $x\n'");

  // The longest accepted reference; one more letter below turns it into the too-long error.
  const std::string ok256(256, 'a');
  const struct {
    std::string ref;
    std::string error;  // empty: accepted
  } refs[] = {
      {"  web  ", ""},
      {ok256, ""},
      {"app/web:1.2", ""},
      {"my_app-1.x", ""},
      {"busybox@sha256:0123abcd", ""},
      {"", std::string(kRefEmpty)},
      {" \t\u3000", std::string(kRefEmpty)},
      {ok256 + "a", std::string(kRefTooLong)},
      {"a b", std::string(kRefIllegal)},
      {"web;rm", std::string(kRefIllegal)},
      {"容器", std::string(kRefIllegal)},
      {"--privileged", std::string(kRefIllegal)},
      {" -f", std::string(kRefIllegal)},
      {"a-", ""},
  };
  // Trimming comes before the other checks: "  web  " passes, blanks with the ideographic space
  // U+3000 count as empty, and " -f" is refused for the dash that then stands first. A dash at the
  // end, as in "a-", is fine.
  for (const auto& r : refs) {
    SCOPED_TRACE(r.ref.substr(0, 20));
    auto v = validate_docker_object_ref(r.ref);
    if (r.error.empty()) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), r.error);
    }
  }
}

TEST(DockerRunner, WrapsEachArgumentQuoted) {
  auto line = wrap_docker_command({"version", "--format", "{{.Server.Version}}"});
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("/bin/sh -c 'umask 077; ")) << *line;
  // The arguments are quoted twice, once as words of the script and once more when the whole
  // script becomes the word after -c. Each inner quote therefore shows up as '"'"' in the line.
  EXPECT_NE(line->find(R"(docker '"'"'version'"'"' '"'"'--format'"'"' '"'"'{{.Server.Version}}'"'"' >)"),
            std::string::npos)
      << *line;
  // The s suffix keeps the length of the literal; without it the string would end at the NUL and
  // the case would test nothing.
  auto nul = wrap_docker_command({"logs", "a\0b"s});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), kArgumentNul);
}

TEST(DockerRunner, ParsesMarkedOutput) {
  // Builds a well-formed reply. Every marker has a line feed on both sides, and the parser takes
  // away the one after a begin marker and the one before an end marker, so that "a\n" comes back
  // as "a\n" with its own line feed.
  const auto framed = [](std::string out, std::string err, std::string status) {
    return "\n__CALVEX_DOCKER_STDOUT_BEGIN__\n" + out + "\n__CALVEX_DOCKER_STDOUT_END__\n" +
           "\n__CALVEX_DOCKER_STDERR_BEGIN__\n" + err + "\n__CALVEX_DOCKER_STDERR_END__\n" +
           "\n__CALVEX_DOCKER_EXIT:" + status + "__\n";
  };
  // Rows with an empty error expect a parsed result. A lone CR at the end of the output is lost,
  // because together with the framing line feed it looks like one CRLF break. The status may have
  // blanks and a single sign and must fit 32 bits: 2147483647 passes and 2147483648 is an error.
  // With no stdout marker but an exit marker present, the text before that marker is taken as
  // standard output.
  const struct {
    const char* name;
    std::string reply;
    MarkedOutput expected;
    std::string error;
  } cases[] = {
      {"one letter and a line feed", framed("a\n", "", "0"), {"a\n", "", 0}, ""},
      {"empty", framed("", "", "0"), {"", "", 0}, ""},
      {"banner before the markers", "Welcome!\r\nlast login\n" + framed("x", "warn\n", "0"), {"x", "warn\n", 0}, ""},
      {"CRLF kept", framed("a\r\n", "", "0"), {"a\r\n", "", 0}, ""},
      {"a lone CR goes with the break", framed("a\r", "", "0"), {"a", "", 0}, ""},
      {"text after the status ignored", framed("", "", "3") + "tail__", {"", "", 3}, ""},
      {"status with blanks", framed("", "", " 0 "), {"", "", 0}, ""},
      {"plus sign", framed("", "", "+3"), {"", "", 3}, ""},
      {"minus one", framed("", "", "-1"), {"", "", -1}, ""},
      {"largest", framed("", "", "2147483647"), {"", "", 2147483647}, ""},
      {"empty status", framed("", "", ""), {}, "远程 Docker 命令退出码无效: "},
      {"lone plus", framed("", "", "+"), {}, "远程 Docker 命令退出码无效: +"},
      {"two signs", framed("", "", "+-1"), {}, "远程 Docker 命令退出码无效: +-1"},
      {"letters", framed("", "", " abc "), {}, "远程 Docker 命令退出码无效: abc"},
      {"overflow", framed("", "", "2147483648"), {}, "远程 Docker 命令退出码无效: 2147483648"},
      {"fallback to the exit marker",
       "sh: 1: cannot create dir\r\n\n__CALVEX_DOCKER_EXIT:0__\n", {"sh: 1: cannot create dir", "", 0}, ""},
      {"no markers at all", "bash: docker: command not found\n", {}, "远程 Docker 命令未返回退出码"},
      {"stdout end missing", "\n__CALVEX_DOCKER_STDOUT_BEGIN__\naaaa", {}, "远程 Docker 命令 stdout 标记缺失"},
      {"stderr begin missing, exit present",
       "__CALVEX_DOCKER_STDOUT_BEGIN__\n\n__CALVEX_DOCKER_STDOUT_END__\n__CALVEX_DOCKER_EXIT:0__",
       {}, "远程 Docker 命令 stderr 标记缺失"},
      {"stderr end missing",
       "__CALVEX_DOCKER_STDOUT_BEGIN____CALVEX_DOCKER_STDOUT_END____CALVEX_DOCKER_STDERR_BEGIN__x",
       {}, "远程 Docker 命令 stderr 结束标记缺失"},
      {"exit missing after stderr", framed("", "", "0").substr(0, framed("", "", "0").find("\n__CALVEX_DOCKER_EXIT")),
       {}, "远程 Docker 命令未返回退出码"},
      {"status not closed", framed("", "", "0").substr(0, framed("", "", "0").size() - 3), {},
       "远程 Docker 命令退出码格式异常"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_docker_marked_output(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A standard error of nothing but blanks does not count, so the trimmed standard output is used.
  EXPECT_EQ(failure_text("out\n", " \n", "P: docker ", {"a", "b"}), "out");
  EXPECT_EQ(failure_text("out", "line\n", "P: docker ", {"a"}), "line");
  // With both streams empty, the prefix and the arguments make up the message.
  EXPECT_EQ(failure_text("", "", "P: docker ", {"logs", "--tail", "1", "x"}), "P: docker logs --tail 1 x");
}

// What the remote login shell does with the wrapped line, on this machine: the shell given
// reads the outer quoting, /bin/sh runs the script, and the stand-in records its arguments.
struct LocalShellRun {
  MarkedOutput marked;
  std::string raw;
};

// Starts the given shell with -c and the line, then parses what it printed. An error here means
// that the shell did not run or that the markers were unusable; a failing docker is still a value,
// with its status in the marked part.
std::expected<LocalShellRun, std::string> run_wrapped(const std::vector<std::string>& shell, const std::string& line,
                                                      std::vector<std::string> env = {}) {
  child_process::Request r;
  r.argv = shell;
  r.argv.push_back("-c");
  r.argv.push_back(line);
  r.environment = std::move(env);
  r.limit = 20s;
  r.stream_cap = 16 << 20;
  auto out = run_now(child_process::run(std::move(r)));
  if (!out) return std::unexpected("did not run");
  // The child's streams are captured apart, so standard error is put after standard output; behind
  // a complete reply it does no harm, as the parser ignores text after the status.
  auto marked = parse_docker_marked_output(out->out + out->err);
  if (!marked) return std::unexpected(marked.error() + " in: " + out->out + out->err);
  return LocalShellRun{*marked, out->out + out->err};
}

TEST(DockerRunner, HostileArgumentsReachDockerUnchanged) {
  StandIn docker;
  // Each argument would change if a layer of quoting were missing: quotes, expansions, line
  // breaks, a leading dash, an empty word, backslashes, multi-byte text with a tab, and a word of
  // more than 32 KiB.
  const std::vector<std::string> args = {"exec",  "it's", "'\"'\"'", "$HOME `id` $(id)", "a\nb\r\n", "-rf",
                                         "",      "\\\\ \\n", "名字\t制表", std::string(32768, 'Q') + "'"};
  auto line = wrap_docker_command(args);
  auto script = docker_wrapper_script(args);
  ASSERT_TRUE(line && script);
  // The remote login shell can differ from host to host, so the outer quoting has to be read alike
  // by several of them.
  const std::vector<std::vector<std::string>> shells = {{"dash"}, {"bash"}, {"busybox", "sh"}};
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.front());
    // The full line has the shell under test read only the outer quoting before /bin/sh takes
    // over; the bare script makes that shell run every statement itself.
    for (const std::string& text : {*line, *script}) {
      docker.reply("printed\n", "noted\n", 0);
      auto r = run_wrapped(shell, text);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->marked, (MarkedOutput{"printed\n", "noted\n", 0}));
      // Equality of the whole vector also shows that the empty argument was not dropped and that
      // none was split.
      EXPECT_EQ(docker.argv(), args);
    }
  }
  docker.reply("", "Error: No such container: x\n", 1);
  auto failed = run_wrapped({"dash"}, *line);
  // The run itself succeeds although docker failed, since the script reports status 1 through the
  // exit marker.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->marked.status, 1);
  EXPECT_EQ(failure_text(failed->marked.stdout_text, failed->marked.stderr_text, "", args),
            "Error: No such container: x");
}

// The capture files live in a fresh private folder: a link planted at the old predictable
// names is never followed, without mktemp the process id's name is made with mkdir, and when
// no folder can be made the shell's message comes back with status 125.
TEST(DockerRunner, CaptureFilesInAPrivateFolder) {
  StandIn docker;
  const auto tmp = test_support::make_temp_dir("docker-tmpdir");
  const auto victim = tmp / "victim";
  std::ofstream(victim) << "keep";
  // Linux gives the last process id handed out here, so the shells started below should get ids a
  // little above it, within the range of planted links.
  std::ifstream last_pid_file("/proc/sys/kernel/ns_last_pid");
  int last = 0;
  last_pid_file >> last;
  for (int pid = last; pid < last + 400; ++pid)
    for (const char* end : {".out", ".err"})
      std::filesystem::create_symlink(victim, tmp / (".calvex_docker_" + std::to_string(pid) + end));
  auto line = wrap_docker_command({"ps"});
  ASSERT_TRUE(line);
  docker.reply("listed\n", "", 0);
  auto r = run_wrapped({"dash"}, *line, {"TMPDIR=" + tmp.string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->marked.stdout_text, "listed\n");
  // Had a capture file been opened through one of the links, its content would have replaced this
  // text.
  EXPECT_EQ(test_support::read_bytes(victim), "keep");
  std::size_t left = 0;
  // Adds 1 for each entry except the victim: 400 process ids with two endings each make 800.
  for (const auto& e : std::filesystem::directory_iterator(tmp)) left += e.path().filename() != "victim";
  EXPECT_EQ(left, 800u) << "the planted links stay and nothing else is left behind";

  // No mktemp on PATH: the folder named after the shell's process id, removed again.
  const auto tools = test_support::make_temp_dir("docker-tools");
  // This folder becomes the whole PATH of the next run, holding the few tools the script needs but
  // no mktemp, which forces the other way of making the folder.
  for (const char* t : {"cat", "rm", "mkdir"}) std::filesystem::create_symlink("/usr/bin/" + std::string(t), tools / t);
  std::filesystem::create_symlink(docker.bin() + "/docker", tools / "docker");
  // The shell is named by its full path, since the reduced PATH has no dash in it.
  auto no_mktemp = run_wrapped({"/bin/dash"}, *line, {"PATH=" + tools.string(), "TMPDIR=" + tmp.string()});
  ASSERT_TRUE(no_mktemp) << no_mktemp.error();
  EXPECT_EQ(no_mktemp->marked.stdout_text, "listed\n");
  left = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) left += e.path().filename() != "victim";
  EXPECT_EQ(left, 800u);

  // (The exec channel mixes both streams in order; here the shell's own 2>&1 does.)
  auto nowhere = run_wrapped({"dash"}, *line + " 2>&1", {"TMPDIR=" + (tmp / "missing").string()});
  ASSERT_TRUE(nowhere) << nowhere.error();
  EXPECT_EQ(nowhere->marked.status, 125);
  // The complaint has to survive parsing, so that a user sees why nothing ran and not just a
  // status.
  EXPECT_NE(nowhere->marked.stdout_text.find("mkdir"), std::string::npos) << nowhere->marked.stdout_text;
  std::filesystem::remove_all(tmp);
  std::filesystem::remove_all(tools);
}

TEST(DockerRunner, LocalRunnerOutcomes) {
  StandIn docker;
  // Successful output is kept exactly, blanks included, while failure text is trimmed. With both
  // streams blank the message is built from the arguments. The byte 0xFF is not valid UTF-8 and
  // becomes U+FFFD, written here as its three bytes.
  const struct {
    const char* name;
    std::string out, err;
    int status;
    std::string result;  // the standard output, or the error
    bool ok;
  } cases[] = {
      {"success keeps everything", " 24.0\n", "warn\n", 0, " 24.0\n", true},
      {"failure: standard error first", "out\n", "\n Error: boom \n", 1, "Error: boom", false},
      {"failure: then standard output", "only out\n", "", 2, "only out", false},
      {"failure: both blank", " \n", "\t", 3, "Docker 命令执行失败: docker ps -a", false},
      {"invalid UTF-8 replaced", "a\xff" "b", "", 0, "a\xEF\xBF\xBD" "b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    docker.reply(c.out, c.err, c.status);
    auto r = run_now(run_docker_command({"ps", "-a"}, 10));
    EXPECT_EQ(docker.argv(), (std::vector<std::string>{"ps", "-a"}));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->stdout_text, c.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.result);
    }
  }
  // Past 8 MiB a stream fails rather than answering a part.
  docker.reply(std::string(kLocalStreamCap + 1, 'x'), "", 0);
  // The status is 0 here, so the size alone makes the call fail.
  auto big = run_now(run_docker_command({"logs", "c"}, 20));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), kLocalOutputTooLarge);
  docker.reply(std::string(kLocalStreamCap, 'y'), "", 0);
  auto exact = run_now(run_docker_command({"logs", "c"}, 20));
  // Exactly 8 MiB still passes, which pins the limit as inclusive.
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->stdout_text.size(), kLocalStreamCap);

  // A docker that is not executable, and none at all.
  const auto plain = docker.dir() / "plain";
  // A docker file without execute permission exists but cannot be started, which must be told
  // apart from having no docker at all.
  std::filesystem::create_directories(plain);
  std::ofstream(plain / "docker") << "#!/bin/sh\n";
  ::chmod((plain / "docker").c_str(), 0644);
  ::setenv("PATH", plain.c_str(), 1);
  auto noexec = run_now(run_docker_command({"version"}, 5));
  ASSERT_FALSE(noexec);
  // The system's own reason is appended to the message, here the text for a denied permission.
  EXPECT_EQ(noexec.error(), "无法启动 docker 命令: Permission denied");
  ::setenv("PATH", (docker.dir() / "empty").c_str(), 1);
  // PATH now names a folder with no docker in it, so the message advising an installation is
  // expected.
  auto missing = run_now(run_docker_command({"version"}, 5));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kLocalNotFound);
}

}  // namespace
}  // namespace marvolt::docker
