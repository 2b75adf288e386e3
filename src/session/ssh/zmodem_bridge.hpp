#pragma once
// The road of an SSH terminal's output to the page. Every chunk of shell output passes
// through the session's ZMODEM handler, whose outputs are applied here in order: terminal
// text is scanned for working-directory sequences ("terminal-cwd"), batched, decoded with
// the session's terminal encoding and sent as "session-data"; protocol bytes go back to the
// shell channel; handler events become the ZMODEM page events.
//
// Batching: the pending bytes of a session are sent once 32,768 of them wait or 16 ms have
// passed since the last send; the shell loop's 16 ms tick sends whatever is left. Each
// session's "session-data" travels on one event stream, whose bytes count until the pages'
// terminals have parsed them: the shell loop stops reading the channel while more than the
// stream window (runtime::kStreamWindow) waits.

#include "runtime/events.hpp"
#include "session/ssh/types.hpp"
#include "session/terminal_encoding.hpp"
#include "zmodem/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh {

inline constexpr std::string_view kBridgeLogTarget = "marvolt_lib::session::ssh::zmodem_bridge";
inline constexpr std::size_t kOutputBatchBytes = 32'768;
inline constexpr std::chrono::milliseconds kOutputBatchAge{16};
inline constexpr std::size_t kOutputPendingReserve = 4'096;
// The most "session-data" bytes of one session that may wait for the pages' terminals before
// its loop stops reading the shell channel (no WINDOW_ADJUST goes out meanwhile, so the
// server waits).
inline constexpr std::size_t kPageBacklogLimit = runtime::kStreamWindow;

// The output state of one session, kept in TERMINAL_DECODERS between uses.
struct TerminalOutputState {
  std::string session_id;
  std::vector<std::uint8_t> pending;
  TerminalDecoder decoder;
  std::chrono::steady_clock::time_point last_emit;
  // The start that made the record (its encoding entry's), for the clean-up.
  std::uint64_t generation = 0;
  std::shared_ptr<runtime::EventStream> stream;
};

// The session's record, taken out of the map (a new one, with a decoder for the session's
// encoding, when there is none).
TerminalOutputState take_terminal_decoder(std::string_view session_id);
void store_terminal_decoder(TerminalOutputState state);
// Removes the session's record when `generation` or an older start made it; nothing pending
// is sent.
void remove_terminal_decoder(std::string_view session_id, std::uint64_t generation);
// The event stream of the session's "session-data" (the loop watches its backlog).
std::shared_ptr<runtime::EventStream> session_output_stream(std::string_view session_id);

// "session-data" {id, data, stream "stdout"} on the stream; nothing for an empty text.
void emit_ssh_output(runtime::EventStream& stream, const std::string& session_id, std::string_view text);

// Applies the outputs in order (each channel write finished before the next item); true
// when one of them asked for the sender to be driven again.
boost::asio::awaitable<bool> handle_zmodem_outputs(zmodem::ZmodemOutputs outputs, SharedChannel channel,
                                                   std::string session_id);
// The page event of one handler event.
void emit_zmodem_event(const std::string& session_id, const zmodem::ZmodemEvent& event);

// Sends what waits in the session's batch now.
void flush_terminal_decoder(const std::string& session_id);
// Switches the session's output decoder: sends what is pending under the old encoding
// (and what the old decoder still held), then decodes with the new one. Gives the
// canonical name, or the normaliser's error text with the old decoder kept.
std::expected<std::string, std::string> decode_terminal_output(const std::string& session_id,
                                                               std::string_view encoding);

}  // namespace marvolt::session::ssh
