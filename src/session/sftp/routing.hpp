#pragma once
// The road of a file-browser request: the page's command builds one SftpCommand and
// send_sftp_cmd hands it to the live SSH session of the identifier, through the session's
// request queue, then waits for the one-shot reply: 60 s for a listing, 120 s for a file read,
// 30 s for everything else (a transfer's reply is its acceptance). The wait for room in a
// full queue has no limit; the reply's wait starts once the request is queued.
//
// Failures of the road itself (no session, queue closed, reply dropped, no answer in time)
// are SftpApiError records made here; the session's error texts become records through
// sftp_error_from_message.

#include "models/results.hpp"
#include "session/sftp/sftp_command.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

namespace marvolt::session::sftp {

// How long send_sftp_cmd waits for each kind of reply. Tests shorten them; the messages keep
// the nominal seconds.
struct ReplyWaits {
  std::chrono::milliseconds list = std::chrono::seconds(60);
  std::chrono::milliseconds read = std::chrono::seconds(120);
  std::chrono::milliseconds other = std::chrono::seconds(30);
};
void set_reply_waits(ReplyWaits waits);
ReplyWaits reply_waits();

boost::asio::awaitable<std::expected<SftpResponse, models::SftpApiError>> send_sftp_cmd(std::string session_id,
                                                                                       SftpCommand command);

}  // namespace marvolt::session::sftp
