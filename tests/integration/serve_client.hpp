#pragma once
// The real program as the page sees it through the serve back-end, for integration tests:
// a throw-away home, a started program with its standard output, and the page's side of
// the bridge.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A throw-away home and runtime folder for one program.
struct Home {
  fs::path root = fs::temp_directory_path() / fmt::format("marvolt-desktop-{}-{}", ::getpid(), counter()++);
  Home() {
    fs::remove_all(root);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "home");
  }
  ~Home() { fs::remove_all(root); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string_view v = *p;
      if (v.starts_with("XDG_") || v.starts_with("HOME=") || v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      e.emplace_back(v);
    }
    e.push_back("HOME=" + (root / "home").string());
    e.push_back("XDG_DATA_HOME=" + (root / "data").string());
    e.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    e.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    e.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    return e;
  }
};

struct Process {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
  ~Process() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // The exit status, or nothing when it has not ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    char c;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
};

// Starts `program` (the test build's marvolt by default) with `args` in `cwd`; `extra_env`
// is added to the home's environment; the standard error is appended to `err`.
inline std::unique_ptr<Process> start(const Home& home, std::vector<std::string> args, const fs::path& cwd,
                                      std::vector<std::string> extra_env = {},
                                      const fs::path& program = MARVOLT_BIN_PATH,
                                      const fs::path& err = "/tmp/ds-stderr.log") {
  args.insert(args.begin(), program.string());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = home.env();
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto p = std::make_unique<Process>();
  const int rc = ::posix_spawn(&p->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  p->out = pipe_fds[0];
  if (rc != 0) p->pid = -1;
  return p;
}

// The page's side of the bridge.
class PageClient {
 public:
  explicit PageClient(const std::string& address_line) {
    // "Marvolt serving at http://127.0.0.1:<port>/?token=<token>"
    const auto at = address_line.find("http://127.0.0.1:");
    const auto slash = address_line.find('/', at + 17);
    port_ = address_line.substr(at + 17, slash - at - 17);
    token_ = address_line.substr(address_line.find("token=") + 6);
    tcp::resolver resolver(io_);
    beast::get_lowest_layer(ws_).connect(resolver.resolve("127.0.0.1", port_));
    ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(beast::http::field::origin, "http://127.0.0.1:" + port_);
    }));
    ws_.handshake("127.0.0.1:" + port_, "/__bridge?token=" + token_);
  }

  // Sends a call without waiting for its answer (a restart never answers); its id.
  std::uint64_t send_only(std::string_view cmd, json::value args = json::object{}) {
    const std::uint64_t id = next_id_++;
    ws_.write(asio::buffer(json::serialize(json::object{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}})));
    return id;
  }

  json::object invoke(std::string_view cmd, json::value args = json::object{}) {
    const std::uint64_t id = send_only(cmd, std::move(args));
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto m = next(end);
      if (m["kind"] == "reply" && m["id"] == id) return m;
      events_.push_back(std::move(m));
    }
  }

  // The next event named `name` (already received or arriving within the time).
  std::optional<json::value> event(std::string_view name, std::chrono::milliseconds timeout = 10s) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["kind"] == "event" && (*it)["event"] == json::string(name)) {
        json::value payload = (*it)["payload"];
        events_.erase(it);
        return payload;
      }
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      json::object m;
      try {
        m = next(end);
      } catch (...) {
        return std::nullopt;
      }
      if (m["kind"] == "event" && m["event"] == json::string(name)) return m["payload"];
      events_.push_back(std::move(m));
    }
    return std::nullopt;
  }

  // Every frame received that was no reply (events, channel messages), in order of arrival.
  const std::vector<json::object>& others() const { return events_; }

 private:
  // The next frame, or an exception once `end` has passed (the stream's timer only bounds
  // asynchronous reads, so the read is one; a timed-out stream is closed and stays closed).
  json::object next(std::chrono::steady_clock::time_point end) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_at(end);
    ws_.async_read(buffer, [&ec](beast::error_code e, std::size_t) { ec = e; });
    io_.restart();
    io_.run();
    if (ec) throw beast::system_error(ec);
    beast::get_lowest_layer(ws_).expires_never();
    return json::parse(beast::buffers_to_string(buffer.data())).as_object();
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  std::string port_, token_;
  std::uint64_t next_id_ = 1;
  std::vector<json::object> events_;
};

}  // namespace marvolt::testing
