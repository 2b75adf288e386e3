#pragma once
// The tunnels' requests on a live SSH session: a direct-tcpip channel for one accepted
// connection, and the server's remote port forwards. The shell loop starts one task per
// request; each takes its side of the client-handle lock, makes one library call, and
// answers its one-shot reply after releasing the lock.

#include "session/ssh/session_command.hpp"
#include "session/ssh/types.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

// A forwarding request waits this long (15 s) for the server's answer, then releases the lock
// and fails; the library cancels a grant that still comes later. One process-wide value;
// tests shorten it before they start sessions.
std::chrono::seconds& remote_forward_answer_limit();
// A lock wait of this much or more is reported.
inline constexpr std::chrono::milliseconds kTunnelLockReport{200};

// Opens "direct-tcpip" to host:port within `timeout_secs` (counted once the lock is held; a
// limit beyond the clock's range means none). "打开隧道通道失败: …" or "打开隧道通道超时: host:port".
// The lock is released before it returns. Runs on the caller's executor: a tunnel's relay
// calls it from its connection's lane, where the handle's session runs too.
boost::asio::awaitable<std::expected<vaska::Channel, std::string>> open_direct_tcpip(
    SharedClientHandle client, std::string host, std::uint16_t port, std::string originator_address,
    std::uint16_t originator_port, std::uint64_t timeout_secs);
// The same for a request of the session's queue, answered by its one-shot reply.
boost::asio::awaitable<void> open_direct_tcpip_channel(SshSessionCommand::OpenDirectTcpip request,
                                                       SharedClientHandle client);
// "tcpip-forward": the port the server reports (0 when it names none), or
// "请求远程端口转发失败: …".
boost::asio::awaitable<void> request_remote_forward(SshSessionCommand::RemoteForward request,
                                                    SharedClientHandle client);
// "cancel-tcpip-forward": done, or "取消远程端口转发失败: …".
boost::asio::awaitable<void> cancel_remote_forward(SshSessionCommand::CancelRemoteForward request,
                                                   SharedClientHandle client);

}  // namespace marvolt::session::ssh
