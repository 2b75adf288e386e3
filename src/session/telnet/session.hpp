#pragma once
// Telnet sessions: a TCP connection to a Telnet server shown in a terminal pane. The start
// connects (15 s at most), registers the session in TELNET_SESSIONS and runs two tasks on
// one strand of the runtime: the writer, the only code that writes to the connection, which
// serves the session's queue of 256 messages (input, window sizes, negotiation answers), and
// the reader, which answers option negotiation, decodes the output in the session's
// encoding and sends it to the page ("session-data") and to the session log. The writer
// reports the end once ("session-exit", status 0).
//
// Bounds: the queue holds 256 messages (input that finds it full is refused at once); the
// reader stops reading while the page has not taken its output, and while its negotiation
// answers cannot be queued. A kill ends the session even when the server reads nothing:
// the writer is stopped at once when the close cannot be queued, and 2 s after it otherwise;
// the reader stops 2 s after the kill when the server has not closed by then.
//
// Identity: the start reserves the identifier before it connects, so a second start of the
// same identifier meanwhile is refused as a duplicate; each session carries a number of its
// own, and its writer removes the registry entry only while the entry is still its own.

#include "runtime/events.hpp"
#include "session/operations.hpp"
#include "session/telnet/negotiation.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::telnet {

inline constexpr std::string_view kTelnetLogTarget = "marvolt_lib::session::telnet::session";
inline constexpr std::size_t kTelnetQueueCapacity = 256;
inline constexpr std::size_t kTelnetReadSize = 8192;
inline constexpr std::chrono::seconds kConnectTimeout{15};
// After a kill (or the server's close), how long the other side has to finish its part.
inline constexpr std::chrono::milliseconds kStopGrace{2000};
// Output of one session that may wait for the pages' terminals before the reader stops
// reading the socket (the server then waits; nothing is dropped).
inline constexpr std::size_t kOutputWaitLimit = runtime::kStreamWindow;
inline constexpr std::string_view kTerminalType = "xterm-256color";

// "CR", "CRLF" or "LF".
std::string_view line_ending_name(TelnetLineEnding ending);

// Typed text in the session's encoding (a canonical name): UTF-8 unchanged; ISO-8859-1 one
// byte a character; the other encodings by their WHATWG encoders. A character the encoding
// cannot represent goes out as "&#" decimal code point ";". A name that is no label leaves
// the UTF-8 bytes unchanged.
std::vector<std::uint8_t> encode_telnet_text(std::string_view text, std::string_view encoding);

Task<void> start_telnet_session(TelnetStartParams params);
std::expected<void, std::string> close_telnet_session(const std::string& id);
std::expected<void, std::string> write_telnet_text(const std::string& id, std::string text);
std::expected<void, std::string> write_telnet_binary(const std::string& id, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> resize_telnet_session(const std::string& id, std::uint16_t cols, std::uint16_t rows);

// Registry entries (reserved or running) and tasks still running, for tests and diagnostics.
std::size_t telnet_session_count();
std::size_t live_telnet_tasks();

// Plugs the Telnet sessions into the session commands.
void provide_telnet_sessions();

namespace testing {
// The connection time limit (kConnectTimeout unless a test shortens it).
void set_connect_timeout(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace marvolt::session::telnet
