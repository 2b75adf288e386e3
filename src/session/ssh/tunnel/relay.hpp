#pragma once
// The two-way copies between a local connection and a channel.

#include "session/ssh/tunnel/http_proxy_codec.hpp"
#include "session/ssh/tunnel/session_link.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace marvolt::session::ssh::tunnel {

struct RelayCounts {
  std::uint64_t up = 0;    // local connection to channel
  std::uint64_t down = 0;  // channel to local connection
};

// Copies both ways until both directions have ended: the end of one source shuts the
// other side's sending direction (TCP half-close, or EOF on the channel) and the other
// direction goes on. The first error ends both. With a framer, the local side's bytes go
// to the channel only as far as the request body reaches; what follows is read and
// dropped. Sends the channel's CLOSE before it returns, whatever the outcome.
asio::awaitable<std::expected<RelayCounts, std::string>> relay_tunnel_streams(async::ByteStream& local,
                                                                              TunnelChannelStream& channel,
                                                                              HttpBodyFramer* framer = nullptr);

// The X11 relay's copy: both directions until the first of them ends (no half-close is
// passed on), then CLOSE on the channel. Logs the finished direction at debug level.
asio::awaitable<void> relay_x11_streams(const std::string& session_id, TunnelChannelStream& channel,
                                        async::ByteStream& x_server);

}  // namespace marvolt::session::ssh::tunnel
