#pragma once
// The local X server that forwarded X11 connections reach, and the X11 settings of each
// SSH session.
//
// Finding the server: $DISPLAY first (":N" is the socket /tmp/.X11-unix/XN, "host:N" TCP
// port 6000+N on that host), then the sockets X0 to X9, then 127.0.0.1 ports 6000 to 6009.
// An endpoint counts only when it answers the X11 connection set-up (a listener that does
// not speak X is not a display). The server's program name comes from /proc.

#include "models/x11.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::ssh::x11 {

using namespace std::chrono_literals;

inline constexpr std::string_view kX11Log = "marvolt_lib::session::ssh::x11";

// Shown when no X server answers.
extern const std::string_view kLinuxInstallHint;

struct XDisplay {
  enum class Kind { Unix, Tcp } kind = Kind::Unix;
  std::string path;  // Unix
  std::string host;  // Tcp, without brackets
  std::uint32_t number = 0;
};

// "[host]:N[.S]"; an empty host or "unix" is the socket in `socket_dir`, a host that is a
// path is that socket.
std::optional<XDisplay> parse_display(std::string_view display, const std::string& socket_dir = "/tmp/.X11-unix");

struct XProbeSetup {
  std::optional<std::string> display_env;
  std::string socket_dir = "/tmp/.X11-unix";
  std::string tcp_host = "127.0.0.1";
  std::uint16_t tcp_base = 6000;
  std::uint32_t displays = 10;
  std::chrono::milliseconds probe_limit = 500ms;
  // The display $DISPLAY names is the user's own choice: a busy server there gets longer to
  // answer before another display is taken in its place.
  std::chrono::milliseconds display_env_limit = 3000ms;
  std::filesystem::path proc = "/proc";
};
// The defaults with $DISPLAY as it is now.
XProbeSetup probe_setup_from_environment();

boost::asio::awaitable<models::XServerStatus> detect_x_server(XProbeSetup setup);
boost::asio::awaitable<models::XServerStatus> detect_x_server();

// The known X server whose command line names display ":N" (Xorg, Xwayland, Xvfb, Xephyr,
// Xvnc), else "X Server".
std::string find_server_name(const std::filesystem::path& proc, std::uint32_t display);

// The page's command.
boost::asio::awaitable<models::XServerStatus> check_x_server();

// ---- the X11 settings of sessions ----

struct X11SessionConfig {
  std::string host;  // the socket path (starts with "/") or the TCP host
  std::uint32_t display = 0;
  friend bool operator==(const X11SessionConfig&, const X11SessionConfig&) = default;
};

X11SessionConfig new_x11_config(const models::XServerStatus& status);
void register_x11_config(const std::string& session_id, X11SessionConfig config);
std::optional<X11SessionConfig> get_x11_config(std::string_view session_id);
// At the session's end.
void unregister_x11_config(std::string_view session_id);
// The socket path, or "host:port" with port 6000 + display (an IPv6 host in brackets).
std::string x11_server_address(const X11SessionConfig& config);

}  // namespace marvolt::session::ssh::x11
