// The serve back-end in-process: the access rules of the page and of the bridge's
// WebSocket, and the bridge over it (invoke, errors, plugins, events, channels).

#include "shell/serve/server.hpp"

#include "dispatch/command_table.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"
#include "runtime/events.hpp"
#include "shell/serve/access.hpp"

#include <boost/asio/connect.hpp>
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
#include <chrono>
#include <future>
#include <thread>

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

dispatch::CommandTable test_commands() {
  dispatch::CommandTable t;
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

class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime::start();
    dispatch::install_command_table(test_commands());
  }

  void SetUp() override {
    ServerConfig config;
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

  http::response<http::string_body> get(std::string target, std::string cookie = {},
                                        http::verb verb = http::verb::get) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", server_->port()));
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }

  std::string token_cookie_header() const { return std::string(kTokenCookie) + "=" + server_->token(); }

  UiLoop ui_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::unique_ptr<Server> server_;
};

// A page of the bridge, as the page's bridge library speaks to it.
class PageClient {
 public:
  // Opens the WebSocket; on refusal returns the error and fills `refusal` with the answer.
  beast::error_code open(std::uint16_t port, const std::string& target, const std::string& cookie,
                         const std::optional<std::string>& origin,
                         websocket::response_type* refusal = nullptr) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return ec;
    ws_.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type res;
    ws_.handshake(res, fmt::format("127.0.0.1:{}", port), target, ec);
    if (refusal) *refusal = res;
    return ec;
  }

  void send(const json::value& message) { ws_.write(asio::buffer(json::serialize(message))); }

  // The next message, or null after 5 s without one.
  json::value next() {
    beast::flat_buffer buffer;
    beast::error_code result = asio::error::timed_out;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    ioc_.restart();
    ioc_.run_for(5s);
    if (!ioc_.stopped()) {
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run_for(1s);
      return nullptr;
    }
    if (result) return nullptr;
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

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
};

TEST_F(ServeTest, PageRequestsNeedTheToken) {
  const std::string tok = server_->token();
  std::string near_miss = tok;
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  struct Case {
    std::string name, target, cookie;
    http::status status;
  } cases[] = {
      {"no token", "/", "", http::status::forbidden},
      {"no token, asset", "/assets/index.js", "", http::status::forbidden},
      {"wrong query token", "/?token=abc", "", http::status::forbidden},
      {"one digit off", "/?token=" + near_miss, "", http::status::forbidden},
      {"token with a suffix", "/?token=" + tok + "0", "", http::status::forbidden},
      {"empty token", "/?token=", "", http::status::forbidden},
      {"wrong cookie", "/", std::string(kTokenCookie) + "=" + near_miss, http::status::forbidden},
      {"token in another cookie", "/", "other=" + tok, http::status::forbidden},
      {"query token", "/?token=" + tok, "", http::status::ok},
      {"cookie token", "/assets/index.js?v=2", "a=b; " + token_cookie_header(), http::status::ok},
      {"bridge path without upgrade", "/__bridge?token=" + tok, "", http::status::upgrade_required},
  };
  for (const auto& c : cases) {
    auto res = get(c.target, c.cookie);
    EXPECT_EQ(res.result(), c.status) << c.name;
    if (c.status == http::status::forbidden) {
      EXPECT_EQ(res.body().find("page for"), std::string::npos) << c.name;
      EXPECT_EQ(res.count(http::field::set_cookie), 0u) << c.name;
    }
  }
}

TEST_F(ServeTest, ServesAssetsAndSetsTheCookieFromTheQueryToken) {
  auto first = get("/?token=" + server_->token());
  ASSERT_EQ(first.result(), http::status::ok);
  EXPECT_EQ(first.body(), "page for /?token=" + server_->token());
  EXPECT_EQ(first[http::field::content_type], "text/html");
  EXPECT_EQ(first[http::field::access_control_allow_origin], server_->origin());
  EXPECT_EQ(first[http::field::set_cookie], token_cookie(server_->token()));
  EXPECT_NE(first[http::field::set_cookie].find("HttpOnly"), std::string::npos);

  auto later = get("/assets/App.js#x", token_cookie_header());
  ASSERT_EQ(later.result(), http::status::ok);
  EXPECT_EQ(later.body(), "page for /assets/App.js#x");
  EXPECT_EQ(later.count(http::field::set_cookie), 0u);

  EXPECT_EQ(get("/?token=" + server_->token(), {}, http::verb::post).result(), http::status::method_not_allowed);
}

TEST_F(ServeTest, BridgeUpgradeNeedsTokenAndOrigin) {
  const std::string tok = server_->token();
  const std::string origin = server_->origin();
  struct Case {
    std::string name, target, cookie;
    std::optional<std::string> origin;
  } refused[] = {
      {"no token", "/__bridge", "", origin},
      {"wrong token", "/__bridge?token=00", "", origin},
      {"wrong cookie", "/__bridge", std::string(kTokenCookie) + "=" + std::string(64, '0'), origin},
      {"no origin", "/__bridge?token=" + tok, "", std::nullopt},
      {"foreign origin", "/__bridge?token=" + tok, "", "http://evil.example"},
      {"origin by another name", "/__bridge?token=" + tok, "", fmt::format("http://localhost:{}", server_->port())},
      {"origin of another port", "/__bridge?token=" + tok, "", "http://127.0.0.1:1"},
  };
  for (const auto& c : refused) {
    PageClient page;
    websocket::response_type res;
    auto ec = page.open(server_->port(), c.target, c.cookie, c.origin, &res);
    EXPECT_EQ(ec, websocket::error::upgrade_declined) << c.name;
    EXPECT_EQ(res.result(), http::status::forbidden) << c.name;
  }

  PageClient by_query, by_cookie;
  EXPECT_FALSE(by_query.open(server_->port(), "/__bridge?token=" + tok, "", origin));
  EXPECT_FALSE(by_cookie.open(server_->port(), "/__bridge", token_cookie_header(), origin));
}

class BridgeTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    ASSERT_FALSE(page_.open(server_->port(), "/__bridge", token_cookie_header(), server_->origin()));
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
  ASSERT_FALSE(second.open(server_->port(), "/__bridge", token_cookie_header(), server_->origin()));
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

TEST(ServeAccess, TokenFromQueryAndCookie) {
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

  struct CookieCase {
    std::string_view header;
    std::optional<std::string> token;
  } cookies[] = {
      {"", std::nullopt},
      {"marvolt_token=abc", "abc"},
      {"a=1;  marvolt_token=abc ; b=2", "abc"},
      {"xmarvolt_token=abc", std::nullopt},
      {"marvolt_token=\"abc\"", "abc"},
  };
  for (const auto& c : cookies) EXPECT_EQ(cookie_token(c.header), c.token) << c.header;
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
