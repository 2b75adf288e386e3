/*
 * Lets ordinary blocking tests drive the store against real servers on this machine. Each server
 * class starts its process in the constructor and throws if it does not come up, so a constructed
 * object can take requests at once. A test passes the result of config() to a store call, waits
 * for it with run(), and then looks at what the server holds and which requests it saw. The
 * servers stop with their objects, which must therefore outlive the calls made against them.
 */
#pragma once
// Test support for the WebDAV store: Debian's Apache httpd with mod_dav on loopback from a
// throw-away ServerRoot (tests/fixtures/webdav/start-apache), the scripted WebDAV server, and
// running the store's coroutines to completion.

#include "http/client.hpp"
#include "models/sync.hpp"
#include "runtime/child_process_test_support.hpp"
#include "runtime/coroutine_test_support.hpp"
#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/wait.h>

namespace marvolt::sync::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default limit is four times the store's 30 seconds per request, so a single request that
// times out shows as the store's own error first.
template <class T>
T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = 120s) {
  return test_support::run_to_end(std::move(task), limit);
}

// Port 0 makes the system pick a free port. The acceptor closes on return, which frees the port
// for the server but also lets another process take it in between.
inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline std::string read_file(const fs::path& p) { return test_support::read_bytes(p); }

// Apache httpd serving a WebDAV folder at /dav/ for one user (tests/fixtures/webdav/start-apache).
class Apache {
 public:
  // The values are placed between single quotes in a shell command, so the space in the default
  // password is fine but a single quote would break the command.
  struct Options {
    bool tls = false;
    std::string user = "backup";
    std::string password = "dav pass";
  };

  explicit Apache(Options options) : options_(std::move(options)), root_("webdav-apache") {
    dav_ = root_.path() / "dav";
    // A free port can be taken before Apache binds it: the fixture then exits 75.
    for (int attempt = 0;; ++attempt) {
      // A new port for each attempt, as the last one may be the reason for the failure.
      port_ = free_port();
      // Error output is appended to start.log, so the exception below can quote what every attempt
      // printed.
      const std::string command = fmt::format("'{}/start-apache' '{}' {} '{}' '{}' {} 2>>'{}/start.log'", kFixtures,
                                              root_.path().string(), port_, options_.user, options_.password,
                                              options_.tls ? "tls" : "", root_.path().string());
      const int rc = std::system(command.c_str());
      if (rc == 0) break;
      // std::system returns a wait status, not the exit code: on Linux an exit with 75 arrives as
      // 19200, hence the macros. Only that code is retried, up to five starts in all (attempts 0
      // to 4); any other failure throws at once.
      if (!(WIFEXITED(rc) && WEXITSTATUS(rc) == 75) || attempt == 4) {
        throw std::runtime_error("apache2 did not start: " + read_file(root_.path() / "start.log") +
                                 read_file(root_.path() / "error.log"));
      }
    }
  }
  ~Apache() {
    const std::string command = fmt::format("'{}/stop-apache' '{}'", kFixtures, root_.path().string());
    // A destructor must not throw, so a failed stop is recorded as a test failure. The members
    // still exist at this point, so the script finds its folder.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "stop-apache failed";
  }
  // A copy would stop the same server a second time.
  Apache(const Apache&) = delete;
  Apache& operator=(const Apache&) = delete;

  std::string base_url() const { return fmt::format("{}://127.0.0.1:{}/dav/", options_.tls ? "https" : "http", port_); }
  models::WebDavConfig config(std::string remote_path = "Marvolt/sync") const {
    models::WebDavConfig c;
    c.url = base_url();
    c.username = options_.user;
    c.password = options_.password;
    c.remote_path = std::move(remote_path);
    // With TLS on, the store is told to accept the server's certificate unverified.
    c.accept_invalid_certs = options_.tls;
    return c;
  }
  const fs::path& folder() const { return dav_; }
  // The requests so far, "METHOD /path status" a line.
  std::vector<std::string> requests() const {
    // The log is read afresh on each call, so a test can compare the list before and after a step.
    std::vector<std::string> out;
    std::istringstream in(read_file(root_.path() / "access.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Every byte under the served folder, and the log files (what a secret must never reach).
  std::string everything_stored() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dav_)) {
      // Folders are walked through but have no bytes of their own to add.
      if (e.is_regular_file()) all += read_file(e.path());
    }
    return all + read_file(root_.path() / "access.log") + read_file(root_.path() / "error.log");
  }

 private:
  static constexpr const char* kFixtures = MARVOLT_SOURCE_DIR "/tests/fixtures/webdav";
  Options options_;
  test_support::TempDir root_;
  fs::path dav_;
  std::uint16_t port_ = 0;
};

// The scripted WebDAV server of tests/fixtures/webdav.
class ScriptedDav {
 public:
  ScriptedDav() {
    process_ = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{"python3", MARVOLT_SOURCE_DIR "/tests/fixtures/webdav/scripted_dav.py"});
    // The server chooses its port and prints it, and waiting for that line also tells when it is
    // up. "PORT 8123" gives "8123" once the first five characters are cut.
    auto line = process_->wait_for_line("PORT ", 20s);
    if (!line) throw std::runtime_error("the scripted WebDAV server did not start");
    port_ = line->substr(5);
  }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  models::WebDavConfig config(std::string remote_path = "Marvolt/sync") const {
    models::WebDavConfig c;
    // Has no final slash, unlike Apache's base URL, so the two servers cover both forms.
    c.url = url("/dav");
    c.username = "me";
    c.password = "pw";
    c.remote_path = std::move(remote_path);
    return c;
  }
  // Sends one request to the server's control paths and returns its JSON answer. The body is sent
  // only with PUT, and a status other than 200 throws, so a broken test setup is not mistaken for
  // a result of the store.
  boost::json::value control(const std::string& method, const std::string& what, const std::string& body = {}) const {
    http::Request r;
    r.method = method;
    r.url = url("/__control/" + what);
    if (method == "PUT") r.body = body;
    auto reply = http::perform(std::move(r));
    if (!reply || reply->status != 200) throw std::runtime_error("control request failed");
    return boost::json::parse(reply->body);
  }
  void rules(const std::string& json) const { control("PUT", "rules", json); }
  void options(const std::string& json) const { control("PUT", "options", json); }
  void put_file(const std::string& path, const std::string& body) const {
    // Building the JSON through the library escapes quotes and line breaks, so a file body can
    // itself be JSON.
    control("PUT", "file", boost::json::serialize(boost::json::object{{"path", path}, {"body", body}}));
  }
  boost::json::array log() const { return control("GET", "log").as_array(); }
  // "METHOD path" of every request so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& e : log()) out.push_back(fmt::format("{} {}", e.at("method").as_string().c_str(), e.at("path").as_string().c_str()));
    return out;
  }
  boost::json::object files() const { return control("GET", "files").as_object(); }

 private:
  std::unique_ptr<test_support::ChildProcess> process_;
  std::string port_;
};

}  // namespace marvolt::sync::testing
