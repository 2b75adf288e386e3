// connect_rdp against a real RDP server on loopback: FreeRDP's shadow server sharing a
// throw-away Xvfb display that shows a magenta window, and the real xfreerdp drawing on a
// second Xvfb. Both screens are read from Xvfb's framebuffer files, so what the client shows
// is what the test checks (see xwd_test_support.hpp). HOME points into the test's folder: the client's trusted
// certificates and the server's own certificate are thrown away with it.
#include "session/rdp/client.hpp"
#include "session/rdp/launch.hpp"

#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"
#include "session/ssh/tunnel/tunnel_test_support.hpp"
#include "session/rdp/xwd_test_support.hpp"
#include "session/ssh/x11/xvfb_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace marvolt::session::rdp {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ssh::tunnel::testing_support::Child;
using ssh::tunnel::testing_support::have_program;
using ssh::x11::testing_support::Xvfb;
using testing_support::kMarkerPixels;
using testing_support::magenta_pixels;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The NT hash of a password (MD4 of its UTF-16LE form), as the server's account file holds it.
std::string nt_hash(const std::string& ascii_password) {
  const auto r = ssh::tunnel::testing_support::run_command(
      "printf '%s' '" + ascii_password + "' | iconv -f ascii -t utf-16le | openssl dgst -md4 -provider legacy "
      "-provider default -r");
  return r.output.substr(0, 32);
}

enum class Security { Tls, NlaAccount };

class RdpShadowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xfreerdp", "freerdp-shadow-cli", "Xvfb", "xterm", "openssl"})
      if (!have_program(program)) GTEST_SKIP() << program << " is not installed";
    runtime::start();
    for (auto* d : {&server_fb_, &client_fb_, &home_}) fs::create_directories(*d);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "DISPLAY", "XAUTHORITY"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    server_display_.emplace(dir_.path(), false, server_fb_);
    client_display_.emplace(dir_.path(), false, client_fb_);
    point_at(*server_display_);
    marker_.emplace(std::vector<std::string>{"xterm", "-bg", "#ff00ff", "-geometry", "80x24+0+0", "-e", "sleep",
                                             "600"},
                    dir_.path() / "xterm.log");
    ASSERT_TRUE(eventually([&] { return magenta_pixels(server_fb_ / "Xvfb_screen0") > kMarkerPixels; }, 30s))
        << "the marker window did not appear";
    port_ = free_port();
  }
  void TearDown() override {
    for (const auto& s : list_rdp_sessions()) {
      auto f = asio::co_spawn(runtime::io(), disconnect_rdp(s.session_id), asio::use_future);
      f.wait_for(30s);
    }
    server_.reset();
    marker_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  void point_at(const Xvfb& display) {
    ::setenv("DISPLAY", (":" + std::to_string(display.display())).c_str(), 1);
    ::setenv("XAUTHORITY", display.auth().c_str(), 1);
  }

  // (Re)starts the shadow server. `fresh_certificate` drops the certificate it made before,
  // so it makes a new one: to a client that trusted the old one, the server has changed.
  void start_server(Security security, bool fresh_certificate = false) {
    server_.reset();
    if (fresh_certificate) fs::remove_all(home_ / ".config" / "freerdp" / "shadow");
    point_at(*server_display_);
    std::vector<std::string> args{"freerdp-shadow-cli", "/bind-address:127.0.0.1", "/port:" + std::to_string(port_)};
    if (security == Security::Tls) {
      args.push_back("-auth");
    } else {
      const fs::path accounts = dir_.path() / "accounts";
      std::ofstream(accounts) << "alice::00000000000000000000000000000000:" << nt_hash("right horse") << ":::\n";
      args.insert(args.end(), {"/sec:nla", "/sam-file:" + accounts.string()});
    }
    server_.emplace(args, dir_.path() / ("shadow-" + std::to_string(++server_runs_) + ".log"));
    ASSERT_TRUE(eventually([&] { return accepts(port_); }, 30s)) << "the shadow server did not listen";
    point_at(*client_display_);
  }

  std::string connect(std::optional<std::string> password, std::optional<std::uint8_t> authentication_level = std::nullopt) {
    models::RdpHostInput host;
    host.ip = "127.0.0.1";
    host.port = port_;
    host.username = "alice";
    host.name = "shadow";
    host.password = std::move(password);
    std::optional<models::RdpConnectionOptions> options;
    if (authentication_level) {
      options.emplace();
      options->authentication_level = *authentication_level;
    }
    auto f = asio::co_spawn(runtime::io(), connect_rdp(std::move(host), std::move(options)), asio::use_future);
    if (f.wait_for(60s) != std::future_status::ready) std::abort();
    auto r = f.get();
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
  }

  bool client_shows_marker() { return magenta_pixels(client_fb_ / "Xvfb_screen0") > kMarkerPixels; }

  // Whether the session's client ends by itself within the limit.
  bool client_ends(const std::string& session_id, std::chrono::milliseconds limit = 60s) {
    std::uint32_t pid = 0;
    for (const auto& s : list_rdp_sessions())
      if (s.session_id == session_id) pid = s.process_id;
    if (pid == 0) return false;
    return eventually([&] { return !fs::exists(fs::path("/proc") / std::to_string(pid)); }, limit);
  }

  std::string trusted_certificates() {
    const fs::path p = home_ / ".config" / "freerdp" / "known_hosts2";
    return fs::exists(p) ? test_support::read_bytes(p) : std::string();
  }

  void disconnect(const std::string& id) {
    auto f = asio::co_spawn(runtime::io(), disconnect_rdp(id), asio::use_future);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f.get().has_value());
  }

  test_support::TempDir dir_;
  fs::path server_fb_ = dir_.path() / "server-fb";
  fs::path client_fb_ = dir_.path() / "client-fb";
  fs::path home_ = dir_.path() / "home";
  std::optional<Xvfb> server_display_, client_display_;
  std::optional<Child> marker_, server_;
  std::uint16_t port_ = 0;
  int server_runs_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RdpShadowServer, ClientShowsTheSharedDesktopAndRefusesAChangedCertificate) {
  start_server(Security::Tls);
  const std::string first = connect(std::nullopt);
  EXPECT_TRUE(eventually([&] { return client_shows_marker(); }, 60s)) << "the client never showed the server's screen";
  const std::string trusted = trusted_certificates();
  EXPECT_NE(trusted.find("127.0.0.1"), std::string::npos) << "the first certificate was not remembered";
  disconnect(first);
  ASSERT_TRUE(eventually([&] { return !client_shows_marker(); }, 30s));

  // The same server name with another certificate: the client refuses it on its own (its
  // question meets the end of its input) and keeps the one it trusted.
  start_server(Security::Tls, true);
  const std::string second = connect(std::nullopt);
  EXPECT_TRUE(client_ends(second)) << "the client kept running against a changed certificate";
  EXPECT_FALSE(client_shows_marker());
  EXPECT_EQ(trusted_certificates(), trusted);
}

TEST_F(RdpShadowServer, AuthenticationLevelDecidesAboutAnUnverifiedCertificate) {
  // The server's certificate is self-signed and for another name: it cannot be verified.
  struct Case {
    std::uint8_t level;
    bool connects;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}}) {
    SCOPED_TRACE("authenticationLevel " + std::to_string(c.level));
    fs::remove_all(home_ / ".config" / "freerdp");
    start_server(Security::Tls, true);
    const std::string id = connect(std::nullopt, c.level);
    if (c.connects) {
      EXPECT_TRUE(eventually([&] { return client_shows_marker(); }, 60s));
      disconnect(id);
      ASSERT_TRUE(eventually([&] { return !client_shows_marker(); }, 30s));
    } else {
      EXPECT_TRUE(client_ends(id)) << "the client connected to a server it could not verify";
      EXPECT_FALSE(client_shows_marker());
      EXPECT_EQ(trusted_certificates().find("127.0.0.1"), std::string::npos);
    }
  }
}

TEST_F(RdpShadowServer, NetworkLevelLoginWithThePasswordFromStandardInput) {
  struct Case {
    const char* name;
    const char* password;
    bool logs_in;
  };
  for (const Case& c : {Case{"right password", "right horse", true}, Case{"wrong password", "wrong horse", false}}) {
    SCOPED_TRACE(c.name);
    start_server(Security::NlaAccount);
    const std::string id = connect(std::string(c.password));
    if (c.logs_in) {
      EXPECT_TRUE(eventually([&] { return client_shows_marker(); }, 60s));
      disconnect(id);
      ASSERT_TRUE(eventually([&] { return !client_shows_marker(); }, 30s));
    } else {
      EXPECT_TRUE(client_ends(id)) << "a refused login left the client running";
      EXPECT_FALSE(client_shows_marker());
    }
  }
}

}  // namespace
}  // namespace marvolt::session::rdp
