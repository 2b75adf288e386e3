#pragma once
// Jump-host chains: the first hop reached over TCP and logged in, every further hop and the
// target reached through a direct-tcpip channel of the hop before it. The same operations
// serve terminal sessions and the connection test; only the identifier (the session's, or
// the test's "ssh-test-…"), the limits and the configuration differ.

#include "models/host.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::ssh {

struct JumpHostConnection {
  std::shared_ptr<vaska::Handle> handle;
  models::JumpHostInfo info;
};

// The limits of a chain: the first hop's connection and every handshake and channel open
// get `connect_secs`; each hop's login gets the authentication limit of its method.
struct JumpLimits {
  std::uint32_t connect_secs = 15;
  std::optional<std::uint32_t> auth_secs;
};

// "ssh-progress" with the step "jump-host", recorded in the capture first.
void record_jump_progress(const std::string& session_id, std::string_view message);

// The first hop: TCP (keep-alive on) and handshake within `connect_secs`, then the login.
// The error is the text already shown: "[跳板机连接超时] ...", "[跳板机连接失败] ..." or
// "[跳板机认证失败] ...".
boost::asio::awaitable<std::expected<JumpHostConnection, std::string>> connect_jump_host(
    std::string session_id, models::JumpHostInfo hop, JumpLimits limits, std::shared_ptr<const vaska::Config> config);

// The login on one hop in the order its method selects; true when the hop accepted. Never
// asks for a password; keyboard-interactive may show the server's questions under
// `session_id` (the hop's label).
boost::asio::awaitable<bool> authenticate_jump_host(vaska::Handle& handle, std::string session_id,
                                                    std::string username, std::string auth_method,
                                                    std::optional<std::string> password,
                                                    std::optional<std::string> private_key,
                                                    std::optional<std::string> passphrase,
                                                    std::optional<std::string> certificate);

// A direct-tcpip channel through the hop to host:port (originator 127.0.0.1:0) within
// `limit_secs`; the error is the text shown: "[跳板机隧道失败] 无法通过 ...".
boost::asio::awaitable<std::expected<vaska::Channel, std::string>> open_jump_tunnel(const JumpHostConnection& hop,
                                                                                   std::string target_host,
                                                                                   std::uint16_t target_port,
                                                                                   std::string session_id,
                                                                                   std::uint32_t limit_secs);

struct JumpChain {
  std::unique_ptr<vaska::async::ByteStream> stream;  // to the target's SSH port
  std::vector<JumpHostConnection> hops;              // chain order; they carry the stream
};

// The whole chain. On failure every hop opened so far is closed before the error (the text
// of the failing step) comes back.
boost::asio::awaitable<std::expected<JumpChain, std::string>> connect_jump_chain(
    std::string session_id, std::vector<models::JumpHostInfo> hops, std::string target_host,
    std::uint16_t target_port, JumpLimits limits, std::shared_ptr<const vaska::Config> config);

}  // namespace marvolt::session::ssh
