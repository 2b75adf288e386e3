#pragma once
// What the tunnels need of a live SSH session, and nothing more. A tunnel owns no
// connection: for each client it asks the session it names for a direct-tcpip channel, and
// a remote tunnel asks it to send "tcpip-forward" / "cancel-tcpip-forward". The session
// layer implements TunnelSession over its request queue and installs the lookup by session
// identifier; the tunnels look the session up again for every request, so they notice a
// session that has ended (or has been replaced under the same identifier: the generation
// differs) at their next request.

#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/channels.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::ssh::tunnel {

namespace asio = boost::asio;
namespace async = vaska::async;

// An opened channel as a byte stream: reads give the channel's data and end at the peer's
// EOF or the channel's end; writes send data within the peer's window; shutdown() sends
// EOF. close_channel() sends the channel's CLOSE (once) and ends the stream: every relay
// calls it when it is done or at its first error, because releasing the stream sends
// nothing by itself.
class TunnelChannelStream : public async::ByteStream {
 public:
  virtual asio::awaitable<void> close_channel() = 0;
};

// A channel of our SSH library (direct-tcpip, forwarded-tcpip or X11) as a TunnelChannelStream.
class SshChannelStream final : public TunnelChannelStream {
 public:
  explicit SshChannelStream(vaska::Channel channel);
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(std::span<std::uint8_t> dst) override;
  // Lends the channel's own packet buffers.
  asio::awaitable<std::expected<std::span<const std::uint8_t>, boost::system::error_code>> read_view(
      std::span<std::uint8_t> scratch) override;
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> write_some(
      std::span<const std::uint8_t> src) override;
  asio::awaitable<std::expected<void, boost::system::error_code>> shutdown() override;
  void close() override;
  asio::awaitable<void> close_channel() override;

 private:
  std::unique_ptr<vaska::ChannelIo> io_;
  bool closed_ = false;
};

using ChannelOpenReply = std::expected<std::unique_ptr<TunnelChannelStream>, std::string>;
using RemoteForwardReply = std::expected<std::uint16_t, std::string>;
using CancelRemoteForwardReply = std::expected<void, std::string>;

// Open a direct-tcpip channel to host:port within `timeout_secs` (counted once the session
// holds its connection lock). Answers the stream, "打开隧道通道超时: {host}:{port}" or
// "打开隧道通道失败: {library error}". A requester that stopped waiting drops the reply;
// the session then closes the channel it opened.
struct OpenDirectTcpip {
  std::string host;
  std::uint16_t port = 0;
  std::string originator_address;  // the local client's IP address, RFC 5952 text for IPv6
  std::uint16_t originator_port = 0;
  std::uint64_t timeout_secs = 0;
  async::OneshotSender<ChannelOpenReply> reply;
};

// "tcpip-forward" for address:port (0: the server picks). Answers the port the server
// reports (0 when it names none) or "请求远程端口转发失败: {library error}".
struct RemoteForward {
  std::string address;
  std::uint16_t port = 0;
  async::OneshotSender<RemoteForwardReply> reply;
};

// "cancel-tcpip-forward" for address:port. Answers success or "取消远程端口转发失败: {...}".
struct CancelRemoteForward {
  std::string address;
  std::uint16_t port = 0;
  async::OneshotSender<CancelRemoteForwardReply> reply;
};

class TunnelSession {
 public:
  virtual ~TunnelSession() = default;
  // Each puts the request on the session's request queue, waiting while the queue is
  // full; false once the session's loop has ended (the request and its reply are dropped,
  // so the reply's receiver sees it closed).
  virtual asio::awaitable<bool> send(OpenDirectTcpip request) = 0;
  virtual asio::awaitable<bool> send(RemoteForward request) = 0;
  virtual asio::awaitable<bool> send(CancelRemoteForward request) = 0;
  // The session's entries of the remote-forward registry that incoming forwarded-tcpip
  // channels are matched against.
  virtual void register_remote_forward(const std::string& remote_address, std::uint16_t remote_port,
                                       const std::string& local_host, std::uint16_t local_port) = 0;
  virtual void unregister_remote_forward(const std::string& remote_address, std::uint16_t remote_port) = 0;
};

struct LiveSession {
  std::shared_ptr<TunnelSession> session;
  std::uint64_t generation = 0;  // changes when a session replaces another under its identifier
  // Where the session's connection runs. The tunnels serve their clients there, so a relay's
  // data reaches the connection (and the window updates come back) without waking another
  // thread for each message. Empty: the shared pool.
  asio::any_io_executor executor;
};

// The live SSH session registered under exactly this identifier, or nothing. Must not
// wait; callable from any thread.
using SessionLookup = std::function<std::optional<LiveSession>(std::string_view session_id)>;

// Installed by the session layer at start-up (tests install their own). Until then no
// session is live.
void install_session_lookup(SessionLookup lookup);
std::optional<LiveSession> find_live_session(std::string_view session_id);

}  // namespace marvolt::session::ssh::tunnel
