#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/x11/x_server.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/tunnel/io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdio>
#include <shared_mutex>

namespace marvolt::session::ssh::x11 {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tunnel::async::ByteStream;

const std::string_view kLinuxInstallHint =
    "启动步骤：\n"
    "1. 在图形桌面（X11，或带 Xwayland 的 Wayland 会话）中运行本程序\n"
    "2. 确认环境变量 DISPLAY 已设置（例如 :0）\n"
    "3. 没有桌面时，可安装并启动一个嵌套 X Server，例如：Xephyr :1 -screen 1280x800\n"
    "4. 点击“重新检测”";

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Sends a set-up without authorisation and reads the head of the answer: an X server
// answers Failed (0) or Success (1) with protocol 11, or Authenticate (2).
asio::awaitable<bool> speaks_x11(ByteStream& stream, std::chrono::milliseconds limit) {
  static constexpr std::array<std::uint8_t, 12> kSetup{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto sent = co_await tunnel::async::write_all(stream, kSetup);
  if (!sent) co_return false;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  std::array<std::uint8_t, 8> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const std::span<std::uint8_t> rest = std::span<std::uint8_t>(head).subspan(got);
    auto [order, ec_timer, error, read] =
        co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                         asio::co_spawn(ex, stream.read_some(rest), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)ec_timer;
    if (order[0] == 0 || error || !read || *read == 0) co_return false;
    got += *read;
  }
  if (head[0] == 2) co_return true;
  co_return (head[0] == 0 || head[0] == 1) && head[2] == 11 && head[3] == 0;
}

asio::awaitable<bool> probe(const XDisplay& d, std::uint16_t tcp_base, std::chrono::milliseconds limit) {
  if (d.kind == XDisplay::Kind::Unix) {
    auto s = co_await tunnel::connect_unix(d.path, limit);
    if (!s) co_return false;
    tunnel::UnixStream stream(std::move(*s));
    co_return co_await speaks_x11(stream, limit);
  }
  auto s = co_await tunnel::connect_tcp(d.host, static_cast<std::uint16_t>(tcp_base + d.number), limit);
  if (!s) co_return false;
  tunnel::async::TcpStream stream(std::move(*s));
  co_return co_await speaks_x11(stream, limit);
}

bool is_local_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host.starts_with("127.");
}

models::XServerStatus found(const XDisplay& d, const XProbeSetup& setup) {
  models::XServerStatus s;
  s.available = true;
  s.display_number = d.number;
  s.port = static_cast<std::uint16_t>(setup.tcp_base + d.number);
  s.platform = "linux";
  if (d.kind == XDisplay::Kind::Unix) {
    s.host = d.path;
    s.name = find_server_name(setup.proc, d.number);
  } else {
    s.host = d.host;
    s.name = is_local_host(d.host) ? find_server_name(setup.proc, d.number) : "X Server";
  }
  return s;
}

std::string read_small(const fs::path& p, std::size_t limit) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return {};
  std::string out(limit, '\0');
  f.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(f.gcount()));
  return out;
}

struct X11Registry {
  std::shared_mutex mutex;
  std::map<std::string, X11SessionConfig, std::less<>> configs;
};
X11Registry& x11_registry() {
  static X11Registry r;
  return r;
}

}  // namespace

std::optional<XDisplay> parse_display(std::string_view display, const std::string& socket_dir) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = display.substr(0, colon);
  std::string_view rest = display.substr(colon + 1);
  if (const auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  if (!all_digits(rest) || rest.size() > 9) return std::nullopt;
  XDisplay d;
  d.number = static_cast<std::uint32_t>(std::stoul(std::string(rest)));
  if (host.ends_with(':')) return std::nullopt;  // "host::N" is DECnet
  if (host.empty() || host == "unix") {
    d.kind = XDisplay::Kind::Unix;
    d.path = socket_dir + "/X" + std::to_string(d.number);
  } else if (host.starts_with('/')) {
    d.kind = XDisplay::Kind::Unix;
    d.path = std::string(host);
  } else {
    d.kind = XDisplay::Kind::Tcp;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    d.host = std::string(host);
  }
  return d;
}

XProbeSetup probe_setup_from_environment() {
  XProbeSetup s;
  if (const char* d = std::getenv("DISPLAY"); d && *d) s.display_env = d;
  return s;
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKnownServers{{
    {"Xorg", "Xorg"}, {"Xwayland", "Xwayland"}, {"Xvfb", "Xvfb"}, {"Xephyr", "Xephyr"}, {"Xvnc", "Xvnc"},
    {"Xtigervnc", "Xvnc"},
}};
constexpr std::size_t kMaxProcesses = 65536;
constexpr std::size_t kMaxFdsPerProcess = 4096;

std::optional<std::string_view> known_server(const fs::path& pid_dir) {
  std::string comm = read_small(pid_dir / "comm", 64);
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  for (const auto& [image, name] : kKnownServers)
    if (image == comm) return name;
  return std::nullopt;
}

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const auto start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// The inodes of the listening sockets of display `n`: its Unix socket (also the abstract
// one) and TCP port 6000 + n.
std::vector<std::string> display_socket_inodes(const fs::path& proc, std::uint32_t n) {
  std::vector<std::string> inodes;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  std::istringstream unix_table(read_small(proc / "net" / "unix", 1 << 20));
  for (std::string line; std::getline(unix_table, line);) {
    const auto f = split_fields(line);
    if (f.size() >= 8 && (f[7] == path || f[7] == "@" + path)) inodes.push_back(f[6]);
  }
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", 6000 + n);
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream in(read_small(proc / "net" / table, 1 << 20));
    for (std::string line; std::getline(in, line);) {
      const auto f = split_fields(line);
      if (f.size() >= 10 && f[1].ends_with(port) && f[3] == "0A") inodes.push_back(f[9]);
    }
  }
  return inodes;
}

bool holds_socket(const fs::path& pid_dir, const std::vector<std::string>& inodes) {
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::directory_iterator it(pid_dir / "fd", ec), end; !ec && it != end && seen < kMaxFdsPerProcess; it.increment(ec), ++seen) {
    std::error_code lec;
    const std::string target = fs::read_symlink(it->path(), lec).string();
    if (lec || !target.starts_with("socket:[")) continue;
    const std::string inode = target.substr(8, target.size() - 9);
    if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) return true;
  }
  return false;
}

bool names_display(const fs::path& pid_dir, const std::string& wanted) {
  const std::string cmdline = read_small(pid_dir / "cmdline", 65536);
  std::size_t start = 0;
  while (start < cmdline.size()) {
    const auto end_arg = cmdline.find('\0', start);
    if (std::string_view(cmdline).substr(start, end_arg == std::string::npos ? std::string::npos : end_arg - start) == wanted)
      return true;
    if (end_arg == std::string::npos) break;
    start = end_arg + 1;
  }
  return false;
}

}  // namespace

std::string find_server_name(const fs::path& proc, std::uint32_t display) {
  const auto inodes = display_socket_inodes(proc, display);
  const std::string wanted = ":" + std::to_string(display);
  std::optional<std::string> by_argument;
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end && seen < kMaxProcesses; it.increment(ec), ++seen) {
    if (!all_digits(it->path().filename().string())) continue;
    const auto name = known_server(it->path());
    if (!name) continue;
    // The process that holds the display's listening socket is the server; where its file
    // descriptors cannot be read, one started for that display number is taken.
    if (!inodes.empty() && holds_socket(it->path(), inodes)) return std::string(*name);
    if (!by_argument && names_display(it->path(), wanted)) by_argument = std::string(*name);
  }
  return by_argument.value_or("X Server");
}

asio::awaitable<models::XServerStatus> detect_x_server(XProbeSetup setup) {
  std::vector<XDisplay> order;
  bool from_env = false;
  if (setup.display_env)
    if (auto d = parse_display(*setup.display_env, setup.socket_dir)) {
      order.push_back(std::move(*d));
      from_env = true;
    }
  for (std::uint32_t n = 0; n < setup.displays; ++n) {
    XDisplay d{XDisplay::Kind::Unix, setup.socket_dir + "/X" + std::to_string(n), {}, n};
    std::error_code ec;
    if (fs::exists(d.path, ec)) order.push_back(std::move(d));
  }
  for (std::uint32_t n = 0; n < setup.displays; ++n) order.push_back(XDisplay{XDisplay::Kind::Tcp, {}, setup.tcp_host, n});
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto limit = i == 0 && from_env ? setup.display_env_limit : setup.probe_limit;
    const bool answered = co_await probe(order[i], setup.tcp_base, limit);
    if (answered) co_return found(order[i], setup);
  }
  models::XServerStatus none;
  none.available = false;
  none.name = "X Server";
  none.display_number = 0;
  none.host = "127.0.0.1";
  none.port = setup.tcp_base;
  none.platform = "linux";
  none.install_hint = std::string(kLinuxInstallHint);
  co_return none;
}

asio::awaitable<models::XServerStatus> detect_x_server() {
  auto status = co_await detect_x_server(probe_setup_from_environment());
  co_return status;
}

asio::awaitable<models::XServerStatus> check_x_server() {
  auto status = co_await detect_x_server();
  co_return status;
}

X11SessionConfig new_x11_config(const models::XServerStatus& status) { return {status.host, status.display_number}; }

void register_x11_config(const std::string& session_id, X11SessionConfig config) {
  {
    auto& r = x11_registry();
    std::unique_lock lock(r.mutex);
    r.configs.insert_or_assign(session_id, std::move(config));
  }
  logging::get(kX11Log)->info("[x11] 注册 X11 配置: session={}", session_id);
}

std::optional<X11SessionConfig> get_x11_config(std::string_view session_id) {
  auto& r = x11_registry();
  std::shared_lock lock(r.mutex);
  const auto it = r.configs.find(session_id);
  if (it == r.configs.end()) return std::nullopt;
  return it->second;
}

void unregister_x11_config(std::string_view session_id) {
  auto& r = x11_registry();
  std::unique_lock lock(r.mutex);
  if (auto it = r.configs.find(session_id); it != r.configs.end()) r.configs.erase(it);
}

std::string x11_server_address(const X11SessionConfig& config) {
  if (config.host.starts_with('/')) return config.host;
  const auto port = static_cast<std::uint16_t>(6000 + config.display);
  if (config.host.find(':') != std::string::npos) return "[" + config.host + "]:" + std::to_string(port);
  return config.host + ":" + std::to_string(port);
}

}  // namespace marvolt::session::ssh::x11
