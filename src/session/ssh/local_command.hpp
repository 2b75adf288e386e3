#pragma once
// A host's local commands (before connecting, after the session ends): `/bin/sh -c <command>`
// in a process group of its own, standard input from /dev/null, output collected for the
// log. At 5 s the whole group is killed and reaped; the output readers get at most 1 s more
// after the exit or the kill, and keep at most 64 KiB of each stream. The outcome goes only
// to the log; the caller learns nothing and only waits.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace marvolt::session::ssh {

inline constexpr std::chrono::seconds kLocalCommandLimit{5};
inline constexpr std::chrono::seconds kLocalCommandReaderGrace{1};
inline constexpr std::size_t kLocalCommandOutputKept = 64 * 1024;

// `kind` labels the log lines ("pre-connect", "pre-disconnect", "clone-pre-disconnect"). A
// blank command does nothing. When the caller stops waiting the command still ends within
// its limit and is reaped.
boost::asio::awaitable<void> run_local_command(std::string command, std::string session_id, std::string kind);

}  // namespace marvolt::session::ssh
