// Telnet sessions against Debian's telnetd (inetutils) and busybox's telnetd, each started
// per connection on loopback by a small inetd-like launcher with a throw-away login
// program, and against scripted peers for what a real server cannot be made to do.

#include "session/telnet/session.hpp"

#include "session/terminal_events_test_support.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::session::telnet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TerminalEvents;

std::expected<void, std::string> start(TelnetStartParams params) {
  return testing_support::run_start(start_telnet_session(std::move(params)));
}

TelnetStartParams params_for(std::string id, std::uint16_t port) {
  return TelnetStartParams{.id = std::move(id), .host = "127.0.0.1", .port = port, .cols = 80, .rows = 24};
}

// A listening loopback socket on a port the system chose.
struct Listener {
  explicit Listener(int backlog = 8) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int accept_one(std::chrono::milliseconds limit = 5s) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

// Starts `argv` for every connection with the connection as its standard input, output and
// error, as inetd does.
class TelnetServer {
 public:
  explicit TelnetServer(std::vector<std::string> argv) : argv_(std::move(argv)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int conn = listener_.accept_one(100ms);
        if (conn < 0) continue;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        for (int target : {0, 1, 2}) posix_spawn_file_actions_adddup2(&fa, conn, target);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        std::vector<char*> args;
        for (auto& a : argv_) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(conn);
        if (rc == 0) {
          std::lock_guard lock(mutex_);
          pids_.push_back(pid);
        }
      }
    });
  }
  ~TelnetServer() {
    stop_ = true;
    thread_.join();
    std::lock_guard lock(mutex_);
    for (pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
  }
  std::uint16_t port() const { return listener_.port; }
  // True once every server started so far has ended by itself.
  bool servers_ended() {
    std::lock_guard lock(mutex_);
    for (auto it = pids_.begin(); it != pids_.end();) {
      int status;
      if (::waitpid(*it, &status, WNOHANG) != *it) return false;
      it = pids_.erase(it);
    }
    return true;
  }

 private:
  std::vector<std::string> argv_;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<pid_t> pids_;
  std::thread thread_;
};

// The login program the servers run in place of login(1): an interactive shell, written once
// per process (listing the tests makes it too) and removed when the process ends.
const std::string& login_shell() {
  struct Script {
    fs::path path = fs::temp_directory_path() / ("telnet-login-" + std::to_string(::getpid()) + ".sh");
    std::string text = path.string();
    Script() {
      std::ofstream(path) << "#!/bin/sh\nexec /bin/sh -i\n";
      fs::permissions(path, fs::perms::owner_all);
    }
    ~Script() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  };
  static const Script script;
  return script.text;
}

struct ServerCase {
  const char* name;
  std::vector<std::string> argv;
  const char* crlf_seen;  // the protocol's CR LF as the program reads it in raw mode
};

std::vector<ServerCase> servers() {
  return {
      {"inetutils", {"/usr/sbin/telnetd", "-h", "-E", login_shell()}, "61 0d 0a 62"},
      {"busybox", {"/bin/busybox", "telnetd", "-i", "-l", login_shell()}, "61 0d 62"},
  };
}

class RealTelnetd : public ::testing::TestWithParam<ServerCase> {
 protected:
  TelnetServer server{GetParam().argv};
  TerminalEvents events;
  std::string id = std::string("telnet-") + GetParam().name;

  void TearDown() override {
    (void)close_telnet_session(id);
    EXPECT_TRUE(eventually([] { return telnet_session_count() == 0 && live_telnet_tasks() == 0; }, 6s));
  }
  // Types `line` and waits for the shell's marker computed from `n`, after `from`.
  std::size_t run(const std::string& line, int n, std::size_t from = 0) {
    EXPECT_TRUE(write_telnet_text(id, fmt::format("{}; echo M$(({}+1))M\r", line, n)));
    auto at = events.wait_output(id, fmt::format("M{}M", n + 1), from);
    EXPECT_TRUE(at) << events.output(id);
    return at ? *at + 1 : from;
  }
};

TEST_P(RealTelnetd, ShowsTheShellAndReportsWindowSizes) {
  ASSERT_TRUE(start(params_for(id, server.port())));
  auto at = run("stty size", 10);
  EXPECT_NE(events.output(id).find("24 80"), std::string::npos) << events.output(id);
  ASSERT_TRUE(resize_telnet_session(id, 132, 43));
  run("stty size", 20, at);
  EXPECT_NE(events.output(id).find("43 132", at), std::string::npos) << events.output(id);

  // The server ends the session: one end, the entry gone, the server process gone.
  ASSERT_TRUE(write_telnet_text(id, "exit\r"));
  ASSERT_TRUE(events.wait_exits(id, 1));
  EXPECT_EQ(events.exits(id), std::vector<std::int32_t>{0});
  EXPECT_TRUE(eventually([] { return telnet_session_count() == 0; }));
  EXPECT_EQ(write_telnet_text(id, "x").error(), fmt::format("Telnet 会话 {} 不存在", id));
  EXPECT_TRUE(eventually([&] { return server.servers_ended(); }));
}

// What a typed line break becomes, as the program behind the server reads it with the
// terminal in raw mode (inetutils passes CR LF on, busybox turns it into CR).
TEST_P(RealTelnetd, SendsLineBreaksInTheSessionsLineEnding) {
  struct Case {
    const char* ending;
    const char* seen;
  } cases[] = {{"CR", "61 0d 62"}, {"LF", "61 0a 62"}, {"CRLF", GetParam().crlf_seen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    auto p = params_for(id, server.port());
    p.telnet_line_ending = c.ending;
    ASSERT_TRUE(start(p));
    const auto from = events.output(id).size();
    ASSERT_TRUE(write_telnet_text(id, "stty raw -echo; echo R$((5+2))R; timeout --foreground 1 cat | od -An -tx1; stty sane; echo M$((30+1))M\r"));
    ASSERT_TRUE(events.wait_output(id, "R7R", from)) << events.output(id);
    ASSERT_TRUE(write_telnet_text(id, "a\rb"));
    auto end = events.wait_output(id, "M31M", from);
    ASSERT_TRUE(end) << events.output(id);
    EXPECT_NE(events.output(id).substr(from, *end - from).find(c.seen), std::string::npos) << events.output(id);
    ASSERT_TRUE(close_telnet_session(id));
    ASSERT_TRUE(eventually([] { return telnet_session_count() == 0 && live_telnet_tasks() == 0; }, 6s));
  }
}

TEST_P(RealTelnetd, DecodesOutputInTheSessionsEncoding) {
  auto p = params_for(id, server.port());
  p.encoding = "GBK";
  ASSERT_TRUE(start(p));
  run("printf '\\304\\343\\272\\303\\n'", 40);
  EXPECT_NE(events.output(id).find("你好"), std::string::npos) << events.output(id);
}

// A kill answers at once, ends the session and the server's side of it.
TEST_P(RealTelnetd, KillEndsTheSession) {
  ASSERT_TRUE(start(params_for(id, server.port())));
  run("echo up", 50);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(close_telnet_session(id));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_EQ(close_telnet_session(id).error(), fmt::format("Telnet 会话 {} 不存在", id));
  ASSERT_TRUE(events.wait_exits(id, 1, 3s));
  EXPECT_EQ(events.exits(id), std::vector<std::int32_t>{0});
  EXPECT_TRUE(eventually([&] { return live_telnet_tasks() == 0 && server.servers_ended(); }, 6s));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTelnetd, ::testing::ValuesIn(servers()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- scripted peers ----------------------------------------------------------------------

std::string read_some(int fd, std::size_t at_least, std::chrono::milliseconds limit = 5s) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (got.size() < at_least && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void send_all(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The bytes on the wire both ways: the opening offer and the first window size, the
// answer to a terminal-type request, input with 255 doubled, and 255 undoubled in output.
TEST(TelnetSession, SpeaksTheProtocolOnTheWire) {
  TerminalEvents events;
  Listener listener;
  auto p = params_for("wire", listener.port);
  p.encoding = "iso-8859-1";
  ASSERT_TRUE(start(p));
  const int peer = listener.accept_one();
  ASSERT_GE(peer, 0);
  const std::string opening = bytes_of({255, 251, 31, 255, 251, 24, 255, 253, 1, 255, 253, 3}) +
                              bytes_of({255, 250, 31, 0, 80, 0, 24, 255, 240});
  EXPECT_EQ(read_some(peer, opening.size()), opening);

  send_all(peer, "a" + bytes_of({255, 255}) + "b" + bytes_of({255, 253, 24, 255, 250, 24, 1, 255, 240}) + "c");
  ASSERT_TRUE(events.wait_output("wire", "c"));
  EXPECT_EQ(events.output("wire"), "a\xC3\xBF" "bc");
  const std::string tty_is = bytes_of({255, 251, 24, 255, 250, 24, 0}) + "xterm-256color" + bytes_of({255, 240});
  EXPECT_EQ(read_some(peer, tty_is.size()), tty_is);

  const std::uint8_t binary[] = {1, 255, 2};
  ASSERT_TRUE(write_telnet_binary("wire", binary));
  ASSERT_TRUE(write_telnet_text("wire", "\xC3\xBF\xC4\x83\r"));  // ÿ, ă, Enter
  ASSERT_TRUE(resize_telnet_session("wire", 300, 43));
  const std::string input = bytes_of({1, 255, 255, 2}) + bytes_of({255, 255}) + "&#259;" + "\r\n" +
                            bytes_of({255, 250, 31, 1, 44, 0, 43, 255, 240});
  EXPECT_EQ(read_some(peer, input.size()), input);

  ::close(peer);
  ASSERT_TRUE(events.wait_exits("wire", 1));
  EXPECT_TRUE(eventually([] { return telnet_session_count() == 0 && live_telnet_tasks() == 0; }));
}

// A peer that stops reading: input fills the queue and is then refused at once, and a kill
// still ends the session without waiting for the peer.
TEST(TelnetSession, KillEndsASessionWhosePeerNeverReads) {
  TerminalEvents events;
  Listener listener;
  ASSERT_TRUE(start(params_for("stuck", listener.port)));
  const int peer = listener.accept_one();
  ASSERT_GE(peer, 0);
  const std::string chunk(64 * 1024, 'w');
  std::string refusal;
  for (int i = 0; i < 4096 && refusal.empty(); ++i) {
    if (auto r = write_telnet_text("stuck", chunk); !r) refusal = r.error();
    if (i % 64 == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(refusal, "发送写命令失败: no available capacity");
  EXPECT_TRUE(resize_telnet_session("stuck", 100, 30));  // dropped silently
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(close_telnet_session("stuck"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  ASSERT_TRUE(events.wait_exits("stuck", 1, 3s));
  EXPECT_TRUE(eventually([] { return telnet_session_count() == 0 && live_telnet_tasks() == 0; }, 4s));
  ::close(peer);
}

// A session whose page does not consume its output stops reading the socket once its window
// waits, so the peer's writes stall (nothing is dropped); when the page takes the output, the
// rest arrives in order.
TEST(TelnetSession, StopsReadingThePeerWhileThePageConsumesNothing) {
  TerminalEvents events;
  events.hold(true);
  Listener listener;
  ASSERT_TRUE(start(params_for("held", listener.port)));
  const int peer = listener.accept_one();
  ASSERT_GE(peer, 0);
  const int flags = ::fcntl(peer, F_GETFL);
  ASSERT_EQ(::fcntl(peer, F_SETFL, flags | O_NONBLOCK), 0);
  // The peer writes until the socket takes no more.
  std::string expected;
  const std::string line(1023, 'p');
  std::size_t sent = 0;
  std::string rest;  // what the socket did not take of the last chunk
  for (int stalled = 0; stalled < 20 && sent < (64u << 20);) {
    const std::string chunk = line + static_cast<char>('a' + (sent / 1024) % 26);
    const ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      expected.append(chunk, 0, static_cast<std::size_t>(n));
      sent += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < chunk.size()) {
        rest = chunk.substr(static_cast<std::size_t>(n));  // goes after the pause, in order
        break;
      }
      stalled = 0;
    } else {
      ASSERT_EQ(errno, EAGAIN);
      ++stalled;
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_LT(sent, 64u << 20) << "the session kept reading although nothing was consumed";
  EXPECT_LT(events.output_size("held"), kOutputWaitLimit + 4 * kTelnetReadSize);
  events.hold(false);
  ASSERT_EQ(::fcntl(peer, F_SETFL, flags), 0);
  send_all(peer, rest);
  expected += rest;
  ASSERT_TRUE(eventually([&] { return events.output_size("held") >= expected.size(); }, 20s));
  const std::string got = events.output("held");
  const auto differs = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size() << ", first difference at "
                               << (differs.first - got.begin());
  ASSERT_TRUE(close_telnet_session("held"));
  ASSERT_TRUE(events.wait_exits("held", 1, 3s));
  ::close(peer);
}

TEST(TelnetSession, FailedStartsRegisterNothing) {
  TerminalEvents events;
  std::uint16_t closed_port;
  {
    Listener gone;
    closed_port = gone.port;
  }
  EXPECT_EQ(start(params_for("refused", closed_port)).error(),
            fmt::format("连接 127.0.0.1:{} 失败: Connection refused", closed_port));
  auto bad = params_for("bad-encoding", 1);
  bad.encoding = "no-such-encoding";
  Listener quiet;
  bad.port = quiet.port;
  EXPECT_FALSE(start(bad));
  EXPECT_EQ(telnet_session_count(), 0u);

  // A listener whose backlog is full never completes a connection: the start ends at the
  // time limit, and a second start of the same id meanwhile is refused without connecting.
  Listener full(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port);
    (void)::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  std::this_thread::sleep_for(50ms);
  testing::set_connect_timeout(500ms);
  auto first = std::async(std::launch::async, [&] { return start(params_for("slow", full.port)); });
  ASSERT_TRUE(eventually([] { return telnet_session_count() == 1; }));
  EXPECT_EQ(start(params_for("slow", full.port)).error(), "Telnet 会话 slow 已存在，请先关闭后重试");
  EXPECT_EQ(first.get().error(), fmt::format("连接 127.0.0.1:{} 超时", full.port));
  testing::set_connect_timeout(kConnectTimeout);
  EXPECT_EQ(telnet_session_count(), 0u);
  for (int s : fillers) ::close(s);
  EXPECT_TRUE(events.exits("slow").empty());
}

TEST(TelnetSession, EncodesTypedTextInTheSessionsEncoding) {
  struct Case {
    std::string_view encoding;
    std::string_view text;
    std::string_view bytes;
  } cases[] = {
      {"utf-8", "é你", "é你"},
      {"iso-8859-1", "é\xC3\xBF", "\xE9\xFF"},
      {"iso-8859-1", "\xC4\x83", "&#259;"},
      {"gbk", "你好", "\xC4\xE3\xBA\xC3"},
      {"gbk", "a\xF0\x9F\x98\x80" "b", "a&#128512;b"},
      {"big5", "中", "\xA4\xA4"},
      {"shift_jis", "あ", "\x82\xA0"},
      {"no-such-label", "é", "é"},
  };
  for (const auto& c : cases) {
    const auto got = encode_telnet_text(c.text, c.encoding);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.encoding << " " << c.text;
  }
}

}  // namespace
}  // namespace marvolt::session::telnet
