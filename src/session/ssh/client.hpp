#pragma once
// The program's side of each SSH connection, and the registry it consults: the remote
// forwards that the server has granted, by session and port, with the local target their
// forwarded channels are relayed to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

struct RemoteForwardTarget {
  std::string local_host;
  std::uint16_t local_port = 0;
  friend bool operator==(const RemoteForwardTarget&, const RemoteForwardTarget&) = default;
};

// The forward the server accepted (at the port it bound), replacing one under the same
// session, address and port.
void register_remote_forward(std::string_view session_id, std::string_view remote_address, std::uint16_t remote_port,
                             std::string_view local_host, std::uint16_t local_port);
void unregister_remote_forward(std::string_view session_id, std::string_view remote_address, std::uint16_t remote_port);
// The first forward of the session on that port; the address the channel names is not
// compared (a server may name 127.0.0.1 for a forward asked on "localhost").
std::optional<RemoteForwardTarget> find_remote_forward(std::string_view session_id, std::string_view address,
                                                       std::uint16_t port);

}  // namespace marvolt::session::ssh
