#pragma once
// Test support for the WebDAV store: Debian's Apache httpd with mod_dav on loopback from a
// throw-away ServerRoot (Basic authentication, http or https with a self-signed certificate,
// an access log of method, path and status), the scripted WebDAV server, and running the
// store's coroutines to completion.

#include "http/client.hpp"
#include "models/sync.hpp"
#include "runtime/child_process_test_support.hpp"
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

#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::sync::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class T>
T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = 120s) {
  runtime::start();
  std::promise<T> done;
  auto f = done.get_future();
  boost::asio::co_spawn(runtime::io(), std::move(task), [&done](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    done.set_value(std::move(v));
  });
  if (f.wait_for(limit) != std::future_status::ready) std::abort();
  return f.get();
}

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string read_file(const fs::path& p) { return test_support::read_bytes(p); }

// A self-signed certificate for 127.0.0.1 in `dir`: {cert, key}.
inline std::pair<std::string, std::string> make_certificate(const fs::path& dir) {
  const auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string command = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout '{}' -out '{}' -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1",
      key, cert);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return {cert, key};
}

// Apache httpd serving a WebDAV folder at /dav/ for one user.
class Apache {
 public:
  struct Options {
    bool tls = false;
    std::string user = "backup";
    std::string password = "dav pass";
  };

  explicit Apache(Options options) : options_(std::move(options)), root_("webdav-apache") {
    ::chmod(root_.path().c_str(), 0711);
    dav_ = root_.path() / "dav";
    fs::create_directories(dav_);
    fs::create_directories(root_.path() / "run");
    fs::create_directories(root_.path() / "www");
    const std::string htpasswd = (root_.path() / "htpasswd").string();
    const std::string command =
        fmt::format("htpasswd -bc '{}' '{}' '{}' >/dev/null 2>&1", htpasswd, options_.user, options_.password);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("htpasswd failed");
    port_ = free_port();
    const std::string modules = "/usr/lib/apache2/modules";
    std::string conf = fmt::format(R"(ServerRoot "{root}"
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
PidFile "{root}/run/httpd.pid"
DefaultRuntimeDir "{root}/run"
Mutex file:{root}/run default
ErrorLog "{root}/error.log"
LogLevel warn
LogFormat "%m %U %>s" methods
CustomLog "{root}/access.log" methods
LoadModule mpm_event_module {m}/mod_mpm_event.so
LoadModule authz_core_module {m}/mod_authz_core.so
LoadModule authn_core_module {m}/mod_authn_core.so
LoadModule authn_file_module {m}/mod_authn_file.so
LoadModule authz_user_module {m}/mod_authz_user.so
LoadModule auth_basic_module {m}/mod_auth_basic.so
LoadModule dav_module {m}/mod_dav.so
LoadModule dav_fs_module {m}/mod_dav_fs.so
LoadModule alias_module {m}/mod_alias.so
DAVLockDB "{root}/run/davlock"
DocumentRoot "{root}/www"
Alias /dav "{root}/dav"
<Directory "{root}/dav">
  Dav On
  AuthType Basic
  AuthName "marvolt"
  AuthUserFile "{root}/htpasswd"
  Require valid-user
</Directory>
)",
                                   fmt::arg("root", root_.path().string()), fmt::arg("port", port_), fmt::arg("m", modules));
    if (::geteuid() == 0) {
      // Workers never run as root: they run as nobody and own the served folder.
      conf += "User nobody\nGroup nogroup\n";
      for (const auto& p : {dav_, root_.path() / "run"}) {
        if (::chown(p.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
      }
      ::chmod((root_.path() / "htpasswd").c_str(), 0644);
    }
    if (options_.tls) {
      auto [cert, key] = make_certificate(root_.path());
      conf += fmt::format("LoadModule ssl_module {m}/mod_ssl.so\nSSLEngine on\nSSLCertificateFile \"{c}\"\n"
                          "SSLCertificateKeyFile \"{k}\"\n",
                          fmt::arg("m", modules), fmt::arg("c", cert), fmt::arg("k", key));
    }
    write_file(root_.path() / "httpd.conf", conf);
    process_ = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/apache2", "-f", (root_.path() / "httpd.conf").string(), "-DFOREGROUND"},
        std::vector<std::string>{}, (root_.path() / "stderr.log").string());
    if (!wait_listening(port_)) {
      throw std::runtime_error("apache2 did not start: " + read_file(root_.path() / "error.log") +
                               read_file(root_.path() / "stderr.log"));
    }
  }

  std::string base_url() const { return fmt::format("{}://127.0.0.1:{}/dav/", options_.tls ? "https" : "http", port_); }
  models::WebDavConfig config(std::string remote_path = "Marvolt/sync") const {
    models::WebDavConfig c;
    c.url = base_url();
    c.username = options_.user;
    c.password = options_.password;
    c.remote_path = std::move(remote_path);
    c.accept_invalid_certs = options_.tls;
    return c;
  }
  const fs::path& folder() const { return dav_; }
  // The requests so far, "METHOD /path status" a line.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(root_.path() / "access.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Every byte under the served folder, and the log files (what a secret must never reach).
  std::string everything_stored() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dav_)) {
      if (e.is_regular_file()) all += read_file(e.path());
    }
    return all + read_file(root_.path() / "access.log") + read_file(root_.path() / "error.log");
  }

 private:
  Options options_;
  test_support::TempDir root_;
  fs::path dav_;
  std::uint16_t port_ = 0;
  std::unique_ptr<test_support::ChildProcess> process_;
};

// The scripted WebDAV server of tests/fixtures/webdav.
class ScriptedDav {
 public:
  ScriptedDav() {
    process_ = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{"python3", MARVOLT_SOURCE_DIR "/tests/fixtures/webdav/scripted_dav.py"});
    auto line = process_->wait_for_line("PORT ", 20s);
    if (!line) throw std::runtime_error("the scripted WebDAV server did not start");
    port_ = line->substr(5);
  }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  models::WebDavConfig config(std::string remote_path = "Marvolt/sync") const {
    models::WebDavConfig c;
    c.url = url("/dav");
    c.username = "me";
    c.password = "pw";
    c.remote_path = std::move(remote_path);
    return c;
  }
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
