// The remote monitor and the remote tools over real sessions: Debian's sshd (as root, so
// that ss shows the owners of sockets), Dropbear, an sshd whose forced command answers every
// exec with one line, and the library's scripted server that never answers a channel open.

#include "terminal_support.hpp"

#include "monitor/large_files.hpp"
#include "monitor/monitor_script.hpp"
#include "monitor/monitor_task.hpp"
#include "monitor/network_tools.hpp"
#include "monitor/process_tools.hpp"
#include "ssh_protocol/test_server.hpp"

#include <sys/stat.h>

using namespace termtest;
namespace monitor = marvolt::monitor;

namespace {

// A live session on a fresh server of `kind`, with a plain prompt.
struct Live {
  explicit Live(std::string id_, Server::Kind kind = Server::Kind::OpenSsh, std::vector<std::string> options = {})
      : server(kind, std::move(options)), id(std::move(id_)) {
    connect();
  }
  ~Live() {
    (void)session::ssh_close(id);
    page.wait_event("session-exit", id, 10s);
  }
  void connect() {
    use_test_connection();
    EXPECT_TRUE(start(params(server, id)));
    EXPECT_TRUE(wait_live(id));
  }
  Server server;
  Page page;
  std::string id;
};

std::expected<void, monitor::MonitorCommandError> start_monitor(const std::string& id, std::uint64_t secs) {
  return run_on_runtime(monitor::monitor_start(id, secs));
}

std::vector<std::string> statuses(const Page& page, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : page.events("monitor-status", id)) out.push_back(text_of(e.payload, "status"));
  return out;
}

bool wait_events(const Page& page, std::string_view name, const std::string& id, std::size_t count,
                 std::chrono::seconds limit = 30s) {
  return page.wait_for([&] { return page.events(name, id).size() >= count; }, limit);
}

std::vector<std::string_view> sections(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(monitor::kSectionMarker, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + monitor::kSectionMarker.size();
  }
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// A local child that sleeps until it is signalled.
struct Sleeper {
  Sleeper() {
    pid = fork();
    if (pid == 0) {
      execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Sleeper() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The signal that ended it, waited for up to `limit`; 0 while it runs.
  int ended_by(std::chrono::seconds limit = 10s) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        reaped = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
    }
    return 0;
  }
  pid_t pid = -1;
  bool reaped = false;
};

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/marvolt-monitor-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() {
    run_shell("chattr -R -i " + shell_quote(path) + " 2>/dev/null; rm -rf " + shell_quote(path));
  }
  std::string file(const std::string& name, const std::string& size) const {
    const std::string p = path + "/" + name;
    EXPECT_EQ(run_shell("fallocate -l " + size + " " + shell_quote(p)), 0) << p;
    return p;
  }
  std::string path;
};

// What this machine's /proc/sys/fs/file-nr says, read as the tool reads it.
monitor::FileHandleLimits local_file_limits() {
  std::ifstream in("/proc/sys/fs/file-nr");
  std::string used, unused, max;
  in >> used >> unused >> max;
  return monitor::parse_file_handle_limits("USED=" + used + "\nSYSTEM_MAX=" + max + "\n");
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

TEST(MonitorSshd, SamplesTheHost) {
  Live s("mon-sshd");
  ASSERT_TRUE(start_monitor(s.id, 1));
  ASSERT_TRUE(wait_events(s.page, "monitor-data", s.id, 2));
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (const auto& e : s.page.events("monitor-data", s.id)) {
    const std::string raw = text_of(e.payload, "raw_output");
    ASSERT_TRUE(monitor::is_valid_sample(raw)) << raw;
    const auto parts = sections(raw);
    ASSERT_EQ(parts.size(), 13u) << raw;
    EXPECT_TRUE(trimmed(parts[1]).starts_with("cpu ")) << parts[1];
    // One counter line per logical CPU after the overall one.
    std::size_t core_lines = 0;
    for (std::string_view rest = parts[1]; !rest.empty();) {
      const auto nl = rest.find('\n');
      const auto line = rest.substr(0, nl);
      if (line.size() > 3 && line.starts_with("cpu") && std::isdigit(static_cast<unsigned char>(line[3]))) ++core_lines;
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    EXPECT_EQ(core_lines, static_cast<std::size_t>(cores));
    EXPECT_TRUE(trimmed(parts[5]).starts_with(fmt::format("CORES|logical={}|physical=", cores))) << parts[5];
    EXPECT_TRUE(trimmed(parts[11]).starts_with(std::string(host) + "|")) << parts[11];
    EXPECT_EQ(trimmed(parts[12]), "EOF");
  }
  EXPECT_TRUE(s.page.events("monitor-error", s.id).empty());
  ASSERT_TRUE(monitor::monitor_stop(s.id));
  ASSERT_TRUE(eventually([&] { return !monitor::monitor_is_running(s.id); }));
  EXPECT_EQ(statuses(s.page, s.id), (std::vector<std::string>{"STARTED", "STOPPED"}));
  // The terminal still answers beside the monitor.
  type(s.id, "echo term_$((6*7))\r");
  EXPECT_TRUE(s.page.wait_output(s.id, "term_42"));
}

TEST(MonitorSshd, ProcessAndNetworkTools) {
  Live s("tools-sshd");
  const auto cpu = run_on_runtime(monitor::get_top_processes(s.id, 5, monitor::ProcessOrder::Cpu));
  ASSERT_TRUE(cpu) << cpu.error();
  ASSERT_FALSE(cpu->empty());
  EXPECT_LE(cpu->size(), 5u);
  for (std::size_t i = 1; i < cpu->size(); ++i) EXPECT_GE((*cpu)[i - 1].cpu, (*cpu)[i].cpu);
  const auto mem = run_on_runtime(monitor::get_top_processes(s.id, std::nullopt, monitor::ProcessOrder::Memory));
  ASSERT_TRUE(mem) << mem.error();
  EXPECT_LE(mem->size(), 15u);
  for (std::size_t i = 1; i < mem->size(); ++i) EXPECT_GE((*mem)[i - 1].mem, (*mem)[i].mem);
  for (const auto& p : *mem) EXPECT_GT(p.pid, 0u);

  // A sleeping process ends with SIGTERM; one that is gone, or a refused pid, fails.
  Sleeper sleeper;
  ASSERT_TRUE(run_on_runtime(monitor::kill_process(s.id, static_cast<std::uint32_t>(sleeper.pid), false)));
  EXPECT_EQ(sleeper.ended_by(), SIGTERM);
  const auto gone = run_on_runtime(monitor::kill_process(s.id, static_cast<std::uint32_t>(sleeper.pid), false));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("终止进程失败: ")) << gone.error();
  EXPECT_NE(gone.error().find("No such process"), std::string::npos) << gone.error();
  Sleeper forced;
  ASSERT_TRUE(run_on_runtime(monitor::kill_process(s.id, static_cast<std::uint32_t>(forced.pid), true)));
  EXPECT_EQ(forced.ended_by(), SIGKILL);
  const auto refused = run_on_runtime(monitor::kill_process(s.id, 1, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不能终止系统关键进程 (PID <= 2)");

  // A socat listener shows with its owner (the server runs as root, so ss sees every process).
  const std::uint16_t port = free_port();
  pid_t socat = fork();
  if (socat == 0) {
    const std::string listen = fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port);
    execlp("socat", "socat", listen.c_str(), "SYSTEM:true", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(eventually([&] { return run_shell(fmt::format("ss -ltn | grep -q '127.0.0.1:{} '", port)) == 0; }));
  const auto ports = run_on_runtime(monitor::get_listening_ports(s.id));
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  ASSERT_TRUE(ports) << ports.error();
  const auto it = std::find_if(ports->begin(), ports->end(), [&](const auto& p) { return p.port == port; });
  ASSERT_NE(it, ports->end());
  EXPECT_EQ(it->protocol, "TCP");
  EXPECT_EQ(it->address, "127.0.0.1");
  EXPECT_EQ(it->process, "socat");
  EXPECT_EQ(it->pid, static_cast<std::uint32_t>(socat));
  EXPECT_TRUE(std::is_sorted(ports->begin(), ports->end(), [](const auto& a, const auto& b) { return a.port < b.port; }));

  const auto stats = run_on_runtime(monitor::get_network_stats(s.id));
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_GE(stats->tcp_listen, 1u);
  EXPECT_GE(stats->tcp_established, 1u);  // this session's own connection
  EXPECT_GE(stats->total_connections, stats->tcp_listen);
  const auto limits = run_on_runtime(monitor::get_file_handle_limits(s.id));
  ASSERT_TRUE(limits) << limits.error();
  // The host is this machine: its system-wide maximum reads as 0 when it is wider than 32 bits.
  const auto local = local_file_limits();
  EXPECT_GT(limits->current_used, 0u);
  EXPECT_EQ(limits->system_max, local.system_max);
  EXPECT_TRUE(limits->user_soft.has_value());
  EXPECT_DOUBLE_EQ(limits->usage_percent,
                   local.system_max ? 100.0 * limits->current_used / local.system_max : 0.0);
}

TEST(MonitorSshd, LargeFilesFoundAndCleaned) {
  Live s("files-sshd");
  Folder f;
  const std::string big = f.file("big one.bin", "3M");
  const std::string quoted = f.file("it's here.bin", "2M");
  f.file("small.bin", "100K");
  const std::string stuck = f.file("stuck.bin", "5M");
  ASSERT_EQ(run_shell("chattr +i " + shell_quote(stuck)), 0);

  const auto files = run_on_runtime(monitor::scan_large_files(s.id, "  " + f.path + "\t", 1, 10));
  ASSERT_TRUE(files) << files.error();
  const std::vector<monitor::LargeFileEntry> expected = {
      {stuck, "5.0M", 5u << 20}, {big, "3.0M", 3u << 20}, {quoted, "2.0M", 2u << 20}};
  EXPECT_EQ(*files, expected);
  const auto top = run_on_runtime(monitor::scan_large_files(s.id, f.path, 1, 1));
  ASSERT_TRUE(top) << top.error();
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ(top->front().path, stuck);

  ASSERT_TRUE(run_on_runtime(monitor::clean_file(s.id, big, "truncate")));
  EXPECT_EQ(size_of(big), 0);
  ASSERT_TRUE(run_on_runtime(monitor::clean_file(s.id, quoted, "delete")));
  EXPECT_EQ(size_of(quoted), -1);
  // An immutable file: the shell's errors carry neither OK nor FAIL, and nothing changed.
  for (const char* action : {"truncate", "delete"}) {
    const auto stuck_clean = run_on_runtime(monitor::clean_file(s.id, stuck, action));
    ASSERT_FALSE(stuck_clean) << action;
    EXPECT_TRUE(stuck_clean.error().starts_with("操作未成功完成: ")) << stuck_clean.error();
    EXPECT_NE(stuck_clean.error().find("Operation not permitted"), std::string::npos) << stuck_clean.error();
    EXPECT_EQ(size_of(stuck), 5 << 20);
  }
  const auto missing = run_on_runtime(monitor::scan_large_files(s.id, "/nonexistent-marvolt", 1, 5));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
}

TEST(MonitorSshd, ScanWithABusyboxSortFails) {
  // A host whose sort has no -h: the reply holds only sort's complaint, and the scan says so.
  Folder tools;
  ASSERT_EQ(symlink("/bin/busybox", (tools.path + "/sort").c_str()), 0);
  Folder f;
  f.file("big.bin", "2M");
  Live s("busybox-sort", Server::Kind::OpenSsh, {"-o", "SetEnv=PATH=" + tools.path + ":/usr/bin:/bin"});
  const auto files = run_on_runtime(monitor::scan_large_files(s.id, f.path, 1, 5));
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().starts_with("扫描文件失败: sort: ")) << files.error();
}

TEST(MonitorSshd, ForcedCommandAnswersStopTheMonitor) {
  Folder f;
  const std::string script = f.path + "/force.sh";
  std::ofstream(script) << "case \"$SSH_ORIGINAL_COMMAND\" in\n  '') exec /bin/sh -i ;;\n  *) echo forced answer ;;\nesac\n";
  Live s("mon-forced", Server::Kind::OpenSsh, {"-o", "ForceCommand=/bin/sh " + script});
  ASSERT_TRUE(start_monitor(s.id, 1));
  ASSERT_TRUE(s.page.wait_for([&] { return statuses(s.page, s.id).size() == 2; }, 30s));
  EXPECT_EQ(statuses(s.page, s.id), (std::vector<std::string>{"STARTED", "AUTO_DISABLED"}));
  const auto data = s.page.events("monitor-data", s.id);
  ASSERT_EQ(data.size(), 3u);
  for (const auto& e : data) EXPECT_EQ(text_of(e.payload, "raw_output"), "forced answer\n");
  // The one-shot tools say what they got, rather than an empty success.
  const auto scan = run_on_runtime(monitor::scan_large_files(s.id, "/tmp", 1, 5));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "扫描文件失败: forced answer");
  const auto killed = run_on_runtime(monitor::kill_process(s.id, 999999, false));
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "终止进程失败: forced answer");
  // Reconnected under the same id: still refused.
  (void)session::ssh_close(s.id);
  ASSERT_TRUE(s.page.wait_event("session-exit", s.id, 10s));
  ASSERT_TRUE(eventually([&] { return !session::session_exists(s.id); }));
  s.connect();
  const auto again = start_monitor(s.id, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "AUTO_DISABLED");
}

TEST(MonitorDropbear, RefusedAtOnceWhileToolsWork) {
  Live s("mon-dropbear", Server::Kind::Dropbear);
  ASSERT_TRUE(start_monitor(s.id, 1));
  ASSERT_TRUE(s.page.wait_for([&] { return statuses(s.page, s.id).size() == 2; }));
  EXPECT_EQ(statuses(s.page, s.id), (std::vector<std::string>{"STARTED", "AUTO_DISABLED"}));
  EXPECT_EQ(text_of(s.page.events("monitor-status", s.id).back().payload, "message"),
            "监控已自动关闭：Dropbear 会话使用交互终端兼容模式");
  EXPECT_TRUE(s.page.events("monitor-data", s.id).empty());
  // The one-shot tools are plain commands, which Dropbear runs.
  const auto limits = run_on_runtime(monitor::get_file_handle_limits(s.id));
  ASSERT_TRUE(limits) << limits.error();
  EXPECT_GT(limits->current_used, 0u);
  EXPECT_EQ(limits->system_max, local_file_limits().system_max);
  Sleeper sleeper;
  ASSERT_TRUE(run_on_runtime(monitor::kill_process(s.id, static_cast<std::uint32_t>(sleeper.pid), false)));
  EXPECT_EQ(sleeper.ended_by(), SIGTERM);
}

TEST(MonitorScripted, ChannelOpenNeverAnswered) {
  // The session's own deadline (10 s) ends each sample as an exec error; three in a row stop
  // the monitor.
  use_test_connection();
  const std::string id = "mon-scripted";
  auto [client, server_end] = vaska::async::pipe_pair(1 << 20);
  auto server = std::make_shared<vaska::testing::TestServer>(std::move(server_end), vaska::testing::TestServer::Options{});
  {
    std::lock_guard lock(Route::mutex);
    Route::streams[id] = std::move(client);
  }
  auto ready = std::make_shared<std::promise<bool>>();
  auto play = [](std::shared_ptr<vaska::testing::TestServer> srv,
                 std::shared_ptr<std::promise<bool>> done) -> asio::awaitable<void> {
    std::optional<std::uint32_t> channel;
    if (co_await srv->handshake() && co_await srv->accept_login()) channel = co_await srv->accept_channel();
    done->set_value(channel.has_value());
    // Reads on but answers nothing: every channel open waits until the client goes.
    while (channel) {
      auto packet = co_await srv->next();
      if (!packet) break;
    }
  };
  auto playing = play(server, ready);
  asio::co_spawn(marvolt::runtime::io(), std::move(playing), asio::detached);
  Page page;
  session::SshStartParams p;
  p.id = id;
  p.host = "127.0.0.1";
  p.port = 22;
  p.username = "tester";
  p.password = "secret";
  p.cols = 80;
  p.rows = 24;
  ASSERT_TRUE(start(p));
  auto ready_future = ready->get_future();
  ASSERT_EQ(ready_future.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(ready_future.get());
  ASSERT_TRUE(wait_live(id));
  const auto t0 = Clock::now();
  ASSERT_TRUE(start_monitor(id, 1));
  ASSERT_TRUE(page.wait_for([&] { return statuses(page, id).size() == 2; }, 60s));
  EXPECT_GE(Clock::now() - t0, 29s);
  EXPECT_EQ(statuses(page, id), (std::vector<std::string>{"STARTED", "AUTO_DISABLED"}));
  const auto data = page.events("monitor-data", id);
  ASSERT_EQ(data.size(), 3u);
  for (const auto& e : data) EXPECT_EQ(text_of(e.payload, "raw_output"), "EXEC_ERROR: 命令执行超时");
  (void)session::ssh_close(id);
  page.wait_event("session-exit", id, 10s);
}
