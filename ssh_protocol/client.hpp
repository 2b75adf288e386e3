#pragma once
// The client handle: how the program drives one SSH connection. `client_connect` turns a
// connected byte stream into a running session (its own task) and hands out the Handle
// once the first key exchange has completed. Everything the program asks travels to that
// task as a ClientMsg; answers come back on the handle's reply queue (authentication), on
// a new channel's own queue (channel opens) or through a one-shot slot (port forwards).
//
// The operations set no time limits: callers bound their waits themselves. Authentication
// operations read the one reply queue and must run one at a time; channel, forwarding and
// disconnect operations may run from several tasks at once.

#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/spawn.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/config.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/handler.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vaska {

struct SessionEnd;

struct Prompt {
  std::string prompt;
  bool echo = false;
};

// Answers to authentication requests, each naming the attempt (req::Authenticate's
// `attempt`) it answers, so that an answer to an abandoned request is never taken for the
// answer to the next one.
namespace reply {
struct AuthSuccess { std::uint64_t attempt = 0; };
struct AuthFailure { std::uint64_t attempt = 0; std::string remaining_methods; };
struct SignRequest { std::uint64_t attempt = 0; PublicKey key; SecureBuffer data; };
struct AuthInfoRequest { std::uint64_t attempt = 0; std::string name; std::string instructions; std::vector<Prompt> prompts; };
}  // namespace reply
using Reply = std::variant<reply::AuthSuccess, reply::AuthFailure, reply::SignRequest, reply::AuthInfoRequest>;
inline std::uint64_t attempt_of(const Reply& r) {
  return std::visit([](const auto& v) { return v.attempt; }, r);
}
// Answers queued towards the handle at most; the session drops further ones (nobody is
// reading them) rather than grow.
inline constexpr std::size_t kReplyQueueCapacity = 16;

struct KeyboardInteractiveAuthResponse {
  enum class Kind { Success, Failure, InfoRequest } kind = Kind::Failure;
  std::string name;
  std::string instructions;
  std::vector<Prompt> prompts;
};

// Requests queued by one handle (and its channels) at most, before a sender waits.
inline constexpr std::size_t kRequestQueueCapacity = 10;

class Handle {
 public:
  Handle(std::string server_id, async::Sender<ClientMsg> sender, async::Receiver<Reply> receiver,
         async::JoinHandle<std::expected<void, Error>> join, std::shared_ptr<SessionEnd> end);
  Handle(Handle&&) noexcept;
  Handle& operator=(Handle&&) noexcept;
  ~Handle();

  // The server's identification line without its line ending.
  const std::string& server_id() const { return server_id_; }

  // The methods the server says can continue; empty when "none" was accepted. When the
  // session has ended, the error it ended with.
  asio::awaitable<std::expected<std::vector<std::string>, Error>> authenticate_none(std::string user);
  // True when accepted, false when refused. A session that has ended (or ends meanwhile)
  // gives the error it ended with, not a refusal.
  asio::awaitable<std::expected<bool, Error>> authenticate_password(std::string user, std::string_view password);
  asio::awaitable<std::expected<bool, Error>> authenticate_publickey(std::string user,
                                                                     std::shared_ptr<const KeyPair> key);
  asio::awaitable<std::expected<bool, Error>> authenticate_openssh_cert(std::string user,
                                                                        std::shared_ptr<const KeyPair> key,
                                                                        OpenSshCertificate cert);
  asio::awaitable<std::expected<KeyboardInteractiveAuthResponse, Error>> authenticate_keyboard_interactive_start(
      std::string user, std::optional<std::string> submethods);
  asio::awaitable<std::expected<KeyboardInteractiveAuthResponse, Error>> send_auth_info_response(
      std::vector<std::string> responses);
  // The methods the server named in its last refusal of an authentication request (the
  // "none" probe included), in its order: what may still lead to a login. A partial
  // success (one method of several required) names what is still missing. Empty before
  // the first refusal.
  const std::vector<std::string>& auth_methods_left() const { return methods_left_; }

  // `window`: the receive window of this channel in place of Config::window_size (its
  // initial window, and the one it is re-opened to as the program takes data).
  asio::awaitable<std::expected<Channel, Error>> channel_open_session(std::optional<std::uint32_t> window = std::nullopt);
  asio::awaitable<std::expected<Channel, Error>> channel_open_direct_tcpip(std::string host_to_connect,
                                                                           std::uint32_t port_to_connect,
                                                                           std::string originator_address,
                                                                           std::uint32_t originator_port);
  asio::awaitable<std::expected<Channel, Error>> channel_open_direct_streamlocal(std::string socket_path);

  // The port the server bound (0 when its acceptance names none).
  asio::awaitable<std::expected<std::uint32_t, Error>> tcpip_forward(std::string address, std::uint32_t port);
  asio::awaitable<std::expected<void, Error>> cancel_tcpip_forward(std::string address, std::uint32_t port);

  asio::awaitable<std::expected<void, Error>> disconnect(DisconnectCode reason, std::string description,
                                                         std::string language_tag);

  // The session task's result (waits for its end).
  asio::awaitable<std::expected<void, Error>> join();
  // The session no longer takes requests.
  bool is_closed() const { return sender_.is_closed(); }
  // Answers queued for this handle and not read yet (at most kReplyQueueCapacity).
  std::size_t unread_answers() const { return receiver_.size(); }

  // The request queue (for the program's own wrappers, e.g. a signing agent answering
  // SignRequest with req::Signed).
  async::Sender<ClientMsg>& request_sender() { return sender_; }

 private:
  // The next answer to the current attempt; answers to earlier attempts are dropped.
  asio::awaitable<std::expected<Reply, Error>> recv_reply();
  asio::awaitable<std::expected<bool, Error>> recv_auth_reply();
  asio::awaitable<std::expected<KeyboardInteractiveAuthResponse, Error>> recv_keyboard_interactive_reply();
  asio::awaitable<std::expected<void, Error>> send_authenticate(std::string user, AuthRequestMethod method);
  asio::awaitable<std::expected<Channel, Error>> wait_channel_open(ChannelRef ref, async::Receiver<ChannelMsg> rx);
  asio::awaitable<std::expected<void, Error>> send_request(ClientMsg m);
  Error ended();

  std::string server_id_;
  async::Sender<ClientMsg> sender_;
  async::Receiver<Reply> receiver_;
  async::JoinHandle<std::expected<void, Error>> join_;
  std::shared_ptr<SessionEnd> end_;
  std::vector<std::string> methods_left_;
  std::uint64_t attempt_ = 0;
};

// Starts a client session on a connected stream. The session runs on `ex` when that runs one
// handler at a time (a lane of one thread), else on a strand of it; the handler moves into it. Returns once the first key exchange has completed.
asio::awaitable<std::expected<Handle, Error>> client_connect(asio::any_io_executor ex,
                                                             std::shared_ptr<const Config> config,
                                                             std::unique_ptr<async::ByteStream> stream,
                                                             std::unique_ptr<Handler> handler);

}  // namespace vaska
