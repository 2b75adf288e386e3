#pragma once
// The bounds of the tunnels: waits, counts and buffer sizes. One process-wide set; tests
// shorten the waits before they start tunnels.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace marvolt::session::ssh::tunnel {

using namespace std::chrono_literals;

struct TunnelLimits {
  std::chrono::milliseconds socks5_handshake = 10s;  // greeting to request, whole
  std::chrono::milliseconds http_head = 30s;         // first byte to the head's end
  std::chrono::milliseconds local_reply = 15s;       // local forward: the session's answer to an open
  std::chrono::milliseconds proxy_reply = 35s;       // SOCKS5 and HTTP: the same, per candidate
  std::chrono::milliseconds remote_reply = 15s;      // the answer to a tcpip-forward
  std::uint64_t local_open_secs = 15;                // open limit a local forward asks for
  std::uint64_t proxy_open_secs = 4;                 // open limit the proxies ask for, per candidate
  std::size_t proxy_candidates = 3;                  // addresses tried per proxy request
  std::chrono::milliseconds accept_pause = 100ms;    // after a failed accept
  std::uint64_t max_clients = 1024;                  // per tunnel; more are closed at once
  std::chrono::milliseconds local_connect = 10s;     // relays' connects to local targets
  std::chrono::milliseconds x11_setup = 10s;         // an X client's connection set-up
};

TunnelLimits& tunnel_limits();

// Bytes per read of each relay direction. A local read of 128 KiB becomes four 32 KiB data
// messages queued at once, which the session's loop seals and writes in one pass (with
// 32 KiB reads it took a pass for every message). At the 1,024-client bound the buffers take
// 256 MiB.
inline constexpr std::size_t kRelayBufferSize = 128 * 1024;

}  // namespace marvolt::session::ssh::tunnel
