#pragma once
// The program's start: everything from the entry until the window event loop runs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace marvolt {

struct LaunchOptions {
  bool serve = false;                 // --serve: HTTP + WebSocket back-end, no display
  std::optional<std::uint16_t> port;  // --port N (serve back-end only)
  bool help = false;                  // --help, -h: the usage, nothing started
};

// What `marvolt --help` prints.
extern const char* const kUsage;

// Reads the program's own switches, which come before any other word; everything from the
// first other word on is left for the command-line connect bridge and deep links. A switch
// the program does not know is refused.
std::expected<LaunchOptions, std::string> parse_launch_options(std::span<char* const> argv);

// Never returns: ends the process with the event loop's exit status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace marvolt
