#pragma once
// Runs the file browser's commands on a live SSH session.
//
// The session's loop hands every SshSessionCommand::Sftp request to start_sftp_task:
//   - an interactive command runs in a task of its own on the session's one persistent SFTP
//     channel (opened by the first command, kept between commands, one command at a time),
//     and is answered on its reply when done. A command that fails because the channel
//     broke is tried once more on a fresh channel when repeating it is harmless (list, stat,
//     read, set permissions, or a request that never left);
//   - a download or upload is answered with Done at once: its pause and cancel flags are
//     registered then, and it reports only through `sftp-progress`. It waits for one of the
//     session's four transfer slots (a cancel meanwhile ends it with one cancelled event and
//     no channel), then runs on a channel no other transfer uses meanwhile: an idle one the
//     session kept from an earlier transfer, or one opened for it. Afterwards the channel is
//     kept for the next transfer (at most kTransferSlots of them, each closed after
//     kTransferChannelIdle unused and all at the session's end) when the transfer left
//     nothing due on it; a cancelled or broken transfer's channel is closed.

#include "session/sftp/connection.hpp"
#include "session/sftp/sftp_command.hpp"
#include "session/ssh/session_command.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marvolt::session::sftp {

inline constexpr std::size_t kTransferSlots = 4;
inline constexpr std::chrono::seconds kTransferChannelIdle{30};

// One interactive command, on the session's persistent channel.
boost::asio::awaitable<SftpResult> execute_interactive(SftpCommand command, SharedSftpConnection connection,
                                                       std::string session_id);

// Starts the task that serves one request; returns at once.
void start_sftp_task(boost::asio::any_io_executor ex, SshSessionCommand::Sftp request,
                     SharedSftpConnection connection, std::string session_id);

// A session's persistent channel and its idle transfer channels belong to the connection
// they were opened on and record the generation of the session start that held the
// identifier then (0 when none did).
//
// At the session's clean-up: forgets the channels made for `generation` or an older start
// and closes them in the background (the persistent one once no command uses it); a newer
// start's stay.
void drop_session_sftp_channels(boost::asio::any_io_executor ex, std::string_view session_id,
                                std::uint64_t generation);

// True while channels made for that start of the session are kept (or being opened).
bool has_session_sftp_channels(std::string_view session_id, std::uint64_t generation);

// How many idle transfer channels the session keeps at the moment (all its starts').
std::size_t idle_transfer_channels(std::string_view session_id);
// How long an idle transfer channel is kept (kTransferChannelIdle unless set; tests shorten it).
void set_transfer_channel_idle(std::chrono::milliseconds limit);

// The receive window of a transfer channel for a download read depth.
std::uint32_t transfer_window(std::uint64_t depth);

}  // namespace marvolt::session::sftp
