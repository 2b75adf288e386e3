/*
 * Lists the WSL distributions by running wsl.exe and parsing what it prints.
 * `wsl_list_distributions` hands the run to `run_captured`, which finds the program, spawns it and
 * polls both output pipes and the exit until the deadline. A RunError or a failed exit becomes a
 * message for the page; otherwise the standard output is decoded and parsed.
 */
#include "commands/wsl_commands.hpp"

#include "commands/wsl_listing.hpp"
#include "runtime/file_descriptor.hpp"
#include "utils/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::commands {
namespace {

using Clock = std::chrono::steady_clock;

// ---- running the tool ----

struct Captured {
  // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS.
  int wait_status = 0;
  std::string out;
  std::string err;
};

enum class RunFailure { NotFound, StartFailed, TimedOut, ReadFailed };
struct RunError {
  RunFailure kind;
  // The system's error message; empty for TimedOut.
  std::string text;
};

std::string error_text(int err) { return std::generic_category().message(err); }

// The program's path: as given when it names a path, else the first executable file of
// that name along the search path.
std::optional<std::string> resolve_program(const std::string& program, const std::optional<std::string>& path) {
  if (program.find('/') != std::string::npos) return program;
  const char* ours = std::getenv("PATH");
  // A search path given by the caller wins over PATH; the fixed list serves only when neither is
  // set.
  const std::string search = path ? *path : ours ? ours : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const auto end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory: "/usr/bin::/bin" is searched as "/usr/bin", "."
    // and "/bin".
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

using runtime::Fd;

// Runs the program with stdin from /dev/null and both outputs captured, in a process group
// of its own that is killed when the time limit passes.
std::expected<Captured, RunError> run_captured(const WslListRun& run) {
  const auto path = resolve_program(run.program, run.search_path);
  if (!path) return std::unexpected(RunError{RunFailure::NotFound, error_text(ENOENT)});

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(RunError{RunFailure::StartFailed, error_text(errno)});
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(RunError{RunFailure::StartFailed, error_text(errno)});
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  // The actions run in the order they are added. The pipe ends must be duplicated onto 1 and 2
  // before everything from 3 up is closed, or they would be gone already. The duplicates do not
  // inherit O_CLOEXEC and so stay open in the program.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const child_process::GroupLeaderAttributes attr;
  // `argv` points into these strings, so they must stay alive and unchanged until the spawn. The
  // program sees the name as given for its first argument, while the resolved path is what gets
  // executed.
  std::vector<std::string> argv_text{run.program};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path->c_str(), &actions, attr.get(), argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(RunError{rc == ENOENT ? RunFailure::NotFound : RunFailure::StartFailed,
                                               error_text(rc)});
  // Our copies of the write ends must go, or the reads would never reach end of file and the loop
  // would last until the time limit.
  out_w.reset();
  err_w.reset();
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = Clock::now() + run.time_limit;
  // Collects the child and must run once on each way out after the spawn. The child leads its own
  // group, so the negative pid also reaches processes it started; the kill comes before waitpid,
  // while the pid is still reserved.
  auto reap = [&](bool kill_group) {
    if (kill_group) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  };

  Captured result;
  bool exited = false;
  char buf[8192];
  for (;;) {
    if (!exited) {
      siginfo_t info{};
      // WNOWAIT leaves the child to be collected by `reap`, so its pid cannot be reused before
      // then. With WNOHANG a call that finds no exit also returns 0, and only a zero `si_pid`
      // tells the two apart.
      exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }
    // All three are needed: a descendant can hold the pipes open after the child's exit, and a
    // child can close its outputs and go on running.
    if (out_r.fd < 0 && err_r.fd < 0 && exited) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      reap(true);
      return std::unexpected(RunError{RunFailure::TimedOut, {}});
    }
    // poll skips negative descriptors, so a finished stream or an exit already seen drops out
    // while the others keep their index.
    pollfd fds[3] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {exited ? -1 : pidfd.fd, POLLIN, 0}};
    // Without a pidfd (old kernels) the exit is looked for every 20 ms.
    const int timeout = static_cast<int>(std::min<long long>(left, pidfd.fd < 0 && !exited ? 20 : INT_MAX));
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      const int e = errno;
      reap(true);
      return std::unexpected(RunError{RunFailure::ReadFailed, error_text(e)});
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read: data may still be in the pipe, and only a read of 0 marks
      // its end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      std::string& sink = i == 0 ? result.out : result.err;
      const ssize_t n = ::read(fd.fd, buf, sizeof buf);
      if (n > 0) {
        // Beyond the limit the bytes are read but dropped, so the child does not block on a full
        // pipe. With 5 bytes of room left and 8192 read, 5 are kept; the inner min keeps the
        // subtraction from going below zero.
        sink.append(buf, std::min(static_cast<std::size_t>(n), kWslOutputLimit - std::min(kWslOutputLimit, sink.size())));
      } else if (n == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int e = errno;
        reap(true);
        return std::unexpected(RunError{RunFailure::ReadFailed, error_text(e)});
      }
    }
  }
  result.wait_status = reap(false);
  return result;
}

}  // namespace

std::string find_wsl_exe() {
  if (const char* root = std::getenv("SystemRoot"); root && *root) {
    const auto path = std::filesystem::path(root) / "System32" / "wsl.exe";
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path.string();
  }
  // A bare name has no slash, so `resolve_program` would look for it along the search path.
  return "wsl.exe";
}

std::expected<std::vector<models::WslDistribution>, std::string> wsl_list_distributions(const WslListRun& run) {
  auto captured = run_captured(run);
  if (!captured) {
    switch (captured.error().kind) {
      case RunFailure::NotFound: return std::unexpected(std::string("未找到 wsl.exe，请确认已安装 WSL"));
      case RunFailure::StartFailed: return std::unexpected("无法启动 wsl.exe: " + captured.error().text);
      case RunFailure::TimedOut: return std::unexpected(std::string("WSL 发行版列表获取超时"));
      case RunFailure::ReadFailed: return std::unexpected("读取 WSL 发行版列表失败: " + captured.error().text);
    }
  }
  const auto as_bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const int status = captured->wait_status;
  // Death by a signal counts as failure, as does a non-zero exit code. The tool's own error text
  // is preferred, and the general message is used only when that text is blank.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    auto trimmed = trim_white_space(decode_wsl_output(as_bytes(captured->err)));
    if (!trimmed.empty()) return std::unexpected(std::move(trimmed));
    return std::unexpected(std::string("WSL 发行版列表获取失败"));
  }
  return parse_wsl_listing(decode_wsl_output(as_bytes(captured->out)));
}

void register_wsl_commands(dispatch::CommandTable& table) {
  // Called without a run description, so the page has no say in the program or the time limit.
  table.async("wsl_list_distributions", [] { return wsl_list_distributions(); });
}

}  // namespace marvolt::commands
