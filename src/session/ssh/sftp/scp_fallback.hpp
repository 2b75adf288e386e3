#pragma once
// Transfers over SCP, for servers whose SFTP channel cannot be started: the server's own
// "scp -f" (download) or "scp -t" (upload) on an exec channel. Downloads go to
// "<local>.marvolt.part", renamed over the local path only after the source's final status;
// they honour cancel between data blocks. SCP transfers do not pause.

#include "session/sftp/connection.hpp"
#include "session/sftp/sftp_command.hpp"
#include "session/ssh/sftp/transfer.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace marvolt::session::sftp {

// Sends the transfer's final event and returns its failure text, if any.
boost::asio::awaitable<std::expected<void, std::string>> scp_fallback_transfer(SftpConnection& connection,
                                                                                SftpCommand command,
                                                                                TransferEvents& events,
                                                                                TransferFlags& flags);

}  // namespace marvolt::session::sftp
