#pragma once
// One X11 channel that the SSH server opened: the remote X client's set-up is read from
// the channel (bounded in size and time), its cookie checked against the fake cookies of
// the connection, the set-up passed to the local X server with the display's real cookie,
// and the bytes relayed until either side ends. Reports only to the log.

#include "session/ssh/tunnel/session_link.hpp"
#include "session/ssh/x11/x11_auth.hpp"
#include "session/ssh/x11/x_server.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace marvolt::session::ssh::x11 {

struct X11RelayOptions {
  // The X authority file with the display's real cookie; none: $XAUTHORITY or ~/.Xauthority.
  std::optional<std::filesystem::path> xauthority;
};

boost::asio::awaitable<void> run_x11_relay(X11SessionConfig target, std::string session_id,
                                           std::shared_ptr<tunnel::TunnelChannelStream> channel,
                                           std::shared_ptr<const X11CookieJar> cookies, X11RelayOptions options = {});

}  // namespace marvolt::session::ssh::x11
