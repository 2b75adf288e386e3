#pragma once
// One SFTP channel of a session: an SSH session channel on which the "sftp" subsystem was
// requested, the byte stream over it and the SFTP client that speaks on it.
//
//   auto ch = co_await start_sftp_channel(connection, window);   // open + subsystem + INIT
//   ... ch->client->stat(path) ...
//   co_await close_channel(std::move(*ch));                       // EOF and CLOSE, never fails
//
// A channel has one owner at a time (the session's persistent holder, or the transfer that
// opened it) and is never reopened: a replacement is always a new channel.

#include "session/sftp/connection.hpp"
#include "ssh_protocol/sftp/channel_stream.hpp"
#include "ssh_protocol/sftp/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::sftp {

inline constexpr std::string_view kSftpLogTarget = "marvolt_lib::session::ssh::sftp";

struct SftpChannel {
  std::shared_ptr<vaska::sftp::SftpChannelStream> stream;
  std::unique_ptr<vaska::sftp::SftpClient> client;
};

// The limits every new client gets; tests shorten them.
void set_client_limits(vaska::sftp::ClientLimits limits);
vaska::sftp::ClientLimits client_limits();

// Opens a session channel (with its own receive window when given) under the read side of
// the connection lock and requests the "sftp" subsystem.
boost::asio::awaitable<std::expected<vaska::Channel, std::string>> open_sftp_channel(
    SftpConnection& connection, std::optional<std::uint32_t> window = std::nullopt);

// open_sftp_channel, then the version handshake. A failed handshake sends EOF and CLOSE
// before its text is returned.
boost::asio::awaitable<std::expected<SftpChannel, std::string>> start_sftp_channel(
    SftpConnection& connection, std::optional<std::uint32_t> window = std::nullopt);

// Sends EOF and CLOSE (a failure is only logged) and drops the client.
boost::asio::awaitable<void> close_channel(SftpChannel channel);

}  // namespace marvolt::session::sftp
