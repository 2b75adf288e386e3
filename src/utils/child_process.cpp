#include "utils/child_process.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

extern char** environ;

namespace marvolt::child_process {
namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string Failure::system_text() const { return std::strerror(error_number); }

GroupLeaderAttributes::GroupLeaderAttributes() {
  posix_spawnattr_init(&attr_);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &defaults);
  posix_spawnattr_setpgroup(&attr_, 0);
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

GroupLeaderAttributes::~GroupLeaderAttributes() { posix_spawnattr_destroy(&attr_); }

namespace {

using Result = std::expected<Finished, Failure>;

// The caller's completion handler, whatever its type.
struct Completion {
  virtual ~Completion() = default;
  virtual void operator()(Result result) = 0;
};
template <class H>
struct CompletionOf final : Completion {
  explicit CompletionOf(H h) : handler(std::move(h)) {}
  void operator()(Result result) override { std::move(handler)(std::move(result)); }
  H handler;
};
using Handler = std::unique_ptr<Completion>;

// Once the program has exited, what is left of its output streams gets this long to arrive.
constexpr auto kReaderGrace = 1s;
// Without a pidfd the exit is looked for this often.
constexpr auto kExitPoll = 20ms;

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the request's entries put over it.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::set<std::string_view> replaced;
  for (const auto& e : overrides) replaced.insert(name_of(e));
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (!replaced.contains(name_of(*e))) out.emplace_back(*e);
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

}  // namespace

std::expected<Spawned, int> spawn(const Request& request) {
  if (request.argv.empty() || request.argv.front().empty()) return std::unexpected(ENOENT);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]), ::close(out[1]);
    return std::unexpected(e);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Nothing else of ours (sockets, files, the other children's pipes) reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const GroupLeaderAttributes attr;

  std::vector<std::string> args = request.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(request.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]), ::close(err[0]);
    return std::unexpected(rc);
  }
  return Spawned{pid, out[0], err[0]};
}

namespace {

// One run from the start to the reaping. Every member is touched on the strand only; the
// object lives (held by its pending operations) until the child is reaped and both streams
// are closed, whether or not the caller still waits.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(const asio::any_io_executor& ex, Spawned child, std::size_t cap)
      : caller_(ex),
        strand_(asio::make_strand(ex)),
        out_(strand_, child.out),
        err_(strand_, child.err),
        pidfd_(strand_),
        limit_timer_(strand_),
        wait_timer_(strand_),
        pid_(child.pid),
        cap_(cap) {}

  void start(std::chrono::milliseconds limit, Handler handler, asio::cancellation_slot slot) {
    handler_ = std::move(handler);
    if (slot.is_connected()) {
      std::weak_ptr<Run> weak = shared_from_this();
      slot.assign([weak](asio::cancellation_type) {
        if (auto self = weak.lock()) asio::dispatch(self->strand_, [self] { self->kill_group(); });
      });
    }
    asio::dispatch(strand_, [self = shared_from_this(), limit] { self->begin(limit); });
  }

 private:
  struct Stream {
    Stream(const asio::strand<asio::any_io_executor>& s, int fd) : pipe(s, fd) {}
    asio::posix::stream_descriptor pipe;
    std::string text;
    bool cut = false;
    bool open = true;
    std::array<char, 65536> buffer{};
  };

  void begin(std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) pidfd_.assign(fd);
    limit_timer_.expires_after(limit);
    limit_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->exited_) return;
      self->timed_out_ = true;
      self->kill_group();
    });
    read(out_);
    read(err_);
    wait_exit();
  }

  void kill_group() {
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  void read(Stream& s) {
    s.pipe.async_read_some(asio::buffer(s.buffer), [self = shared_from_this(), &s](boost::system::error_code ec,
                                                                                   std::size_t n) {
      if (n > 0) {
        const std::size_t keep = std::min(n, self->cap_ - std::min(self->cap_, s.text.size()));
        s.text.append(s.buffer.data(), keep);
        if (keep < n && !s.cut) {
          s.cut = true;
          self->kill_group();
        }
      }
      if (ec) {
        s.open = false;
        boost::system::error_code ignored;
        s.pipe.close(ignored);
        self->maybe_finish();
        return;
      }
      self->read(s);
    });
  }

  void wait_exit() {
    if (pidfd_.is_open()) {
      pidfd_.async_wait(asio::posix::stream_descriptor::wait_read,
                        [self = shared_from_this()](boost::system::error_code) { self->look_for_exit(); });
    } else {
      wait_timer_.expires_after(kExitPoll);
      wait_timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->look_for_exit(); });
    }
  }

  void look_for_exit() {
    // Exited but not yet reaped: the group's id cannot be reused yet, so whatever else of
    // the group still runs (and may hold the streams open) is killed first.
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == 0) return wait_exit();
    if (r == 0) ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    reaped_ = true;
    exited_ = true;
    if (got == pid_) status_ = status;
    limit_timer_.cancel();
    boost::system::error_code ignored;
    pidfd_.close(ignored);
    if (out_.open || err_.open) {
      // A process outside the group may still hold a stream; it is not waited for long.
      wait_timer_.expires_after(kReaderGrace);
      wait_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        boost::system::error_code ignored;
        self->out_.pipe.cancel(ignored);
        self->err_.pipe.cancel(ignored);
      });
    }
    maybe_finish();
  }

  void maybe_finish() {
    if (finished_ || !exited_ || out_.open || err_.open) return;
    finished_ = true;
    wait_timer_.cancel();
    Result result;
    if (timed_out_) {
      result = std::unexpected(Failure{FailureKind::TimedOut, 0, std::move(out_.text), std::move(err_.text)});
    } else {
      Finished f;
      if (status_ && WIFEXITED(*status_)) f.exit_code = WEXITSTATUS(*status_);
      if (status_ && WIFSIGNALED(*status_)) f.signal = WTERMSIG(*status_);
      f.out = std::move(out_.text);
      f.err = std::move(err_.text);
      f.out_cut = out_.cut;
      f.err_cut = err_.cut;
      result = std::move(f);
    }
    // The caller resumes on its own executor, never inside this strand's handler.
    asio::post(caller_, [h = std::move(handler_), r = std::move(result)]() mutable { (*h)(std::move(r)); });
  }

  asio::any_io_executor caller_;
  asio::strand<asio::any_io_executor> strand_;
  Stream out_;
  Stream err_;
  asio::posix::stream_descriptor pidfd_;
  asio::steady_timer limit_timer_;
  asio::steady_timer wait_timer_;
  pid_t pid_;
  std::size_t cap_;
  std::optional<int> status_;
  bool timed_out_ = false;
  bool exited_ = false;
  bool reaped_ = false;
  bool finished_ = false;
  Handler handler_;
};

}  // namespace

asio::awaitable<std::expected<Finished, Failure>> run(Request request) {
  auto child = spawn(request);
  if (!child) {
    const int e = child.error();
    co_return std::unexpected(Failure{e == ENOENT ? FailureKind::NotFound : FailureKind::StartFailed, e, {}, {}});
  }
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<Run>(ex, *child, request.stream_cap);
  const auto limit = request.limit;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [](auto handler, std::shared_ptr<Run> state, std::chrono::milliseconds limit) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        using H = decltype(handler);
        state->start(limit, std::make_unique<CompletionOf<H>>(std::move(handler)), slot);
      },
      asio::use_awaitable, std::move(state), limit);
}

}  // namespace marvolt::child_process
