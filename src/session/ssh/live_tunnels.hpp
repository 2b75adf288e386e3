#pragma once
// The tunnels and X11 forwarding on live SSH sessions: the tunnels reach a session through
// its request queue (and open their channels on its connection directly while its loop runs),
// forwarded-tcpip and X11 channels the server opens are relayed, and the
// X11 request of a shell channel carries a cookie of its connection's jar, so that only
// clients holding one of them reach the local X server.

#include "session/ssh/session_command.hpp"
#include "session/ssh/types.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

// Installs the tunnels' lookup of live sessions over the session registry. Start-up calls
// it once; calling it again changes nothing.
void install_live_tunnels();

// The X11 request of a shell channel of the session `session_id` on the connection opened
// by `connection_id` (the same for a session's own channel, the source's connection for a
// clone): the X server check, a fresh cookie kept in the connection's jar, "x11-req"
// (single-connection unless trusted), and the settings registered under both identifiers
// once it was sent. `report` sends the steps to the page as "x11" progress.
boost::asio::awaitable<void> request_session_x11(vaska::Channel& channel, std::string session_id,
                                                 std::string connection_id, bool trusted, bool report);

// Held by a shell loop while it serves the queue of `receiver`: the tunnels of its session
// then open their direct-tcpip channels on `client` themselves, on the connection's lane,
// instead of asking the loop (a turn of a loop on another thread, behind whatever the loop is
// doing). A session looked up through another queue (a newer session under the identifier)
// is not matched. Released, the tunnels use the queue again, which the ended loop refuses.
class DirectTunnelOpens {
 public:
  DirectTunnelOpens(std::string session_id, const SshSessionReceiver& receiver, const SharedClientHandle& client);
  ~DirectTunnelOpens();
  DirectTunnelOpens(const DirectTunnelOpens&) = delete;
  DirectTunnelOpens& operator=(const DirectTunnelOpens&) = delete;

 private:
  std::string id_;
  const void* queue_;
};

// A clone runs on the connection of its source (a clone of a clone on the first source's).
void note_clone_connection(const std::string& clone_id, const std::string& source_id);

// The handler's answers to channels the server opens on the connection of `session_id`.
boost::asio::awaitable<vaska::AcceptResult> accept_forwarded_tcpip(std::string session_id, vaska::Channel channel,
                                                                   std::string_view connected_address,
                                                                   std::uint16_t connected_port);
boost::asio::awaitable<vaska::AcceptResult> accept_x11_channel(std::string session_id, vaska::Channel channel);

// A session's end: its tunnels of that generation stop; unless a newer session holds the
// identifier, its X11 settings go, and the cookies with them when it owns the connection.
void end_session_forwarding(const std::string& session_id, std::uint64_t generation, bool superseded);

}  // namespace marvolt::session::ssh
