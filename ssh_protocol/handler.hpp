#pragma once
// The program's side of a connection: the session asks it whether to trust the server's
// host key and tells it about events. Every callback runs on the session's task after the
// session has finished its own handling of the message (records, channel queues, required
// replies); the connection waits for it, so a callback must never wait on its own session.
// An error from a callback ends the session with that error.
//
// Channels the server opens are refused unless the handler accepts them: the accepting
// callbacks answer true (the session then confirms the channel) or false (the session
// refuses it with "administratively prohibited").

#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/keys.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vaska {

using HandlerResult = std::expected<void, Error>;
using AcceptResult = std::expected<bool, Error>;

struct RemoteDisconnectInfo {
  std::string message;
  std::string lang_tag;
  DisconnectCode reason_code = DisconnectCode::ByApplication;
};

struct SessionEndReason {
  enum class Kind { ReceivedDisconnect, Error } kind = Kind::Error;
  RemoteDisconnectInfo disconnect;  // ReceivedDisconnect
  vaska::Error error;               // Error
  std::string debug() const;
};

class Handler {
 public:
  virtual ~Handler() = default;

  // Once per connection, during the first key exchange, before the exchange signature is
  // checked. True goes on; false ends the connection with "Unknown server key".
  virtual asio::awaitable<std::expected<bool, Error>> check_server_key(const PublicKey& key) = 0;

  virtual asio::awaitable<HandlerResult> auth_banner(std::string_view) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> channel_open_confirmation(ChannelId, std::uint32_t, std::uint32_t) {
    co_return HandlerResult{};
  }
  virtual asio::awaitable<HandlerResult> channel_success(ChannelId) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> channel_failure(ChannelId) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> channel_close(ChannelId) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> channel_eof_received(ChannelId) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> channel_open_failure(ChannelId, ChannelOpenFailure, std::string_view,
                                                              std::string_view) {
    co_return HandlerResult{};
  }
  // Server-opened channels. The handle-carrying ones take the channel over when they
  // accept; the others get the channel's number and hear of its traffic through the
  // channel callbacks below.
  virtual asio::awaitable<AcceptResult> server_channel_open_forwarded_tcpip(Channel, std::string_view host_to_connect,
                                                                            std::uint32_t port_to_connect,
                                                                            std::string_view originator_address,
                                                                            std::uint32_t originator_port) {
    (void)host_to_connect, (void)port_to_connect, (void)originator_address, (void)originator_port;
    co_return false;
  }
  virtual asio::awaitable<AcceptResult> server_channel_open_agent_forward(ChannelId) { co_return false; }
  virtual asio::awaitable<AcceptResult> server_channel_open_session(ChannelId) { co_return false; }
  virtual asio::awaitable<AcceptResult> server_channel_open_direct_tcpip(ChannelId, std::string_view, std::uint32_t,
                                                                         std::string_view, std::uint32_t) {
    co_return false;
  }
  virtual asio::awaitable<AcceptResult> server_channel_open_x11(Channel, std::string_view originator_address,
                                                                std::uint32_t originator_port) {
    (void)originator_address, (void)originator_port;
    co_return false;
  }
  virtual asio::awaitable<HandlerResult> data(ChannelId, std::span<const std::uint8_t>) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> extended_data(ChannelId, std::uint32_t, std::span<const std::uint8_t>) {
    co_return HandlerResult{};
  }
  virtual asio::awaitable<HandlerResult> xon_xoff(ChannelId, bool) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> exit_status(ChannelId, std::uint32_t) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> exit_signal(ChannelId, Sig, bool, std::string_view, std::string_view) {
    co_return HandlerResult{};
  }
  virtual asio::awaitable<HandlerResult> window_adjusted(ChannelId, std::uint32_t) { co_return HandlerResult{}; }
  virtual asio::awaitable<HandlerResult> openssh_ext_hostkeys_announced(std::vector<PublicKey> keys);
  // Last callback of a session; its result is the session task's result. The default
  // passes the session's own error through and turns a server DISCONNECT into success.
  virtual asio::awaitable<HandlerResult> disconnected(SessionEndReason reason);

  // Whether the data and extended_data callbacks are wanted: a handler that keeps their
  // defaults lets the session skip the call per packet.
  virtual bool wants_data_callbacks() const { return true; }
};

}  // namespace vaska
