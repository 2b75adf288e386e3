#include "shell/serve/server.hpp"

#include "runtime/logging.hpp"
#include "shell/serve/access.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <mutex>
#include <vector>

namespace marvolt::shell::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Response = http::response<http::string_body>;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Page messages may carry file contents.
constexpr std::size_t kPageMessageLimit = 64 * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);

auto log() { return logging::get("marvolt_lib::shell::serve"); }

class SocketPage;

}  // namespace

struct Server::State {
  explicit State(asio::io_context& io) : acceptor(asio::make_strand(io)), io(io) {}
  tcp::acceptor acceptor;
  asio::io_context& io;
  std::uint16_t port = 0;
  std::string token;
  ServerConfig config;
  std::mutex mutex;
  std::vector<std::weak_ptr<SocketPage>> pages;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
};

namespace {

// One WebSocket of the bridge: the page's messages go to the bridge, sends are queued on
// the socket's strand and written one at a time.
class SocketPage final : public PageConnection, public std::enable_shared_from_this<SocketPage> {
 public:
  SocketPage(beast::tcp_stream stream, std::shared_ptr<dispatch::Window> window)
      : ws_(std::move(stream)), window_(std::move(window)) {}

  void send(std::string text) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (!self->open_) return;
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->write_next();
    });
  }

  std::shared_ptr<dispatch::Window> window() const override { return window_; }

  // Stops taking new sends, writes what is queued (a reply to `app_quit` among them), then
  // closes the socket. `finished()` turns true once that is over.
  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (!self->open_) {
        self->finished_ = true;
        return;
      }
      self->open_ = false;
      self->closing_ = true;
      if (!self->writing_) self->finish_close();
    });
  }

  bool finished() const { return finished_.load(); }

  awaitable<void> run(std::shared_ptr<Bridge> bridge, Request request) {
    auto self = shared_from_this();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kPageMessageLimit);
    auto [ec] = co_await ws_.async_accept(request, kAwait);
    if (ec) co_return;
    open_ = true;
    attach_page(self);
    beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await ws_.async_read(buffer, kAwait);
      if (rec) break;
      if (ws_.got_text()) {
        bridge->on_message(self, beast::buffers_to_string(buffer.data()));
      } else {
        log()->warn("binary frame from a page ignored");
      }
      buffer.consume(buffer.size());
    }
    open_ = false;
    queue_.clear();
    finished_ = true;
    detach_page(this);
  }

 private:
  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!self->queue_.empty()) self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        if (self->closing_) self->finished_ = true;
        return;
      }
      if (!self->queue_.empty() && (self->open_ || self->closing_)) {
        self->write_next();
        return;
      }
      self->writing_ = false;
      if (self->closing_) self->finish_close();
    });
  }

  // Only once no write is in flight: a WebSocket takes one write and one close at a time.
  void finish_close() {
    closing_ = false;
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
      self->finished_ = true;
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<dispatch::Window> window_;
  std::deque<std::string> queue_;  // touched on the socket's strand only
  bool writing_ = false;
  bool open_ = false;
  bool closing_ = false;
  std::atomic<bool> finished_{false};
};

Response plain(const Request& req, http::status status, std::string_view body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(body);
  res.prepare_payload();
  return res;
}

Response answer_page_request(const Server::State& st, const Request& req, bool set_cookie) {
  context::AssetResponse asset = st.config.assets(req.target());
  Response res{static_cast<http::status>(asset.status), req.version()};
  res.set(http::field::content_type, asset.content_type);
  res.set(http::field::access_control_allow_origin, st.origin());
  if (set_cookie) res.set(http::field::set_cookie, token_cookie(st.token));
  res.keep_alive(req.keep_alive());
  res.body() = std::move(asset.body);
  res.prepare_payload();
  return res;
}

Response answer(const Server::State& st, const Request& req, const RouteDecision& decision) {
  switch (decision.route) {
    case Route::Page: return answer_page_request(st, req, decision.set_cookie);
    case Route::MethodNotAllowed: {
      auto res = plain(req, http::status::method_not_allowed, "Method Not Allowed");
      res.set(http::field::allow, "GET");
      return res;
    }
    case Route::UpgradeRequired: return plain(req, http::status::upgrade_required, "Upgrade Required");
    case Route::NotFound: return plain(req, http::status::not_found, "Not Found");
    case Route::Bridge:
    case Route::Forbidden: break;
  }
  return plain(req, http::status::forbidden, "Forbidden");
}

awaitable<void> http_session(std::shared_ptr<Server::State> st, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    limit_request(parser);
    stream.expires_after(kIdleTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (ec) break;
    Request req = parser.release();
    const RouteDecision decision = route_request(req, st->token, st->origin());

    if (decision.route == Route::Bridge) {
      stream.expires_never();
      auto page = std::make_shared<SocketPage>(std::move(stream), st->config.window);
      {
        std::lock_guard lock(st->mutex);
        std::erase_if(st->pages, [](const auto& p) { return p.expired(); });
        st->pages.push_back(page);
      }
      co_await page->run(st->config.bridge, std::move(req));
      co_return;
    }

    if (!decision.refusal.empty()) log()->warn("bridge connection refused: {}", decision.refusal);
    Response res = answer(*st, req, decision);
    if (decision.close) res.keep_alive(false);
    const bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !keep) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> accept_loop(std::shared_ptr<Server::State> st) {
  for (;;) {
    tcp::socket socket(asio::make_strand(st->io));
    auto [ec] = co_await st->acceptor.async_accept(socket, kAwait);
    if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
    if (ec) continue;
    auto executor = socket.get_executor();
    asio::co_spawn(executor, http_session(st, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(asio::io_context& io, ServerConfig config) {
  auto token = new_token();
  if (!token) return std::unexpected(token.error());
  auto st = std::make_shared<State>(io);
  st->token = std::move(*token);
  st->config = std::move(config);

  beast::error_code ec;
  // Loopback only: the page and its bridge are never reachable from another machine.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), st->config.port.value_or(0));
  st->acceptor.open(endpoint.protocol(), ec);
  if (!ec) st->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) st->acceptor.bind(endpoint, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", endpoint.port(), ec.message()));
  st->port = st->acceptor.local_endpoint().port();

  asio::co_spawn(st->acceptor.get_executor(), accept_loop(st), asio::detached);
  return std::unique_ptr<Server>(new Server(st));
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return state_->port; }
const std::string& Server::token() const { return state_->token; }
std::string Server::origin() const { return state_->origin(); }
std::string Server::url() const { return fmt::format("{}/?{}={}", origin(), kTokenParam, state_->token); }

void Server::stop() {
  asio::post(state_->acceptor.get_executor(), [st = state_] {
    beast::error_code ignored;
    st->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<SocketPage>> pages;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& p : state_->pages) {
      if (auto live = p.lock()) pages.push_back(std::move(live));
    }
    state_->pages.clear();
  }
  for (auto& page : pages) page->close();
  // The process ends right after this: give the pages a moment to receive what was sent
  // last (the reply to the command that quit), but never hang on a stuck peer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (const auto& page : pages) {
    while (!page->finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace marvolt::shell::serve
