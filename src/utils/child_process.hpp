#pragma once
// A program run by argument vector, never through a shell: `posix_spawnp` looks the program
// up on PATH, standard input is /dev/null, standard output and standard error are collected
// apart. The child leads a process group of its own, so a time-out, a stream past its cap or
// a caller that stops waiting kills the whole group (SIGKILL); the child is always reaped,
// and nothing of it outlives the call. Everything waits on the runtime's executor (a pidfd
// where the kernel has them); no thread is started and none is blocked.

#include <boost/asio/awaitable.hpp>

#include <spawn.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::child_process {

// The start attributes of every child this program runs: a process group of its own (so the
// group can be signalled as one), no signal blocked and every signal at its default action,
// whatever this process has set for itself.
class GroupLeaderAttributes {
 public:
  GroupLeaderAttributes();
  ~GroupLeaderAttributes();
  GroupLeaderAttributes(const GroupLeaderAttributes&) = delete;
  GroupLeaderAttributes& operator=(const GroupLeaderAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct Request {
  // argv[0] is the program: a bare name is looked up on PATH, a name with a slash is used as
  // it is. Each further element reaches the program as one argument, unchanged.
  std::vector<std::string> argv;
  // "NAME=value" entries that replace or extend this process's environment for the child.
  std::vector<std::string> environment;
  // The whole run, counted from the start; at the limit the group is killed.
  std::chrono::milliseconds limit{0};
  // Bytes kept of each stream. A stream that goes past it is cut there and the group is
  // killed: the output would be incomplete whatever the program did next.
  std::size_t stream_cap = 0;
};

// The program ended by itself, or was killed because a stream passed its cap.
struct Finished {
  std::optional<int> exit_code;  // when it exited normally
  int signal = 0;                // the signal that ended it otherwise
  std::string out;
  std::string err;
  bool out_cut = false;
  bool err_cut = false;
  bool cut() const { return out_cut || err_cut; }
};

enum class FailureKind {
  NotFound,     // no such program on PATH (or at the path given)
  StartFailed,  // found, but it could not be started (error_number says why)
  TimedOut,     // the limit passed first; the group was killed and reaped
};

struct Failure {
  FailureKind kind = FailureKind::StartFailed;
  int error_number = 0;  // the start's errno (NotFound, StartFailed)
  // What the program wrote before it was killed (TimedOut), within the caps.
  std::string out;
  std::string err;
  // The system's description of error_number ("Permission denied").
  std::string system_text() const;
};

boost::asio::awaitable<std::expected<Finished, Failure>> run(Request request);

// A started child whose two output pipes (read ends, close-on-exec) the caller now owns; it
// must reap `pid`. Only the request's argv and environment are used. The child gets
// /dev/null as input, the pipes as output and error, and no other descriptor of this process.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};
// The errno of a failed start.
std::expected<Spawned, int> spawn(const Request& request);

}  // namespace marvolt::child_process
