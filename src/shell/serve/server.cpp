#include "shell/serve/server.hpp"

#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "shell/page_window.hpp"
#include "shell/serve/access.hpp"
#include "shell/serve/files.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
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
// When the process is out of descriptors (or memory), accepting waits this long before it
// tries again instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// A page's calls that have not been answered yet: beyond this, its further messages are not
// read until answers go out (each answer may be large; see the page queue's bound).
constexpr std::size_t kMaxCallsInFlight = 256;
// The page socket's send buffer. A frame counts as delivered once the socket took it, so
// whatever the kernel holds for a page that reads slowly sits in front of every later frame
// (a terminal's echo behind another terminal's flood); left to grow, that is megabytes.
constexpr int kPageSendBuffer = 256 * 1024;
// What the first read of a connection takes at most: a whole request of a page, usually.
constexpr std::size_t kFirstRead = 4096;

auto log() { return logging::get("marvolt_lib::shell::serve"); }

class SocketPage;

}  // namespace

struct Server::State {
  explicit State(asio::io_context& io) : acceptor(asio::make_strand(io)), slot_freed(acceptor.get_executor()), io(io) {}
  tcp::acceptor acceptor;
  asio::steady_timer slot_freed;  // on the acceptor's strand: cancelled when a slot frees
  asio::io_context& io;
  std::uint16_t port = 0;
  std::string token;
  std::string csp;
  ServerConfig config;
  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::uint64_t> next_page{0};  // names the pages' lanes
  std::unique_ptr<FileDesk> files;  // the page's uploads and downloads
  std::size_t connection_cap = 0;

  // The connections that have not sent a whole request yet, by the order in which they began
  // to wait: the first is closed when a new connection finds the cap reached.
  std::mutex waiting_mutex;
  std::map<std::uint64_t, std::weak_ptr<beast::tcp_stream>> waiting;
  std::uint64_t next_waiting = 0;

  std::mutex mutex;
  std::condition_variable finished;  // a page finished closing
  std::vector<std::weak_ptr<SocketPage>> pages;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
};

namespace {

void release_slot(const std::shared_ptr<Server::State>& st) {
  st->open_connections.fetch_sub(1);
  asio::post(st->acceptor.get_executor(), [st] { st->slot_freed.cancel(); });
}

// Marks a connection as waiting for its next request while it is one; the mark goes when
// its request is whole, when it ends, or when the connection was closed to make room.
class WaitingMark {
 public:
  WaitingMark(std::shared_ptr<Server::State> st, const std::shared_ptr<beast::tcp_stream>& stream)
      : st_(std::move(st)) {
    wait(stream);
  }
  WaitingMark(const WaitingMark&) = delete;
  WaitingMark& operator=(const WaitingMark&) = delete;
  ~WaitingMark() { done(); }

  void wait(const std::shared_ptr<beast::tcp_stream>& stream) {
    std::lock_guard lock(st_->waiting_mutex);
    if (id_) st_->waiting.erase(*id_);
    id_ = st_->next_waiting++;
    st_->waiting.emplace(*id_, stream);
  }
  void done() {
    if (!id_) return;
    std::lock_guard lock(st_->waiting_mutex);
    st_->waiting.erase(*id_);
    id_.reset();
  }

 private:
  std::shared_ptr<Server::State> st_;
  std::optional<std::uint64_t> id_;
};

bool has_waiting(Server::State& st) {
  std::lock_guard lock(st.waiting_mutex);
  return !st.waiting.empty();
}

// Closes the connection that has waited longest for a request; false when none waits.
bool close_oldest_waiting(Server::State& st) {
  std::weak_ptr<beast::tcp_stream> oldest;
  {
    std::lock_guard lock(st.waiting_mutex);
    if (st.waiting.empty()) return false;
    oldest = std::move(st.waiting.begin()->second);
    st.waiting.erase(st.waiting.begin());
  }
  if (auto stream = oldest.lock()) {
    auto executor = stream->get_executor();
    asio::post(executor, [oldest] {
      if (auto s = oldest.lock()) s->close();
    });
  }
  return true;
}

}  // namespace

namespace {

// One WebSocket of the bridge. The page's messages go to the bridge; what the core sends
// waits in the page's bounded queue and is written one frame at a time on the socket's
// lane (its one thread). While the queue is above its bound or too many of its calls are
// unanswered, the page's next message is not read: a page that does not take its answers
// stops being read.
class SocketPage final : public PageConnection, public std::enable_shared_from_this<SocketPage> {
 public:
  SocketPage(beast::tcp_stream stream, std::shared_ptr<dispatch::Window> window, std::shared_ptr<Server::State> server,
             std::unique_ptr<runtime::LaneLease> lane)
      : lane_(std::move(lane)),
        ws_(std::move(stream)),
        room_(ws_.get_executor()),
        window_(std::move(window)),
        server_(std::move(server)) {}

  asio::any_io_executor executor() { return ws_.get_executor(); }

  void send_frame(FramePtr frame) override {
    if (closed_for_sends_.load()) return;
    if (!queue_.push(std::move(frame))) {
      // A page that took nothing while its queue filled is dropped: it sees its connection
      // close and starts over.
      if (queue_.overrun() && !closed_for_sends_.exchange(true)) {
        asio::post(ws_.get_executor(), [self = shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
      }
      return;
    }
    kick_writer();
  }

  std::shared_ptr<dispatch::Window> window() const override { return window_; }

  void acknowledged(const PageAck& ack) override {
    // Stream events the page has consumed let go at once (their producers may go on); the
    // writer looks again on the socket's lane.
    if (!flow_.acknowledge(ack)) return;
    kick_writer();
  }

  void call_started() override { calls_in_flight_.fetch_add(1); }
  void call_answered() override {
    calls_in_flight_.fetch_sub(1);
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->room_.cancel(); });
  }

  // Stops taking new frames, writes what is queued (a reply to `app_quit` among them), then
  // closes the socket. `finished()` turns true once that is over.
  void close() {
    closed_for_sends_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (!self->open_) {
        self->finish();
        return;
      }
      self->open_ = false;
      self->closing_ = true;
      self->room_.cancel();
      if (!self->writing_) self->write_next();
    });
  }

  bool finished() const { return finished_.load(); }

  awaitable<void> run(std::shared_ptr<Bridge> bridge, Request request) {
    auto self = shared_from_this();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPageMessageBytes);
    // A message goes as one frame in one write: split into 4 KiB fragments (the default), a
    // terminal's flood costs a system call and a wake-up of the page per fragment.
    ws_.auto_fragment(false);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::send_buffer_size(kPageSendBuffer), ignored);
    auto [ec] = co_await ws_.async_accept(request, kAwait);
    if (ec) {
      finish();
      co_return;
    }
    open_ = true;
    attach_page(self);
    if (!writing_ && !queue_.empty()) write_next();
    beast::flat_buffer buffer;
    while (open_) {
      // Room first: the page's answers must be taken before more of its calls are read.
      while (open_ && (queue_.bytes() > queue_.bound() || calls_in_flight_.load() >= kMaxCallsInFlight)) {
        // Its acknowledgements are not read meanwhile, so they hold back nothing.
        reading_paused_ = true;
        if (!writing_) write_next();
        room_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await room_.async_wait(kAwait);
      }
      reading_paused_ = false;
      if (!open_) break;
      auto [rec, n] = co_await ws_.async_read(buffer, kAwait);
      if (rec) break;
      if (ws_.got_text()) {
        bridge->on_message(self, beast::buffers_to_string(buffer.data()));
      } else {
        log()->warn("binary frame from a page ignored");
      }
      buffer.consume(buffer.size());
    }
    detach_page(this);
    flow_.reset();  // what the page did not consume can no longer hold its sessions back
    if (!closing_) {
      // The page went away (or its socket failed): nothing queued can reach it.
      open_ = false;
      closed_for_sends_ = true;
      queue_.clear();
      if (!writing_) finish();
    }
  }

 private:
  // Has the writer look at the queue on the socket's lane: one look pending at a time,
  // so a flood's frames queued while one is pending (or a write is in flight, which looks
  // again when it completes) cost no wake-up each. The flag drops before the look, so a frame
  // queued after it asks for another.
  void kick_writer() {
    if (kick_pending_.exchange(true)) return;
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->kick_pending_.store(false);
      if ((self->open_ || self->closing_) && !self->writing_) self->write_next();
    });
  }

  void write_next() {
    // While the page is not read, its acknowledgements are not either: they hold back nothing.
    if (!reading_paused_ && !closing_ && !flow_.may_send()) {
      writing_ = false;  // the page's next acknowledgement writes on
      return;
    }
    auto frames = queue_.take(0);  // one frame: one WebSocket message
    if (frames.empty()) {
      writing_ = false;
      if (closing_) finish_close();
      return;
    }
    writing_ = true;
    flow_.sent(frames);
    in_flight_ = std::move(frames);
    ws_.text(true);
    ws_.async_write(asio::buffer(in_flight_.front()->text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.delivered(self->in_flight_);
      self->in_flight_.clear();  // the stream's bytes are released here
      self->room_.cancel();
      if (ec) {
        self->writing_ = false;
        self->queue_.clear();
        self->closed_for_sends_ = true;
        self->finish();
        return;
      }
      if (self->open_ || self->closing_) {
        self->write_next();
      } else {
        self->writing_ = false;
        self->finish();
      }
    });
  }

  // Only once no write is in flight: a WebSocket takes one write and one close at a time.
  void finish_close() {
    closing_ = false;
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  void finish() {
    if (finished_.exchange(true)) return;
    std::lock_guard lock(server_->mutex);
    server_->finished.notify_all();
  }

  std::unique_ptr<runtime::LaneLease> lane_;  // the socket's thread
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer room_;  // cancelled whenever the queue drains or a call is answered
  std::shared_ptr<dispatch::Window> window_;
  std::shared_ptr<Server::State> server_;
  PageQueue queue_;
  std::vector<FramePtr> in_flight_;  // lane only
  std::atomic<std::size_t> calls_in_flight_{0};
  std::atomic<bool> closed_for_sends_{false};
  std::atomic<bool> kick_pending_{false};
  bool writing_ = false;  // lane only
  // What the page has not handled or consumed yet (pages that do not acknowledge, such as
  // scripts, are not held back); reading waits for room.
  PageWindow flow_;
  bool reading_paused_ = false;  // lane only
  bool open_ = false;            // lane only
  bool closing_ = false;         // lane only
  std::atomic<bool> finished_{false};
};

// Headers every answer carries: what the page may load, and that it is never framed or
// sniffed into something else.
template <class Body>
void protect(const Server::State& st, http::response<Body>& res) {
  res.set("Content-Security-Policy", st.csp);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Opener-Policy", "same-origin");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
}

Response plain(const Server::State& st, const Request& req, http::status status, std::string_view body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  protect(st, res);
  res.keep_alive(req.keep_alive());
  res.body() = std::string(body);
  res.prepare_payload();
  return res;
}

Response answer_page_request(const Server::State& st, const Request& req) {
  context::AssetResponse asset = st.config.assets(req.target());
  Response res{static_cast<http::status>(asset.status), req.version()};
  res.set(http::field::content_type, asset.content_type);
  res.set(http::field::access_control_allow_origin, st.origin());
  protect(st, res);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(asset.body);
  res.prepare_payload();
  return res;
}

// The answer to a request the route decided, but for the bridge's.
Response answer(const Server::State& st, const Request& req, Route route) {
  switch (route) {
    case Route::Page: return answer_page_request(st, req);
    case Route::MethodNotAllowed: {
      auto res = plain(st, req, http::status::method_not_allowed, "Method Not Allowed");
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    case Route::UpgradeRequired: return plain(st, req, http::status::upgrade_required, "Upgrade Required");
    case Route::NotFound: return plain(st, req, http::status::not_found, "Not Found");
    case Route::Misdirected: return plain(st, req, http::status::misdirected_request, "Misdirected Request");
    case Route::Bridge:
    case Route::Forbidden: break;
  }
  return plain(st, req, http::status::forbidden, "Forbidden");
}

// Gives the connection's slot back however the session ends.
struct SlotGuard {
  std::shared_ptr<Server::State> st;
  bool held = true;
  void release() {
    if (held) release_slot(st);
    held = false;
  }
  ~SlotGuard() { release(); }
};

// The connection's socket, taken over by an io_context of its own.
std::expected<beast::tcp_stream, boost::system::error_code> move_to(beast::tcp_stream& stream, asio::io_context& io) {
  boost::system::error_code ec;
  const auto protocol = stream.socket().local_endpoint(ec).protocol();
  if (ec) return std::unexpected(ec);
  const auto fd = stream.socket().release(ec);
  if (ec) return std::unexpected(ec);
  tcp::socket socket(io);
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(ec);
  }
  return beast::tcp_stream(std::move(socket));
}

awaitable<void> http_session(std::shared_ptr<Server::State> st, std::shared_ptr<beast::tcp_stream> connection,
                             std::unique_ptr<WaitingMark> waiting) {
  SlotGuard slot{st};
  beast::tcp_stream& stream = *connection;
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    // The head first: a file transfer's body is streamed, never read whole.
    HeadParser head;
    head.header_limit(kRequestHeaderLimit);
    head.body_limit(boost::none);  // decided once the route is known
    if (first) {
      // A browser's request comes as soon as it has connected; a connection silent for the
      // first second is nobody's page.
      first = false;
      stream.expires_after(std::min(st->config.first_byte_timeout, st->config.request_timeout));
      auto [fec, fn] = co_await stream.async_read_some(buffer.prepare(kFirstRead), kAwait);
      if (fec) break;
      buffer.commit(fn);
    }
    stream.expires_after(st->config.request_timeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, head, kAwait);
    if (hec) break;
    if (needs_length(head)) {
      Request req{head.get().base()};
      Response res = plain(*st, req, http::status::length_required, "Length Required");
      res.keep_alive(false);
      co_await http::async_write(stream, res, kAwait);
      break;
    }
    if (is_files_target(head.get().target())) {
      waiting->done();  // a transfer's body may take long: it is being answered
      if (!co_await st->files->serve(stream, buffer, head)) break;
      waiting->wait(connection);
      continue;
    }
    // A body the route has no use for is not read, whatever its announced length.
    if (const auto length = head.content_length(); length && *length > kRequestBodyLimit) break;
    RequestParser parser(std::move(head));
    limit_request(parser);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (ec) break;
    waiting->done();  // being answered: not closed to make room
    Request req = parser.release();
    const RouteDecision decision = route_request(req, st->token, st->port);

    if (decision.route == Route::Bridge) {
      stream.expires_never();
      // A page's bridge is no stranger: it no longer counts against the open connections.
      slot.release();
      // The page's socket goes to a connection lane of its own: a terminal's flood then wakes
      // one thread per frame, where on the pool its frames, writes and acknowledgements woke
      // the pool's threads in turn. Nothing of the socket blocks (the page's calls go to the
      // UI thread).
      auto lane = std::make_unique<runtime::LaneLease>(fmt::format("page {}", st->next_page.fetch_add(1)));
      auto moved = move_to(stream, lane->lane());
      if (!moved) {
        log()->warn("page connection lost on its way to its lane: {}", moved.error().message());
        co_return;
      }
      auto page = std::make_shared<SocketPage>(std::move(*moved), st->config.window, st, std::move(lane));
      {
        std::lock_guard lock(st->mutex);
        std::erase_if(st->pages, [](const auto& p) { return p.expired(); });
        st->pages.push_back(page);
      }
      // The page runs on its socket's own executor; this task waits for it to end.
      co_await asio::co_spawn(page->executor(), page->run(st->config.bridge, std::move(req)), asio::use_awaitable);
      co_return;
    }

    if (decision.route == Route::Misdirected) {
      log()->warn("request refused: {}", decision.refusal);
    } else if (!decision.refusal.empty()) {
      log()->warn("bridge connection refused: {}", decision.refusal);
    }
    Response res = answer(*st, req, decision.route);
    if (decision.close) res.keep_alive(false);
    if (req.method() == http::verb::head) res.body().clear();
    const bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !keep) break;
    waiting->wait(connection);
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool out_of_resources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

awaitable<void> accept_loop(std::shared_ptr<Server::State> st) {
  for (;;) {
    // Every connection of the cap is being answered: new ones wait in the kernel's backlog
    // until one ends. (With one that only waits, the new connection takes its place.)
    while (st->open_connections.load() >= st->connection_cap && !has_waiting(*st) && st->acceptor.is_open()) {
      st->slot_freed.expires_after(std::chrono::seconds(1));
      (void)co_await st->slot_freed.async_wait(kAwait);
    }
    tcp::socket socket(asio::make_strand(st->io));
    auto [ec] = co_await st->acceptor.async_accept(socket, kAwait);
    if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors: the pending connection stays queued; try again a little later
      // instead of spinning on the same error.
      if (out_of_resources(ec)) log()->warn("accepting paused: {}", ec.message());
      st->slot_freed.expires_after(out_of_resources(ec) ? kAcceptBackoff : std::chrono::milliseconds(10));
      (void)co_await st->slot_freed.async_wait(kAwait);
      continue;
    }
    // Without it a small frame (an echoed keystroke) waits behind the one before it until the
    // browser acknowledges that one, up to its delayed-ACK time (about 40 ms).
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (st->open_connections.fetch_add(1) >= st->connection_cap) close_oldest_waiting(*st);
    auto executor = socket.get_executor();
    auto connection = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto waiting = std::make_unique<WaitingMark>(st, connection);
    asio::co_spawn(executor, http_session(st, std::move(connection), std::move(waiting)), asio::detached);
  }
}

}  // namespace

std::size_t default_connection_cap(std::uint64_t descriptor_limit) {
  descriptor_limit = std::min<std::uint64_t>(descriptor_limit, 1 << 20);  // RLIM_INFINITY, say
  const std::uint64_t reserve = std::max<std::uint64_t>(64, descriptor_limit / 4);
  const std::uint64_t cap = descriptor_limit > reserve ? descriptor_limit - reserve : 0;
  return static_cast<std::size_t>(std::max<std::uint64_t>(cap, 16));
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(asio::io_context& io, ServerConfig config) {
  auto token = new_token();
  if (!token) return std::unexpected(token.error());
  auto st = std::make_shared<State>(io);
  st->token = std::move(*token);
  st->config = std::move(config);
  st->connection_cap = st->config.max_open_connections;
  if (st->connection_cap == 0) {
    rlimit limit{};
    st->connection_cap = default_connection_cap(::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024);
  }

  beast::error_code ec;
  // Loopback only: the page and its bridge are never reachable from another machine.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), st->config.port.value_or(0));
  st->acceptor.open(endpoint.protocol(), ec);
  if (!ec) st->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) st->acceptor.bind(endpoint, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", endpoint.port(), ec.message()));
  st->port = st->acceptor.local_endpoint().port();
  st->files = std::make_unique<FileDesk>(
      FileDeskConfig{st->config.upload_root, st->config.download_root, st->token, st->port});
  const char* about = std::getenv("MARVOLT_ABOUT_API_BASE");
  st->csp = content_security_policy(st->port, st->config.inline_script_hashes,
                                    about_service_origin(about ? about : "").value_or(std::string()));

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
    st->slot_freed.cancel();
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
  // The process ends right after this: the pages get what was sent last (the reply to the
  // command that quit) unless a peer is stuck, which is given up on after a second.
  std::unique_lock lock(state_->mutex);
  state_->finished.wait_for(lock, std::chrono::seconds(1), [&] {
    for (const auto& page : pages) {
      if (!page->finished()) return false;
    }
    return true;
  });
}

}  // namespace marvolt::shell::serve
