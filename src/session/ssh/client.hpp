#pragma once
// The program's side of each SSH connection, and the registry it consults: the remote
// forwards that the server has granted, by session and port, with the local target their
// forwarded channels are relayed to.

#include "session/ssh/hostkey.hpp"
#include "ssh_protocol/handler.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

// The handler of every connection of a terminal session (the target and each jump host):
// the server key checked against the known hosts (new and changed keys go to the user, the
// connection refuses them meanwhile), disconnects and channel closes recorded under the
// connection's label, and channels the server opens served or refused.
class SshClientHandler final : public vaska::Handler {
 public:
  // `label` names the connection in logs and records: the session id, or for a jump host
  // "<session>_jump_<hop>"; decisions on its key are filed under the same text.
  SshClientHandler(std::string label, std::string host, std::uint16_t port);

  boost::asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey& key) override;
  boost::asio::awaitable<vaska::AcceptResult> server_channel_open_forwarded_tcpip(
      vaska::Channel channel, std::string_view connected_address, std::uint32_t connected_port,
      std::string_view originator_address, std::uint32_t originator_port) override;
  boost::asio::awaitable<vaska::HandlerResult> channel_close(vaska::ChannelId id) override;
  boost::asio::awaitable<vaska::HandlerResult> disconnected(vaska::SessionEndReason reason) override;
  boost::asio::awaitable<vaska::AcceptResult> server_channel_open_x11(vaska::Channel channel,
                                                                      std::string_view originator_address,
                                                                      std::uint32_t originator_port) override;
  bool wants_data_callbacks() const override { return false; }

 private:
  std::string host_;
  std::string session_id_;
  std::shared_ptr<const HostKeyDecisionContext> host_key_context_;
  std::uint16_t port_;
};

std::unique_ptr<vaska::Handler> new_client_handler(std::string session_id, std::string host, std::uint16_t port);

// The connection test's handler: trusted keys pass; a new host's key is put to the user
// under the test id and refused, so that no credential reaches an untrusted server; changed
// and revoked keys and a failed check are refused.
class TestConnectionHandler final : public vaska::Handler {
 public:
  TestConnectionHandler(std::string test_id, std::string host, std::uint16_t port);
  boost::asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey& key) override;
  bool wants_data_callbacks() const override { return false; }
  // The key that was refused because it is not yet trusted ("<type> <fingerprint>").
  std::shared_ptr<std::optional<std::string>> untrusted_key() const { return untrusted_; }

 private:
  HostKeyDecisionContext context_;
  std::shared_ptr<std::optional<std::string>> untrusted_ = std::make_shared<std::optional<std::string>>();
};

// The disconnect reason's name (RFC 4253 section 11.1).
std::string_view disconnect_reason_name(vaska::DisconnectCode code);
// The details of the "transport" record of a connection that ended.
boost::json::object disconnect_details(const vaska::SessionEndReason& reason);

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
