#include "commands/wsl_commands.hpp"

#include "runtime/utf8.hpp"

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

// ---- text ----

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string to_code_points(std::string_view text) {
  const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::lossy(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint8_t> read_version(std::u32string_view token) {
  if (!token.empty() && token.front() == U'+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  unsigned value = 0;
  for (char32_t c : token) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - U'0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// ---- running the tool ----

struct Captured {
  int wait_status = 0;
  std::string out;
  std::string err;
};

enum class RunFailure { NotFound, StartFailed, TimedOut, ReadFailed };
struct RunError {
  RunFailure kind;
  std::string text;
};

std::string error_text(int err) { return std::generic_category().message(err); }

// The program's path: as given when it names a path, else the first executable file of
// that name along the search path.
std::optional<std::string> resolve_program(const std::string& program, const std::optional<std::string>& path) {
  if (program.find('/') != std::string::npos) return program;
  const char* ours = std::getenv("PATH");
  const std::string search = path ? *path : ours ? ours : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const auto end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ::posix_spawnattr_init(&attr);
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv_text{run.program};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(RunError{rc == ENOENT ? RunFailure::NotFound : RunFailure::StartFailed,
                                               error_text(rc)});
  out_w.reset();
  err_w.reset();
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = Clock::now() + run.time_limit;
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
      exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }
    if (out_r.fd < 0 && err_r.fd < 0 && exited) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      reap(true);
      return std::unexpected(RunError{RunFailure::TimedOut, {}});
    }
    pollfd fds[3] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {exited ? -1 : pidfd.fd, POLLIN, 0}};
    // Without a pidfd (old kernels) the exit is looked for every 20 ms.
    const int timeout = static_cast<int>(std::min<long long>(left, pidfd.fd < 0 && !exited ? 20 : INT_MAX));
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      const int e = errno;
      reap(true);
      return std::unexpected(RunError{RunFailure::ReadFailed, error_text(e)});
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      std::string& sink = i == 0 ? result.out : result.err;
      const ssize_t n = ::read(fd.fd, buf, sizeof buf);
      if (n > 0) {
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
  return "wsl.exe";
}

std::string decode_wsl_output(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  const auto zeros = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{0}));
  if (zeros <= bytes.size() / 4) {
    return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = bytes[2 * i] | (char32_t{bytes[2 * i + 1]} << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = bytes[2 * i + 2] | (char32_t{bytes[2 * i + 3]} << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::optional<models::WslDistribution> parse_wsl_line(std::string_view line) {
  std::u32string cps = to_code_points(line);
  std::erase(cps, U'\0');
  std::u32string_view rest = trim(cps);
  if (rest.empty()) return std::nullopt;
  const bool is_default = rest.front() == U'*';
  if (is_default) {
    while (!rest.empty() && rest.front() == U'*') rest.remove_prefix(1);
    rest = trim(rest);
  }
  std::vector<std::u32string_view> tokens;
  for (std::size_t i = 0; i < rest.size();) {
    if (is_white_space(rest[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && !is_white_space(rest[j])) ++j;
    tokens.push_back(rest.substr(i, j - i));
    i = j;
  }
  if (tokens.empty()) return std::nullopt;
  const auto version = read_version(tokens.back());
  if (!version || tokens.size() < 3) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (!name.empty()) name += ' ';
    name += to_utf8(tokens[i]);
  }
  if (name.empty()) return std::nullopt;
  return models::WslDistribution{std::move(name), is_default, to_utf8(tokens[tokens.size() - 2]), *version};
}

std::vector<models::WslDistribution> parse_wsl_listing(std::string_view text) {
  std::vector<models::WslDistribution> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (auto d = parse_wsl_line(line)) out.push_back(std::move(*d));
    if (last) break;
    start = end + 1;
  }
  return out;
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const auto err = to_code_points(decode_wsl_output(as_bytes(captured->err)));
    const auto trimmed = trim(err);
    if (!trimmed.empty()) return std::unexpected(to_utf8(trimmed));
    return std::unexpected(std::string("WSL 发行版列表获取失败"));
  }
  return parse_wsl_listing(decode_wsl_output(as_bytes(captured->out)));
}

void register_wsl_commands(dispatch::CommandTable& table) {
  table.async("wsl_list_distributions", [] { return wsl_list_distributions(); });
}

}  // namespace marvolt::commands
