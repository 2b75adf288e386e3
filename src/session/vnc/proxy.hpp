#pragma once
// The VNC WebSocket proxy: for each VNC session a listener on 127.0.0.1 (a port the system
// chooses) whose WebSocket clients are relayed, byte for byte, to a TCP connection of their
// own to the VNC server. The proxy never parses RFB; the viewer authenticates to the server
// inside the relayed stream.
//
// Only the page may use it: an upgrade must carry the session's token in its query and the
// page's own Origin (runtime::is_page_origin); any other request is answered 403 before a
// connection to the server is made. Bounds: a page message over 1 MiB ends the relay, at
// most 8 clients are served at once per proxy (more are closed), an upgrade not done within
// 10 s is closed. Every step is an event of the session's diagnostic capture; no event or
// log line shows the token.

#include "models/json.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::vnc {

inline constexpr std::size_t kMaxPageMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxClientsPerProxy = 8;
inline constexpr std::chrono::seconds kUpgradeLimit{10};
inline constexpr std::size_t kMaxMessageTypeBytes = 256;
// One read from the server, the largest message the page gets. A read returns what the server
// has sent so far, so a small update still goes out at once; a large one (a full-screen
// repaint) goes in a quarter of the reads, sends and wake-ups a 64 KiB buffer would take.
inline constexpr std::size_t kServerReadBytes = 256 * 1024;

enum class VncProxyErrorKind { Bind, WebSocket, VncConnection, Io };

struct VncProxyError {
  VncProxyErrorKind kind = VncProxyErrorKind::Io;
  std::string text;
  // The kind's prefix ("Bind failed: ", ...) and the text.
  std::string display() const;
};

struct VncProxyConfig {
  std::string target_host;
  std::uint16_t target_port = 0;
  std::string bind_host = "127.0.0.1";
  std::uint16_t requested_port = 0;
  std::optional<std::string> diagnostic_id;
};

struct ProxyState;

// A running proxy. Releasing it stops the proxy (its accept loop ends, the port closes);
// relays already running go on until one of their sides ends them.
class VncProxyHandle {
 public:
  VncProxyHandle(VncProxyConfig config, std::uint16_t local_port, std::shared_ptr<ProxyState> state);
  VncProxyHandle(VncProxyHandle&& other) noexcept;
  VncProxyHandle& operator=(VncProxyHandle&& other) noexcept;
  VncProxyHandle(const VncProxyHandle&) = delete;
  VncProxyHandle& operator=(const VncProxyHandle&) = delete;
  ~VncProxyHandle();

  const VncProxyConfig& config() const { return config_; }
  std::uint16_t local_port() const { return local_port_; }
  const std::optional<std::string>& diagnostic_id() const { return config_.diagnostic_id; }
  // "ws://127.0.0.1:<port>", as captures and logs show it.
  std::string plain_url() const;
  // The address the page connects to: the plain one with "/?token=<64 hex>".
  std::string websocket_url() const;

 private:
  friend void stop_vnc_proxy(const VncProxyHandle& handle);
  VncProxyConfig config_;
  std::uint16_t local_port_ = 0;
  std::shared_ptr<ProxyState> state_;  // the stop channel's sender
};

// Binds the listener (recording the steps in the capture) and starts the accept loop as a
// task of its own.
std::expected<VncProxyHandle, VncProxyError> start_vnc_proxy(VncProxyConfig config);

// Records the request, asks the accept loop to end, logs. Never fails; a stopped proxy
// stays stopped.
void stop_vnc_proxy(const VncProxyHandle& handle);

// Why an upgrade request is refused, checked before anything else is done with it.
enum class UpgradeRefusal { None, NoToken, BadToken, ForeignOrigin };
UpgradeRefusal check_vnc_upgrade(std::string_view target, std::string_view origin, std::string_view token);
std::string_view refusal_reason(UpgradeRefusal refusal);

// The text renderings of the relay's end report.
std::string render_close_frame(std::uint16_t code, std::string_view reason);
std::string render_message_type(std::string_view kind, std::string_view content);

}  // namespace marvolt::session::vnc
