// Channel requests, forwarding, flow control and keep-alives against Debian's OpenSSH sshd.

#include "closed_port.hpp"
#include "ssh_support.hpp"
#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

using namespace sshtest;

namespace {

// Echoes everything it reads on a forwarded channel back into it.
asio::awaitable<void> echo_channel(vaska::Channel ch) {
  // The coroutine owns the channel, so the buffer, reader, writer and channel all live in its
  // frame until the echo ends, with no one outside holding them.
  std::array<std::uint8_t, 4096> buf{};
  auto rx = ch.make_reader();
  auto tx = ch.make_writer();
  // Leaves on a failed read, a zero-length read (end of stream) or a failed write. In all three
  // cases control still reaches the shutdown and close below, in that order.
  for (;;) {
    auto n = co_await rx.read_some(buf);
    if (!n || *n == 0) break;
    auto w = co_await tx.write_all({buf.data(), *n});
    if (!w) break;
  }
  co_await tx.shutdown();
  co_await ch.close();
}

// Passed to login by forward_body so that connections arriving on the remotely forwarded port are
// answered from inside the test process. Everything else is inherited from AcceptingHandler.
class ForwardingHandler : public AcceptingHandler {
 public:
  asio::awaitable<vaska::AcceptResult> server_channel_open_forwarded_tcpip(vaska::Channel ch, std::string_view,
                                                                           std::uint32_t, std::string_view,
                                                                           std::uint32_t) override {
    // The channel is served on a task of its own: a callback must not wait on its session.
    asio::co_spawn(co_await asio::this_coro::executor, echo_channel(std::move(ch)), asio::detached);
    // Acceptance does not depend on the echo's outcome: the echo task is detached, so its result
    // goes nowhere and a failure there shows up as missing bytes at the remote command.
    co_return true;
  }
};

// Carries data between a test and its coroutine, which is started through a plain function and a
// void pointer. A body puts setup failures in `error` and observations in `notes`; the test checks
// both once run has returned.
struct Ctx {
  Server* server = nullptr;
  // Created with the context, so a test can change the settings before the body passes them to
  // connect.
  std::shared_ptr<vaska::Config> config = std::make_shared<vaska::Config>();
  std::string error;
  std::vector<std::string> notes;
  std::uint16_t echo_port = 0;
};

// Connects and logs in with the ed25519 user key. The handler is moved into the connection, so a
// caller that needs special callbacks has to supply it here.
asio::awaitable<std::expected<vaska::Handle, vaska::Error>> login(Ctx& c, std::unique_ptr<vaska::Handler> handler =
                                                                              std::make_unique<AcceptingHandler>()) {
  auto h = co_await connect(c.server->port(), c.config, std::move(handler));
  if (!h) co_return h;
  auto ok = co_await h->authenticate_publickey(user(), load_key(c.server->path("user_ed25519")));
  // Two layers are unwrapped: the outer one says whether the exchange worked, the inner bool
  // whether the server let the user in. A refusal becomes a NoAuthMethod error, so callers have a
  // single failure to test for.
  if (!ok) co_return std::unexpected(ok.error());
  if (!*ok) co_return std::unexpected(vaska::Error(vaska::ErrorKind::NoAuthMethod));
  co_return h;
}

// SSH_FXP_INIT, version 3.
constexpr std::uint8_t kSftpInit[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};

// Returns the next message that is not a window adjustment, or nothing once the channel has no
// more. The server may adjust the window between a request and its answer, so a plain wait could
// mistake that for the reply. Data is not skipped, so call this where the reply is the next thing
// expected.
asio::awaitable<std::optional<vaska::ChannelMsg>> next_non_window(vaska::Channel& ch) {
  for (;;) {
    auto m = co_await ch.wait();
    if (!m || !std::holds_alternative<vaska::msg::WindowAdjusted>(*m)) co_return m;
  }
}

// Runs four independent scenarios on one connection, each with a channel of its own. After login
// and the first channel open, failures are recorded as notes and not as errors, so one failing
// scenario does not hide the others.
asio::awaitable<bool> requests_body(void* arg) {
  auto& c = *static_cast<Ctx*>(arg);
  auto h = co_await login(c);
  if (!h) {
    c.error = h.error().text();
    co_return false;
  }
  // env + pty + exec: the variable arrives, the terminal has the requested size.
  {
    auto ch = co_await h->channel_open_session();
    if (!ch) {
      c.error = ch.error().text();
      co_return false;
    }
    // The `true` asks for a reply and next_non_window takes it off the queue. Requests and replies
    // have to stay paired: an unread reply would be taken for the answer to the pty request below.
    co_await ch->set_env(true, "VASKA_TEST", "42");
    auto r1 = co_await next_non_window(*ch);
    c.notes.push_back(r1 && std::holds_alternative<vaska::msg::Success>(*r1) ? "env ok" : "env refused");
    std::vector<std::pair<vaska::Pty, std::uint32_t>> modes;
    modes.emplace_back(vaska::Pty::ECHO, 0);
    co_await ch->request_pty(true, "xterm", 100, 30, 0, 0, std::move(modes));
    auto r2 = co_await next_non_window(*ch);
    c.notes.push_back(r2 && std::holds_alternative<vaska::msg::Success>(*r2) ? "pty ok" : "pty refused");
    // Columns come first here, but `stty size` prints rows first, so a terminal that took the
    // change reports "40 120". "30 100" would mean that just the size from the pty request had
    // arrived. This request has no reply to wait for.
    co_await ch->window_change(120, 40, 0, 0);
    co_await ch->exec(true, "sleep 0.3; echo $VASKA_TEST; stty size");
    std::string out;
    std::optional<std::uint32_t> status;
    // Runs until the channel has no more messages, so output and exit status are both collected
    // whichever comes first. The reply to exec matches neither branch and is dropped here.
    while (auto m = co_await ch->wait()) {
      if (auto* d = std::get_if<vaska::msg::Data>(&*m)) out.append(d->data.view());
      if (auto* s = std::get_if<vaska::msg::ExitStatus>(&*m)) status = s->exit_status;
    }
    c.notes.push_back("out=" + out);
    // 999 stands for "no status arrived"; a process exit status ends at 255, so the two cannot be
    // confused.
    c.notes.push_back("status=" + std::to_string(status.value_or(999)));
  }
  // signal: the remote command ends by a signal and the exit signal says so. The
  // "signal" request is sent too; sshd refuses it for root logins ("session signalling
  // requires privilege separation"), so the command also ends itself by TERM.
  {
    auto ch = co_await h->channel_open_session();
    co_await ch->exec(false, "sleep 1; kill -TERM $$");
    // 300 ms falls inside the command's one-second sleep, so the signal request goes out while the
    // remote shell is still running.
    asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
    // as_tuple hands back the timer's error code as a value, so a cancelled wait does not throw
    // into the coroutine.
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    // A named value: g++ 12 corrupts braced temporaries passed straight into a coroutine.
    vaska::Sig term{vaska::Sig::Kind::TERM, {}};
    co_await ch->signal(std::move(term));
    // Stays empty if the command ends with an ordinary exit status, which gives the note "signal="
    // and fails the test's lookup.
    std::string sig;
    while (auto m = co_await ch->wait())
      if (auto* s = std::get_if<vaska::msg::ExitSignal>(&*m)) sig = std::string(s->signal_name.name());
    c.notes.push_back("signal=" + sig);
  }
  // subsystem sftp: the server answers SSH_FXP_INIT with SSH_FXP_VERSION.
  {
    auto ch = co_await h->channel_open_session();
    co_await ch->request_subsystem(true, "sftp");
    // The reply to the subsystem request is read before any SFTP bytes are sent, so the loop below
    // sees the subsystem's own output.
    auto r = co_await next_non_window(*ch);
    const bool accepted = r && std::holds_alternative<vaska::msg::Success>(*r);
    co_await ch->data(kSftpInit);
    std::string reply;
    // The reply may be split over several Data messages, so it is gathered until nine bytes are
    // there: a four-byte length, one type byte and a four-byte version. If the channel ends early,
    // the size test below keeps reply[4] from being read out of range.
    while (reply.size() < 9) {
      auto m = co_await ch->wait();
      if (!m) break;
      if (auto* d = std::get_if<vaska::msg::Data>(&*m)) reply.append(d->data.view());
    }
    // Byte 4 follows the length field and holds the packet type; 2 is SSH_FXP_VERSION.
    c.notes.push_back(accepted && reply.size() >= 5 && reply[4] == 2 ? "sftp ok" : "sftp failed");
    co_await ch->close();
  }
  // direct-tcpip to a local echo server.
  {
    // The first pair is where the server connects to. The second is the originator address
    // reported to it; no socket on this side is bound to 5555.
    auto ch = co_await h->channel_open_direct_tcpip("127.0.0.1", c.echo_port, "127.0.0.1", 5555);
    if (!ch) {
      c.notes.push_back("direct-tcpip: " + ch.error().text());
    } else {
      const std::string msg = "through the tunnel";
      co_await ch->data(vaska::as_bytes(msg));
      // The end of input has to be sent for the loop below to finish. It travels through sshd to
      // the echo server, whose read then fails with end of file; that server shuts down its
      // sending side, and the channel can end in turn.
      co_await ch->eof();
      std::string got;
      while (auto m = co_await ch->wait())
        if (auto* d = std::get_if<vaska::msg::Data>(&*m)) got.append(d->data.view());
      c.notes.push_back("direct-tcpip=" + got);
    }
  }
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  co_return true;
}

// A TCP echo server on loopback, served on its own thread.
class EchoServer {
 public:
  // Port 0 lets the system choose a free port, which port() reads back, so parallel runs do not
  // collide.
  EchoServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The first accept is queued before the thread starts: io_context::run returns at once when
    // there is no work, and the server would be dead from the beginning.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    // The handlers capture `this`, so the loop is stopped and the thread joined before any member
    // is destroyed. Joining without the stop would hang, since an accept is pending.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Takes one connection, starts its pump and queues the next accept. An accept error ends the
  // chain.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      // The socket and buffer are owned by the pending handlers through shared pointers. When a
      // pump queues nothing further, the last reference goes and the socket closes.
      auto sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      pump(sock, std::make_shared<std::array<char, 4096>>());
      accept();
    });
  }
  // Reads a piece, writes it back, then calls itself for the next one. The next read starts from
  // the write's completion, so the single buffer is never read into while it is still being sent.
  void pump(std::shared_ptr<asio::ip::tcp::socket> s, std::shared_ptr<std::array<char, 4096>> buf) {
    s->async_read_some(asio::buffer(*buf), [this, s, buf](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        boost::system::error_code e2;
        // End of file arrives here as an error too. Shutting down just the sending side tells the
        // peer that the echo is complete; the overload with an error code keeps an already broken
        // socket from throwing on the server thread.
        s->shutdown(asio::ip::tcp::socket::shutdown_send, e2);
        return;
      }
      asio::async_write(*s, asio::buffer(buf->data(), n), [this, s, buf](boost::system::error_code ec2, std::size_t) {
        if (!ec2) pump(s, buf);
      });
    });
  }
  // Declared before the acceptor, because members are built in this order and destroyed in
  // reverse: the acceptor needs a living io_context at both ends.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace

TEST(SshChannels, EnvPtySignalSubsystemAndDirectTcpip) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  EchoServer echo;
  Ctx c;
  c.server = &sshd;
  c.echo_port = echo.port();
  run<bool>(requests_body, &c);
  ASSERT_EQ(c.error, "");
  // Looks a note up by its whole text, wherever it is in the list, so a wrong result in one
  // scenario does not disturb the checks of the others.
  auto has = [&](const std::string& s) { return std::find(c.notes.begin(), c.notes.end(), s) != c.notes.end(); };
  EXPECT_TRUE(has("env ok"));
  EXPECT_TRUE(has("pty ok"));
  // The first line is the environment variable, the second the changed terminal size. Lines end in
  // \r\n because the output passes through a terminal, which turns each newline into that pair.
  EXPECT_TRUE(has("out=42\r\n40 120\r\n")) << ::testing::PrintToString(c.notes);
  EXPECT_TRUE(has("status=0"));
  EXPECT_TRUE(has("signal=TERM")) << ::testing::PrintToString(c.notes);
  EXPECT_TRUE(has("sftp ok"));
  EXPECT_TRUE(has("direct-tcpip=through the tunnel")) << ::testing::PrintToString(c.notes);
}

namespace {

asio::awaitable<bool> forward_body(void* arg) {
  auto& c = *static_cast<Ctx*>(arg);
  auto h = co_await login(c, std::make_unique<ForwardingHandler>());
  if (!h) {
    c.error = h.error().text();
    co_return false;
  }
  // Port 0 asks the server to pick the port, and the result holds its choice. Both the remote
  // command and the cancel below need that number.
  auto port = co_await h->tcpip_forward("127.0.0.1", 0);
  if (!port) {
    c.error = "forward: " + port.error().text();
    co_return false;
  }
  c.notes.push_back(*port > 0 ? "bound" : "no port");
  // The server connects to its own forwarded port; our handler echoes.
  auto r = co_await exec(*h, "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(*port) +
                                 "; echo ping >&3; head -c 5 <&3; exec 3>&-");
  // The remote shell opens the forwarded port as descriptor 3 and writes "ping" with a newline.
  // Those five bytes come back through the handler's echo, which is exactly what `head -c 5` waits
  // for.
  c.notes.push_back("echoed=" + r.out);
  auto cancel = co_await h->cancel_tcpip_forward("127.0.0.1", *port);
  c.notes.push_back(cancel ? "cancelled" : "cancel: " + cancel.error().text());
  // The forward is already gone, so the server has to refuse this one. The error text goes into
  // the notes, which shows that the first cancel really took effect on the server.
  auto again = co_await h->cancel_tcpip_forward("127.0.0.1", *port);
  c.notes.push_back(again ? "cancelled twice" : again.error().text());
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  co_return true;
}

}  // namespace

TEST(SshChannels, RemoteForwardReachesTheHandlerAndCancels) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  Ctx c;
  c.server = &sshd;
  run<bool>(forward_body, &c);
  ASSERT_EQ(c.error, "");
  // The whole list is compared, so the order of the steps counts as well as their results.
  EXPECT_EQ(c.notes, (std::vector<std::string>{"bound", "echoed=ping\n", "cancelled",
                                               "The request was rejected by the other party"}));
}

namespace {

// Resident memory of the whole test process. The second field of statm counts resident pages,
// hence the multiplication by the page size. If the file cannot be read the result is 0.
std::size_t rss_bytes() {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0, rss = 0;
  f >> pages >> rss;
  return rss * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// User plus system time of the process, all threads together. For example 1 s 200000 µs of user
// time and 50000 µs of system time give 1.25.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Suspends this coroutine alone. The executor keeps running, so the connection goes on receiving
// and answering during the pause, which the flow and keep-alive tests rely on.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Reads `ch` into `text` until `want` is in it; false once `limit` passes first or the
// channel ends.
asio::awaitable<bool> read_until_contains(vaska::Channel& ch, std::string& text, const std::string& want,
                                          std::chrono::milliseconds limit) {
  // One timer covers the whole call, so a steady trickle of messages without `want` cannot extend
  // the limit.
  auto timer = vaska::async::Timer::after(limit);
  vaska::async::Select select;
  // The order fixes the indices that select reports: 0 for messages, 1 for the timer.
  std::array<vaska::async::Source*, 2> sources{&ch.messages(), &timer};
  while (text.find(want) == std::string::npos) {
    // Messages already queued are used up before anything else is looked at, and the text is
    // searched again after each one. Checking for the end first would lose data that arrived just
    // before it.
    if (auto m = ch.try_wait()) {
      if (auto* d = std::get_if<vaska::msg::Data>(&*m)) text.append(d->data.view());
      continue;
    }
    if (ch.ended()) co_return false;
    auto ready = co_await select.wait(sources);
    // Fails when the wait itself fails or the timer fires; index 0 means messages are ready and
    // the loop goes round again.
    if (!ready || *ready == 1) co_return false;
  }
  co_return true;
}

// Tests both directions of flow control: first a reader that holds back, then a writer whose peer
// does not read. The notes must come out in the order the test lists them.
asio::awaitable<bool> flow_body(void* arg) {
  auto& c = *static_cast<Ctx*>(arg);
  auto h = co_await login(c);
  if (!h) {
    c.error = h.error().text();
    co_return false;
  }
  // A fast server and a consumer that does not read: what waits stays within the window.
  {
    auto ch = co_await h->channel_open_session();
    co_await ch->exec(false, "head -c 200000000 /dev/zero");
    const auto before = rss_bytes();
    // Nothing reads `ch` during this pause, so whatever the client has accepted from the server
    // has to sit in memory and shows in the measurement.
    co_await sleep_for(1500ms);
    // The sizes are unsigned, so the comparison comes first: a process that shrank counts as 0 and
    // does not wrap to a huge number.
    const auto grown = rss_bytes() > before ? rss_bytes() - before : 0;
    // 16 MiB is far below the 200,000,000 bytes on offer, so buffering without a limit would cross
    // it, while ordinary allocation noise should not.
    c.notes.push_back(grown < 16u * 1024 * 1024 ? "bounded" : "grew " + std::to_string(grown));
    // While that channel is not read (its window used up, the server blocked on it), another
    // channel of the same connection opens and carries keystrokes and their echoes at once.
    {
      auto typed = co_await h->channel_open_session();
      if (!typed) {
        c.notes.push_back("second channel: " + typed.error().text());
        co_return true;
      }
      co_await typed->exec(false, "cat");
      std::string echoed;
      const auto t0 = std::chrono::steady_clock::now();
      // Sends the twenty letters a to t one at a time and waits for each echo before the next.
      // They are all different, because read_until_contains searches the text collected so far and
      // would match a repeated letter at once.
      for (char k = 'a'; k <= 't'; ++k) {
        const std::string key(1, k);
        co_await typed->data(vaska::as_bytes(key));
        auto got = co_await read_until_contains(*typed, echoed, key, 5s);
        if (!got) break;
      }
      const auto took = std::chrono::steady_clock::now() - t0;
      // A single echo may take up to 5 s, but so may all twenty together: the total is checked
      // against the same figure.
      c.notes.push_back(echoed == "abcdefghijklmnopqrst" && took < 5s ? "other channel flows"
                                                                        : "other channel got \"" + echoed + "\"");
      // End of input makes the remote `cat` exit; the loop then drains the channel to its end
      // before the large stream is taken up again.
      co_await typed->eof();
      while (co_await typed->wait()) {
      }
    }
    // Reading now lets the window open again and the server finish. The exact total shows that
    // nothing was dropped while the channel stood unread.
    std::uint64_t total = 0;
    while (auto m = co_await ch->wait())
      if (auto* d = std::get_if<vaska::msg::Data>(&*m)) total += d->data.size();
    c.notes.push_back("read " + std::to_string(total));
  }
  // A window that never reopens: the writer waits without burning the processor.
  {
    auto ch = co_await h->channel_open_session();
    co_await ch->exec(false, "sleep 3; head -c 1 >/dev/null");
    auto tx = ch->make_writer();
    std::vector<std::uint8_t> block(1 << 20, 'w');
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    // Write 4 MiB against a 2 MiB window while the server reads nothing for 3 s.
    while (sent < 4u << 20) {
      // write_some may take less than it was given, so the count it returns is added and the next
      // piece is cut to what remains of the 4 MiB.
      auto n = co_await tx.write_some({block.data(), std::min<std::size_t>(block.size(), (4u << 20) - sent)});
      if (!n) break;
      sent += *n;
      // The clock is looked at after a write has returned, so a write waiting on the window is not
      // interrupted by it. The loop ends on a failed write, on this limit or with everything sent;
      // just the last counts as not having waited.
      if (std::chrono::steady_clock::now() - t0 > 1500ms) break;
    }
    // A loop that polled the closed window would use close to a full second of processor time per
    // second of waiting, well above the 0.5 allowed.
    const double cpu = cpu_seconds() - cpu0;
    c.notes.push_back(sent < (4u << 20) ? "writer waited" : "writer did not wait");
    c.notes.push_back(cpu < 0.5 ? "no spin" : "spun " + std::to_string(cpu));
  }
  co_return true;
}

}  // namespace

TEST(SshChannels, FlowControlBoundsMemoryAndWritesWaitOnAClosedWindow) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  Ctx c;
  c.server = &sshd;
  run<bool>(flow_body, &c, 120s);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.notes, (std::vector<std::string>{"bounded", "other channel flows", "read 200000000", "writer waited",
                                                "no spin"}));
}

namespace {

// Refused opens and channels closed in the middle of a stream, many times over: nothing
// is left behind, neither answers queued for the handle nor memory.
asio::awaitable<bool> churn_body(void* arg) {
  auto& c = *static_cast<Ctx*>(arg);
  auto h = co_await login(c);
  if (!h) {
    c.error = h.error().text();
    co_return false;
  }
  // Nothing listens on this port: every open is refused with "connect failed".
  const marvolt::test_ports::ClosedPort closed_port;
  const std::uint16_t closed = closed_port.port();
  std::size_t refused = 0;
  for (int i = 0; i < 2000; ++i) {
    auto ch = co_await h->channel_open_direct_tcpip("127.0.0.1", closed, "127.0.0.1", 5555);
    // Other failures are not counted, so an open refused for a different reason, or one that
    // succeeds, leaves the total short of 2000.
    if (!ch && ch.error().reason == vaska::ChannelOpenFailure::ConnectFailed) ++refused;
  }
  c.notes.push_back("refused " + std::to_string(refused));
  // Read after all the refusals: an answer left behind by each of them would show up here as 2000.
  c.notes.push_back("unread answers " + std::to_string(h->unread_answers()));
  // The baseline is taken in the 21st round, so buffers allocated once and reused are already
  // included. The remaining 79 rounds share the 16 MiB allowance, about 212 KB per channel.
  std::size_t rss_at_20 = 0;
  for (int i = 0; i < 100; ++i) {
    auto ch = co_await h->channel_open_session();
    if (!ch) break;
    co_await ch->exec(false, "cat /dev/zero");
    // Waits for one message, so the channel is known to be in use before it is closed under a
    // stream that never ends by itself.
    auto first = co_await ch->wait();
    (void)first;
    co_await ch->close();
    // The handle goes with data still queued for it.
    if (i == 20) rss_at_20 = rss_bytes();
  }
  const auto now = rss_bytes();
  const auto grown = now > rss_at_20 ? now - rss_at_20 : 0;
  c.notes.push_back(grown < 16u * 1024 * 1024 ? "flat" : "grew " + std::to_string(grown));
  // A last command shows that the connection still works after all the refused and aborted
  // channels.
  auto r = co_await exec(*h, "echo still here");
  c.notes.push_back(r.out);
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  co_return true;
}

}  // namespace

TEST(SshChannels, RefusedOpensAndClosesMidStreamLeaveNothingBehind) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  Ctx c;
  c.server = &sshd;
  run<bool>(churn_body, &c, 120s);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.notes, (std::vector<std::string>{"refused 2000", "unread answers 0", "flat", "still here\n"}));
}

namespace {

// `-o pid=` prints bare numbers without a header line, so the output can be read straight into
// integers. A process without children gives an empty list.
std::vector<int> children_of(int pid) {
  std::string out;
  run_shell("ps --ppid " + std::to_string(pid) + " -o pid=", &out);
  std::vector<int> pids;
  std::istringstream in(out);
  for (int p; in >> p;) pids.push_back(p);
  return pids;
}

// sshd's processes for connections: the children of the listener (in its namespace the
// launcher pid is the unshare's bash that became sshd).
std::vector<int> connection_processes(const Server& s) {
  // Collects two levels, the launcher's children and their children. The launcher itself is left
  // out, so signals sent to this list do not hit the listener.
  std::vector<int> all;
  const int launcher = std::stoi(read_file(s.path("launcher.pid")));
  for (int p : children_of(launcher)) {
    all.push_back(p);
    for (int q : children_of(p)) all.push_back(q);
  }
  return all;
}

// Adds to Ctx the switches and results of the keep-alive tests. With neither flag set, the
// connection stays healthy; stop_server freezes the server's processes and kill_server ends them.
// keepalive_body casts its argument to this type, so a plain Ctx must not be passed to it.
struct KeepaliveCtx : Ctx {
  std::optional<vaska::Error> end;
  bool stop_server = false;
  bool kill_server = false;
  std::optional<vaska::Error> auth_after_death;
};

asio::awaitable<bool> keepalive_body(void* arg) {
  auto& c = *static_cast<KeepaliveCtx*>(arg);
  auto h = co_await login(c);
  if (!h) {
    c.error = h.error().text();
    co_return false;
  }
  if (c.kill_server) {
    for (int p : connection_processes(*c.server)) kill(p, SIGKILL);
    // Gives the client time to notice the closed socket, so the login below starts on a connection
    // that is already dead.
    co_await sleep_for(500ms);
    auto r = co_await h->authenticate_password(user(), "irrelevant");
    // Just an error is stored. A plain refusal would be a value of false and leave the field
    // empty, which the test reports as "reported as a refusal".
    if (!r) c.auth_after_death = r.error();
    co_return true;
  }
  // A stopped process keeps its socket open but answers nothing, so the client sees silence and
  // not a close. That leaves the keep-alive timeout as the way to find out.
  if (c.stop_server)
    for (int p : connection_processes(*c.server)) kill(p, SIGSTOP);
  co_await sleep_for(2500ms);
  // In the healthy case a command proves the connection is alive, and the disconnect lets join
  // return. With the server stopped neither is sent, so join has to end because of the unanswered
  // keep-alives.
  if (!c.stop_server) {
    auto r = co_await exec(*h, "echo alive");
    c.notes.push_back(r.out);
    co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  }
  auto end = co_await h->join();
  if (!end) c.end = end.error();
  // Stopped processes do not act on an ordinary termination signal until they are continued, so
  // they are woken before the test tears the server down.
  if (c.stop_server)
    for (int p : connection_processes(*c.server)) kill(p, SIGCONT);
  co_return true;
}

}  // namespace

TEST(SshKeepalive, AnsweredKeepalivesKeepTheConnectionBothWays) {
  // The server probes every second and the client every 300 ms.
  Server sshd(Server::Kind::OpenSsh, {"-o", "ClientAliveInterval=1", "-o", "ClientAliveCountMax=2"});
  ASSERT_TRUE(sshd.ok());
  KeepaliveCtx c;
  c.server = &sshd;
  c.config->keepalive_interval = 300ms;
  // The body is idle for 2.5 s, longer than this timeout and longer than the server's two probes a
  // second apart. The connection therefore has to be held by the keep-alive traffic.
  c.config->inactivity_timeout = 2s;
  run<bool>(keepalive_body, &c);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.notes, (std::vector<std::string>{"alive\n"}));
}

TEST(SshKeepalive, UnansweredKeepalivesEndTheConnectionWithATimeout) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  KeepaliveCtx c;
  c.server = &sshd;
  c.stop_server = true;
  c.config->keepalive_interval = 200ms;
  // Three probes at 200 ms take about 0.6 s, well inside the 2.5 s the body sleeps before it
  // joins.
  c.config->keepalive_max = 3;
  run<bool>(keepalive_body, &c);
  ASSERT_EQ(c.error, "");
  ASSERT_TRUE(c.end.has_value());
  EXPECT_EQ(c.end->text(), "Keepalive timeout");
}

TEST(SshKeepalive, PasswordLoginOnADeadConnectionReportsTheConnectionError) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  KeepaliveCtx c;
  c.server = &sshd;
  c.kill_server = true;
  run<bool>(keepalive_body, &c);
  ASSERT_EQ(c.error, "");
  ASSERT_TRUE(c.auth_after_death.has_value()) << "reported as a refusal";
  // The kind and the text together pin the cause to the lost connection and not to the password.
  EXPECT_EQ(c.auth_after_death->kind, vaska::ErrorKind::IO) << c.auth_after_death->debug();
  EXPECT_EQ(c.auth_after_death->text(), "early eof");
}
