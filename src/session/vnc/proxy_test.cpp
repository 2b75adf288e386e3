// The VNC WebSocket proxy between Debian's python3-websockets (the viewer's side) and a TCP
// peer on loopback standing in for the VNC server: bytes, end reasons, access checks, bounds.
#include "session/vnc/proxy.hpp"

#include "models/json.hpp"
#include "runtime/page_access.hpp"
#include "runtime/runtime.hpp"
#include "session/vnc/diagnostics.hpp"
#include "session/vnc/session.hpp"

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace marvolt::session::vnc {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kPageOrigin = "marvolt-app://localhost";
const std::string kClient = std::string(MARVOLT_SOURCE_DIR) + "/tests/fixtures/vnc/ws_client.py";

// Polls every 10 ms. The last call after the deadline counts a condition that became true during
// the final sleep.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A TCP peer on 127.0.0.1: echoes what it gets, closes at once, or pours bytes without end.
class Peer {
 public:
  // CloseAtOnce has no branch in work(): it falls through to the close at the end, which the proxy
  // sees as the end of the server's stream.
  enum class Mode { Echo, CloseAtOnce, Pour };
  explicit Peer(Mode mode) : mode_(mode) {
    // Close-on-exec keeps the listener out of viewers spawned later; an inherited copy would hold
    // the port open after this object closed its own.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so the kernel picks a free port and getsockname reads it back below.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the port is handed out, so a connection made before the thread
    // reaches accept4 waits in the queue instead of being refused.
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    // The flag ends a pouring worker and the shutdown wakes the blocked accept4. The accept thread
    // is joined first, so workers_ can no longer grow while it is walked. An echo worker leaves
    // only when its connection ends, so the relay's other side must be gone by now or the join
    // waits for it.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  std::uint64_t poured() const { return poured_; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Counts TCP connections, not bytes, so a value of 0 proves that the proxy never even
      // dialled the server.
      ++accepted_;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] { work(c); });
    }
  }
  void work(int c) {
    if (mode_ == Mode::Echo) {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        // A write may take only part of the buffer; the offset carries on from there, so no echoed
        // byte is lost or sent twice.
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::write(c, buf + off, n - off);
          if (w <= 0) break;
          off += w;
        }
      }
    } else if (mode_ == Mode::Pour) {
      std::string chunk(65536, 'p');
      // The cap of 200 MiB ends the pouring even when the reader never stalls. It lies well above
      // the 64 MiB the stall test allows, so reaching it fails that test.
      while (!stop_ && poured_ < (200ull << 20)) {
        pollfd p{c, POLLOUT, 0};
        // The 100 ms timeout lets the loop notice stop_ while the connection is full and nothing
        // can be sent.
        if (::poll(&p, 1, 100) <= 0) continue;
        // Without waiting, send takes what fits and returns, so poured_ counts just the bytes the
        // kernel accepted. MSG_NOSIGNAL turns a broken connection into an error that ends the
        // loop, where SIGPIPE would kill the test process.
        const ssize_t w = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN) break;
        if (w > 0) poured_ += w;
      }
    }
    ::close(c);
  }
  Mode mode_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<std::uint64_t> poured_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// ws_client.py as a child: its standard input held open until `release`, its output lines read.
class Viewer {
 public:
  // Both pipes are close-on-exec, and the copies made as descriptors 0 and 1 are not, so the child
  // gets its own two ends alone. A viewer started later must not inherit this one's write end, or
  // release() would no longer end this child's input.
  Viewer(const std::string& url, std::string_view origin, std::vector<std::string> scenario) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args = {"/usr/bin/python3", kClient, url, std::string(origin)};
    args.insert(args.end(), scenario.begin(), scenario.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    // The parent then closes its copies of the child's ends. With out[1] still open here, reading
    // the output would never reach its end after the child exits.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Viewer() {
    release();
    // result() sets pid_ to -1 once it has reaped the child. The check matters because kill with
    // -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }
  // The next output line, parsed ("" object when the output ended first).
  json::object line() {
    // Reads one byte at a time, so nothing after the newline is taken and lost to the next call.
    // Blocks until a line or the end of output arrives; an empty line also yields the empty
    // object.
    std::string s;
    char c;
    while (::read(stdout_, &c, 1) == 1) {
      if (c == '\n') break;
      s.push_back(c);
    }
    if (s.empty()) return {};
    auto v = json::parse(s);
    return v.is_object() ? v.as_object() : json::object{};
  }
  // The last line, after the child ended.
  json::object result() {
    json::object last;
    // Blocks until the child closes its output, so the tests with a "hold" viewer call release()
    // first. Lines already taken by line() are not seen again.
    for (auto l = line(); !l.empty(); l = line()) last = l;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return last;
  }
  void release() {
    // Closing the pipe gives the child end-of-file on its input. The -1 makes a second call
    // harmless, which the destructor relies on.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

// A missing report gives an empty string, in which no secret is ever found; a search for absence
// proves something only once the report is known to exist.
std::string serialized(const std::optional<VncDiagnosticReport>& r) {
  return r ? models::write_text(*r) : std::string();
}

class VncProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::start();
    runtime::set_page_origin_check([](std::string_view o) { return o == kPageOrigin; });
    // One capture per test name keeps the event counts of one test out of another's.
    id_ = std::string("vnc-proxy-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    start_vnc_diagnostic(id_, "h1", "lab", "127.0.0.1", 0, std::nullopt, std::nullopt);
  }
  VncProxyHandle start(std::uint16_t target_port) {
    VncProxyConfig c;
    c.target_host = "127.0.0.1";
    c.target_port = target_port;
    c.diagnostic_id = id_;
    auto h = start_vnc_proxy(std::move(c));
    EXPECT_TRUE(h.has_value());
    return std::move(*h);
  }
  // Matches the whole message exactly and returns copies in the order recorded. An unknown capture
  // gives an empty list, so polling may start before the first event.
  std::vector<DiagnosticEvent> events(std::string_view message) {
    std::vector<DiagnosticEvent> out;
    if (auto r = vnc_diagnostic_report(id_))
      for (const auto& e : r->events)
        if (e.message == message) out.push_back(e);
    return out;
  }
  // The end report of the `n`th relay to end, once it has.
  json::object end_report(std::size_t n = 1) {
    // n counts from 1: with n = 2 this waits for two end events and reads e[1]. A relay that never
    // ends, or an event without details, gives an empty object, so the caller's comparisons fail
    // rather than the access.
    EXPECT_TRUE(eventually([&] { return events("bidirectional bridge ended").size() >= n; }));
    auto e = events("bidirectional bridge ended");
    return e.size() >= n && e[n - 1].details ? e[n - 1].details->as_object() : json::object{};
  }
  std::string id_;
};

TEST_F(VncProxy, RelaysRandomSizedMessagesByteForByteWithPingsBetween) {
  Peer peer(Peer::Mode::Echo);
  auto proxy = start(peer.port());
  Viewer v(proxy.websocket_url(), kPageOrigin, {"echo", "38", std::to_string(16 << 20)});
  auto r = v.result();
  EXPECT_EQ(r["ok"], true) << models::serialize(r);
  // 16 << 20 is 16,777,216 bytes, and the report must show the same total for the page's
  // direction.
  EXPECT_EQ(r["received"], 16 << 20);
  auto report = end_report();
  EXPECT_EQ(report["direction"], "websocket_to_vnc");
  EXPECT_EQ(report["reason"], "websocket_close_frame");
  EXPECT_EQ(report["bytes"], 16 << 20);
  EXPECT_EQ(report["frames"], r["messages"]);  // pings are not counted
  // The closing event is separate from the bridge's end report, so it is waited for before the
  // capture's state is read.
  ASSERT_TRUE(eventually([&] { return !events("VNC proxy connection closed").empty(); }));
  // A relay's end is no failure of the session's capture.
  EXPECT_FALSE(vnc_diagnostic_report(id_)->ended_at.has_value());
  EXPECT_EQ(vnc_diagnostic_report(id_)->last_error, "proxy: VNC proxy connection closed");
}

TEST_F(VncProxy, EveryEndReasonIsReported) {
  struct Case {
    Peer::Mode peer;
    std::vector<std::string> scenario;
    std::string direction, reason, extra_key, extra_has;
    // Both count what was relayed in the direction that ended. The sizes 0 and 3 give 2 frames and
    // 3 bytes, so an empty message is still a frame; the text and the oversized message end the
    // relay uncounted.
    std::int64_t frames, bytes;
  } cases[] = {
      {Peer::Mode::Echo, {"send", "0", "3"}, "websocket_to_vnc", "websocket_close_frame", "closeFrame",
       "code: 1000, reason: \"bye\"", 2, 3},
      {Peer::Mode::Echo, {"text"}, "websocket_to_vnc", "unexpected_websocket_message", "messageType",
       "Text(hello there)", 0, 0},
      {Peer::Mode::Echo, {"oversize"}, "websocket_to_vnc", "websocket_read_failed", "error", "", 0, 0},
      {Peer::Mode::CloseAtOnce, {"hold"}, "vnc_to_websocket", "vnc_eof", "", "", 0, 0},
  };
  // All cases share one capture and earlier end events stay in it, so the third case must read the
  // third report.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Peer peer(c.peer);
    auto proxy = start(peer.port());
    Viewer v(proxy.websocket_url(), kPageOrigin, c.scenario);
    // Waits before the viewer is released, so in the "hold" case it is the server's close, not the
    // viewer's, that ends the relay.
    auto report = end_report(++n);
    EXPECT_EQ(report["direction"], json::value(c.direction));
    EXPECT_EQ(report["reason"], json::value(c.reason));
    EXPECT_EQ(report["frames"], c.frames);
    EXPECT_EQ(report["bytes"], c.bytes);
    if (!c.extra_key.empty()) {
      ASSERT_TRUE(report.contains(c.extra_key)) << models::serialize(report);
      // The oversize case has an empty extra_has, which any string contains: there only the
      // presence of the error is checked, not its wording.
      if (report[c.extra_key].is_string())
        EXPECT_THAT(std::string(report[c.extra_key].as_string()), HasSubstr(c.extra_has));
    }
    // The viewer sees its socket closed whatever ended the relay.
    v.release();
    EXPECT_FALSE(v.result().empty());
  }
}

TEST_F(VncProxy, RefusedUpgradesGet403AndTheServerSeesNothing) {
  Peer peer(Peer::Mode::Echo);
  auto proxy = start(peer.port());
  const std::string good = proxy.websocket_url();
  const std::string token = good.substr(good.find("token=") + 6);
  std::string wrong = token;
  // Changes one digit and keeps the length and the hex alphabet: a leading "a" becomes "b", any
  // other digit becomes "a". The result thus always differs from the token.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    // The first three cases pair the right Origin with a missing token, a wrong one and one cut to
    // 63 digits; the last two pair the right token with another origin argument. Each check must
    // therefore refuse by itself.
    std::string url, origin;
  } cases[] = {
      {proxy.plain_url() + "/", std::string(kPageOrigin)},
      {proxy.plain_url() + "/?token=" + wrong, std::string(kPageOrigin)},
      {proxy.plain_url() + "/?token=" + token.substr(1), std::string(kPageOrigin)},
      {good, "http://evil.example"},
      {good, "-"},
  };
  for (const auto& c : cases) {
    Viewer v(c.url, c.origin, {"hold"});
    v.release();
    EXPECT_EQ(v.result()["refused"], 403) << c.url << " " << c.origin;
  }
  EXPECT_EQ(peer.accepted(), 0);
  EXPECT_EQ(events("WebSocket upgrade refused").size(), std::size(cases));
  EXPECT_EQ(serialized(vnc_diagnostic_report(id_)).find(token), std::string::npos);
  // The proxy still serves the page afterwards.
  Viewer ok(good, kPageOrigin, {"send", "5"});
  EXPECT_EQ(ok.result()["sent"], 1);
  // The count moves from 0 to 1, which shows that the peer was reachable all along and the
  // refusals alone kept it at 0.
  EXPECT_EQ(peer.accepted(), 1);
}

TEST_F(VncProxy, NinthRelayIsClosedAndUnfinishedUpgradesEnd) {
  Peer peer(Peer::Mode::Echo);
  auto proxy = start(peer.port());
  // Held by pointer because a Viewer owns a child and raw descriptors; a copy made as the vector
  // grows would end the child when the old object is destroyed.
  std::vector<std::unique_ptr<Viewer>> held;
  for (std::size_t i = 0; i < kMaxClientsPerProxy; ++i) {
    held.push_back(std::make_unique<Viewer>(proxy.websocket_url(), kPageOrigin, std::vector<std::string>{"hold"}));
    // Waiting for each "open" line makes sure the slot is taken before the next viewer connects,
    // so the one after the loop is surely the ninth.
    ASSERT_EQ(held.back()->line()["open"], true) << i;
  }
  {
    Viewer ninth(proxy.websocket_url(), kPageOrigin, {"hold"});
    ninth.release();
    auto r = ninth.result();
    EXPECT_TRUE(r.contains("failed")) << models::serialize(r);
  }
  EXPECT_EQ(events("too many WebSocket clients, connection closed").size(), 1u);
  // One held relay ends; its slot serves the next viewer.
  held.front()->release();
  held.front()->result();
  // The slot counts as free only after this event; a viewer started earlier could itself be turned
  // away as the ninth.
  ASSERT_TRUE(eventually([&] { return events("VNC proxy connection closed").size() == 1; }));
  {
    Viewer next(proxy.websocket_url(), kPageOrigin, {"send", "1"});
    EXPECT_EQ(next.result()["sent"], 1);
  }
  held.clear();

  // Upgrades that never end as they should: one that stops halfway is closed after the
  // limit; one with a body sent in chunks is refused at its head, without waiting for the
  // body's end.
  const std::string url = proxy.websocket_url();
  // The target carries the valid token, but there is no Origin header. The expected error still
  // names the body, so the body is judged before the Origin. The final "0" chunk lacks its closing
  // blank line, so the body never completes.
  const std::string chunked = "GET " + url.substr(url.find("/?token=")) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n0\r\n";
  const struct {
    const char* name;
    std::string sent;
    bool at_the_limit;
    const char* error;
  } cases[] = {
      {"a stalled upgrade", "GET /?token=", true, "timeout"},
      {"a chunked upgrade", chunked, false, "has a body"},
  };
  for (const auto& c : cases) {
    // The count is taken per case, because the earlier case has already recorded the same message.
    const auto failed_before = events("WebSocket handshake failed").size();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(proxy.local_port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.name;
    ASSERT_EQ(::write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size())) << c.name;
    const auto t0 = std::chrono::steady_clock::now();
    pollfd p{fd, POLLIN, 0};
    // A closed connection also counts as readable, so this wakes when the proxy hangs up. The 60 s
    // only bound the test if it never does.
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << c.name;
    char byte;
    // Zero is an orderly close and -1 a reset; both are accepted, but a single byte of reply is
    // not.
    EXPECT_LE(::read(fd, &byte, 1), 0) << c.name;
    const auto took = std::chrono::steady_clock::now() - t0;
    // The bound is 9 s, not 10: the proxy's timer may start at the accept, slightly before t0 is
    // taken after the write.
    if (c.at_the_limit) EXPECT_GE(took, kUpgradeLimit - 1s) << c.name;
    else EXPECT_LT(took, kUpgradeLimit - 1s) << c.name;
    ::close(fd);
    ASSERT_TRUE(eventually([&] { return events("WebSocket handshake failed").size() > failed_before; })) << c.name;
    EXPECT_THAT(std::string(events("WebSocket handshake failed").back().details->at("error").as_string()),
                HasSubstr(c.error))
        << c.name;
  }
}

TEST_F(VncProxy, StopEndsTheListenerButNotALiveRelay) {
  Peer peer(Peer::Mode::Echo);
  // On the heap so that the handle can be released in the middle of the test while the copied
  // address stays usable.
  auto proxy = std::make_unique<VncProxyHandle>(start(peer.port()));
  const std::string url = proxy->websocket_url();
  Viewer live(url, kPageOrigin, {"hold"});
  ASSERT_EQ(live.line()["open"], true);
  // An open WebSocket is not yet a relay: the connection to the server comes after the upgrade.
  // Stopping before this event would test a half-made relay.
  ASSERT_TRUE(eventually([&] { return !events("bidirectional bridge started").empty(); }));
  proxy.reset();
  ASSERT_TRUE(eventually([&] { return !events("accept loop received shutdown").empty(); }));
  {
    // Refused at once: the live viewer, a child started while the listener was open, holds
    // no copy of it that would keep the port listening with nobody accepting.
    Viewer late(url, kPageOrigin, {"hold"});
    late.release();
    EXPECT_EQ(late.result()["failed"], "ConnectionRefusedError");
  }
  // Checked after the late viewer has come and gone, which gives a wrongly ended relay time to
  // show up.
  EXPECT_TRUE(events("bidirectional bridge ended").empty());
  live.release();
  EXPECT_EQ(live.result()["held"], true);
  EXPECT_EQ(end_report()["reason"], "websocket_close_frame");
}

TEST_F(VncProxy, UnreachableServerFailsTheCaptureAfterTheSocketOpened) {
  std::uint16_t closed_port;
  {
    // Borrows a port from the kernel and gives it back at the end of the block, so nothing listens
    // there when the proxy dials it.
    Peer gone(Peer::Mode::Echo);
    closed_port = gone.port();
  }
  auto proxy = start(closed_port);
  Viewer v(proxy.websocket_url(), kPageOrigin, {"hold"});
  // The upgrade succeeds although the server is unreachable, so the page learns of the failure
  // only by the later close.
  EXPECT_EQ(v.line()["open"], true);
  v.release();
  v.result();
  ASSERT_TRUE(eventually([&] { return vnc_diagnostic_report(id_)->ended_at.has_value(); }));
  const auto r = vnc_diagnostic_report(id_);
  EXPECT_EQ(r->outcome, "failed");
  // Only the start is compared; what follows the last colon is the system's own error text.
  EXPECT_THAT(*r->final_reason,
              StartsWith("VNC connection failed: Unable to connect VNC server 127.0.0.1:" + std::to_string(closed_port) +
                         ": "));
}

// Returns the resident memory of the whole test process, which holds both the proxy and the peer.
// For "VmRSS:   5120 kB", stol skips the blanks after the sixth character and stops at the unit,
// giving 5120. Without such a line it returns 0.
long rss_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

TEST_F(VncProxy, ReaderThatStopsHoldsTheServerBackWithoutGrowingMemory) {
  Peer peer(Peer::Mode::Pour);
  auto proxy = start(peer.port());
  Viewer v(proxy.websocket_url(), kPageOrigin, {"stall"});
  ASSERT_EQ(v.line()["open"], true);
  const long before = rss_kib();
  // The peer's progress comes to a halt once every buffer on the way is full.
  std::uint64_t last = 0;
  int still = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = peer.poured();
        // Counts samples in a row with no progress, and any new byte resets it: 0, 0, 5, 9, 9
        // gives 0, 0, 0, 0, 1. Requiring now > 0 keeps the wait for the first byte from passing as
        // a stall. Ten samples make about a second of standstill.
        still = now == last && now > 0 ? still + 1 : 0;
        last = now;
        std::this_thread::sleep_for(100ms);
        return still >= 10;
      },
      120s));
  // Leaves room for the socket buffers on both connections and the relay's own buffer, yet a proxy
  // that kept reading would pass it.
  EXPECT_LT(peer.poured(), 64ull << 20);
  // Both sides are in KiB, so the growth allowed is 32 MiB. Kernel socket buffers are not part of
  // this figure, so growth here means memory held by the process itself.
  EXPECT_LT(rss_kib() - before, 32 * 1024);
}

// Sessions: identifiers, the capture's identifier, the hidden target, closing.
TEST(VncSessions, CreateListInfoAndClose) {
  // This test has no fixture, so it must start the runtime itself.
  runtime::start();
  models::CreateVncSessionParams p{"h1", "lab", "127.0.0.1", 5901, std::string("bob"), std::string("s3cret-pw"),
                                   std::nullopt};
  auto a = create_vnc_session(p);
  // The first session had no request id and takes its own session id for the capture; the second
  // passes an empty one, which is not treated as absent.
  p.client_request_id = "";
  auto b = create_vnc_session(p);
  ASSERT_TRUE(a && b);
  EXPECT_THAT(a->session_id, ::testing::MatchesRegex("vnc-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(a->session_id, b->session_id);
  EXPECT_NE(a->local_port, b->local_port);
  EXPECT_EQ(a->diagnostic_id, a->session_id);
  EXPECT_EQ(b->diagnostic_id, "");  // an empty request id is used as it is
  EXPECT_EQ(a->vnc_target, "127.0.0.1:5901");
  EXPECT_THAT(a->websocket_url,
              ::testing::MatchesRegex("ws://127\\.0\\.0\\.1:" + std::to_string(a->local_port) + "/\\?token=[0-9a-f]{64}"));
  EXPECT_NE(a->websocket_url, b->websocket_url.substr(0, a->websocket_url.size()));

  auto info = vnc_session_info(a->session_id);
  ASSERT_TRUE(info);
  // Creation returned the real target, but a later query hides it while still giving the full
  // address with the token.
  EXPECT_EQ(info->vnc_target, kHiddenTarget);
  EXPECT_EQ(info->websocket_url, a->websocket_url);
  EXPECT_FALSE(vnc_session_info("vnc-none"));
  EXPECT_GE(vnc_session_list().size(), 2u);

  ASSERT_TRUE(close_vnc_session(a->session_id));
  // Closing twice is an error that names the session, not a silent success.
  EXPECT_EQ(close_vnc_session(a->session_id).error(), "Session does not exist: " + a->session_id);
  ASSERT_TRUE(close_vnc_session(b->session_id));

  const auto r = vnc_diagnostic_report(a->diagnostic_id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, "closed");
  // The capture notes that credentials were set; the searches further down make sure their values
  // are not in it.
  EXPECT_TRUE(r->summary.username_configured);
  EXPECT_TRUE(r->summary.password_configured);
  std::vector<std::string> tail;
  for (const auto& e : r->events)
    if (e.phase == "proxy" || e.phase == "session") tail.push_back(e.message);
  // The accept loop ends on the proxy's strand: its last word may come before or after the
  // close's own events.
  ASSERT_TRUE(eventually([&] {
    // r is a snapshot taken right after the close and never changes, so each round fetches a fresh
    // report.
    auto now = vnc_diagnostic_report(a->diagnostic_id);
    return std::any_of(now->events.begin(), now->events.end(),
                       [](const auto& e) { return e.message == "accept loop received shutdown"; });
  }));
  EXPECT_THAT(tail, ::testing::IsSupersetOf({"proxy stop requested", "close_vnc_session invoked"}));
  // One close leaves this record twice in the capture, so a change to how the close stops or
  // releases the proxy shows up here.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), "proxy stop requested"), 2);
  const std::string all = serialized(r);
  EXPECT_EQ(all.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(all.find("bob"), std::string::npos);
  EXPECT_EQ(all.find("token="), std::string::npos);

  // The closed session's port refuses connections.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(a->local_port);
  // Tried only after the accept loop has reported its shutdown, since closing the session does not
  // wait for that loop.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace
}  // namespace marvolt::session::vnc
