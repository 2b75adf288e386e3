// SSH terminal sessions end to end against one sshd (see terminal_vs_openssh): a session's
// output road from the shell channel to the page's event channel, keystroke echo times
// with and without a busy clone on the same connection, and the memory of idle sessions.
// The page is an event sink that only counts and checks what it receives. Every figure is
// checked: output that ends short or holds a wrong byte exits 1.
//
//   terminal_session_bench throughput PORT PASSWORD BYTES
//   [SLOW_PAGE_MIB_S=<rate>] terminal_session_bench echo PORT PASSWORD KEYS
//   terminal_session_bench idle PORT PASSWORD SESSIONS
#include "terminal_bench_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace terminal_bench;

namespace {

// The page: per session, the bytes received, a copy of the text while asked, the exit.
struct Page : PageSink {
  std::map<std::string, std::uint64_t> bytes;
  std::map<std::string, std::string> text;  // kept for these ids only
  std::map<std::string, bool> exited;
  std::map<std::string, Clock::time_point> exit_at;
  std::atomic<bool> bad_byte{false};
  std::string check_yes_id;  // output of this id may only hold "y", CR and LF
  std::string stray;         // the first text that was not

  void install() {
    PageSink::install([this](std::string_view event, std::string_view of, const boost::json::object& o) {
      const std::string id(of);
      if (event == "session-data") {
        const auto& data = o.at("data").as_string();
        bytes[id] += data.size();
        if (id == check_yes_id)
          for (std::size_t i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (c == 'y' || c == '\r' || c == '\n') continue;
            // The first stray text, for the failure message.
            if (!bad_byte) stray.assign(data.data() + i, std::min<std::size_t>(data.size() - i, 240));
            bad_byte = true;
          }
        if (auto it = text.find(id); it != text.end()) it->second.append(data.data(), data.size());
      } else if (event == "session-exit") {
        exited[id] = true;
        exit_at[id] = Clock::now();
      }
    });
  }
};

Page page;

bool write(const std::string& id, std::string text) {
  auto sender = session::get_session_sender(id);
  return sender && run(send(std::move(*sender), session::SshSessionCommand::Write{std::move(text)}));
}

long rss_kib(pid_t pid) {
  std::ifstream f(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int throughput(std::uint64_t total) {
  const std::string id = "bench-throughput";
  page.check_yes_id = id;
  auto p = params(id);
  p.remote_shell = fmt::format("yes 2>/dev/null | head -c {}", total);
  const auto t0 = Clock::now();
  if (!run(ssh::start_ssh_session(std::move(p)))) return 1;
  if (!page.wait([&] { return page.exited[id]; }, 600s)) {
    fmt::print(stderr, "throughput: no end\n");
    return 1;
  }
  const double secs = std::chrono::duration<double>(page.exit_at[id] - t0).count();
  const std::uint64_t got = page.bytes[id];
  // The terminal turns each "y\n" into "y\r\n".
  const std::uint64_t want = total / 2 * 3 + (total % 2);
  if (got != want || page.bad_byte) {
    fmt::print(stderr, "throughput: received {} bytes, want {}{}\n", got, want,
               page.bad_byte ? fmt::format(", a wrong byte, from: {:?}", page.stray) : "");
    return 1;
  }
  fmt::print("seconds={:.3f} bytes={} rate_mib_s={:.1f}\n", secs, got, got / secs / 1048576.0);
  return 0;
}

// Times `keys` keystrokes typed into `cat` until each one's echo reaches the page.
std::vector<double> echo_times(const std::string& id, int keys) {
  std::vector<double> ms;
  for (int k = 0; k < keys; ++k) {
    const char c = static_cast<char>('a' + k % 26);
    std::size_t from;
    {
      std::lock_guard lock(page.mutex);
      from = page.text[id].size();
    }
    const auto t0 = Clock::now();
    if (!write(id, k % 64 == 63 ? std::string(1, c) + "\r" : std::string(1, c))) return {};
    if (!page.wait([&] { return page.text[id].find(c, from) != std::string::npos; }, 5s)) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}
double pct(const std::vector<double>& v, double q) { return v[std::min(v.size() - 1, std::size_t(q * v.size()))]; }

asio::awaitable<std::optional<session::DoneOutcome>> wait_reply(vaska::async::OneshotReceiver<session::DoneOutcome> rx) {
  co_return co_await rx.wait();
}

// SLOW_PAGE_MIB_S=<rate> makes the page take the busy clone's output at that rate only, as a
// page behind the bridge that falls behind does.
int echo(int keys) {
  const std::string id = "bench-echo";
  if (const char* rate = std::getenv("SLOW_PAGE_MIB_S"); rate && std::atof(rate) > 0)
    page.slow = std::make_unique<SlowTaker>("bench-echo-bulk", std::atof(rate) * 1048576.0);
  {
    std::lock_guard lock(page.mutex);
    page.text[id];
  }
  if (!start_and_wait(params(id))) return 1;
  if (!write(id, "stty -icanon; exec cat > /dev/null\r")) return 1;
  std::this_thread::sleep_for(1s);
  const auto quiet = echo_times(id, keys);
  if (quiet.size() != static_cast<std::size_t>(keys)) {
    fmt::print(stderr, "echo: a keystroke was not echoed\n");
    return 1;
  }
  // A clone on the same connection streams `yes` to the page meanwhile.
  auto [tx, rx] = vaska::async::oneshot<session::DoneOutcome>();
  session::SshSessionCommand::Clone c;
  c.new_id = "bench-echo-bulk";
  c.remote_shell = "yes";
  c.cols = 120;
  c.rows = 40;
  c.reply = std::move(tx);
  auto sender = session::get_session_sender(id);
  if (!sender || !run(send(*sender, std::move(c)))) return 1;
  auto cloned = run(wait_reply(std::move(rx)));
  if (!cloned || !*cloned) {
    fmt::print(stderr, "echo: clone failed\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const auto busy = echo_times(id, keys);
  std::uint64_t bulk;
  {
    std::lock_guard lock(page.mutex);
    bulk = page.bytes["bench-echo-bulk"];
  }
  if (busy.size() != static_cast<std::size_t>(keys) || bulk < (1u << 20)) {
    fmt::print(stderr, "echo: a keystroke was not echoed under load (bulk {} bytes)\n", bulk);
    return 1;
  }
  fmt::print("quiet_p50_ms={:.2f} quiet_p99_ms={:.2f} busy_p50_ms={:.2f} busy_p99_ms={:.2f} bulk_mib={:.0f}\n",
             pct(quiet, 0.5), pct(quiet, 0.99), pct(busy, 0.5), pct(busy, 0.99), bulk / 1048576.0);
  (void)session::ssh_close("bench-echo-bulk");
  (void)session::ssh_close(id);
  return 0;
}

int idle(int sessions) {
  // One session first, so that what every session shares is paid before the count starts.
  if (!start_and_wait(params("bench-idle-warm"))) return 1;
  std::this_thread::sleep_for(1s);
  const long before = rss_kib(getpid());
  for (int i = 0; i < sessions; ++i)
    if (!start_and_wait(params(fmt::format("bench-idle-{}", i)))) return 1;
  std::this_thread::sleep_for(2s);
  const long after = rss_kib(getpid());
  fmt::print("per_session_kib={:.0f}\n", double(after - before) / sessions);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fmt::print(stderr, "usage: {} throughput|echo|idle PORT PASSWORD N\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::uint64_t n = std::stoull(argv[4]);
  start_bench(argv[2], argv[3]);
  page.install();
  int rc = 2;
  if (mode == "throughput") rc = throughput(n);
  else if (mode == "echo") rc = echo(static_cast<int>(n));
  else if (mode == "idle") rc = idle(static_cast<int>(n));
  std::fflush(stdout);
  _exit(rc);  // the sessions' tasks are not waited for
}
