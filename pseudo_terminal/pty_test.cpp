/*
 * Runs real programs on pseudo terminals and checks their output, exit status, resizing, kill and
 * queued input. Most tests go through Running: start() opens the terminal, starts the program and
 * hands a cloned reader to a thread, which appends what it reads to a shared string. The mutex
 * guards that string and the state flags, and the condition variable wakes the waiting test. The
 * end comes in two steps, first the end of the output and then the exit status, so a test waits
 * for the second before it looks at the status.
 */
#include "pseudo_terminal/pty.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillterm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A program on a pseudo terminal with its reader thread, as a local terminal runs it.
class Running {
 public:
  // Returns null after recording a test failure when the terminal or the program cannot be
  // started, so callers assert the pointer before using it. The object lives on the heap because
  // the reader thread keeps its address.
  static std::unique_ptr<Running> start(CommandBuilder cmd, TerminalSize size = {}) {
    auto pair = open_pseudo_terminal(size);
    if (!pair) {
      ADD_FAILURE() << pair.error();
      return nullptr;
    }
    auto child = pair->slave.start_child(std::move(cmd));
    if (!child) {
      ADD_FAILURE() << child.error();
      return nullptr;
    }
    auto r = std::unique_ptr<Running>(new Running());
    r->child = std::move(*child);
    r->writer = *pair->master.take_writer();
    auto reader = pair->master.clone_reader();
    EXPECT_TRUE(reader);
    r->master = std::move(pair->master);
    pair->slave = PtySlave();  // only the program holds its side now
    // The thread owns the reader but borrows the Running object; the destructor joins it, so the
    // pointer stays valid for as long as the loop runs.
    r->thread = std::thread([r = r.get(), reader = std::move(*reader)]() mutable { r->read_loop(reader); });
    return r;
  }

  // The kill must come before the join: the loop leaves only when a read fails or returns zero
  // bytes, and a program such as sleep 1000 would otherwise hold the join up.
  ~Running() {
    child.kill();
    if (thread.joinable()) thread.join();
  }

  // Searches the whole output so far, so text that arrived before the call counts too. False means
  // the timeout passed.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return output.find(needle) != std::string::npos; });
  }
  // The number after the first `key` that is followed by digits.
  pid_t wait_number(const std::string& key, std::chrono::milliseconds timeout = 10s) {
    // Requiring a digit skips the terminal's echo of a typed command: in "echo job=$!" no digit
    // follows the key, while the shell's own "job=4711" gives 4711. A timeout gives -1.
    const std::regex re(key + "([0-9]+)");
    std::unique_lock lock(mutex);
    std::smatch m;
    if (!cv.wait_for(lock, timeout, [&] { return std::regex_search(output, m, re); })) return -1;
    // The match points into output, so it must be converted while the lock is held; an append by
    // the reader thread could move the string's memory.
    return static_cast<pid_t>(std::stoi(m[1]));
  }
  // True once the output has ended. The exit status may still be outstanding then, because
  // finish() is called afterwards.
  bool wait_end(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return ended; });
  }
  // Once this returns true the reader thread changes nothing more, so tests read status and
  // read_error without the lock.
  bool wait_finished(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return finished; });
  }
  // Returns a copy, since the reader thread may append as soon as the lock is released.
  std::string text() {
    std::lock_guard lock(mutex);
    return output;
  }
  // A failed ASSERT here leaves only this function, not the calling test, which goes on with the
  // failure recorded.
  void type(std::string_view s) { ASSERT_TRUE(writer.write(s)); }
  pid_t pid() const { return static_cast<pid_t>(*child.process_id()); }

  PtyMaster master;
  PtyWriter writer;
  ChildProcess child;
  std::mutex mutex;
  std::condition_variable cv;
  std::string output;
  bool ended = false;
  bool finished = false;
  // Stays empty when the output ended with a read of zero bytes rather than an error.
  std::optional<std::string> read_error;
  std::optional<ChildExitStatus> status;

 private:
  Running() = default;
  void read_loop(PtyReader& reader) {
    std::vector<char> buf(8192);
    for (;;) {
      auto n = reader.read(buf);
      // Locked after the read, so a read that waits for output does not keep the tests from
      // looking at what has arrived.
      std::lock_guard lock(mutex);
      if (!n || *n == 0) {
        if (!n) read_error = n.error();
        ended = true;
        cv.notify_all();
        break;
      }
      output.append(buf.data(), *n);
      cv.notify_all();
    }
    // Runs without the lock, which the loop's scope has released. Waiters for the end can
    // therefore go on while finish() is still waiting for the program's exit.
    auto s = reader.finish();
    std::lock_guard lock(mutex);
    status = s;
    finished = true;
    cv.notify_all();
  }
  std::thread thread;
};

// Needs at least the program name in argv. TERM is set here so that the value the shells print
// does not depend on the environment of the test run.
CommandBuilder command(std::vector<std::string> argv) {
  auto cmd = CommandBuilder::for_program(argv.front());
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  EXPECT_TRUE(cmd.add_arguments(rest));
  cmd.set_variable("TERM", "xterm-256color");
  return cmd;
}

// Running, stopped or a zombie: anything but gone (or reaped by whoever adopted it).
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself hold spaces or a closing parenthesis, so the last one is
  // the anchor. In "4711 (sleep) S 1" it is at index 11 and the state letter at 13.
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}
// Also true for a zombie, which keeps its directory under /proc; false therefore shows that the
// process was reaped.
bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }


struct Shell {
  std::string name;
  std::vector<std::string> dash_c;  // the words before a -c script
};

class EveryShell : public testing::TestWithParam<Shell> {
 protected:
  // The word after a -c script becomes $0, so "name0" fills that place and args start at $1.
  CommandBuilder script(const std::string& body, std::vector<std::string> args = {}) {
    auto argv = GetParam().dash_c;
    argv.push_back(body);
    argv.push_back("name0");
    argv.insert(argv.end(), args.begin(), args.end());
    return command(argv);
  }
};

TEST_P(EveryShell, SizeTerminalAndExitStatus) {
  // Opening /dev/tty works only with a controlling terminal, so CTTY proves there is one. It is
  // also the last output before the first read, so once it shows, the earlier lines are there to
  // check. Each read holds the script until the test has resized the terminal and typed a newline.
  auto r = Running::start(script("stty size; echo T=$TERM; tty; : </dev/tty && echo CTTY; read x; stty size; "
                                 "read x; stty size; exit 3"),
                          {24, 80});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->wait_for("CTTY")) << r->text();
  EXPECT_NE(r->text().find("24 80"), std::string::npos) << r->text();
  EXPECT_NE(r->text().find("T=xterm-256color"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r->text(), std::regex("/dev/pts/[0-9]+"))) << r->text();
  const pid_t pid = r->pid();

  // The resize must come before the newline, which releases the script to run stty again.
  ASSERT_TRUE(r->master.resize_pseudo_console({30, 100}));
  r->type("\n");
  ASSERT_TRUE(r->wait_for("30 100")) << r->text();
  // stty shows rows and columns only; the two pixel sizes are checked through console_size().
  ASSERT_TRUE(r->master.resize_pseudo_console({50, 200, 1000, 800}));
  EXPECT_EQ(r->master.console_size(), (TerminalSize{50, 200, 1000, 800}));
  r->type("\n");
  ASSERT_TRUE(r->wait_for("50 200")) << r->text();

  ASSERT_TRUE(r->wait_end());
  ASSERT_TRUE(r->wait_finished());
  EXPECT_EQ(r->read_error, std::nullopt);
  EXPECT_EQ(r->status, (ChildExitStatus{3, std::nullopt}));
  EXPECT_FALSE(process_exists(pid)) << "the shell was not reaped";
}

TEST_P(EveryShell, ArgumentsEnvironmentAndDirectory) {
  // The space in the name tests that the directory is passed on unsplit, and the process id keeps
  // concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("qt-pty-dir " + std::to_string(::getpid()));
  fs::create_directories(dir);
  // printf repeats its format for every argument, so the brackets show where each begins and ends.
  // A split "a b", a dropped empty word or an expanded "c*" would change the line.
  auto cmd = script("printf '[%s]' \"$@\"; echo; echo \"V=$QT_VALUE\"; pwd; echo END", {"a b", "", "c*"});
  cmd.set_variable("QT_VALUE", "x y=z");
  cmd.directory = dir.string();
  auto r = Running::start(std::move(cmd));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->wait_for("END")) << r->text();
  const auto out = r->text();
  EXPECT_NE(out.find("[a b][][c*]"), std::string::npos) << out;
  EXPECT_NE(out.find("V=x y=z"), std::string::npos) << out;
  // The terminal turns the newline of pwd into "\r\n"; including it makes sure that the path ends
  // there.
  EXPECT_NE(out.find(dir.string() + "\r\n"), std::string::npos) << out;
  ASSERT_TRUE(r->wait_finished());
  EXPECT_EQ(r->status, (ChildExitStatus{0, std::nullopt}));
  fs::remove_all(dir);
}

// The extra flags keep start-up files from adding output or changing settings. The shell's name
// becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Shells, EveryShell,
                         testing::Values(Shell{"bash", {"bash", "--norc", "--noprofile", "-c"}},
                                         Shell{"dash", {"dash", "-c"}}, Shell{"zsh", {"zsh", "-f", "-c"}},
                                         Shell{"busybox", {"busybox", "sh", "-c"}}),
                         [](const auto& info) { return info.param.name; });

TEST(Pty, AProgramThatCannotStartNamesItsCommandAndDirectory) {
  auto pair = open_pseudo_terminal({});
  ASSERT_TRUE(pair);
  auto cmd = command({"qt-no-such-program", "--flag", ""});
  cmd.directory = "/";
  auto child = pair->slave.start_child(std::move(cmd));
  ASSERT_FALSE(child);
  // The empty argument shows as '' in the message, so it is not lost from view.
  EXPECT_EQ(child.error(), "execvp `qt-no-such-program --flag ''` in cwd `/` failed: No such file or directory");

  auto cmd2 = command({"/etc/passwd"});  // exists, not executable
  // The missing HOME must not turn the failure into one about a directory: with no directory set,
  // the message says `None` and names the exec error.
  cmd2.set_variable("HOME", "/qt-missing-home");
  auto child2 = pair->slave.start_child(std::move(cmd2));
  ASSERT_FALSE(child2);
  EXPECT_EQ(child2.error(), "execvp `/etc/passwd` in cwd `None` failed: Permission denied");

  // The terminal stays usable for another start.
  auto ok = pair->slave.start_child(command({"true"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->wait_exit(), (ChildExitStatus{0, std::nullopt}));
}

TEST(Pty, ExitWithoutOutputEndsTheOutput) {
  auto r = Running::start(command({"sh", "-c", "exit"}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->wait_finished());
  EXPECT_EQ(r->text(), "");
  EXPECT_EQ(r->status, (ChildExitStatus{0, std::nullopt}));
}

TEST(Pty, KillEndsAProgramThatIgnoresTheHangUp) {
  // An ignored signal stays ignored in the programs a shell starts, so the background sleep
  // withstands the hang-up as well.
  auto r = Running::start(command({"bash", "-c", "trap '' HUP; sleep 1000 & echo job=$!; wait"}));
  ASSERT_TRUE(r);
  const pid_t job = r->wait_number("job=");
  ASSERT_GT(job, 0) << r->text();
  std::this_thread::sleep_for(50ms);
  const pid_t shell = r->pid();
  const auto t0 = Clock::now();
  r->child.kill();
  // The output has to end long before the program does: the shell ignores the hang-up and lives
  // until the grace period is over.
  ASSERT_TRUE(r->wait_end(500ms)) << "the output did not end at once";
  ASSERT_TRUE(r->wait_finished(6s));
  const auto took = Clock::now() - t0;
  // The lower bound shows that the program got its grace period before SIGKILL; 50 ms are allowed
  // for timing differences.
  EXPECT_GE(took, kKillGrace - 50ms);
  EXPECT_LT(took, kKillGrace + 2s);
  EXPECT_EQ(r->status, (ChildExitStatus{128 + SIGKILL, SIGKILL}));
  EXPECT_FALSE(process_exists(shell));
  // The job is the shell's child, not ours, so its end cannot be waited for directly. Polling
  // gives it up to 100 times 10 ms.
  for (int i = 0; i < 100 && process_alive(job); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(job)) << "the shell's job outlived the kill";
}

// The first pass ends the shell by typing exit, the second by kill(). The job may outlast either,
// so every completed pass kills it by its number.
TEST(Pty, AJobHoldingTheTerminalDelaysNoEnd) {
  // An interactive shell with job control: the disowned job sits in a group of its own and
  // keeps the terminal open after the shell has gone.
  for (const bool kill : {false, true}) {
    auto r = Running::start(command({"bash", "--norc", "--noprofile", "-i"}));
    ASSERT_TRUE(r);
    r->type("sleep 1000 & disown; echo job=$!\n");
    const pid_t job = r->wait_number("job=");
    ASSERT_GT(job, 0) << r->text();
    std::this_thread::sleep_for(100ms);
    const auto t0 = Clock::now();
    if (kill) {
      r->child.kill();
    } else {
      r->type("exit\n");
    }
    ASSERT_TRUE(r->wait_end(2s)) << "kill=" << kill;
    EXPECT_LT(Clock::now() - t0, 1s) << "kill=" << kill;
    ASSERT_TRUE(r->wait_finished(6s));
    EXPECT_FALSE(process_exists(r->pid()));
    ::kill(job, SIGKILL);
  }
}

TEST(Pty, TheProgramGetsNoDescriptorOfOurs) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);  // deliberately inheritable
  const int file = ::open("/etc/hostname", O_RDONLY);
  ASSERT_GE(sock, 0);
  ASSERT_GE(file, 0);
  auto r = Running::start(command({"sleep", "1000"}));
  ASSERT_TRUE(r);
  const fs::path proc = "/proc/" + std::to_string(r->pid());
  // Wait until sleep sleeps: before its exec the child is still closing what it inherited,
  // and after it the loader and the locale set-up open and close files of sleep's own. Under
  // load both take a while; the links cannot be read while the process is being set up.
  const auto sleeping = [&] {
    std::error_code ec;
    const auto exe = fs::read_symlink(proc / "exe", ec);
    if (ec || exe.filename() != "sleep") return false;
    std::ifstream wchan(proc / "wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("nanosleep") != std::string::npos;
  };
  for (int i = 0; i < 1000 && !sleeping(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sleeping()) << "the child did not reach sleep's nanosleep";
  std::vector<std::string> seen;
  std::error_code ec;
  // The error_code forms report a failing directory read in ec instead of throwing, and ec is
  // checked after the loop.
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    // A descriptor listed a moment ago may be gone when its link is read: the program no
    // longer holds it, so it is not one of ours left open.
    std::error_code link_ec;
    const auto target = fs::read_symlink(it->path(), link_ec);
    if (link_ec == std::errc::no_such_file_or_directory) continue;
    ASSERT_FALSE(link_ec) << it->path() << ": " << link_ec.message();
    seen.push_back(it->path().filename().string() + " -> " + target.string());
  }
  ASSERT_FALSE(ec) << ec.message();
  std::sort(seen.begin(), seen.end());
  // Just input, output and error may be open. An inherited socket or file would be a fourth entry.
  ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
  for (const auto& s : seen) EXPECT_TRUE(std::regex_match(s, std::regex("[012] -> /dev/pts/[0-9]+"))) << s;
  ::close(sock);
  ::close(file);
}

TEST(Pty, ResizeAndKillAnswerAtOnceWhileInputWaits) {
  // exec puts sleep in the shell's place, so the status checked at the end is that of sleep
  // itself, which does not read its input.
  auto r = Running::start(command({"sh", "-c", "echo ready; exec sleep 1000"}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->wait_for("ready"));
  const std::string mib(1 << 20, 'x');
  auto t0 = Clock::now();
  // Nobody reads this mebibyte, and the terminal cannot take it whole, so the rest has to wait in
  // the writer's queue without blocking the caller.
  ASSERT_TRUE(r->writer.write(mib));
  EXPECT_LT(Clock::now() - t0, 200ms);
  EXPECT_GT(r->writer.pending(), 0u);
  // As large as the whole limit, so with input already pending it cannot fit and is refused.
  const std::string too_much(kMaxPendingInput, 'y');
  EXPECT_EQ(r->writer.write(too_much).error(), "the pseudo terminal's input queue is full");

  t0 = Clock::now();
  ASSERT_TRUE(r->master.resize_pseudo_console({40, 120}));
  EXPECT_LT(Clock::now() - t0, 50ms);
  EXPECT_EQ(r->master.console_size(), (TerminalSize{40, 120}));

  t0 = Clock::now();
  r->child.kill();
  ASSERT_TRUE(r->wait_end(500ms));
  EXPECT_EQ(r->writer.write("late").error(), "the pseudo terminal has ended");
  ASSERT_TRUE(r->wait_finished());
  // SIGHUP is 1, so the code is 129: sleep does not ignore the hang-up and needs no SIGKILL.
  EXPECT_EQ(r->status, (ChildExitStatus{128 + SIGHUP, SIGHUP}));
}

TEST(Pty, QueuedInputArrivesWholeAndInOrder) {
  const fs::path out = fs::temp_directory_path() / ("qt-pty-in-" + std::to_string(::getpid()));
  const std::size_t total = 1 << 20;
  // Raw mode is needed because the random bytes include control characters that the terminal would
  // otherwise act on, and echo would send them back as output. "ready" comes after stty, so
  // nothing is sent too early.
  auto r = Running::start(command(
      {"sh", "-c", "stty raw -echo; echo ready; head -c " + std::to_string(total) + " > '" + out.string() + "'"}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->wait_for("ready"));
  // The fixed seed gives the same bytes in each run. They go out in 64 writes of 16384 bytes.
  std::mt19937 rng(7);
  std::string sent(total, '\0');
  for (auto& c : sent) c = static_cast<char>(rng());
  for (std::size_t off = 0; off < total; off += 16384) {
    ASSERT_TRUE(r->writer.write(std::string_view(sent).substr(off, 16384)));
  }
  ASSERT_TRUE(r->wait_finished(20s));
  EXPECT_EQ(r->status, (ChildExitStatus{0, std::nullopt}));
  std::ifstream in(out, std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(got.size(), total);
  // Compared as a bool, so that a failure does not print two strings of a mebibyte.
  EXPECT_TRUE(got == sent) << "the input was reordered or changed";
  fs::remove(out);
}

TEST(Pty, ReleasingTheTerminalHangsUpItsProgram) {
  auto r = Running::start(command({"sleep", "1000"}));
  ASSERT_TRUE(r);
  // The writer, the reader and the child handle are still held, so the hang-up must follow from
  // giving up the master alone.
  r->master = PtyMaster();  // as when a newer session replaces this one
  ASSERT_TRUE(r->wait_end(500ms));
  ASSERT_TRUE(r->wait_finished());
  EXPECT_EQ(r->status, (ChildExitStatus{128 + SIGHUP, SIGHUP}));
}

TEST(Pty, EndProcessesForQuitting) {
  auto a = Running::start(command({"sleep", "1000"}));
  auto b = Running::start(command({"sh", "-c", "trap '' HUP; echo ready; while :; do sleep 1; done"}));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->wait_for("ready"));
  // Copies of the handles; a and b keep theirs, and their reader threads also wait for the exit.
  std::vector<ChildProcess> children{a->child, b->child};
  const auto t0 = Clock::now();
  // Two children but a count of one: a ends on the hang-up, while b ignores it and has to be
  // killed after 300 ms.
  EXPECT_EQ(end_processes(children, 300ms), 1u);
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(children[0].wait_exit(), (ChildExitStatus{128 + SIGHUP, SIGHUP}));
  EXPECT_EQ(children[1].wait_exit(), (ChildExitStatus{128 + SIGKILL, SIGKILL}));
}

TEST(Pty, OneWriterManyReaders) {
  auto pair = open_pseudo_terminal({});
  ASSERT_TRUE(pair);
  // The writer is dropped at once, yet the next take is refused: having been taken counts, not
  // being held.
  ASSERT_TRUE(pair->master.take_writer());
  EXPECT_EQ(pair->master.take_writer().error(), "writer already taken");
  auto r1 = pair->master.clone_reader();
  auto r2 = pair->master.clone_reader();
  ASSERT_TRUE(r1 && r2);
  *r1 = PtyReader();  // releasing one leaves the other working
  auto child = pair->slave.start_child(command({"echo", "hello"}));
  ASSERT_TRUE(child);
  // Gives up our side of the terminal as Running::start does, leaving it to the program.
  pair->slave = PtySlave();
  std::string got;
  std::vector<char> buf(64);
  for (;;) {
    auto n = r2->read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  // echo writes a plain newline; the terminal adds the carriage return.
  EXPECT_EQ(got, "hello\r\n");
  EXPECT_EQ(r2->finish(), (ChildExitStatus{0, std::nullopt}));
}

}  // namespace
}  // namespace quillterm
