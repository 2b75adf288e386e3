// The serve back-end in-process: the access rules of the page and of the bridge's
// WebSocket, and the bridge over it (invoke, errors, plugins, events, channels).

#include "shell/serve/server.hpp"
#include "shell/page_window.hpp"

#include "dispatch/command_table.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"
#include "runtime/events.hpp"
#include "shell/serve/access.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <chrono>
#include <future>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>

namespace marvolt::shell::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class RecordingApp final : public dispatch::App {
 public:
  void exit(int code) override { code_ = code; }
  std::atomic<int> code_{-1};
};

class NoWindow final : public dispatch::Window {
 public:
  std::string label() const override { return "main"; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }
};

// A channel kept past its call, to send to after the page is gone.
std::mutex kept_channel_mutex;
dispatch::PageChannel kept_channel;

dispatch::CommandTable test_commands() {
  dispatch::CommandTable t;
  t.sync("bytes", [](dispatch::PageChannel ch) {
    {
      std::lock_guard lock(kept_channel_mutex);
      kept_channel = ch;
    }
    return ch.send_bytes(std::string_view("\0\xe4\xb8\xad\xff", 5));
  }, dispatch::page_channel("onEvent"));
  t.sync("greet", [](std::string name) { return fmt::format("Hello, {}!", name); }, dispatch::arg<std::string>("name"));
  t.sync("fail", []() -> std::expected<void, std::string> { return std::unexpected("it failed"); });
  t.sync("on_ui_thread", [] { return runtime::on_ui_thread(); });
  t.sync("quit", [](std::shared_ptr<dispatch::App> app) { app->exit(3); }, dispatch::app_handle());
  t.sync("window_label", [](std::shared_ptr<dispatch::Window> w) { return w->label(); }, dispatch::calling_window());
  t.sync("tick", [](dispatch::PageChannel ch) { ch.send(json::value("tock")); }, dispatch::page_channel("onEvent"));
  t.async("slow_greet", [](std::string name) -> asio::awaitable<std::string> { co_return "Later, " + name; },
          dispatch::arg<std::string>("name"));
  return t;
}

// The UI thread of the tests: an io_context on a thread of its own.
class UiLoop {
 public:
  UiLoop() : guard_(asio::make_work_guard(io_)) {
    std::promise<void> installed;
    thread_ = std::thread([&] {
      runtime::install_ui_poster([this](runtime::UiTask t) { asio::post(io_, std::move(t)); });
      installed.set_value();
      io_.run();
    });
    installed.get_future().wait();
  }
  ~UiLoop() {
    guard_.reset();
    io_.stop();
    thread_.join();
    runtime::install_ui_poster(nullptr);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

void give_up_reading_after(tcp::socket& socket, std::chrono::seconds wait);

class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime::start();
    dispatch::install_command_table(test_commands());
  }

  void SetUp() override { start_server(); }

  void start_server(std::chrono::milliseconds request_timeout = std::chrono::milliseconds(5000),
                    std::size_t max_open_connections = 64,
                    std::chrono::milliseconds first_byte_timeout = std::chrono::milliseconds(1000)) {
    ServerConfig config;
    config.request_timeout = request_timeout;
    config.max_open_connections = max_open_connections;
    config.first_byte_timeout = first_byte_timeout;
    config.inline_script_hashes = {"'sha256-AAAA'"};
    config.assets = [](std::string_view target) {
      return context::AssetResponse{200, "text/html", fmt::format("page for {}", target)};
    };
    static const context::ApplicationContext app_context = context::generated_context();
    config.bridge = std::make_shared<Bridge>(app_, true, &app_context);
    config.window = std::make_shared<NoWindow>();
    auto started = Server::start(runtime::io(), std::move(config));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override { server_->stop(); }

  http::response<http::string_body> get(std::string target, std::optional<std::string> host = {},
                                        http::verb verb = http::verb::get) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    give_up_reading_after(stream.socket(), 20s);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host.value_or(fmt::format("127.0.0.1:{}", server_->port())));
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }

  std::string bridge_target() const { return "/__bridge?token=" + server_->token(); }

  // The answer's status to a GET of `target`, or none when it did not come within `wait`.
  std::optional<http::status> get_within(std::string target, std::chrono::milliseconds wait) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", server_->port()));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    std::optional<http::status> status;
    stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()), [&](beast::error_code ec) {
      if (ec) return;
      http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
        if (wec) return;
        http::async_read(stream, buffer, res, [&](beast::error_code rec, std::size_t) {
          if (!rec) status = res.result();
        });
      });
    });
    ioc.run_for(wait);
    return status;
  }

  UiLoop ui_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::unique_ptr<Server> server_;
};

// A read on the socket that waits longer than `wait` fails (instead of hanging the test).
void give_up_reading_after(tcp::socket& socket, std::chrono::seconds wait) {
  timeval tv{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Whether the server closes `socket` (its next read ends) within `wait`.
bool closed_within(asio::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds wait) {
  char byte = 0;
  std::optional<beast::error_code> result;
  socket.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code ec, std::size_t) { result = ec; });
  ioc.restart();
  ioc.run_for(wait);
  if (!result) {
    socket.cancel();
    ioc.restart();
    ioc.run_for(1s);
    return false;
  }
  return *result == asio::error::eof;
}

// A page of the bridge, as the page's bridge library speaks to it.
class PageClient {
 public:
  // Opens the WebSocket; on refusal returns the error and fills `refusal` with the answer.
  beast::error_code open(std::uint16_t port, const std::string& target, const std::string& cookie,
                         const std::optional<std::string>& origin,
                         websocket::response_type* refusal = nullptr, std::optional<std::string> host = {},
                         int receive_buffer = 0) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(tcp::v4(), ec);
    // A small buffer before connecting keeps the socket's window small: a page that stops
    // reading soon holds up the core's writes.
    if (receive_buffer) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return ec;
    ws_.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type res;
    ws_.handshake(res, host.value_or(fmt::format("127.0.0.1:{}", port)), target, ec);
    if (refusal) *refusal = res;
    return ec;
  }

  void send(const json::value& message) { ws_.write(asio::buffer(json::serialize(message))); }

  // The next message, or null after `wait` without one.
  json::value next(std::chrono::milliseconds wait = 5s) {
    beast::flat_buffer buffer;
    beast::error_code result = asio::error::timed_out;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    ioc_.restart();
    ioc_.run_for(wait);
    if (!ioc_.stopped()) {
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run_for(1s);
      return nullptr;
    }
    if (result) {
      closed_ = true;
      return nullptr;
    }
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  // A read failed: the server closed the connection (a wait without a message is no close).
  bool closed() const { return closed_; }

  // The reply to call `id`, skipping other messages.
  json::value reply(std::uint64_t id) {
    for (int i = 0; i < 20; ++i) {
      json::value m = next();
      if (m.is_null()) return nullptr;
      if (m.at("kind") == "reply" && m.at("id").to_number<std::uint64_t>() == id) return m;
    }
    return nullptr;
  }

  json::value invoke(std::uint64_t id, std::string_view cmd, json::value args = json::object()) {
    send(json::object{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return reply(id);
  }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  bool closed_ = false;
};

// The page's files hold no secret: they are served without the token, but only to requests
// that name this server (a DNS name rebound to 127.0.0.1 names another), and never with a
// cookie that would carry the token to other local servers.
TEST_F(ServeTest, PageFilesNeedOurHostButNoToken) {
  const auto port = server_->port();
  const struct {
    std::string name, target;
    std::optional<std::string> host;
    http::status status;
  } cases[] = {
      {"the entry document", "/", std::nullopt, http::status::ok},
      {"an asset", "/assets/index.js?v=2", std::nullopt, http::status::ok},
      {"the address with its token", "/?token=" + server_->token(), std::nullopt, http::status::ok},
      {"localhost by name, any case", "/", fmt::format("LocalHost:{}", port), http::status::ok},
      {"a rebound name", "/", fmt::format("evil.example:{}", port), http::status::misdirected_request},
      {"our address on another port", "/", "127.0.0.1:1", http::status::misdirected_request},
      {"our address without the port", "/", "127.0.0.1", http::status::misdirected_request},
      {"no host at all", "/", "", http::status::misdirected_request},
      {"the bridge without an upgrade", "/__bridge", std::nullopt, http::status::upgrade_required},
  };
  for (const auto& c : cases) {
    auto res = get(c.target, c.host);
    EXPECT_EQ(res.result(), c.status) << c.name;
    EXPECT_EQ(res.count(http::field::set_cookie), 0u) << c.name;
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << c.name;
    const std::string csp(res["Content-Security-Policy"]);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << c.name << ": " << csp;
    EXPECT_NE(csp.find("script-src 'self' 'sha256-AAAA'"), std::string::npos) << c.name << ": " << csp;
    EXPECT_NE(csp.find(fmt::format("ws://127.0.0.1:{}", port)), std::string::npos) << c.name << ": " << csp;
    if (c.status != http::status::ok) EXPECT_EQ(res.body().find("page for"), std::string::npos) << c.name;
  }
  auto page = get("/assets/App.js#x");
  EXPECT_EQ(page.body(), "page for /assets/App.js#x");
  EXPECT_EQ(page[http::field::content_type], "text/html");
  EXPECT_EQ(page[http::field::access_control_allow_origin], server_->origin());
  EXPECT_EQ(get("/", {}, http::verb::post).result(), http::status::method_not_allowed);
}

// Every body the server takes announces its length: one sent in chunks is refused from its
// head, before a byte of it is read (the last chunk's trailer never comes here), on the page's
// routes and the files' alike, and the connection ends.
TEST_F(ServeTest, ChunkedBodiesAreRefusedUnread) {
  for (const char* target : {"/", "/__bridge", "/__files/offer", "/__files/upload?path=/tmp/x"}) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    give_up_reading_after(socket, 20s);
    const std::string head = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", target, server_->port());
    asio::write(socket, asio::buffer(head));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(socket, buffer, res, ec);
    ASSERT_FALSE(ec) << target << ": " << ec.message();
    EXPECT_EQ(res.result(), http::status::length_required) << target;
    EXPECT_FALSE(res.keep_alive()) << target;
    EXPECT_TRUE(closed_within(ioc, socket, 10s)) << target;
  }
}

// The bridge runs programs and reads files: its socket needs the token in its URL (nothing
// else carries it), the served page's Origin and our Host.
TEST_F(ServeTest, BridgeUpgradeNeedsTokenOriginAndHost) {
  const std::string tok = server_->token();
  const std::string origin = server_->origin();
  const auto port = server_->port();
  std::string near_miss = tok;
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  struct Case {
    std::string name, target, cookie;
    std::optional<std::string> origin;
    std::optional<std::string> host;
  } refused[] = {
      {"no token", "/__bridge", "", origin, {}},
      {"wrong token", "/__bridge?token=00", "", origin, {}},
      {"one digit off", "/__bridge?token=" + near_miss, "", origin, {}},
      {"token with a suffix", "/__bridge?token=" + tok + "0", "", origin, {}},
      {"the token in a cookie", "/__bridge", "marvolt_token=" + tok, origin, {}},
      {"no origin", "/__bridge?token=" + tok, "", std::nullopt, {}},
      {"foreign origin", "/__bridge?token=" + tok, "", "http://evil.example", {}},
      {"origin of another port", "/__bridge?token=" + tok, "", "http://127.0.0.1:1", {}},
      {"origin of another scheme", "/__bridge?token=" + tok, "", fmt::format("https://127.0.0.1:{}", port), {}},
      {"a rebound host name", "/__bridge?token=" + tok, "", origin, fmt::format("evil.example:{}", port)},
  };
  for (const auto& c : refused) {
    PageClient page;
    websocket::response_type res;
    auto ec = page.open(port, c.target, c.cookie, c.origin, &res, c.host);
    EXPECT_EQ(ec, websocket::error::upgrade_declined) << c.name;
    EXPECT_TRUE(res.result() == http::status::forbidden || res.result() == http::status::misdirected_request)
        << c.name << ": " << res.result_int();
  }

  PageClient by_address, by_name;
  EXPECT_FALSE(by_address.open(port, "/__bridge?token=" + tok, "", origin));
  EXPECT_FALSE(by_name.open(port, "/__bridge?token=" + tok, "", fmt::format("http://localhost:{}", port), nullptr,
                            fmt::format("localhost:{}", port)));
  EXPECT_EQ(by_name.invoke(1, "greet", {{"name", "n"}}).at("value"), "Hello, n!");
}

// Connections that send nothing (or trickle) neither keep the server's slots nor starve the
// page: they are closed when their request does not come in time, and beyond the cap the
// oldest of them makes room for a new one.
TEST_F(ServeTest, IdleConnectionsAreTimedOutAndCapped) {
  server_->stop();
  start_server(std::chrono::milliseconds(300), 8);
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 40; ++i) {
    auto s = std::make_unique<tcp::socket>(ioc);
    s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    idle.push_back(std::move(s));
  }
  // A real request still gets through, once the idle ones ahead of it were closed.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/").result(), http::status::ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The first idle connections were closed by the server.
  char byte = 0;
  beast::error_code ec;
  idle.front()->read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// Idle connections from any local process (none needs the token) hold back neither the
// page's files nor a new bridge: a connection that sends its request at once is answered at
// once, however many others only wait. Within the descriptor limit's cap every one is taken;
// over a small cap the oldest waiting one is closed to make room, the newest stay. Neither
// time limit comes to the rescue here: both are longer than the test.
TEST_F(ServeTest, IdleConnectionsHoldNoRequestBack) {
  // Room for both ends of the idle sockets in this process.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t room = (limit.rlim_cur - 256) / 2;
  const struct {
    const char* name;
    std::size_t cap;  // 0: from the descriptor limit
    std::size_t idle;
  } cases[] = {
      {"the descriptor limit's cap", 0, std::min<std::size_t>(1000, room / 2)},
      {"a small cap", 32, 200},
  };
  for (const auto& c : cases) {
    server_->stop();
    start_server(60s, c.cap, 60s);
    asio::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (std::size_t i = 0; i < c.idle; ++i) {
      auto s = std::make_unique<tcp::socket>(ioc);
      s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
      give_up_reading_after(*s, 20s);
      idle.push_back(std::move(s));
    }
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(get_within("/", 10s), http::status::ok) << c.name;
    PageClient page;
    ASSERT_FALSE(page.open(server_->port(), bridge_target(), "", server_->origin())) << c.name;
    EXPECT_EQ(page.invoke(1, "greet", {{"name", "n"}}).at("value"), "Hello, n!") << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.name;
    if (c.cap == 0) continue;
    char byte = 0;
    beast::error_code ec;
    idle.front()->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << c.name << ": the oldest was kept";
    idle.back()->non_blocking(true);
    idle.back()->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::would_block) << c.name << ": the newest was closed";
  }
}

// The first second belongs to the first byte: a connection that sends nothing is closed
// then, one that has begun its request has the request's time to finish it.
TEST_F(ServeTest, ASilentConnectionIsClosedAfterItsFirstSecond) {
  server_->stop();
  start_server(60s, 64, 1s);
  asio::io_context ioc;
  tcp::socket silent(ioc), slow(ioc);
  const tcp::endpoint at(asio::ip::address_v4::loopback(), server_->port());
  silent.connect(at);
  slow.connect(at);
  give_up_reading_after(silent, 20s);
  give_up_reading_after(slow, 20s);
  const auto t0 = std::chrono::steady_clock::now();
  asio::write(slow, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  // Closed in its first seconds: long before the request's own limit.
  EXPECT_TRUE(closed_within(ioc, silent, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  beast::error_code ec;
  // The rest of the slow request, after the silent one was let go.
  asio::write(slow, asio::buffer(fmt::format("Host: 127.0.0.1:{}\r\n\r\n", server_->port())));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(slow, buffer, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result(), http::status::ok);
}

// Events emitted before any page exists (start-up progress) reach a page that listens late,
// once each, in order, and before the later ones.
TEST_F(ServeTest, KeptEventsReachAPageThatListensLate) {
  runtime::keep_for_late_listeners("boot-progress", 8);
  for (int n = 0; n < 10; ++n) runtime::emit("boot-progress", json::object{{"n", n}});
  PageClient page;
  ASSERT_FALSE(page.open(server_->port(), bridge_target(), "", server_->origin()));
  page.send(json::object{{"kind", "listen"}, {"event", "boot-progress"}});
  for (int n = 2; n < 10; ++n) {  // the last eight
    const json::value m = page.next();
    ASSERT_TRUE(m.is_object()) << n;
    EXPECT_EQ(m.at("event"), "boot-progress");
    EXPECT_EQ(m.at("payload").at("n"), n);
    EXPECT_EQ(m.at("seq"), n + 1);
  }
  runtime::emit("boot-progress", json::object{{"n", 10}});
  const json::value live = page.next();
  EXPECT_EQ(live.at("payload").at("n"), 10);
  EXPECT_EQ(live.at("seq"), 11);
  // Ordinary events carry no number, and a name without kept events replays nothing.
  page.send(json::object{{"kind", "listen"}, {"event", "other"}});
  runtime::emit("other", json::object{});
  EXPECT_EQ(page.next(), (json::value{{"kind", "event"}, {"event", "other"}, {"payload", json::object{}}}));
}

// A page that acknowledges what it has handled has only its window's bytes of messages in
// flight: another stream's event queued behind a flood (a key's echo in one terminal while
// another floods) reaches it after those, not after everything the socket buffers would
// hold. A page that never acknowledges is not held back.
TEST_F(ServeTest, APageThatAcknowledgesHasOnlyItsWindowOfMessagesInFlight) {
  constexpr int kFlood = 300;
  constexpr std::size_t kData = 16 * 1024;  // 300 frames: far more than the window and the socket buffers
  for (const bool acks : {true, false}) {
    SCOPED_TRACE(acks ? "acknowledging page" : "page without acknowledgements");
    PageClient page;
    ASSERT_FALSE(page.open(server_->port(), bridge_target(), "", server_->origin()));
    if (acks) page.send(json::object{{"kind", "ack"}, {"received", 0}, {"consumer", true}});
    ASSERT_TRUE(page.invoke(1, "greet", {{"name", "a"}}).is_object());
    std::uint64_t received = 1;
    if (acks) page.send(json::object{{"kind", "ack"}, {"received", received}});

    runtime::EventStream flood("session-data:flood");
    runtime::EventStream echo("session-data:echo");
    const std::string data(kData, 'x');
    for (int n = 0; n < kFlood; ++n) flood.emit("session-data", json::object{{"n", n}, {"data", data}});
    std::this_thread::sleep_for(300ms);  // the core writes what it may
    echo.emit("session-data", json::object{{"echo", true}});

    int before_echo = 0;
    int flood_frames = 0;
    bool echoed = false;
    while (flood_frames < kFlood || !echoed) {
      const json::value m = page.next();
      ASSERT_TRUE(m.is_object()) << "stopped after " << flood_frames << " frames";
      ++received;
      // As the page does: every message handled is counted, and its stream event consumed.
      if (acks) {
        json::array streams;
        streams.push_back(json::array{m.at("stream"), m.at("n")});
        page.send(json::object{{"kind", "ack"}, {"received", received}, {"streams", std::move(streams)}});
      }
      if (m.at("payload").as_object().contains("echo")) {
        echoed = true;
      } else {
        ASSERT_EQ(m.at("payload").at("n"), flood_frames);
        ++flood_frames;
        if (!echoed) ++before_echo;
      }
    }
    // The window, and the frame the turn-taking lets go first. (A page that never acknowledges
    // got everything without saying anything: it is not held back.)
    const int window_frames = static_cast<int>(kPageWindowBytes / kData);
    if (acks) EXPECT_LE(before_echo, window_frames + 1);
    for (int i = 0; i < 100 && flood.queued_bytes() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(flood.queued_bytes(), 0u);
  }
}

// A page whose terminal stops consuming holds its session's output back: the producer finds
// no room once its window waits unconsumed, and goes on as the page acknowledges again; a page
// that goes away lets everything go, so no session stays stuck.
TEST_F(ServeTest, UnconsumedStreamEventsHoldTheProducerUntilThePageAcknowledgesOrGoes) {
  constexpr std::size_t kLimit = 256 * 1024;
  const std::string data(32 * 1024, 'y');
  for (const bool close_instead : {false, true}) {
    SCOPED_TRACE(close_instead ? "the page goes away" : "the page acknowledges again");
    auto page = std::make_unique<PageClient>();
    ASSERT_FALSE(page->open(server_->port(), bridge_target(), "", server_->origin()));
    page->send(json::object{{"kind", "ack"}, {"received", 0}, {"consumer", true}});
    ASSERT_TRUE(page->invoke(1, "greet", {{"name", "a"}}).is_object());
    std::uint64_t received = 1;
    page->send(json::object{{"kind", "ack"}, {"received", received}});
    runtime::EventStream stream("session-data:held");
    int emitted = 0;
    while (stream.has_room(kLimit) && emitted < 100) stream.emit("session-data", json::object{{"n", emitted++}, {"data", data}});
    // The page takes every message (and says so) but its consumer takes nothing.
    std::uint64_t last = 0;
    std::uint64_t stream_id = 0;
    for (int i = 0; i < emitted; ++i) {
      const json::value m = page->next();
      ASSERT_TRUE(m.is_object());
      page->send(json::object{{"kind", "ack"}, {"received", ++received}});
      stream_id = m.at("stream").to_number<std::uint64_t>();
      last = m.at("n").to_number<std::uint64_t>();
    }
    EXPECT_LT(emitted, 100);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(stream.has_room(kLimit)) << "everything was delivered, nothing consumed";
    EXPECT_GT(stream.queued_bytes(), kLimit);
    if (close_instead) {
      page.reset();
    } else {
      json::array acked;
      acked.push_back(json::array{stream_id, last});
      page->send(json::object{{"kind", "ack"}, {"streams", std::move(acked)}});
    }
    bool room = false;
    for (int i = 0; i < 200 && !room; ++i) {
      room = stream.queued_bytes() == 0;
      if (!room) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(room);
  }
}

// A page that takes nothing while ordinary events fill its queue is dropped: it sees its
// connection close instead of missing an event unawares.
TEST_F(ServeTest, APageThatTakesNothingWhileEventsPileUpIsDropped) {
  PageClient page;
  ASSERT_FALSE(page.open(server_->port(), bridge_target(), "", server_->origin(), nullptr, {}, 65536));
  ASSERT_TRUE(page.invoke(1, "greet", {{"name", "a"}}).is_object());  // attached
  const std::string data(1024 * 1024, 'e');
  constexpr int kEvents = 24;  // more than the page's queue holds
  for (int i = 0; i < kEvents; ++i) runtime::emit("control", json::object{{"n", i}, {"data", data}});
  int received = 0;
  for (json::value m = page.next(); !m.is_null(); m = page.next()) {
    EXPECT_EQ(m.at("payload").at("n"), received);
    ++received;
  }
  EXPECT_LT(received, kEvents);
  EXPECT_TRUE(page.closed());
}

// The producers of a flood toward a page that stops reading, and what the page receives.
struct Flood {
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::size_t kLimit = 4 * 1024 * 1024;  // what a terminal session allows itself
  static constexpr int kStreams = 6;  // together more than the page's bound
  static constexpr int kChunks = 80;
  std::vector<std::unique_ptr<runtime::EventStream>> streams;
  std::atomic<std::size_t> peak_stream{0};
  std::atomic<std::size_t> peak_total{0};
  std::atomic<int> done{0};
  std::atomic<int> on_a_runtime_thread_waiting{0};

  std::size_t total() const {
    std::size_t t = 0;
    for (const auto& s : streams) t += s->queued_bytes();
    return t;
  }
  void note() {
    for (const auto& s : streams) {
      auto q = s->queued_bytes();
      for (auto p = peak_stream.load(); q > p && !peak_stream.compare_exchange_weak(p, q);) {
      }
    }
    auto t = total();
    for (auto p = peak_total.load(); t > p && !peak_total.compare_exchange_weak(p, t);) {
    }
  }
};

asio::awaitable<void> produce(Flood* flood, int s) {
  auto& stream = *flood->streams[static_cast<std::size_t>(s)];
  const std::string data(Flood::kChunk, 'x');
  for (int i = 0; i < Flood::kChunks; ++i) {
    stream.emit("session-data", json::object{{"s", s}, {"n", i}, {"data", data}});
    flood->note();
    if (i % 10 == 9) runtime::emit("control", json::object{{"s", s}, {"n", i}});  // after chunk i
    if (!stream.has_room(Flood::kLimit)) {
      flood->on_a_runtime_thread_waiting++;
      auto [ec] = co_await stream.async_wait_for_room(Flood::kLimit, asio::as_tuple(asio::use_awaitable));
      flood->on_a_runtime_thread_waiting--;
      if (ec) co_return;
    }
  }
  flood->done++;
}

// A page that stops reading pushes back on the streams of events toward it: each producer
// waits for room without blocking a runtime thread, neither a stream nor the page's queue
// grows past its bound, and when the page reads again every event arrives, the control
// events among them in their place, none lost.
TEST_F(ServeTest, AFloodIntoASlowPageIsPushedBackAndLosesNoControlEvent) {
  PageClient page;
  ASSERT_FALSE(page.open(server_->port(), bridge_target(), "", server_->origin(), nullptr, {}, 65536));
  ASSERT_TRUE(page.invoke(1, "greet", {{"name", "a"}}).is_object());  // attached

  Flood flood;
  for (int s = 0; s < Flood::kStreams; ++s) {
    flood.streams.push_back(std::make_unique<runtime::EventStream>("session-data:" + std::to_string(s)));
  }
  for (int s = 0; s < Flood::kStreams; ++s) asio::co_spawn(runtime::io(), produce(&flood, s), asio::detached);

  // The page reads nothing for a while: the producers stop, bounded.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(flood.done.load(), 0);
  EXPECT_GT(flood.on_a_runtime_thread_waiting.load(), 0);
  // No runtime thread is held by the waiting producers: other work still runs.
  std::promise<void> ran;
  asio::post(runtime::io(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
  const std::size_t frame = Flood::kChunk + 128;
  EXPECT_LE(flood.peak_stream.load(), Flood::kLimit + frame);
  EXPECT_LE(flood.peak_total.load(), runtime::kPageQueueBound);

  // Then it reads everything.
  std::vector<int> next_chunk(Flood::kStreams, 0);
  std::vector<int> controls(Flood::kStreams, 0);
  int received = 0;
  while (received < Flood::kStreams * Flood::kChunks ||
         std::accumulate(controls.begin(), controls.end(), 0) < Flood::kStreams * Flood::kChunks / 10) {
    const json::value m = page.next();
    ASSERT_TRUE(m.is_object()) << "the flood stopped after " << received << " events; waiting "
                               << flood.on_a_runtime_thread_waiting.load() << ", done " << flood.done.load()
                               << ", queued " << flood.total();
    const auto& p = m.at("payload");
    const int s = static_cast<int>(p.at("s").as_int64());
    const int n = static_cast<int>(p.at("n").as_int64());
    if (m.at("event") == "session-data") {
      EXPECT_EQ(n, next_chunk[s]) << "stream " << s;
      next_chunk[s] = n + 1;
      ++received;
    } else {
      EXPECT_EQ(n, controls[s] * 10 + 9) << "control of stream " << s;
      EXPECT_GT(next_chunk[s], n) << "a control event overtook its stream";
      ++controls[s];
    }
  }
  EXPECT_EQ(flood.done.load(), Flood::kStreams);
  EXPECT_EQ(flood.total(), 0u);
}

class BridgeTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    ASSERT_FALSE(page_.open(server_->port(), bridge_target(), "", server_->origin()));
  }
  PageClient page_;
};

TEST_F(BridgeTest, InvokeAnswersInTheReplyForms) {
  struct Case {
    std::string cmd;
    json::value args;
    bool ok;
    json::value answer;
  } cases[] = {
      {"greet", json::object{{"name", "Ada"}}, true, "Hello, Ada!"},
      {"slow_greet", json::object{{"name", "Bo"}}, true, "Later, Bo"},
      {"fail", json::object{}, false, "it failed"},
      {"greet", json::object{}, false, "invalid args `name` for command `greet`: command greet missing required key name"},
      {"no_such_command", json::object{}, false, "Command no_such_command not found"},
      {"window_label", json::object{}, true, "main"},
      {"on_ui_thread", json::object{}, true, true},
      {"plugin:log|log", json::object{{"level", 3}, {"message", "from the page"}}, true, nullptr},
      // Checked against the page's capability before anything runs: a key it does not
      // grant, and a granted key outside its scopes.
      {"plugin:window|set_fullscreen", json::object{{"fullscreen", true}}, false,
       "Command plugin:window|set_fullscreen not allowed by ACL"},
      {"plugin:fs|read_file", json::object{{"path", "/etc/passwd"}}, false, "forbidden path: /etc/passwd"},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    json::value reply = page_.invoke(id, c.cmd, c.args);
    ASSERT_TRUE(reply.is_object()) << c.cmd << ": no reply";
    EXPECT_EQ(reply.at("id"), id) << c.cmd;
    EXPECT_EQ(reply.at("ok"), c.ok) << c.cmd;
    EXPECT_EQ(reply.at(c.ok ? "value" : "error"), c.answer) << c.cmd << ": " << json::serialize(reply);
    EXPECT_FALSE(reply.as_object().contains(c.ok ? "error" : "value")) << c.cmd;
    ++id;
  }
}

TEST_F(BridgeTest, AppHandleAndChannelsReachTheBackEnd) {
  json::value reply = page_.invoke(1, "quit");
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(app_->code_.load(), 3);

  page_.send(json::object{{"kind", "invoke"}, {"id", 2}, {"cmd", "tick"}, {"args", {{"onEvent", "__CHANNEL__:7"}}}});
  json::value channel = page_.next();
  ASSERT_TRUE(channel.is_object());
  EXPECT_EQ(channel, (json::value{{"kind", "channel"}, {"channel", 7}, {"message", "tock"}}));
  EXPECT_EQ(page_.reply(2).at("ok"), true);
}

TEST_F(BridgeTest, ByteBuffersTravelAsBase64UntilThePageIsGone) {
  auto other = std::make_unique<PageClient>();
  ASSERT_FALSE(other->open(server_->port(), bridge_target(), "", server_->origin()));
  other->send(json::object{{"kind", "invoke"}, {"id", 1}, {"cmd", "bytes"}, {"args", {{"onEvent", "__CHANNEL__:3"}}}});
  EXPECT_EQ(other->next(), (json::value{{"kind", "channel"}, {"channel", 3}, {"bytes", "AOS4rf8="}}));
  EXPECT_EQ(other->reply(1).at("value"), true);
  other.reset();  // the page goes
  bool sent = true;
  for (int i = 0; i < 500 && sent; ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(kept_channel_mutex);
    sent = kept_channel.send_bytes("late");
  }
  EXPECT_FALSE(sent) << "a send to a page that is gone fails";
  std::lock_guard lock(kept_channel_mutex);
  kept_channel = {};
}

TEST_F(BridgeTest, MalformedMessagesDoNotStopThePage) {
  page_.send(json::value("not an object"));
  page_.send(json::object{{"kind", "invoke"}, {"cmd", "greet"}});  // no id: nobody to answer
  page_.send(json::object{{"kind", "whatever"}});
  page_.send(json::object{{"kind", "invoke"}, {"id", 5}});  // id but no command
  json::value bad = page_.reply(5);
  ASSERT_TRUE(bad.is_object());
  EXPECT_EQ(bad.at("ok"), false);
  // The connection still works.
  EXPECT_EQ(page_.invoke(6, "greet", {{"name", "x"}}).at("value"), "Hello, x!");
}

TEST_F(BridgeTest, EventsReachEveryPageAndNativeListeners) {
  PageClient second;
  ASSERT_FALSE(second.open(server_->port(), bridge_target(), "", server_->origin()));
  // Both sockets are attached once a call on each has been answered.
  ASSERT_TRUE(page_.invoke(1, "greet", {{"name", "a"}}).is_object());
  ASSERT_TRUE(second.invoke(1, "greet", {{"name", "b"}}).is_object());

  runtime::emit("core-event", json::object{{"n", 1}});
  const json::value expected{{"kind", "event"}, {"event", "core-event"}, {"payload", {{"n", 1}}}};
  EXPECT_EQ(page_.next(), expected);
  EXPECT_EQ(second.next(), expected);

  std::promise<std::pair<json::value, bool>> heard;
  auto id = runtime::listen("page-event", [&](const json::value& payload) {
    heard.set_value({payload, runtime::on_ui_thread()});
  });
  page_.send(json::object{{"kind", "emit"}, {"event", "page-event"}, {"payload", "hi"}});
  auto fut = heard.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto [payload, on_ui] = fut.get();
  EXPECT_EQ(payload, "hi");
  EXPECT_TRUE(on_ui);
  // Passed on to every page, the sender included.
  const json::value rebroadcast{{"kind", "event"}, {"event", "page-event"}, {"payload", "hi"}};
  EXPECT_EQ(second.next(), rebroadcast);
  EXPECT_EQ(page_.next(), rebroadcast);

  runtime::unlisten(id);
  page_.send(json::object{{"kind", "emit"}, {"event", "page-event"}, {"payload", "again"}});
  EXPECT_EQ(page_.next().at("payload"), "again");  // no second set_value: the listener is gone
}

TEST(ServeAccess, TokenFromTheQuery) {
  struct Case {
    std::string_view target;
    std::optional<std::string> token;
  } queries[] = {
      {"/", std::nullopt},
      {"/?token=abc", "abc"},
      {"/x?a=1&token=a%62c#frag", "abc"},
      {"/?tokenx=abc", std::nullopt},
      {"/?token", std::nullopt},
  };
  for (const auto& c : queries) EXPECT_EQ(query_token(c.target), c.token) << c.target;
}

TEST(ServeAccess, InlineScriptsAreHashedForThePolicy) {
  // A script with a src is a file, not inline.
  const auto hashes = inline_script_hashes(
      "<html><script>alert(1)</script><script src=\"/a.js\"></script><script type=\"module\">x</script></html>");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  EXPECT_TRUE(hashes[1].starts_with("'sha256-"));
}

TEST(ServeAccess, OnlyAWebServiceOriginWidensThePolicy) {
  const struct {
    std::string_view base;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080"},
      {"HTTPS://Example.Invalid/x?y=1", "https://example.invalid"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"", std::nullopt},
      {"ftp://example.invalid/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"http://a.invalid;script-src*/", std::nullopt},
      {"http://user@x.invalid/", "http://x.invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(about_service_origin(c.base), c.origin) << c.base;
  const std::string csp = content_security_policy(4000, {}, "http://127.0.0.1:8080");
  EXPECT_NE(csp.find("img-src 'self' data: blob: http://127.0.0.1:8080;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("ws://localhost:4000 ws://127.0.0.1:* http://127.0.0.1:8080;"), std::string::npos) << csp;
  EXPECT_EQ(content_security_policy(4000, {}).find("8080"), std::string::npos);
  // The assistant's services: https anywhere, http only on loopback.
  EXPECT_NE(csp.find("connect-src 'self' https: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:4000 "), std::string::npos) << csp;
}

TEST(ServeAccess, TokensAreFreshAndCompared) {
  auto a = new_token();
  auto b = new_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(token_matches(*a, *a));
  EXPECT_FALSE(token_matches(*a, *b));
  EXPECT_FALSE(token_matches(*a, a->substr(0, 63)));
  EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace marvolt::shell::serve
