/*
 * Opens a pseudo terminal, starts a program on it and carries its input, output and end. The
 * handle classes are thin: each holds a shared_ptr to one detail::Terminal, which owns the
 * descriptors, the input queue and the child's state, and goes when the last handle does. Output
 * flows from the reader's own descriptor to its caller; input goes straight to the master, and
 * what does not fit is queued for PtyReader::read to deliver. An eventfd wakes a polling reader
 * for queued input or for the end. A program is reaped by finish, terminate_now or the Terminal's
 * destructor, and signals are sent only before that.
 */
#include "pseudo_terminal/pty.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Replaced in the forked child only, which has its own copy of our memory, so the parent's
// environment stays as it is.
extern char** environ;

namespace quillterm {
namespace {

using Clock = std::chrono::steady_clock;

std::string error_text(int err) { return std::generic_category().message(err); }

// After the program's own end is noticed, its output is read until the terminal is quiet
// for this long (output still in flight when it exited), but never longer than the bound
// (a process left behind that keeps writing does not keep the session open).
constexpr std::chrono::milliseconds kDrainQuiet{50};
constexpr std::chrono::milliseconds kDrainBound{500};
// With output streaming, the program's end is looked for once every this many reads.
constexpr unsigned kReadsBetweenExitChecks = 256;

// What the child reports through the exec-failure pipe: the step that failed and errno.
enum class Step : int { Setsid, Descriptors, ControllingTerminal, Chdir, Exec };
// Small enough that a pipe takes it in one piece, so the parent reads either a whole record or
// nothing.
struct ChildFailure {
  Step step;
  int error;
};

// The time left for poll, rounded down to whole milliseconds: 1.9 ms gives 1, and a deadline that
// has passed gives 0, which makes poll return at once. It is never negative, since poll would take
// that as no limit.
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Adds one to the eventfd's counter. The descriptor is non-blocking, so a full counter fails with
// EAGAIN; that can be ignored, because a full counter is already readable.
void write_wake(int fd) {
  const std::uint64_t one = 1;
  ssize_t n;
  do n = ::write(fd, &one, sizeof one);
  while (n < 0 && errno == EINTR);
}

// Closes first to last, both included. When the kernel refuses close_range, descriptors are closed
// one by one up to max_fd, since a loop up to ~0u would take far too long.
void close_range_from(int first, unsigned last, int max_fd) {
  if (static_cast<unsigned>(first) > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), last, 0u) == 0) return;
  const int end = static_cast<int>(std::min<unsigned>(last, static_cast<unsigned>(max_fd)));
  for (int fd = first; fd <= end; ++fd) ::close(fd);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int slave, int err_fd, char* const* argv, char* const* envp, const char* cwd,
                             int max_fd) {
  // Sends the step and errno to the parent, which is waiting in start_child, and leaves by _exit,
  // so that the parent's atexit handlers and stdio buffers are not run or flushed a second time.
  auto fail = [&](Step step) {
    const ChildFailure f{step, errno};
    ssize_t n;
    do n = ::write(err_fd, &f, sizeof f);
    while (n < 0 && errno == EINTR);
    ::_exit(127);
  };
  // Every signal is blocked (the parent blocked them around fork); give each its default
  // action before unblocking, so no handler of ours ever runs here.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(s, &sa, nullptr);
  }
  // A freshly forked child leads no process group, which setsid requires. Afterwards its pid is
  // also its group's number, and signal_groups_locked relies on that when it signals -pid.
  if (::setsid() < 0) fail(Step::Setsid);
  // The dup2 calls below overwrite 0 to 2, so both descriptors must first sit above them. If the
  // pipe itself cannot be moved there is nothing to report through, and the child just exits with
  // 127.
  if (err_fd < 3 && (err_fd = ::fcntl(err_fd, F_DUPFD_CLOEXEC, 3)) < 0) ::_exit(127);
  if (slave < 3 && (slave = ::fcntl(slave, F_DUPFD, 3)) < 0) fail(Step::Descriptors);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) fail(Step::Descriptors);
  }
  if (::ioctl(0, TIOCSCTTY, 0) < 0) fail(Step::ControllingTerminal);
  // Nothing of ours above 2 reaches the program; the failure pipe closes itself at exec.
  close_range_from(3, static_cast<unsigned>(err_fd - 1), max_fd);
  // Together the two calls spare only the pipe: with err_fd 5 they close 3 to 4 and then 6
  // upwards. With err_fd 3 the first range is 3 to 2, which close_range_from takes as empty.
  close_range_from(err_fd + 1, ~0u, max_fd);
  // A signal mask survives exec, so without this the program would start with every signal
  // blocked.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Done before execvp, so a program given by a relative path with a slash in it is looked up from
  // the new directory.
  if (cwd && ::chdir(cwd) < 0) fail(Step::Chdir);
  // execvp searches the PATH of the environment it runs in: the program's own.
  environ = const_cast<char**>(envp);
  ::execvp(argv[0], argv);
  // Reached only when execvp failed, as it does not return otherwise.
  fail(Step::Exec);
  ::_exit(127);
}

// The last descriptor the fallback loop of close_range_from tries: a limit of 1024 gives 1023. No
// limit gives 65535, and a huge one is cut to 2^20 to keep the loop short. Called before the fork,
// so the child need not ask.
int highest_fd() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20)) - 1;
}

// A program ended by signal 9 gets code 137 and signal 9; one that exited with 3 gets code 3 and
// no signal.
ChildExitStatus status_of(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    return {static_cast<std::uint32_t>(128 + sig), sig};
  }
  return {static_cast<std::uint32_t>(WEXITSTATUS(wstatus)), std::nullopt};
}

}  // namespace

namespace detail {

// The state behind all handles. Its three mutexes guard the size, the input queue and the child;
// they are taken one at a time, never one inside another. Methods ending in _locked expect their
// caller to hold the mutex of the state they use.
struct Terminal {
  int master = -1;  // non-blocking, close-on-exec
  int slave = -1;   // held until the PtySlave goes
  int wake = -1;    // eventfd: queued input, or the end

  // Other handles keep this object alive through the shared_ptr but do not count here, so a reader
  // or writer left over does not hold off the end.
  std::atomic<int> holders{2};  // the PtyMaster and the PtySlave
  std::atomic<bool> closing{false};
  std::atomic<bool> writer_taken{false};

  mutable std::mutex size_mutex;
  TerminalSize size;

  // Also held while writing to the master, so direct and queued input cannot overtake each other.
  std::mutex io_mutex;
  std::deque<std::string> pending;
  std::size_t pending_offset = 0;  // into pending.front()
  // The sum of the queued strings less pending_offset. It has to change together with the queue,
  // as the limit in PtyWriter::write is computed from it.
  std::size_t pending_bytes = 0;
  // Lets the reader ask whether input is queued without taking io_mutex around each read.
  std::atomic<bool> has_pending{false};

  mutable std::mutex child_mutex;
  // -1 until a program has started. It keeps its value after the reaping, so `reaped` must be
  // checked before it is signalled or waited for.
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  std::optional<ChildExitStatus> status;
  // When the first hang-up was sent; finish counts the kill grace from here.
  std::optional<Clock::time_point> hangup_at;

  // The last resort for a program no one reaped: it is killed and waited for, so no zombie is
  // left. The descriptors are closed after that, because finding the foreground group needs the
  // master.
  ~Terminal() {
    {
      std::unique_lock lock(child_mutex);
      if (pid > 0 && !reaped) {
        signal_groups_locked(SIGKILL);
        wait_exited();
        reap_locked();
      }
    }
    for (int fd : {master, slave, wake, pidfd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // True once the program has ended (it is not reaped here).
  bool exited_locked() const {
    if (pid <= 0 || reaped) return true;
    siginfo_t info{};
    // WNOWAIT leaves the exit status in place for reap_locked. With WNOHANG a running program also
    // makes the call succeed, and only si_pid, zeroed beforehand, tells the two apart. ECHILD
    // means there is no such child to wait for, which counts as ended.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
  }

  // Waits until the program has ended or the deadline passed; true when it has ended.
  bool wait_exit_until(std::optional<Clock::time_point> deadline) const {
    for (;;) {
      {
        // Held for the check only. The wait below runs without it, so kill and poll_exit can get
        // in meanwhile.
        std::lock_guard lock(child_mutex);
        if (exited_locked()) return true;
      }
      if (deadline && Clock::now() >= *deadline) return false;
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, deadline ? poll_ms(*deadline) : -1);
      } else {
        // Without a pidfd the end is looked for every 10 ms, so it may be noticed that much late.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  void wait_exited() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  // Blocks while the program runs, so callers first wait for its end or kill it. Once `reaped` is
  // set, the signal methods do nothing, as the pid may then belong to another process. If waitpid
  // fails, the status is code 0 without a signal.
  void reap_locked() {
    if (pid <= 0 || reaped) return;
    int wstatus = 0;
    pid_t r;
    do r = ::waitpid(pid, &wstatus, 0);
    while (r < 0 && errno == EINTR);
    status = r == pid ? status_of(wstatus) : ChildExitStatus{};
    reaped = true;
  }

  // The program's group and the terminal's foreground group. Only while the program is
  // not reaped: its unreaped process keeps its group's number from being reused.
  void signal_groups_locked(int sig) const {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, sig);
    pid_t fg = -1;
    // A shell with job control gives each job its own group, so the foreground job may be outside
    // the program's group. When both are the same it is not signalled twice.
    if (::ioctl(master, TIOCGPGRP, &fg) == 0 && fg > 0 && fg != pid) ::kill(-fg, sig);
  }

  void hang_up_locked() {
    // A second kill, or finish after a kill, sends nothing more and does not push back the end of
    // the grace.
    if (pid <= 0 || reaped || hangup_at) return;
    signal_groups_locked(SIGHUP);
    // A stopped process acts on the SIGHUP only once it is continued.
    signal_groups_locked(SIGCONT);
    hangup_at = Clock::now();
  }

  // The end of the terminal: every reader reports it at once. The eventfd stays readable
  // from now on, so every poller sees it.
  void end(bool hang_up_running_program) {
    {
      std::lock_guard lock(child_mutex);
      if (hang_up_running_program && !exited_locked()) hang_up_locked();
    }
    // Set before the queue is cleared. A write that got io_mutex earlier has its bytes dropped
    // below, and a later one sees the flag and is refused, so nothing stays queued after the end.
    closing.store(true);
    {
      std::lock_guard lock(io_mutex);
      pending.clear();
      pending_offset = pending_bytes = 0;
      has_pending.store(false);
    }
    write_wake(wake);
  }

  void release_holder() {
    // fetch_sub returns the old count: the first release sees 2 and does nothing, the second sees
    // 1 and ends the terminal.
    if (holders.fetch_sub(1) == 1) end(true);
  }

  // Writes queued input while the terminal takes it. Caller holds io_mutex.
  void drain_locked() {
    while (!pending.empty()) {
      const std::string& front = pending.front();
      // A write may take only part of the front string. With 10 bytes queued and 4 taken, the
      // offset becomes 4 and the next round sends the other 6.
      const ssize_t n = ::write(master, front.data() + pending_offset, front.size() - pending_offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        pending.clear();  // the terminal is gone: nothing queued can be delivered
        pending_offset = pending_bytes = 0;
        break;
      }
      pending_offset += static_cast<std::size_t>(n);
      pending_bytes -= static_cast<std::size_t>(n);
      if (pending_offset == front.size()) {
        pending.pop_front();
        pending_offset = 0;
      }
    }
    has_pending.store(!pending.empty());
  }
};

}  // namespace detail

// ---- ChildProcess ----

void ChildProcess::kill() {
  if (t_) t_->end(true);
}

std::optional<ChildExitStatus> ChildProcess::poll_exit() const {
  if (!t_) return std::nullopt;
  std::lock_guard lock(t_->child_mutex);
  if (t_->reaped) return t_->status;
  if (t_->pid <= 0) return std::nullopt;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(t_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    return std::nullopt;
  }
  if (info.si_code == CLD_EXITED) return ChildExitStatus{static_cast<std::uint32_t>(info.si_status), std::nullopt};
  // For a program ended by a signal si_status is the signal's number, so the result is the same as
  // status_of gives after reaping.
  return ChildExitStatus{static_cast<std::uint32_t>(128 + info.si_status), info.si_status};
}

ChildExitStatus ChildProcess::wait_exit() const {
  if (!t_) return {};
  t_->wait_exit_until(std::nullopt);
  // If no program was started the wait returns at once, and the result is code 0 without a signal.
  return poll_exit().value_or(ChildExitStatus{});
}

std::optional<std::uint32_t> ChildProcess::process_id() const {
  if (!t_) return std::nullopt;
  std::lock_guard lock(t_->child_mutex);
  if (t_->pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(t_->pid);
}

ChildExitStatus ChildProcess::terminate_now() {
  if (!t_) return {};
  {
    std::lock_guard lock(t_->child_mutex);
    t_->signal_groups_locked(SIGKILL);
  }
  // The groups have their SIGKILL already, so no hang-up is asked for; this stops the readers and
  // drops queued input.
  t_->end(false);
  t_->wait_exit_until(std::nullopt);
  std::lock_guard lock(t_->child_mutex);
  t_->reap_locked();
  return t_->status.value_or(ChildExitStatus{});
}

std::size_t end_processes(std::span<ChildProcess> children, std::chrono::milliseconds grace) {
  // All are asked before any is waited for, and they share one deadline, so ten stubborn programs
  // take one grace and not ten.
  for (auto& c : children) c.kill();
  const auto deadline = Clock::now() + grace;
  std::size_t killed = 0;
  for (auto& c : children) {
    if (!c.t_ || c.t_->wait_exit_until(deadline)) continue;
    std::lock_guard lock(c.t_->child_mutex);
    c.t_->signal_groups_locked(SIGKILL);
    ++killed;
  }
  return killed;
}

// ---- PtyReader ----

PtyReader::PtyReader(PtyReader&& o) noexcept
    : t_(std::move(o.t_)), fd_(std::exchange(o.fd_, -1)), reads_since_check_(o.reads_since_check_) {}

PtyReader& PtyReader::operator=(PtyReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    t_ = std::move(o.t_);
    // The source is left with -1, so its destructor does not close the descriptor now owned here.
    fd_ = std::exchange(o.fd_, -1);
    reads_since_check_ = o.reads_since_check_;
  }
  return *this;
}

PtyReader::~PtyReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The buffer must not be empty: a read of zero bytes returns 0, which callers take for the end of
// the output.
std::expected<std::size_t, std::string> PtyReader::read(std::span<char> buffer) {
  if (!t_) return std::unexpected(std::string("no pseudo terminal"));
  auto& t = *t_;
  int pidfd = -1;
  {
    std::lock_guard lock(t.child_mutex);
    if (t.pid > 0) pidfd = t.pidfd;
  }
  std::optional<Clock::time_point> exited_at;
  auto note_exit = [&] {
    if (!exited_at) exited_at = Clock::now();
  };
  for (;;) {
    // Looked at before reading, so after a kill the output still in the terminal is not returned.
    if (t.closing.load()) return 0;
    if (exited_at && Clock::now() >= *exited_at + kDrainBound) return 0;
    if (t.has_pending.load()) {
      std::lock_guard lock(t.io_mutex);
      t.drain_locked();
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      if (++reads_since_check_ >= kReadsBetweenExitChecks && pidfd >= 0 && !exited_at) {
        reads_since_check_ = 0;
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) note_exit();
      }
      return static_cast<std::size_t>(n);
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EIO) return 0;  // every holder of the program's side has closed it
    if (errno != EAGAIN) return std::unexpected(error_text(errno));

    // POLLOUT is asked for only while input is queued; otherwise a terminal ready for input would
    // make poll return again and again. A hang-up needs no check of its own, as the next read then
    // fails with EIO.
    pollfd fds[3] = {{fd_, static_cast<short>(POLLIN | (t.has_pending.load() ? POLLOUT : 0)), 0},
                     {t.wake, POLLIN, 0},
                     {exited_at ? -1 : pidfd, POLLIN, 0}};
    const int timeout = exited_at ? std::min(static_cast<int>(kDrainQuiet.count()), poll_ms(*exited_at + kDrainBound))
                                  : -1;
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (ready == 0 && exited_at) return 0;  // quiet since the program ended
    // The count is taken so that the next poll can sleep again. After the end it is left in place
    // to keep the eventfd readable. If the end comes between this check and the read, the closing
    // check at the top of the loop still sees it.
    if ((fds[1].revents & POLLIN) && !t.closing.load()) {
      std::uint64_t count;
      while (::read(t.wake, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (fds[2].revents & POLLIN) note_exit();
  }
}

// Neither waits nor delivers queued input. EAGAIN and errors both give 0.
std::size_t PtyReader::read_ready(std::span<char> buffer) {
  if (!t_ || t_->closing.load()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

std::optional<ChildExitStatus> PtyReader::finish() {
  if (!t_) return std::nullopt;
  auto& t = *t_;
  std::optional<Clock::time_point> hangup;
  {
    std::lock_guard lock(t.child_mutex);
    if (t.pid <= 0) return std::nullopt;
    // A second finish returns the stored status and signals nothing.
    if (t.reaped) return t.status;
    // Still running although its output has ended: end it as a kill would.
    if (!t.exited_locked()) t.hang_up_locked();
    hangup = t.hangup_at;
  }
  if (hangup) {
    // What ignores the hang-up, in the program's group or the foreground one, is killed
    // when the grace is over.
    const auto deadline = *hangup + kKillGrace;
    t.wait_exit_until(deadline);
    // The full grace is waited even when the program ends early, because others in its group may
    // still be cleaning up. With the hang-up at 0 s and the program gone at 0.3 s, the SIGKILL
    // still goes out at 2 s. The program is not reaped until after that, which keeps its group
    // number valid.
    std::this_thread::sleep_until(deadline);
    {
      std::lock_guard lock(t.child_mutex);
      t.signal_groups_locked(SIGKILL);
    }
    t.wait_exit_until(std::nullopt);
  }
  std::lock_guard lock(t.child_mutex);
  t.reap_locked();
  return t.status;
}

// ---- PtyWriter ----

std::expected<void, std::string> PtyWriter::write(std::span<const char> bytes) {
  if (!t_) return std::unexpected(std::string("no pseudo terminal"));
  auto& t = *t_;
  bool queued = false;
  {
    std::lock_guard lock(t.io_mutex);
    if (t.closing.load()) return std::unexpected(std::string("the pseudo terminal has ended"));
    // Written as a subtraction so that a huge size cannot overflow; pending_bytes never passes the
    // limit. With 10 MiB queued, 6 MiB more is accepted and 7 MiB refused, even if the terminal
    // could take some of it now.
    if (bytes.size() > kMaxPendingInput - t.pending_bytes) {
      return std::unexpected(std::string("the pseudo terminal's input queue is full"));
    }
    std::size_t done = 0;
    // With older input still queued nothing is written directly, or the new bytes would arrive
    // before it.
    if (t.pending.empty()) {
      while (done < bytes.size()) {
        const ssize_t n = ::write(t.master, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) break;
          return std::unexpected(error_text(errno));
        }
        done += static_cast<std::size_t>(n);
      }
    }
    if (done < bytes.size()) {
      t.pending.emplace_back(bytes.data() + done, bytes.size() - done);
      t.pending_bytes += bytes.size() - done;
      t.has_pending.store(true);
      queued = true;
    }
  }
  // A reader already asleep in poll did not ask for POLLOUT; the wake sends it round its loop,
  // where it sees has_pending.
  if (queued) write_wake(t.wake);
  return {};
}

std::size_t PtyWriter::pending() const {
  if (!t_) return 0;
  std::lock_guard lock(t_->io_mutex);
  return t_->pending_bytes;
}

// ---- PtyMaster ----

PtyMaster::PtyMaster(std::shared_ptr<detail::Terminal> t) : t_(std::move(t)) {}
PtyMaster::PtyMaster(PtyMaster&& o) noexcept : t_(std::move(o.t_)) {}
PtyMaster& PtyMaster::operator=(PtyMaster&& o) noexcept {
  if (this != &o) {
    release();
    t_ = std::move(o.t_);
  }
  return *this;
}
PtyMaster::~PtyMaster() { release(); }

void PtyMaster::release() {
  // Moving t_ out leaves it null, so each holder is counted once, however often release runs or
  // the handle is moved.
  if (auto t = std::move(t_)) t->release_holder();
}

std::expected<void, std::string> PtyMaster::resize_pseudo_console(TerminalSize size) {
  if (!t_) return std::unexpected(std::string("no pseudo terminal"));
  // Held across the ioctl, so with two resizes at once the stored size is the one the terminal got
  // last.
  std::lock_guard lock(t_->size_mutex);
  winsize ws{size.rows, size.cols, size.pixel_width, size.pixel_height};
  if (::ioctl(t_->master, TIOCSWINSZ, &ws) != 0) {
    return std::unexpected("failed to resize console to " + std::to_string(size.cols) + "x" +
                           std::to_string(size.rows) + ": " + error_text(errno));
  }
  t_->size = size;
  return {};
}

TerminalSize PtyMaster::console_size() const {
  if (!t_) return {};
  std::lock_guard lock(t_->size_mutex);
  return t_->size;
}

std::expected<PtyReader, std::string> PtyMaster::clone_reader() {
  if (!t_) return std::unexpected(std::string("no pseudo terminal"));
  // The duplicate shares the master's non-blocking mode, which read and read_ready depend on. It
  // belongs to the reader, so closing one reader leaves the others and the master open.
  const int fd = ::fcntl(t_->master, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("dup of fd " + std::to_string(t_->master) + " failed: " + error_text(errno));
  return PtyReader(t_, fd);
}

std::expected<PtyWriter, std::string> PtyMaster::take_writer() {
  if (!t_) return std::unexpected(std::string("no pseudo terminal"));
  // exchange lets just one of several simultaneous callers through. The flag is not cleared again,
  // so destroying the writer does not make it available.
  if (t_->writer_taken.exchange(true)) return std::unexpected(std::string("writer already taken"));
  return PtyWriter(t_);
}

// ---- PtySlave ----

PtySlave::PtySlave(std::shared_ptr<detail::Terminal> t) : t_(std::move(t)) {}
PtySlave::PtySlave(PtySlave&& o) noexcept : t_(std::move(o.t_)) {}
PtySlave& PtySlave::operator=(PtySlave&& o) noexcept {
  if (this != &o) {
    release();
    t_ = std::move(o.t_);
  }
  return *this;
}
PtySlave::~PtySlave() { release(); }

void PtySlave::release() {
  auto t = std::move(t_);
  if (!t) return;
  // Once only the program holds its side, the output ends when the program's side closes.
  if (t->slave >= 0) {
    ::close(t->slave);
    t->slave = -1;
  }
  t->release_holder();
}

std::expected<ChildProcess, std::string> PtySlave::start_child(CommandBuilder command) {
  if (!t_) return std::unexpected(std::string("no pseudo terminal"));
  auto& t = *t_;
  {
    std::lock_guard lock(t.child_mutex);
    if (t.pid > 0 && !t.reaped) return std::unexpected(std::string("a program already runs in this terminal"));
  }
  auto argv = command.child_argv();
  if (!argv) return std::unexpected(std::move(argv.error()));
  auto env = command.environment_block();
  if (!env) return std::unexpected(std::move(env.error()));
  const auto cwd = command.child_directory();

  // Everything that allocates is done before the fork, as the child of a threaded process may find
  // the allocator's lock held. The pointers lead into the strings of argv and env, which must stay
  // unchanged until the exec.
  std::vector<char*> cargv;
  for (auto& a : *argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (auto& e : *env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const int max_fd = highest_fd();

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected("failed to create a pipe: " + error_text(errno));
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(t.slave, err_pipe[1], cargv.data(), cenv.data(), cwd ? cwd->c_str() : nullptr, max_fd);
  // Saved at once, because the calls that follow may overwrite errno.
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(err_pipe[0]);
    return std::unexpected("fork failed: " + error_text(fork_error));
  }
  ChildFailure failure{};
  ssize_t n;
  // Waits for the exec. If it succeeds, the child's end of the pipe closes and this returns 0; if
  // a step fails, the ChildFailure arrives. The parent's own write end must be closed by now, or
  // the end of the pipe would never be seen.
  do n = ::read(err_pipe[0], &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (n > 0) {
    int ignored;
    // The failed child is reaped here and its pid never stored, so the terminal can be used for
    // another start.
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    const std::string why = error_text(failure.error);
    switch (failure.step) {
      case Step::Setsid: return std::unexpected("setsid failed: " + why);
      case Step::Descriptors: return std::unexpected("dup2 of the terminal failed: " + why);
      case Step::ControllingTerminal: return std::unexpected("TIOCSCTTY failed: " + why);
      case Step::Chdir: return std::unexpected("chdir to `" + cwd.value_or("") + "` failed: " + why);
      case Step::Exec: break;
    }
    return std::unexpected("execvp `" + render_command_line(*argv) + "` in cwd `" + cwd.value_or("None") +
                           "` failed: " + why);
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec; -1 on old kernels
  std::lock_guard lock(t.child_mutex);
  // Reaping leaves the pidfd open, so the one from an earlier program on this terminal is closed
  // here.
  if (t.pidfd >= 0) ::close(t.pidfd);
  t.pid = pid;
  t.pidfd = pidfd;
  t.reaped = false;
  t.status.reset();
  t.hangup_at.reset();
  return ChildProcess(t_);
}

// ---- opening ----

std::expected<PseudoTerminalPair, std::string> open_pseudo_terminal(TerminalSize size) {
  auto t = std::make_shared<detail::Terminal>();
  t->size = size;
  // O_NOCTTY here and for the slave keeps the terminal from becoming our own controlling terminal;
  // the child claims it with TIOCSCTTY.
  t->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // On this and each later failure the shared_ptr destroys the Terminal, which closes the
  // descriptors opened so far.
  if (t->master < 0) return std::unexpected("failed to open a pseudo terminal: " + error_text(errno));
  char name[128];
  if (::grantpt(t->master) != 0 || ::unlockpt(t->master) != 0 || ::ptsname_r(t->master, name, sizeof name) != 0) {
    return std::unexpected("failed to prepare the pseudo terminal: " + error_text(errno));
  }
  t->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t->slave < 0) return std::unexpected(std::string("failed to open ") + name + ": " + error_text(errno));
  // Line editing in the terminal counts UTF-8 characters, not bytes.
  termios tio{};
  if (::tcgetattr(t->slave, &tio) == 0) {
    tio.c_iflag |= IUTF8;
    ::tcsetattr(t->slave, TCSANOW, &tio);
  }
  winsize ws{size.rows, size.cols, size.pixel_width, size.pixel_height};
  if (::ioctl(t->master, TIOCSWINSZ, &ws) != 0) {
    return std::unexpected("failed to size the pseudo terminal: " + error_text(errno));
  }
  const int flags = ::fcntl(t->master, F_GETFL);
  if (flags < 0 || ::fcntl(t->master, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected("failed to make the pseudo terminal non-blocking: " + error_text(errno));
  }
  t->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t->wake < 0) return std::unexpected("failed to create an eventfd: " + error_text(errno));
  // These two handles are the two holders the count starts with.
  PseudoTerminalPair pair{PtySlave(t), PtyMaster(t)};
  return pair;
}

}  // namespace quillterm
