#pragma once
// Local terminals: a shell on this machine in a pseudo terminal of its own, shown in a pane
// like every other session. The process-wide registry (PTY_SESSIONS) holds one running
// terminal per identifier, each with its generation; one reader thread per terminal moves
// the output to the page as "session-data" and reports the end once as "session-exit".
//
// Nothing here waits on another thread or holds the registry across a system call that
// can block: input goes to a non-blocking terminal (what it cannot take now is queued for
// the reader thread, in order), resizes and kills answer at once whatever the shell does.
// The reader thread stops reading while the page has not taken the output it sent (the
// session's event stream is full), so a flood never grows the page's queues.
//
// Ending: a kill or a replacement hangs the terminal up (SIGHUP to the shell's process
// group and to the terminal's foreground group, SIGKILL 2 s later) and the reader reports
// the end at once, whoever still holds the terminal; every child is reaped by its reader.

#include "runtime/events.hpp"
#include "session/operations.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace marvolt::session::pty {

inline constexpr std::string_view kPtyLogTarget = "marvolt_lib::session::pty";
inline constexpr std::size_t kReadBufferSize = 8192;
// Output of one terminal that may wait for the pages' terminals before its reader stops
// reading (the program then blocks on its writes; nothing is dropped).
inline constexpr std::size_t kOutputWaitLimit = runtime::kStreamWindow;
inline constexpr std::string_view kTerminalType = "xterm-256color";

// The program a start runs: the user's shell when none is given; "wsl" or "wsl.exe" (in any
// letter case, nothing trimmed) as %SystemRoot%\System32\wsl.exe when that file exists,
// else as given; any other text as given.
std::string choose_program(const std::optional<std::string>& shell);

// Starts a terminal under `params.id`, replacing a running one of the same identifier (its
// terminal hangs up; its reader still reports its end). Blocks for the program's start only.
std::expected<void, std::string> create_pty_session_now(const PtyStartParams& params);
// The same on the runtime's pool for blocking work.
Task<void> create_pty_session(PtyStartParams params);

std::expected<void, std::string> write_pty_session(const std::string& id, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> resize_pty_session(const std::string& id, std::uint16_t cols, std::uint16_t rows);
std::expected<void, std::string> kill_pty_session(const std::string& id);

// Takes the entry out only while it still carries `generation`.
void remove_pty_session(const std::string& id, std::uint64_t generation);

// Quitting: empties the registry, asks every program to end and waits until they have
// (SIGKILL to those still running after 2 s). Sends no events.
void shutdown_all_pty_sessions();

// Running terminals (registry entries) and reader threads still alive.
std::size_t pty_session_count();
std::size_t live_reader_threads();
// The program's process id, for tests and diagnostics.
std::optional<std::uint32_t> pty_session_process_id(const std::string& id);

// Plugs the local terminals into the session commands and adds the quit hook that ends
// them, after the serial ports' hook so that quitting ends local terminals first.
void provide_local_terminals();

namespace testing {
// Replaces how the reader thread is started (a failing starter stands for a system that
// cannot start a thread); the default when `starter` is empty.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;
void set_thread_starter(ThreadStarter starter);
}  // namespace testing

}  // namespace marvolt::session::pty
