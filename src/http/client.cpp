#include "http/client.hpp"

#include "runtime/large_buffers.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

namespace marvolt::http {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxHeaders = 256;
// Bodies up to this size go without "Expect: 100-continue" (one round trip less); larger ones
// wait for the server's go-ahead, so that a refusal does not cost the whole upload.
constexpr std::size_t kExpectContinueFrom = 1 * kMiB;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string seconds_text(std::chrono::milliseconds ms) { return fmt::format("{:g} s", ms.count() / 1000.0); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // only the connect limit is libcurl's
      return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::Setup;
    default:
      return ErrorKind::Transfer;
  }
}

// A socket libcurl asked us to watch. The descriptor never owns the file: libcurl closes it.
struct Socket {
  explicit Socket(const asio::any_io_executor& ex) : descriptor(ex) {}
  ~Socket() { drop(); }
  void drop() {
    alive = false;
    if (descriptor.is_open()) descriptor.release();
  }
  asio::posix::stream_descriptor descriptor;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool alive = true;
};

}  // namespace

std::string too_large_text(std::size_t max_body) {
  return fmt::format("reply larger than {:g} MiB", static_cast<double>(max_body) / static_cast<double>(kMiB));
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::size_t> ResponseHead::content_length(std::size_t max) const {
  const auto length = header("content-length");
  if (!length) return std::nullopt;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  if (ec != std::errc() || end != length->data() + length->size() || n > max) return std::nullopt;
  return n;
}

struct TransferImpl;

struct Client::State : std::enable_shared_from_this<Client::State> {
  explicit State(asio::any_io_executor executor) : strand(asio::make_strand(executor)), timer(strand) {
    global_init();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }
  ~State() {
    if (!multi) return;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(multi);
  }

  void launch(const std::shared_ptr<TransferImpl>& t);
  void abort(TransferImpl& t, Error error);
  void finish(TransferImpl& t, CURLcode code);
  void check_done();
  void action(curl_socket_t s, int events) {
    if (!multi) return;
    int running = 0;
    curl_multi_socket_action(multi, s, events, &running);
    check_done();
  }
  void shutdown();

  void arm(curl_socket_t s, const std::shared_ptr<Socket>& sock) {
    auto self = shared_from_this();
    if ((sock->want & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [self, s, sock](boost::system::error_code ec) {
        sock->reading = false;
        if (ec || !sock->alive || !(sock->want & CURL_POLL_IN)) return;
        self->action(s, CURL_CSELECT_IN);
        if (sock->alive) self->arm(s, sock);
      });
    }
    if ((sock->want & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, [self, s, sock](boost::system::error_code ec) {
        sock->writing = false;
        if (ec || !sock->alive || !(sock->want & CURL_POLL_OUT)) return;
        self->action(s, CURL_CSELECT_OUT);
        if (sock->alive) self->arm(s, sock);
      });
    }
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* data, void*) {
    auto* state = static_cast<State*>(data);
    auto it = state->sockets.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != state->sockets.end()) {
        it->second->drop();
        state->sockets.erase(it);
      }
      return 0;
    }
    if (it == state->sockets.end()) {
      auto sock = std::make_shared<Socket>(state->strand);
      boost::system::error_code ec;
      sock->descriptor.assign(s, ec);
      if (ec) return -1;
      it = state->sockets.emplace(s, std::move(sock)).first;
    }
    it->second->want = what;
    state->arm(s, it->second);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* data) {
    auto* state = static_cast<State*>(data);
    const std::uint64_t generation = ++state->timer_generation;
    if (ms < 0) {
      state->timer.cancel();
      return 0;
    }
    state->timer.expires_after(std::chrono::milliseconds(ms));
    state->timer.async_wait([self = state->shared_from_this(), generation](boost::system::error_code ec) {
      if (ec || generation != self->timer_generation) return;
      self->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  asio::strand<asio::any_io_executor> strand;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::uint64_t timer_generation = 0;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::map<CURL*, std::shared_ptr<TransferImpl>> active;
  bool closed = false;
};

struct TransferImpl : Transfer, std::enable_shared_from_this<TransferImpl> {
  TransferImpl(std::shared_ptr<Client::State> state, Request r, Sink s, std::function<void(Result)> d)
      : owner(state), request(std::move(r)), sink(std::move(s)), done(std::move(d)), watchdog(state->strand) {
    errors[0] = '\0';
  }
  ~TransferImpl() override {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  void cancel() override {
    auto state = owner.lock();
    if (!state) return;
    asio::post(state->strand, [state, self = shared_from_this()] {
      if (!self->finished) state->abort(*self, {ErrorKind::Cancelled, "cancelled"});
    });
  }

  bool success_status() const { return response.status >= 200 && response.status < 300; }

  // The next moment a limit can run out, if any.
  std::optional<Clock::time_point> next_deadline() const {
    const auto& l = request.limits;
    std::optional<Clock::time_point> at;
    const auto consider = [&](Clock::time_point t) { at = at ? std::min(*at, t) : t; };
    if (l.head.count() > 0 && !head_done) consider(started + l.head);
    if (l.stall.count() > 0 && (l.head.count() == 0 || head_done) && !paused) consider(last_activity + l.stall);
    if (l.total.count() > 0) consider(started + l.total);
    return at;
  }

  // The limit that has run out at `now`, if any.
  std::optional<Error> expired(Clock::time_point now) const {
    const auto& l = request.limits;
    if (l.head.count() > 0 && !head_done && now - started >= l.head) {
      return Error{ErrorKind::HeadTimeout, fmt::format("no response within {}", seconds_text(l.head))};
    }
    if (l.stall.count() > 0 && (l.head.count() == 0 || head_done) && !paused && now - last_activity >= l.stall) {
      return Error{ErrorKind::Stall, fmt::format("nothing received for {}", seconds_text(l.stall))};
    }
    if (l.total.count() > 0 && now - started >= l.total) {
      return Error{ErrorKind::Timeout, fmt::format("the request took longer than {}", seconds_text(l.total))};
    }
    return std::nullopt;
  }

  void arm_watchdog() {
    const auto at = next_deadline();
    if (!at) {
      watchdog.cancel();
      return;
    }
    watchdog.expires_at(*at);
    const std::uint64_t generation = ++watchdog_generation;
    watchdog.async_wait([self = shared_from_this(), generation](boost::system::error_code ec) {
      if (ec || self->finished || generation != self->watchdog_generation) return;
      auto state = self->owner.lock();
      if (!state) return;
      if (auto error = self->expired(Clock::now())) {
        state->abort(*self, std::move(*error));
        return;
      }
      self->arm_watchdog();
    });
  }

  // ---- libcurl callbacks (on the strand, inside a multi call) ----

  static std::size_t on_header(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<TransferImpl*>(user);
    t->last_activity = Clock::now();
    t->head_bytes += n;
    if (t->head_bytes > kMaxHeadBytes) {
      t->failure = Error{ErrorKind::TooLarge, "reply head larger than 64 KiB"};
      return 0;
    }
    const std::string_view line = trim(std::string_view(data, n));
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();
      t->response.status = 0;
      t->head_done = false;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        long status = 0;
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < space + 4; ++i) {
          status = status * 10 + (line[i] - '0');
        }
        t->response.status = status;
      }
      return n;
    }
    if (line.empty()) {
      const long status = t->response.status;
      if (status < 200) return n;  // an interim answer (100 Continue): the real one follows
      if (t->request.redirects != Redirects::None && status >= 300 && status < 400 && t->response.header("location")) {
        return n;  // followed: its body is not ours
      }
      t->head_done = true;
      t->arm_watchdog();
      // A body kept whole gets its announced room at once.
      if (t->request.keep_body && !t->sink.on_body && t->success_status()) {
        if (const auto n = t->response.content_length(t->request.max_body)) runtime::reserve_large(t->response.body, *n);
      }
      if (t->sink.on_head) {
        auto ok = t->sink.on_head(t->response);
        if (!ok) {
          t->failure = Error{ErrorKind::Aborted, std::move(ok.error())};
          return 0;
        }
      }
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    if (t->response.headers.size() >= kMaxHeaders) {
      t->failure = Error{ErrorKind::TooLarge, fmt::format("reply head has more than {} headers", kMaxHeaders)};
      return 0;
    }
    std::string name(trim(line.substr(0, colon)));
    for (auto& c : name) c = lower(c);
    t->response.headers.push_back({std::move(name), std::string(trim(line.substr(colon + 1))), false});
    return n;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<TransferImpl*>(user);
    t->last_activity = Clock::now();
    if (!t->head_done) {
      // A body without a head line we saw (HTTP/0.9 is refused by libcurl; be safe anyway).
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
      t->head_done = true;
    }
    const std::string_view piece(data, n);
    if (t->success_status()) {
      if (t->sink.on_body && t->sink.has_room && !t->sink.has_room(t->resumer())) {
        t->paused = true;
        t->arm_watchdog();
        return CURL_WRITEFUNC_PAUSE;  // the same bytes come again on resume
      }
      if (t->body_bytes + n > t->request.max_body) {
        t->failure = Error{ErrorKind::TooLarge, too_large_text(t->request.max_body)};
        return 0;
      }
      t->body_bytes += n;
      if (t->sink.on_body) {
        auto ok = t->sink.on_body(piece);
        if (!ok) {
          t->failure = Error{ErrorKind::Aborted, std::move(ok.error())};
          return 0;
        }
        return n;
      }
      if (t->request.keep_body) {
        t->response.body.append(piece);
        return n;
      }
      // Dropped unread: after the bound the rest is not even read.
      if (t->body_bytes > t->request.max_error_body) {
        t->response.body_cut = true;
        t->stopped_on_purpose = true;
        return 0;
      }
      return n;
    }
    const std::size_t room = t->request.max_error_body - std::min(t->request.max_error_body, t->response.body.size());
    t->response.body.append(piece.substr(0, room));
    if (n > room) {
      t->response.body_cut = true;
      t->stopped_on_purpose = true;
      return 0;
    }
    return n;
  }

  // The resume handed to Sink::has_room: the transfer reads again (on the strand), unless it
  // has ended meanwhile.
  std::function<void()> resumer() {
    return [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      auto state = self->owner.lock();
      if (!state) return;
      asio::post(state->strand, [state, self] {
        if (self->finished || !self->paused) return;
        self->paused = false;
        self->last_activity = Clock::now();
        self->arm_watchdog();
        curl_easy_pause(self->easy, CURLPAUSE_CONT);
        state->check_done();
      });
    };
  }

  // The body's pieces, as libcurl reads them.
  void gather_body() {
    if (!request.body_parts.empty()) {
      for (const auto& part : request.body_parts) {
        const std::string_view bytes = std::visit([](const auto& p) { return std::string_view(p); }, part);
        if (!bytes.empty()) pieces.push_back(bytes);
      }
    } else if (request.body) {
      pieces.emplace_back(*request.body);
    }
    for (const auto piece : pieces) body_size += piece.size();
  }
  bool has_body() const { return request.body || !request.body_parts.empty(); }

  static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<TransferImpl*>(user);
    t->last_activity = Clock::now();
    std::size_t room = size * count;
    std::size_t n = 0;
    while (room > 0 && t->piece < t->pieces.size()) {
      const std::string_view rest = t->pieces[t->piece].substr(t->piece_offset);
      const std::size_t take = std::min(room, rest.size());
      std::memcpy(buffer + n, rest.data(), take);
      n += take;
      room -= take;
      t->piece_offset += take;
      if (t->piece_offset == t->pieces[t->piece].size()) {
        ++t->piece;
        t->piece_offset = 0;
      }
    }
    return n;
  }

  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<TransferImpl*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body_size) {
      return CURL_SEEKFUNC_FAIL;
    }
    auto left = static_cast<std::size_t>(offset);
    t->piece = 0;
    while (t->piece < t->pieces.size() && left >= t->pieces[t->piece].size()) left -= t->pieces[t->piece++].size();
    t->piece_offset = left;
    return CURL_SEEKFUNC_OK;
  }

  std::weak_ptr<Client::State> owner;
  Request request;
  Sink sink;
  std::function<void(Result)> done;
  asio::steady_timer watchdog;
  std::uint64_t watchdog_generation = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errors[CURL_ERROR_SIZE];
  Response response;
  bool head_done = false;
  bool stopped_on_purpose = false;
  bool finished = false;
  bool in_multi = false;
  bool paused = false;  // waiting for the sink's room
  std::optional<Error> failure;
  std::size_t head_bytes = 0;
  std::size_t body_bytes = 0;
  std::vector<std::string_view> pieces;  // into request.body or request.body_parts
  std::size_t body_size = 0;
  std::size_t piece = 0;         // the next byte to send: pieces[piece][piece_offset]
  std::size_t piece_offset = 0;
  Clock::time_point started{};
  Clock::time_point last_activity{};
};

namespace {

// The easy handle for `t`; a setup error, or none.
std::optional<Error> set_up(TransferImpl& t) {
  t.easy = curl_easy_init();
  if (!t.easy) return Error{ErrorKind::Setup, "cannot start an HTTP request"};
  CURL* c = t.easy;
  const Request& r = t.request;
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_ERRORBUFFER, t.errors);
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, r.redirects == Redirects::None ? 0L : 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, r.verify_tls ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, r.verify_tls ? 2L : 0L);
  if (r.limits.connect.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.limits.connect.count()));
  if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
  if (r.accept_encoding) set(CURLOPT_ACCEPT_ENCODING, "");
  // Larger buffers: fewer trips through the event loop on long bodies.
  set(CURLOPT_BUFFERSIZE, 512L * 1024);
  set(CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
  set(CURLOPT_HEADERFUNCTION, &TransferImpl::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &TransferImpl::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));

  for (const auto& h : r.headers) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  t.gather_body();
  if (t.has_body() && t.body_size < kExpectContinueFrom) t.header_list = curl_slist_append(t.header_list, "Expect:");
  if (t.header_list) set(CURLOPT_HTTPHEADER, t.header_list);

  if (t.has_body()) {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body_size));
    set(CURLOPT_READFUNCTION, &TransferImpl::on_read);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
    set(CURLOPT_SEEKFUNCTION, &TransferImpl::on_seek);
    set(CURLOPT_SEEKDATA, static_cast<void*>(&t));
    if (r.method != "PUT") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (code != CURLE_OK) return Error{kind_of(code), curl_easy_strerror(code)};
  return std::nullopt;
}

}  // namespace

void Client::State::launch(const std::shared_ptr<TransferImpl>& t) {
  t->started = t->last_activity = Clock::now();
  if (closed) {
    t->finished = true;
    t->done(std::unexpected(Error{ErrorKind::Cancelled, "cancelled"}));
    return;
  }
  if (auto error = set_up(*t)) {
    t->finished = true;
    t->done(std::unexpected(std::move(*error)));
    return;
  }
  active.emplace(t->easy, t);
  t->in_multi = true;
  if (const CURLMcode mc = curl_multi_add_handle(multi, t->easy); mc != CURLM_OK) {
    t->in_multi = false;
    abort(*t, {ErrorKind::Setup, curl_multi_strerror(mc)});
    return;
  }
  t->arm_watchdog();
}

void Client::State::abort(TransferImpl& t, Error error) {
  if (t.finished) return;
  if (!t.failure) t.failure = std::move(error);
  // Closing, not keeping: a transfer cut short leaves its connection in an unknown state.
  if (t.easy) curl_easy_setopt(t.easy, CURLOPT_FORBID_REUSE, 1L);
  finish(t, CURLE_ABORTED_BY_CALLBACK);
}

void Client::State::finish(TransferImpl& t, CURLcode code) {
  if (t.finished) return;
  t.finished = true;
  auto keep = t.shared_from_this();
  if (t.in_multi) {
    t.in_multi = false;
    curl_multi_remove_handle(multi, t.easy);
  }
  active.erase(t.easy);
  t.watchdog.cancel();
  Result result = [&]() -> Result {
    if (t.failure) return std::unexpected(std::move(*t.failure));
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped_on_purpose)) {
      if (!t.head_done) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
      return std::move(t.response);
    }
    return std::unexpected(Error{kind_of(code), t.errors[0] ? std::string(t.errors) : std::string(curl_easy_strerror(code))});
  }();
  auto done = std::move(t.done);
  t.done = nullptr;
  if (done) done(std::move(result));
}

void Client::State::check_done() {
  if (!multi) return;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto it = active.find(message->easy_handle);
    if (it == active.end()) continue;
    auto t = it->second;
    finish(*t, message->data.result);
  }
}

void Client::State::shutdown() {
  closed = true;
  while (!active.empty()) {
    auto t = active.begin()->second;
    abort(*t, {ErrorKind::Cancelled, "cancelled"});
  }
  if (multi) {
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
  for (auto& [fd, sock] : sockets) sock->drop();
  sockets.clear();
  timer.cancel();
}

Client::Client(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

Client::~Client() {
  asio::post(state_->strand, [state = state_] { state->shutdown(); });
}

std::shared_ptr<Transfer> Client::start(Request request, Sink sink, std::function<void(Result)> done) {
  auto t = std::make_shared<TransferImpl>(state_, std::move(request), std::move(sink), std::move(done));
  asio::post(state_->strand, [state = state_, t] { state->launch(t); });
  return t;
}

namespace {

// What an awaiting coroutine's completion needs on the strand: its handler and its executor.
template <class Handler>
struct Completion {
  explicit Completion(Handler h) : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
  Handler handler;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
};

}  // namespace

asio::awaitable<Result> Client::fetch(Request request) { return stream(std::move(request), Sink{}); }

asio::awaitable<Result> Client::stream(Request request, Sink sink) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [state = state_](auto handler, Request request, Sink sink) {
        using H = decltype(handler);
        auto completion = std::make_shared<Completion<H>>(std::move(handler));
        auto t = std::make_shared<TransferImpl>(state, std::move(request), std::move(sink), [completion](Result result) {
          auto ex = completion->work.get_executor();
          asio::post(ex, [completion, result = std::move(result)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(completion->handler);
            if (slot.is_connected()) slot.clear();
            auto h = std::move(completion->handler);
            completion->work.reset();
            std::move(h)(std::move(result));
          });
        });
        auto slot = asio::get_associated_cancellation_slot(completion->handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<TransferImpl>(t)](asio::cancellation_type) {
            if (auto live = weak.lock()) live->cancel();
          });
        }
        asio::post(state->strand, [state, t] { state->launch(t); });
      },
      asio::use_awaitable, std::move(request), std::move(sink));
}

Result perform(Request request, Sink sink) {
  asio::io_context context(1);
  std::optional<Result> out;
  {
    Client client(context.get_executor());
    client.start(std::move(request), std::move(sink), [&out](Result r) { out = std::move(r); });
    while (!out && context.run_one() > 0) {
    }
  }
  context.restart();
  context.run();
  if (!out) return std::unexpected(Error{ErrorKind::Cancelled, "cancelled"});
  return std::move(*out);
}

}  // namespace marvolt::http
