// connect_rdp against a stand-in xfreerdp on PATH that records what it was given: its
// arguments, standard input, environment and descriptors.
#include "session/rdp/launch.hpp"

#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"
#include "session/connection_diagnostics.hpp"
#include "session/rdp/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace marvolt::session::rdp {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each run records into a folder named after its own process id, so a record can be matched with
// the session's process id. Reading the input with cat lasts until the launcher closes its end, so
// a launcher that kept the pipe open would leave the client without a "ready" file. That file is
// made after all the records, so whoever waits for it finds them complete. In the waiting mode,
// exec keeps the process id, so a signal to the client reaches the sleep itself.
constexpr std::string_view kFakeClient = R"(#!/bin/sh
# Records what it was started with, then behaves as FAKE_RDP_MODE says.
out="$FAKE_RDP_OUT/$$"
mkdir -p "$out"
for a in "$@"; do printf '%s\n' "$a"; done > "$out/argv"
cat > "$out/stdin"
env > "$out/env"
ls -l /proc/$$/fd/ > "$out/fds" 2>&1
cp "$1" "$out/file"
case "$FAKE_RDP_MODE" in
  exit) touch "$out/ready"; exit 3 ;;
  stubborn) trap '' TERM; touch "$out/ready"; while :; do sleep 0.05; done ;;
  *) touch "$out/ready"; exec sleep 600 ;;
esac
)";

std::string read_file(const fs::path& p) { return test_support::read_bytes(p); }

// Up to `limit` for `done` to hold (scaled for a loaded machine).
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  // The steady clock keeps the limit right when the wall clock is changed during a run.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the limit, so a condition that came true during the final 10 ms sleep
  // still counts.
  return done();
}

// A zombie keeps its entry in /proc, so this holds only once the ended process has been reaped as
// well.
bool process_gone(std::uint32_t pid) { return !fs::exists(fs::path("/proc") / std::to_string(pid)); }

// Gives a test its own folders for the fake client, its records and the `.rdp` files, and points
// the environment at them. The launched client inherits that environment, so a test that wants
// another mode must set it before run_connect.
class RdpLaunch : public ::testing::Test {
 protected:
  // The old values have to be saved before the first setenv, otherwise TearDown would restore the
  // test's own folders, which are gone by then.
  void SetUp() override {
    runtime::start();
    fs::create_directories(bin_);
    fs::create_directories(out_);
    fs::create_directories(tmp_);
    {
      // The inner block closes the stream, so the script is fully written and no longer open for
      // writing when it is made executable and later run.
      std::ofstream f(bin_ / "xfreerdp");
      f << kFakeClient;
    }
    fs::permissions(bin_ / "xfreerdp", fs::perms::owner_all);
    save("PATH");
    save("TMPDIR");
    save("FAKE_RDP_OUT");
    save("FAKE_RDP_MODE");
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("FAKE_RDP_OUT", out_.c_str(), 1);
    ::setenv("FAKE_RDP_MODE", "wait", 1);
  }
  // Sessions are kept outside the fixture, and a waiting client sleeps for 600 s. Ending what is
  // still listed keeps a later test, which may expect exactly one session, from finding this
  // one's.
  void TearDown() override {
    for (const auto& s : list_rdp_sessions()) run_disconnect(s.session_id);
    // A variable that did not exist before is removed again and not set to an empty text, which a
    // reader of the environment could treat differently.
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void save(const std::string& name) {
    // The value is copied at once, because the pointer from getenv may no longer be valid after a
    // later setenv.
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  std::expected<std::string, std::string> run_connect(models::RdpHostInput host,
                                                      std::optional<models::RdpConnectionOptions> options =
                                                          std::nullopt) {
    // The coroutine runs on the runtime's io context while the test thread blocks on the future,
    // so this must not be called from a thread that runs that context.
    auto f = asio::co_spawn(runtime::io(), connect_rdp(std::move(host), std::move(options)), asio::use_future);
    // A launch still pending after 60 s ends the whole test program, because its coroutine could
    // otherwise go on working during the following tests.
    if (f.wait_for(60s) != std::future_status::ready) std::abort();
    return f.get();
  }
  std::expected<void, std::string> run_disconnect(const std::string& id) {
    auto f = asio::co_spawn(runtime::io(), disconnect_rdp(id), asio::use_future);
    if (f.wait_for(60s) != std::future_status::ready) std::abort();
    return f.get();
  }

  // The record of the one client started since the last call.
  fs::path started_client() {
    // Stays empty when no new client becomes ready in time. The failed expectation is then
    // recorded, but the test goes on with an empty path.
    fs::path found;
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : fs::directory_iterator(out_))
        if (fs::exists(e.path() / "ready") && !seen_.contains(e.path())) return found = e.path(), true;
      return false;
    }));
    // Remembering the folder makes the next call wait for another client instead of returning this
    // one again.
    seen_.insert(found);
    return found;
  }

  std::vector<std::string> messages(const std::string& capture) {
    std::vector<std::string> out;
    // An unknown capture gives an empty list, which then fails the comparison in the caller.
    if (auto r = connection_diagnostic_report(capture))
      for (const auto& e : r->events) out.push_back(e.phase + "/" + e.message);
    return out;
  }

  // The parameter holds 0 to 65535 only, so tests of other ports assign h.port afterwards. An
  // empty capture text leaves diagnostic_id unset, which means a launch without a capture.
  models::RdpHostInput host(std::uint16_t port, std::string capture = "") {
    models::RdpHostInput h;
    h.ip = "127.0.0.1";
    h.port = port;
    h.username = "alice";
    h.name = "lab box";
    if (!capture.empty()) h.diagnostic_id = capture;
    return h;
  }

  // Declared before the three paths because their initialisers use it and members are initialised
  // in declaration order. For the same reason it is destroyed after them.
  test_support::TempDir dir_{"rdplaunch"};
  fs::path bin_ = dir_.path() / "bin";
  fs::path out_ = dir_.path() / "out";
  fs::path tmp_ = dir_.path() / "tmp";
  // Name and former value of each changed variable, with no value for one that was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::set<fs::path> seen_;
};

// A loopback port that accepts connections (nobody answers them).
struct Listener {
  // The kernel completes handshakes for a listening socket by itself, so a TCP preflight succeeds
  // although accept is not called. Close-on-exec keeps the socket out of the started client.
  Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes the kernel choose a free one. Tests
    // therefore do not collide over a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    // The chosen port is known only after bind, so it is read back from the socket and turned into
    // host byte order.
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

// A port that was free a moment ago and has no listener now, so that connecting to it is refused
// at once instead of timing out.
std::uint16_t closed_port() {
  Listener l;
  return l.port;  // closed when l goes
}

// Follows one launch from start to disconnect and compares four views of it: the client's own
// record, the temporary folder, the capture and the session list.
TEST_F(RdpLaunch, LaunchesTheClientWithThePasswordOnlyOnItsInput) {
  Listener server;
  auto h = host(server.port, "rdp-cap-1");
  h.id = "host-1";
  h.password = "Pa55-word-only-on-stdin";
  // A descriptor this process leaves open to children must not reach the client.
  const fs::path marker = dir_.path() / "leaked-descriptor-marker";
  // Opened without O_CLOEXEC on purpose: a plain fork and exec would hand it to the client, and
  // its path would then show up in the recorded descriptor list.
  const int leaked = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);
  ::setenv("MARVOLT_TEST_MARK", "from-parent", 1);

  auto id = run_connect(h);
  ::close(leaked);
  ASSERT_TRUE(id) << id.error();
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_THAT(*id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

  const fs::path rec = started_client();
  const std::string argv = read_file(rec / "argv");
  // The folder belongs to this test, so the one entry in it must be the launch's file, and its
  // name can be compared with the client's first argument.
  auto files = std::vector<fs::path>(fs::directory_iterator(tmp_), fs::directory_iterator());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(argv, files[0].string() + "\n/from-stdin:force\n/cert:tofu\n");
  // The exact comparison shows that no gateway line follows when the options are left out.
  EXPECT_EQ(read_file(rec / "stdin"), "Pa55-word-only-on-stdin\n");
  EXPECT_THAT(read_file(rec / "env"), HasSubstr("MARVOLT_TEST_MARK=from-parent"));
  EXPECT_THAT(read_file(rec / "fds"), ::testing::Not(HasSubstr("leaked-descriptor-marker")));
  // The fake client's copy is read here, which shows that the file was already complete when the
  // client started.
  EXPECT_THAT(read_file(rec / "file"), StartsWith("full address:s:127.0.0.1:" + std::to_string(server.port) +
                                                  "\nusername:s:alice\nscreen mode id:i:2\n"));
  EXPECT_EQ(read_file(rec / "file").find("Pa55"), std::string::npos);

  // The capture: every step, the arguments redacted, no password anywhere.
  auto report = connection_diagnostic_report("rdp-cap-1");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->protocol, "rdp");
  EXPECT_EQ(report->outcome, "connected");
  EXPECT_EQ(report->final_reason, "RDP client process started and session registered");
  EXPECT_EQ(report->label, "lab box");
  EXPECT_THAT(messages("rdp-cap-1"),
              ::testing::ElementsAre("lifecycle/diagnostic capture started", "session/connect_rdp invoked",
                                     "client/detecting RDP client", "client/RDP client detected",
                                     "command/RDP command arguments built", "preflight/starting RDP TCP preflight",
                                     "preflight/RDP TCP preflight succeeded", "process/spawning RDP client process",
                                     "process/RDP client process spawned", "session/RDP session registered"));
  // The report is searched as one serialised text, so a password would be found in whichever field
  // it had ended up.
  const std::string text = models::serialize(models::write_value(*report));
  EXPECT_EQ(text.find("Pa55"), std::string::npos);
  EXPECT_THAT(text, HasSubstr(R"("args":[")" + files[0].string() + R"(","/from-stdin:force","/cert:tofu"])"));
  EXPECT_THAT(text, HasSubstr(R"("hasPassword":true)"));

  auto sessions = list_rdp_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].session_id, *id);
  EXPECT_EQ(sessions[0].host_id, "host-1");
  EXPECT_EQ(sessions[0].host_name, "lab box");
  // Taken before the disconnect, since the session is no longer listed afterwards. The record
  // folder bears the client's own process id, so equality shows that the session holds the client
  // itself and not some helper process.
  const std::uint32_t pid = sessions[0].process_id;
  EXPECT_EQ(std::to_string(pid), rec.filename().string());

  // Disconnect: the client ends, is reaped (no zombie), its file goes; a second is refused.
  ASSERT_TRUE(run_disconnect(*id));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(eventually([&] { return fs::is_empty(tmp_); }));
  EXPECT_TRUE(list_rdp_sessions().empty());
  EXPECT_EQ(run_disconnect(*id).error(), "Session not found: " + *id);
}

TEST_F(RdpLaunch, ClientThatIgnoresTerminationIsKilled) {
  Listener server;
  ::setenv("FAKE_RDP_MODE", "stubborn", 1);
  auto id = run_connect(host(server.port));
  ASSERT_TRUE(id) << id.error();
  // Waiting for "ready" matters here: before the script has set its trap, a termination signal
  // would still end it and no forced kill would be needed.
  started_client();
  const std::uint32_t pid = list_rdp_sessions().at(0).process_id;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_disconnect(*id));
  // The disconnect call itself waits out a grace period before the kill. The bound of 1.9 s leaves
  // a little room for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST_F(RdpLaunch, ExitedClientsStayListedUntilCleanup) {
  Listener server;
  ::setenv("FAKE_RDP_MODE", "exit", 1);
  // Level 0 leads to the deny certificate mode, and the gateway has its own log-on so that a
  // second password line is sent.
  auto options = models::default_rdp_connection_options();
  options.authentication_level = 0;
  options.gateway_enabled = true, options.gateway_hostname = "gw", options.gateway_use_same_credentials = false;
  options.gateway_username = "gu", options.gateway_password = "gw-secret";
  auto id = run_connect(host(server.port), options);
  ASSERT_TRUE(id) << id.error();
  const fs::path rec = started_client();
  // Not to connect on a failed server check refuses every unverified certificate.
  EXPECT_THAT(read_file(rec / "argv"), ::testing::EndsWith("\n/from-stdin:force\n/cert:deny\n"));
  // No host password: an empty first answer, then the gateway's.
  EXPECT_EQ(read_file(rec / "stdin"), "\ngw-secret\n");
  // The process id comes from the record folder, so the check does not depend on the session still
  // being listed.
  const std::uint32_t pid = std::stoul(rec.filename().string());
  // No disconnect is called here: the end of the client alone must lead to its being reaped and
  // its file being removed.
  EXPECT_TRUE(eventually([&] { return process_gone(pid) && fs::is_empty(tmp_); }));
  EXPECT_EQ(list_rdp_sessions().size(), 1u);
  cleanup_rdp_sessions();
  EXPECT_TRUE(list_rdp_sessions().empty());
  // Its end was seen: disconnecting it now is the unknown id's refusal, no signal sent.
  EXPECT_EQ(run_disconnect(*id).error(), "Session not found: " + *id);
}

TEST_F(RdpLaunch, FailuresBeforeTheClientStarts) {
  // One failing launch. `before` runs ahead of `make`, and `capture_finished` tells whether the
  // failure also closes the capture with an outcome. In the table that holds for failures in the
  // preflight, not for a refused port or a client that is not found.
  struct Case {
    std::string name;
    std::function<models::RdpHostInput()> make;
    std::function<void()> before;
    std::function<void(const std::string&)> check;
    bool capture_finished;
  };
  // Set once the listener exists, which is after the table is built. The lambdas read it only when
  // their case runs.
  static Listener* full = nullptr;
  static std::vector<int> waiting;
  const std::vector<Case> cases = {
      {"port 0", [&] { return host(0, "c0"); }, {},
       [](const std::string& e) { EXPECT_EQ(e, "RDP: 非法端口号 0（有效范围 1-65535）"); }, false},
      {"port -1", [&] { auto h = host(0, "c1"); h.port = -1; return h; }, {},
       [](const std::string& e) { EXPECT_EQ(e, "RDP: 非法端口号 -1（有效范围 1-65535）"); }, false},
      {"port 65536", [&] { auto h = host(0, "c2"); h.port = 65536; return h; }, {},
       [](const std::string& e) { EXPECT_EQ(e, "RDP: 非法端口号 65536（有效范围 1-65535）"); }, false},
      {"no client", [&] { return host(3389, "c3"); }, [] { ::setenv("PATH", "/nonexistent", 1); },
       [](const std::string& e) { EXPECT_EQ(e, "xfreerdp not found"); }, false},
      {"unresolvable name", [&] { auto h = host(3389, "c4"); h.ip = " no-such-host.invalid "; return h; }, {},
       [](const std::string& e) {
         // The address was given with blanks around it, while the expected target line names it
         // without them.
         EXPECT_THAT(e, StartsWith("RDP 网络预检失败：DNS/地址解析失败："));
         EXPECT_THAT(e, HasSubstr("\n\n目标：no-such-host.invalid:3389\n\n建议：\n- 检查 IP/域名是否正确\n"));
       },
       true},
      {"closed port", [&] { return host(closed_port(), "c5"); }, {},
       [](const std::string& e) {
         EXPECT_THAT(e, StartsWith("RDP 网络预检失败：无法建立 TCP 连接到 127.0.0.1:"));
         EXPECT_THAT(e, HasSubstr("（Connection refused (ConnectionRefused)）。\n\n常见原因：\n1) 服务器未开启 RDP"));
         EXPECT_THAT(e, HasSubstr("- 终端执行：nc -vz -G 3 127.0.0.1 "));
         EXPECT_THAT(e, ::testing::EndsWith("- 查看端口：netstat -ano | findstr :3389"));
       },
       true},
      {"port 65535 passes the check", [&] { auto h = host(0, "c6"); h.port = 65535; return h; }, {},
       [](const std::string& e) { EXPECT_THAT(e, StartsWith("RDP 网络预检失败：无法建立 TCP 连接到 127.0.0.1:65535（")); },
       true},
      {"a full backlog: 5 s, then the time-out",
       [&] { return host(full->port, "c7"); },
       [&] {
         // Fill the accept queue; later handshakes get no answer.
         for (int i = 0; i < 8; ++i) {
           // Non-blocking, because a blocking connect would hang this loop as soon as the queue is
           // full.
           const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
           sockaddr_in a{};
           a.sin_family = AF_INET;
           a.sin_port = htons(full->port);
           a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
           ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
           // The sockets stay open until all cases are done: closing one here could free its place
           // in the queue and let the launch connect.
           waiting.push_back(s);
         }
       },
       [](const std::string& e) { EXPECT_THAT(e, HasSubstr("（connection timed out (TimedOut)）。")); }, true},
  };
  // Has to outlive the loop, since the last case connects to it through `full`.
  Listener backlog(0);
  full = &backlog;
  for (const auto& c : cases) {
    // The path is set again for each case because the "no client" case replaces it, and the cases
    // after it need the fake client to get as far as the preflight.
    SCOPED_TRACE(c.name);
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    if (c.before) c.before();
    auto h = c.make();
    const auto start = std::chrono::steady_clock::now();
    auto r = run_connect(h);
    ASSERT_FALSE(r);
    c.check(r.error());
    if (c.name.starts_with("a full backlog")) EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    auto report = connection_diagnostic_report(*h.diagnostic_id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome.has_value(), c.capture_finished);
    if (c.capture_finished) {
      // The capture ends with the very text that the caller receives.
      EXPECT_EQ(report->final_reason, r.error());
    }
    // Nothing is left behind: no file, no client.
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_TRUE(fs::is_empty(out_));
  }
  for (int s : waiting) ::close(s);
  // The list is static and outlives the test, so closed descriptors must not stay in it for a
  // repeated run.
  waiting.clear();
}

TEST_F(RdpLaunch, LocalhostWithOnlyTheIpv4AddressListening) {
  Listener server;
  auto h = host(server.port);
  h.ip = "localhost";
  auto id = run_connect(h);
  ASSERT_TRUE(id) << id.error();
  started_client();
}

TEST_F(RdpLaunch, WithoutACaptureIdNothingIsRecorded) {
  // Port 0 makes the first launch fail, so both the refusal and the success are run without a
  // diagnostic id.
  auto h = host(0);
  h.name.reset();
  EXPECT_FALSE(run_connect(h));
  Listener server;
  h.port = server.port;
  auto id = run_connect(h);
  ASSERT_TRUE(id) << id.error();
  started_client();
  // The label of an unnamed host is its address.
  EXPECT_EQ(list_rdp_sessions().at(0).host_name, "127.0.0.1");
  // A host without an id is listed with an empty one.
  EXPECT_EQ(list_rdp_sessions().at(0).host_id, "");
}

TEST(RdpClientInfo, FoundOnPathOrNot) {
  const char* old = std::getenv("PATH");
  // There is no fixture here, so PATH is copied and put back by hand.
  const std::string saved = old ? old : "";
  test_support::TempDir dir("rdpinfo");
  {
    std::ofstream f(dir.path() / "xfreerdp");
    // A file made by a stream has no execute permission, which is what the first check needs.
    f << "#!/bin/sh\n";
  }
  // A file that cannot be run does not count, nor a relative folder.
  ::setenv("PATH", ("relative:" + dir.path().string()).c_str(), 1);
  EXPECT_FALSE(detect_rdp_client().available);
  // PATH stays the same, so the permission alone makes the difference between the two results.
  fs::permissions(dir.path() / "xfreerdp", fs::perms::owner_all);
  auto info = detect_rdp_client();
  EXPECT_TRUE(info.available);
  EXPECT_EQ(info.client_path, (dir.path() / "xfreerdp").string());
  // The serialised form is compared whole. Without a client, clientPath is written as null and not
  // left out.
  EXPECT_EQ(models::serialize(models::write_value(info)),
            R"({"available":true,"clientName":"xfreerdp","clientPath":")" + (dir.path() / "xfreerdp").string() +
                R"(","platform":"linux"})");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(models::serialize(models::write_value(detect_rdp_client())),
            R"({"available":false,"clientName":"xfreerdp","clientPath":null,"platform":"linux"})");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace marvolt::session::rdp
