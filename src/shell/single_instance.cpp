/*
 * Lets one running copy listen on a Unix socket and lets later launches hand it their arguments,
 * directory and secrets. claim() either connects to a listening copy and waits for its one-line
 * answer, or binds the socket and returns a Listener. After start(), serve() decodes the line a
 * launcher sends, and the launch goes to the handler given to deliver_to(), or queues until there
 * is one. The application reports back through taken() and answer(), which wake the coroutine that
 * writes the reply. One mutex in State guards what these threads share.
 */
#include "shell/single_instance.hpp"

#include "runtime/logging.hpp"
#include "runtime/ui_thread.hpp"
#include "runtime/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marvolt::shell::single_instance {
namespace asio = boost::asio;
namespace json = boost::json;
using local = asio::local::stream_protocol;

namespace {

// 4 << 20 is 4,194,304 bytes; a launch line that does not fit in this ends the read with an error.
constexpr std::size_t kMaxLaunchBytes = 4 << 20;
constexpr std::string_view kAck = "ok\n";
// A refusal without a reason; refusal_line() builds the form that carries one.
constexpr std::string_view kNo = "no\n";

auto log() { return logging::app(); }

// Asks the kernel who is at the other end of the connection. A failed query counts as a different
// user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Owns one descriptor and closes it on scope exit. After release() it holds -1, so the destructor
// leaves the descriptor to its new owner.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// Reads errno, so it has to be called before anything else can change it.
std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions are cut off,
// so 0.4 ms left gives 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The answer line for a refusal: one line of valid UTF-8, at most kMaxReasonBytes of reason.
std::string refusal_line(std::string_view reason) {
  std::string text = utf8::lossy(reason);
  // A line break inside the reason would end the answer early for the launcher, which reads up to
  // the first newline.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > kMaxReasonBytes) {
    // Steps back over UTF-8 continuation bytes so no character is split. If a three-byte character
    // starts one byte before the limit, text[cut] is its second byte; cut moves back by one and
    // the whole character goes.
    std::size_t cut = kMaxReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text.empty() ? std::string(kNo) : fmt::format("no {}\n", text);
}

// Hands the launch to the copy listening on `fd` and reads its answer: nothing when it took
// the launch, the reason when it refused it.
std::expected<std::optional<std::string>, std::string> hand_over(int fd, const Launch& self,
                                                                 std::chrono::milliseconds timeout) {
  // Checked before the first byte is sent, since the line may carry secrets.
  if (!peer_is_same_user(fd)) return std::unexpected(std::string("the running copy belongs to another user"));
  // One deadline covers sending and reading: each poll gets what is left of it, not a fresh
  // timeout.
  const auto deadline = deadline_after(timeout);
  const std::string line = encode(self) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return std::unexpected(std::string("the running copy does not answer"));
    // send() may take just part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(errno_text("sending the launch"));
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    // The framing "no ", the reason and the newline add 4 bytes to the reason, so a full-length
    // refusal stays within this limit.
    if (answer.size() > kMaxReasonBytes + 8) return std::unexpected(std::string("the running copy answered too much"));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return std::unexpected(std::string("the running copy does not answer"));
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::unexpected(std::string("the running copy closed the connection"));
    answer.append(buf, static_cast<std::size_t>(n));
  }
  answer.resize(answer.find('\n') + 1);
  if (answer == kAck) return std::optional<std::string>();
  // Cuts off "no " and the newline: "no busy\n" has 8 bytes, so substr(3, 4) gives "busy".
  if (answer.starts_with("no ") && answer.size() > 4) return std::optional<std::string>(utf8::lossy(answer.substr(3, answer.size() - 4)));
  // A bare "no\n", like any other unknown answer, counts as a refusal with the standard text.
  return std::optional<std::string>(std::string(kRefused));
}

}  // namespace

// Writes the launch as one line of JSON. Serializing escapes newlines inside strings, so the
// newline hand_over() appends is the one that ends the message. Bytes that are not valid UTF-8 are
// replaced on the way, so such an argument does not arrive unchanged.
std::string encode(const Launch& launch) {
  json::array argv;
  for (const auto& a : launch.argv) argv.emplace_back(utf8::lossy(a));
  json::object o;
  o["argv"] = std::move(argv);
  o["cwd"] = utf8::lossy(launch.cwd);
  if (!launch.secrets.empty()) {
    json::object env, files;
    for (const auto& [k, v] : launch.secrets.env) env[utf8::lossy(k)] = utf8::lossy(v);
    for (const auto& [k, v] : launch.secrets.files) files[utf8::lossy(k)] = utf8::lossy(v);
    o["env"] = std::move(env);
    o["files"] = std::move(files);
  }
  return json::serialize(o);
}

// Reverse of encode(). The whole message is rejected if "argv" or "cwd" is missing or any value
// has the wrong type; a partly read launch is not returned. The trailing newline serve() leaves on
// the line is plain whitespace to the JSON parser.
std::optional<Launch> decode(std::string_view line) {
  boost::system::error_code ec;
  const json::value v = json::parse(line, ec);
  const auto* o = ec ? nullptr : v.if_object();
  const auto* argv = o ? o->if_contains("argv") : nullptr;
  const auto* cwd = o ? o->if_contains("cwd") : nullptr;
  if (!argv || !argv->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& a : argv->as_array()) {
    if (!a.is_string()) return std::nullopt;
    launch.argv.emplace_back(a.as_string());
  }
  launch.cwd = cwd->as_string();
  // An absent key is fine and leaves the map empty, because encode() omits both keys when there
  // are no secrets. A key that is present must be an object of strings.
  const auto texts = [&](const char* key, std::map<std::string, std::string>& into) {
    const auto* found = o->if_contains(key);
    if (!found) return true;
    if (!found->is_object()) return false;
    for (const auto& [k, v] : found->as_object()) {
      if (!v.is_string()) return false;
      into[std::string(k)] = std::string(v.as_string());
    }
    return true;
  };
  if (!texts("env", launch.secrets.env) || !texts("files", launch.secrets.files)) return std::nullopt;
  return launch;
}

Launch current_launch(int argc, char** argv) {
  Launch launch;
  for (int i = 0; i < argc; ++i) launch.argv.emplace_back(argv[i]);
  std::error_code ec;
  // If the directory cannot be read, for instance because it was deleted, cwd is left empty
  // instead of an exception being thrown.
  launch.cwd = std::filesystem::current_path(ec).string();
  return launch;
}

// Gives no path unless XDG_RUNTIME_DIR is set and absolute. With /run/user/1000 and the identifier
// "app" the result is /run/user/1000/app.instance.
std::optional<std::filesystem::path> socket_path(std::string_view identifier) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || *dir != '/') return std::nullopt;
  return std::filesystem::path(dir) / (std::string(identifier) + ".instance");
}

// A launch whose launcher waits for the page's answer. Its fields are guarded by the
// listener's mutex; the timer lives on the connection's strand.
struct Answering {
  explicit Answering(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  std::optional<std::chrono::steady_clock::time_point> taken_at;
  std::optional<std::optional<std::string>> answer;  // set once: nothing accepts, a text refuses
};

// Shared by the Listener and its coroutines, which hold shared pointers to it, so it outlives the
// Listener while a connection is still being served. The mutex guards the handler, the queue, the
// id table, the counter and the closed flag.
struct Listener::State : std::enable_shared_from_this<Listener::State> {
  std::filesystem::path path;
  int fd = -1;  // until start() hands it to the acceptor
  std::unique_ptr<local::acceptor> acceptor;
  std::mutex mutex;
  std::function<void(Launch, std::uint64_t)> on_launch;
  // Launches that came in before deliver_to() set a handler, with their ids.
  std::vector<std::pair<Launch, std::uint64_t>> waiting;
  // Launches whose launcher is still connected, by id; answer_of() removes the entry when it
  // settles the reply.
  std::map<std::uint64_t, std::shared_ptr<Answering>> answering;
  std::uint64_t last_id = 0;
  bool closed = false;

  void arrived(Launch launch, std::uint64_t id) {
    std::function<void(Launch, std::uint64_t)> fn;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (!on_launch) {
        waiting.emplace_back(std::move(launch), id);
        return;
      }
      // Copied so that the mutex can be released before the handler runs; taken() and answer()
      // lock it again, and it is not recursive.
      fn = on_launch;
    }
    // Posted outside the lock: without a UI loop the task runs at once, and it may answer.
    runtime::post_ui([fn = std::move(fn), launch = std::move(launch), id]() mutable { fn(std::move(launch), id); });
  }

  // Wakes the launch's wait on its own strand (a cancel from another thread would race it).
  void wake(const std::shared_ptr<Answering>& a) {
    // Posting does not run the task inline, so callers may hold the mutex here. The captured
    // pointer keeps the timer alive until the task has run.
    asio::post(a->timer.get_executor(), [a] { a->timer.cancel(); });
  }

  // Waits until the page answered launch `id`, or until no answer is to be expected; the
  // line its launcher gets.
  asio::awaitable<std::string> answer_of(std::uint64_t id, std::shared_ptr<Answering> a) {
    // The limit is first kTakeWait after arrival. taken() wakes the loop, which then counts
    // kAnswerWait from that moment: a launch taken 2 s after arrival may wait until 2 s plus
    // kAnswerWait.
    const auto arrived_at = std::chrono::steady_clock::now();
    for (;;) {
      {
        // Held for the check and for setting the timer, but released before the co_await, since
        // the coroutine may resume on another thread and a mutex must be unlocked by the thread
        // that locked it.
        std::lock_guard lock(mutex);
        std::optional<std::chrono::steady_clock::time_point> until;
        if (!a->answer) {
          const auto limit = a->taken_at ? *a->taken_at + kAnswerWait : arrived_at + kTakeWait;
          if (std::chrono::steady_clock::now() < limit) until = limit;
        }
        if (!until) {
          // From here on taken() and answer() no longer find the id, so a late answer has no
          // effect.
          answering.erase(id);
          // The outer optional says that an answer came, the inner one that it is a refusal.
          if (a->answer && *a->answer) co_return refusal_line(**a->answer);
          if (!a->answer) log()->info("[single-instance] launch {} not answered by a page; taken as handed over", id);
          co_return std::string(kAck);
        }
        // No wake-up is lost between here and the wait: the cancel is posted to the strand this
        // coroutine occupies, so it cannot run until the wait has begun.
        a->timer.expires_at(*until);
      }
      // Expiry and cancellation both just lead back to the check above, so the error code is not
      // looked at.
      co_await a->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // Handles one connection: checks the user, reads one line, passes the launch on and holds the
  // connection open until there is a reply to write.
  asio::awaitable<void> serve(local::socket socket) {
    using namespace asio::experimental::awaitable_operators;
    if (!peer_is_same_user(socket.native_handle())) {
      log()->warn("[single-instance] connection of another user refused");
      co_return;
    }
    asio::streambuf buffer(kMaxLaunchBytes);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
    // Whichever finishes first cancels the other; index 0 means the read won. as_tuple returns a
    // read error as a value, so a broken connection ends the race at once; as an exception it
    // would leave the race waiting for the timer.
    auto outcome = co_await (asio::async_read_until(socket, buffer, '\n', asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() != 0 || std::get<0>(std::get<0>(outcome))) {
      log()->warn("[single-instance] incomplete launch message dropped");
      co_await asio::async_write(socket, asio::buffer(kNo), asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    // Counts the bytes up to and including the newline. The buffer may hold more than that, and
    // the rest is ignored.
    const std::size_t n = std::get<1>(std::get<0>(outcome));
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n));
    auto launch = decode(line);
    if (!launch) {
      log()->warn("[single-instance] malformed launch message dropped");
      co_await asio::async_write(socket, asio::buffer(kNo), asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    auto waiting_answer = std::make_shared<Answering>(co_await asio::this_coro::executor);
    std::uint64_t id = 0;
    {
      // Registered before the launch is passed on, because the handler may answer at once and
      // answer() drops ids it does not find. In that case answer_of() sees the answer on its first
      // pass and does not wait. Ids start at 1.
      std::lock_guard lock(mutex);
      id = ++last_id;
      answering[id] = waiting_answer;
    }
    arrived(std::move(*launch), id);
    const std::string reply = co_await answer_of(id, waiting_answer);
    co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      // close() closes the acceptor, which cancels the pending accept; this is the loop's way out.
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        log()->warn("[single-instance] accept failed: {}", ec.message());
        continue;
      }
      // Each connection is served on a strand of its own: serve() races the read against a
      // timer, and on the runtime's threads a race that is not on a strand can signal
      // cancellation into a branch that is finishing on another thread.
      asio::co_spawn(asio::make_strand(acceptor->get_executor()),
                     [self, socket = std::move(socket)]() mutable { return self->serve(std::move(socket)); },
                     asio::detached);
    }
  }
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { close(); }

const std::filesystem::path& Listener::path() const { return state_->path; }

// Hands the bound descriptor to an acceptor and starts accepting. Does nothing after close() or on
// a second call. Launchers can connect before this, since claim() has already called listen();
// they wait in the backlog.
void Listener::start(asio::io_context& io) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->acceptor || state_->fd < 0) return;
  state_->acceptor = std::make_unique<local::acceptor>(io);
  boost::system::error_code ec;
  state_->acceptor->assign(local(), std::exchange(state_->fd, -1), ec);
  if (ec) {
    log()->warn("[single-instance] cannot listen: {}", ec.message());
    return;
  }
  asio::co_spawn(io, [s = state_] { return s->accept_loop(); }, asio::detached);
}

// Sets the handler and gives it the queued launches in order of arrival. Those run directly on the
// calling thread, while later ones go through post_ui(), so a handler bound to the UI thread needs
// this call made there.
void Listener::deliver_to(std::function<void(Launch, std::uint64_t)> on_launch) {
  std::vector<std::pair<Launch, std::uint64_t>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->on_launch = on_launch;
    waiting.swap(state_->waiting);
  }
  // Outside the lock, since the handler may call taken() or answer() right away.
  for (auto& [launch, id] : waiting) on_launch(std::move(launch), id);
}

// Marks a launch as picked up, which starts its kAnswerWait. The first call counts; repeats,
// unknown ids and launches already answered are ignored.
void Listener::taken(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->answering.find(id);
  if (found == state_->answering.end() || found->second->taken_at || found->second->answer) return;
  found->second->taken_at = std::chrono::steady_clock::now();
  state_->wake(found->second);
}

void Listener::answer(std::uint64_t id, std::optional<std::string> refusal) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->answering.find(id);
  if (found == state_->answering.end() || found->second->answer) return;
  // With an empty refusal the outer optional is still set, which is how acceptance differs from
  // "no answer yet".
  found->second->answer = std::move(refusal);
  state_->wake(found->second);
}

// Can be called more than once; the destructor calls it too. The posted task holds the State, so
// it may run after the Listener is gone.
void Listener::close() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return;
  state_->closed = true;
  if (state_->acceptor) {
    // Closed on its own executor; the accept loop ends with operation_aborted.
    asio::post(state_->acceptor->get_executor(), [s = state_] {
      boost::system::error_code ec;
      s->acceptor->close(ec);
    });
  }
  // Still set if start() was not called; otherwise the acceptor has the descriptor.
  if (state_->fd >= 0) ::close(std::exchange(state_->fd, -1));
  std::error_code ec;
  // Removed so that the next launch does not find a socket file nobody listens on.
  std::filesystem::remove(state_->path, ec);
}

// Decides under a file lock whether this process becomes the listener or hands its launch over.
// The result has a listener, or handed_over set, or the reason for a refusal; an error means that
// neither way worked.
std::expected<Claimed, std::string> claim(const std::filesystem::path& socket, const Launch& self,
                                          std::chrono::milliseconds timeout) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return std::unexpected(std::string("socket path too long"));

  // Two copies starting at once take turns here, so exactly one of them listens.
  const std::filesystem::path lock_path = socket.string() + ".lock";
  // O_NOFOLLOW makes the open fail on a symbolic link. The lock file is left in place: if it were
  // deleted, two copies could lock two different files of the same name.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return std::unexpected(errno_text("opening the instance lock"));
  struct stat ls {};
  if (::fstat(lock.fd, &ls) != 0 || ls.st_uid != ::getuid()) {
    return std::unexpected(std::string("the instance lock belongs to another user"));
  }
  // Blocks until the other copy's turn is over. The kernel drops the lock when its holder exits,
  // so a crash does not leave it taken.
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(errno_text("locking the instance lock"));
  }

  struct stat st {};
  // lstat() looks at a link itself, so a symbolic link fails the socket test. Passing it is
  // required before this path is connected to or unlinked.
  if (::lstat(socket.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
      return std::unexpected(fmt::format("{} is not a socket of this user", socket.string()));
    }
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) return std::unexpected(errno_text("socket"));
    if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      // A copy listens: the turn is over, and other launches need not wait while this one
      // waits for the page's answer.
      ::close(lock.release());
      auto sent = hand_over(client.fd, self, timeout);
      if (!sent) return std::unexpected(sent.error());
      Claimed claimed;
      // No reason inside sent means the launch was accepted, so exactly one of handed_over and
      // refused is set.
      claimed.handed_over = !*sent;
      claimed.refused = std::move(*sent);
      return claimed;
    }
    // ENOENT covers a listener that removed its socket after the lstat(): close() does so without
    // taking the instance lock.
    if (errno != ECONNREFUSED && errno != ENOENT) return std::unexpected(errno_text("connecting to the running copy"));
    // A socket nobody listens on: left behind by a copy that ended without cleaning up.
    ::unlink(socket.c_str());
  }

  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) return std::unexpected(errno_text("socket"));
  // Created with mode 0600 from the start: no moment in which others could connect.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(server.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved because the calls that follow may overwrite errno before errno_text() reads it.
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    errno = bind_errno;
    return std::unexpected(errno_text("binding the instance socket"));
  }
  ::chmod(socket.c_str(), 0600);
  // Done while the lock is still held, so the next copy to get its turn finds a socket that
  // accepts connections.
  if (::listen(server.fd, 16) != 0) {
    ::unlink(socket.c_str());
    return std::unexpected(errno_text("listening on the instance socket"));
  }
  auto state = std::make_shared<Listener::State>();
  state->path = socket;
  // Ownership moves to the State, so the Fd no longer closes the socket when this function
  // returns.
  state->fd = server.release();
  Claimed claimed;
  claimed.listener = std::make_unique<Listener>(std::move(state));
  return claimed;
}

}  // namespace marvolt::shell::single_instance
