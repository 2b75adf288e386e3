/*
 * Runs a shell command on the local machine and logs how it ended, without ever returning a result
 * to the caller. run_local_command starts the child and hands it to a detached supervise
 * coroutine, then waits for its signal. The supervisor runs one reader per output pipe, waits for
 * the exit within a limit, kills on timeout, and reads the collected text only after both readers
 * have finished.
 */
#include "session/ssh/local_command.hpp"

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/debug_logs.hpp"
#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/errors.hpp"
#include "utils/child_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

struct Collected {
  std::string bytes;
};

// Reads the pipe to its end (or until the descriptor is closed), keeping the first 64 KiB.
asio::awaitable<void> read_pipe(std::shared_ptr<stream_descriptor> pipe, std::shared_ptr<Collected> out,
                                vaska::async::OneshotSender<vaska::async::Signal> done) {
  std::array<char, 8192> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Reading goes on after the cap is reached, because a child whose pipe fills up would block in
    // its write and never exit. With 60000 bytes kept out of 65536, a read of 8192 adds only 5536.
    if (n > 0 && out->bytes.size() < kLocalCommandOutputKept)
      out->bytes.append(buffer.data(), std::min(n, kLocalCommandOutputKept - out->bytes.size()));
    // Checked after the bytes are stored, so data that comes together with an error is kept. End
    // of file and a closed descriptor both end the loop here.
    if (ec) break;
  }
  done.send(vaska::async::Signal{});
}

// The child's wait status once it has exited, or nothing when `limit` passes first. Waits on
// a pidfd where the kernel has them, else looks every 20 ms.
asio::awaitable<std::optional<int>> wait_exit(pid_t pid, int pidfd, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // Asked before the deadline is checked, so a child that has exited by then is still reported
    // with its status and not as a timeout.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return status;
    if (r < 0 && errno != EINTR) co_return 0;  // already reaped: nothing more to learn
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return std::nullopt;
    if (pidfd >= 0) {
      // The stream descriptor closes what it holds when it is destroyed; the duplicate keeps the
      // caller's pidfd usable for the next pass and the next call.
      stream_descriptor watch(ex, ::dup(pidfd));
      auto readable = watch.async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      // The outcome is ignored on purpose: whether the pidfd became readable or the time ran out,
      // the next pass asks waitpid and the clock again.
      co_await within(deadline - now, std::move(readable));
    } else {
      // Cut to the time left, so with 5 ms remaining it sleeps 5 ms and not 20.
      asio::steady_timer tick(ex, std::min<std::chrono::steady_clock::duration>(20ms, deadline - now));
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

// Takes a raw wait status: exit 3 gives "Some(3)", while a child ended by a signal has no exit
// code and gives "None".
std::string exit_code_text(int status) {
  if (WIFEXITED(status)) return fmt::format("Some({})", static_cast<std::int32_t>(WEXITSTATUS(status)));
  return "None";
}

using Child = child_process::Spawned;

std::expected<Child, std::string> spawn_shell(const std::string& command) {
  auto child = child_process::spawn(child_process::Request{{"/bin/sh", "-c", command}});
  if (!child) return std::unexpected(std::string(std::strerror(child.error())));
  return *child;
}

// Owns the child from its start to its reaping, whether or not anybody still waits.
asio::awaitable<void> supervise(Child child, std::string kind, bool debug,
                                vaska::async::OneshotSender<vaska::async::Signal> finished) {
  auto ex = co_await asio::this_coro::executor;
  // The descriptors take over the child's pipe ends. They are shared with the detached readers, so
  // they and the text buffers stay valid whichever side finishes last.
  auto out_pipe = std::make_shared<stream_descriptor>(ex, child.out);
  auto err_pipe = std::make_shared<stream_descriptor>(ex, child.err);
  auto out_text = std::make_shared<Collected>(), err_text = std::make_shared<Collected>();
  auto [out_tx, out_rx] = vaska::async::oneshot<vaska::async::Signal>();
  auto [err_tx, err_rx] = vaska::async::oneshot<vaska::async::Signal>();
  asio::co_spawn(ex, read_pipe(out_pipe, out_text, std::move(out_tx)), asio::detached);
  asio::co_spawn(ex, read_pipe(err_pipe, err_text, std::move(err_tx)), asio::detached);

  // Gives -1 where the kernel lacks the call, which makes wait_exit fall back to its timer.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  auto status = co_await wait_exit(child.pid, pidfd, kLocalCommandLimit);
  // Kept apart from `status`, which the second wait may fill in; the log below must still say that
  // the command timed out.
  const bool timed_out = !status;
  if (timed_out) {
    ::kill(-child.pid, SIGKILL);
    status = co_await wait_exit(child.pid, pidfd, 5s);
    if (!status) {
      int s = 0;
      ::waitpid(child.pid, &s, 0);
    }
  }
  if (pidfd >= 0) ::close(pidfd);

  // The readers get one more second in all; a process left holding a pipe is cut off.
  const auto grace = std::chrono::steady_clock::now() + kLocalCommandReaderGrace;
  for (auto* pair : {&out_rx, &err_rx}) {
    // Both readers share one deadline: if stdout takes 0.7 s of the second, stderr gets 0.3 s.
    // Zero is the floor once the time is used up.
    const auto left = std::max(grace - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    auto wait = pair->wait();
    co_await within(left, std::move(wait));
  }
  boost::system::error_code ignored;
  // Closing cancels a read still pending, so a reader held up by a leftover process leaves its
  // loop and signals.
  out_pipe->close(ignored);
  err_pipe->close(ignored);
  // The buffers are read below, so both readers must be done with them first.
  co_await out_rx.wait();
  co_await err_rx.wait();

  if (timed_out) {
    log()->warn("[local-cmd] {} command timed out after {}s", kind, kLocalCommandLimit.count());
  } else {
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      log()->info("[local-cmd] {} command completed successfully", kind);
    else
      log()->warn("[local-cmd] {} command failed with exit code: {}", kind, exit_code_text(*status));
    if (debug) {
      auto as_text = [](const std::string& b) {
        // Output may be any bytes, and the cap can cut a multi-byte character in half, so invalid
        // parts are replaced instead of failing.
        return vaska::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
      };
      const std::string o = as_text(out_text->bytes), e = as_text(err_text->bytes);
      if (!marvolt::text::trim_unicode(o).empty()) log()->debug("[local-cmd][stdout] {}", marvolt::utf8::trim_end(o));
      if (!marvolt::text::trim_unicode(e).empty()) log()->debug("[local-cmd][stderr] {}", marvolt::utf8::trim_end(e));
    }
  }
  finished.send(vaska::async::Signal{});
}

}  // namespace

asio::awaitable<void> run_local_command(std::string command, std::string session_id, std::string kind) {
  // A command of nothing but whitespace counts as not configured: no shell is started and nothing
  // is logged.
  if (marvolt::text::trim_unicode(command).empty()) co_return;
  // Read once and passed on, so the start line and the output lines of one command follow the same
  // setting. The command text itself is logged only when it is on.
  const bool debug = debug_logs_enabled();
  if (debug)
    log()->debug("[local-cmd] Executing {} command for session {}: {}", kind, session_id, command);
  else
    log()->info("[local-cmd] Executing {} command for session {}", kind, session_id);
  auto child = spawn_shell(command);
  if (!child) {
    log()->error("[local-cmd] Failed to spawn {} command: {}", kind, child.error());
    co_return;
  }
  auto [tx, rx] = vaska::async::oneshot<vaska::async::Signal>();
  // A coroutine of its own, so the child is still timed, killed and reaped if the caller stops
  // waiting on the line below.
  asio::co_spawn(co_await asio::this_coro::executor, supervise(*child, std::move(kind), debug, std::move(tx)),
                 asio::detached);
  co_await rx.wait();
}

}  // namespace marvolt::session::ssh
