#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/rdp/client.hpp"

#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "utils/child_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

extern char** environ;

namespace marvolt::session::rdp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

auto log() { return logging::get("marvolt_lib::session::rdp::session"); }

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr auto kTermGrace = 2s;
constexpr auto kKillWait = 5s;
// What the client reads on its standard input is in the pipe before it starts.
constexpr std::size_t kMaxInputBytes = 60000;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

}  // namespace

struct ClientProcess {
  pid_t pid = -1;
  int pidfd = -1;
  std::atomic<bool> exited{false};
  std::filesystem::path file;
  ~ClientProcess() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

bool is_rdp_process_alive(const ClientProcess& process) { return !process.exited.load(); }

namespace {

// The client has ended (a zombie not yet reaped, or reaped by its watcher). Asks without
// reaping and without blocking, so a wake-up of the pidfd's wait is never taken for an end
// on its own word.
bool has_ended(const ClientProcess& process) {
  if (process.exited.load()) return true;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.pidfd), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0)
    return info.si_pid != 0;
  return errno == ECHILD;  // already reaped
}

// Until the client has ended, or the limit. The pidfd reads as ready when it ends; each
// wake-up is checked, and one that is not the end (or a wait that fails) is followed by a
// pause, never by a spin.
asio::awaitable<bool> wait_exit(const ClientProcess& process, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool told = false;
  while (!has_ended(process)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return false;
    const int fd = ::dup(process.pidfd);
    std::string odd = fd < 0 ? std::strerror(errno) : "";
    if (fd >= 0) {
      asio::posix::stream_descriptor watch(ex, fd);
      asio::steady_timer timer(ex, until - now);
      auto done = co_await (watch.async_wait(asio::posix::descriptor_base::wait_read, kAwait) ||
                            timer.async_wait(kAwait));
      if (done.index() == 1) continue;
      if (has_ended(process)) break;
      const auto [ec] = std::get<0>(done);
      odd = ec ? ec.message() : "woke while it still runs";
    }
    if (!std::exchange(told, true)) log()->warn("[RDP] waiting on client {}: {}", process.pid, odd);
    asio::steady_timer pause(ex, std::min<std::chrono::steady_clock::duration>(100ms, until - now));
    co_await pause.async_wait(kAwait);
  }
  co_return true;
}

// Reaps the client when it ends and removes its file.
asio::awaitable<void> watch_client(std::shared_ptr<ClientProcess> process) {
  while (!co_await wait_exit(*process, std::chrono::hours(24))) {
  }
  // It has ended, so this returns at once.
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process->pidfd), &info, WEXITED | WNOHANG) != 0 &&
         errno == EINTR) {
  }
  process->exited.store(true);
  if (!process->file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(process->file, ignored);
  }
  if (info.si_code == CLD_EXITED) {
    log()->info("[RDP] client {} exited with status {}", process->pid, info.si_status);
  } else {
    log()->info("[RDP] client {} ended by signal {}", process->pid, info.si_status);
  }
}

struct Entry {
  RdpSession session;
  std::shared_ptr<ClientProcess> process;
};

struct Sessions {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> map;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::expected<RdpClient, std::string> find_rdp_client() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Only absolute folders: an empty or relative entry would name the working folder.
    if (dir.empty() || dir.front() != '/') continue;
    const auto candidate = std::filesystem::path(dir) / kClientName;
    if (is_executable_file(candidate)) return RdpClient{std::string(kClientName), candidate.string()};
  }
  return std::unexpected(std::string(kClientMissing));
}

RdpClientInfo detect_rdp_client() {
  RdpClientInfo info;
  if (auto client = find_rdp_client()) {
    info.available = true;
    info.client_path = client->path;
  }
  return info;
}

std::expected<StartedClient, std::string> start_rdp_client(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::string& input,
                                                           std::filesystem::path remove_on_exit) {
  if (input.size() > kMaxInputBytes) return std::unexpected(std::string("client input too long"));
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(in[0]), ::close(in[1]);
      return std::unexpected(std::string(std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);  // the client reads what is there, then the end of its input

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const child_process::GroupLeaderAttributes attr;

  std::vector<std::string> owned;
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  auto process = std::make_shared<ClientProcess>();
  process->pid = pid;
  process->file = std::move(remove_on_exit);
  // Our unreaped child: its id cannot be reused before the pidfd holds it.
  process->pidfd = pidfd_open(pid);
  if (process->pidfd < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(fmt::format("cannot watch the client: {}", std::strerror(e)));
  }
  asio::co_spawn(runtime::io(), watch_client(process), asio::detached);
  return StartedClient{static_cast<std::uint32_t>(pid), std::move(process)};
}

std::expected<void, std::string> register_rdp_session(const std::string& session_id, const StartedClient& client,
                                                      const std::string& host_id, const std::string& host_name) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return std::unexpected(std::string("second time provided was later than self"));
  Entry e{RdpSession{session_id, client.pid, host_id, host_name,
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count())},
          client.process};
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  s.map.insert_or_assign(session_id, std::move(e));
  return {};
}

std::vector<RdpSession> list_rdp_sessions() {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  std::vector<RdpSession> out;
  out.reserve(s.map.size());
  for (const auto& [id, e] : s.map) out.push_back(e.session);
  return out;
}

asio::awaitable<std::expected<void, std::string>> disconnect_rdp(std::string session_id) {
  std::shared_ptr<ClientProcess> process;
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    auto it = s.map.find(session_id);
    if (it == s.map.end()) co_return std::unexpected("Session not found: " + session_id);
    process = std::move(it->second.process);
    s.map.erase(it);
  }
  if (!process || !is_rdp_process_alive(*process)) co_return std::expected<void, std::string>{};
  // Through the pidfd: an exited (even reaped) client is never mistaken for another process.
  if (pidfd_send_signal(process->pidfd, SIGTERM) != 0) co_return std::expected<void, std::string>{};
  const bool ended = co_await wait_exit(*process, kTermGrace);
  if (!ended) {
    log()->info("[RDP] client {} still running 2 s after SIGTERM: SIGKILL", process->pid);
    pidfd_send_signal(process->pidfd, SIGKILL);
    co_await wait_exit(*process, kKillWait);
  }
  co_return std::expected<void, std::string>{};
}

void cleanup_rdp_sessions() {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.map, [](const auto& kv) { return !kv.second.process || !is_rdp_process_alive(*kv.second.process); });
}

}  // namespace marvolt::session::rdp
