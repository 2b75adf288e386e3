// The serve back-end as start-up runs it: the address line, a failing setup hook, and the
// exit code a page command asks for.

#include "shell/serve/serve_backend.hpp"

#include "context/app_config.hpp"
#include "dispatch/command_table.hpp"
#include "runtime/runtime.hpp"
#include "shell/serve/access.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace marvolt::shell::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The token of an address line "Marvolt serving at http://127.0.0.1:<port>/?token=<64 hex>\n",
// or "" when the line has another form.
std::string token_of_address_line(std::string_view line) {
  constexpr std::string_view kHead = "Marvolt serving at http://127.0.0.1:";
  if (!line.starts_with(kHead) || !line.ends_with("\n")) return "";
  line.remove_prefix(kHead.size());
  line.remove_suffix(1);
  // The port has to be one digit or more with something after it: ":/?token=..." gives 0 here and
  // a line that stops after "8080" gives npos, and both are rejected.
  const auto digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return "";
  line.remove_prefix(digits);
  if (!line.starts_with("/?token=")) return "";
  // Eight is the length of "/?token=", so only the token itself is left to be checked.
  line.remove_prefix(8);
  if (line.size() != 64 || line.find_first_not_of("0123456789abcdef") != std::string_view::npos) return "";
  return std::string(line);
}

// Built on first use and then shared by both tests; being static, it outlives the thread that runs
// the loop in the second one.
const context::ApplicationContext& app_context() {
  static const context::ApplicationContext ctx = context::generated_context();
  return ctx;
}

// run() can be called directly here because the failing hook makes it return instead of serving
// until a page quits. The address is expected on stdout even so, which shows that it is printed
// before the hook's error ends start-up.
TEST(ServeBackend, PrintsTheAddressAndStopsOnAFailingSetup) {
  ShellOptions options;
  options.serve = true;
  options.setup = []() -> std::expected<void, std::string> { return std::unexpected("database broken"); };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = run(app_context(), options);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(token_of_address_line(out), "") << out;
  EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: database broken\n");
}

// Binding to port 0 lets the kernel choose an unused port. The acceptor closes on return, so run()
// can then listen on that number.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

TEST(ServeBackend, ServesTheEmbeddedPageAndReturnsTheExitCodeAPageAsksFor) {
  runtime::start();
  dispatch::CommandTable table;
  // The 7 travels from this handler through the app's exit to the value run() returns, which the
  // last line of the test compares.
  table.sync("quit", [](std::shared_ptr<dispatch::App> app) { app->exit(7); }, dispatch::app_handle());
  dispatch::install_command_table(std::move(table));

  const std::uint16_t port = free_port();
  ShellOptions options;
  options.serve = true;
  options.port = port;
  // Tells the test thread that start-up has reached the hook. The address line is out by then, so
  // the capture can end while the loop is still running.
  std::promise<void> setup_ran;
  options.setup = [&]() -> std::expected<void, std::string> {
    setup_ran.set_value();
    return {};
  };
  testing::internal::CaptureStdout();
  // run() blocks until a command asks to exit, so it gets a thread of its own while this one plays
  // the browser.
  auto loop = std::async(std::launch::async, [&] { return run(app_context(), options); });
  ASSERT_EQ(setup_ran.get_future().wait_for(10s), std::future_status::ready);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string token = token_of_address_line(out);
  ASSERT_NE(token, "") << out;
  ASSERT_NE(out.find(fmt::format(":{}/", port)), std::string::npos) << out;

  asio::io_context ioc;
  {
    // The index page of the executable's own table.
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::string_body> req{http::verb::get, "/?token=" + token, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], "text/html");
    EXPECT_THAT(res.body(), testing::HasSubstr("<html"));
    // The entry document's inline scripts are let in by their hashes, nothing else inline.
    const std::string csp(res["Content-Security-Policy"]);
    // The hashes are computed from the body just received, so the policy is compared with the page
    // it was sent with.
    for (const auto& hash : inline_script_hashes(res.body())) EXPECT_NE(csp.find(hash), std::string::npos) << hash;
    const auto at = csp.find("script-src");
    ASSERT_NE(at, std::string::npos) << csp;
    // Only the script-src directive is cut out, up to its semicolon or the end of the policy, so
    // an "unsafe" source in another directive does not fail the test.
    EXPECT_EQ(csp.substr(at, csp.find(';', at) - at).find("unsafe"), std::string::npos) << csp;
  }
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // A browser adds Origin to a WebSocket handshake by itself; this client has to set it.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(http::field::origin, fmt::format("http://127.0.0.1:{}", port));
  }));
  ws.handshake(fmt::format("127.0.0.1:{}", port), "/__bridge?token=" + token);
  ws.write(asio::buffer(std::string(R"({"kind":"invoke","id":1,"cmd":"quit","args":{}})")));

  // The reply is never read, so only the loop's end shows that the command ran. Server::stop waits
  // at most a second for pages to close, well within this limit.
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(loop.get(), 7);
}

}  // namespace
}  // namespace marvolt::shell::serve
