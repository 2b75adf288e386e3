#pragma once
// The program's log: one file `marvolt.log` in the log folder, at most 10 MiB, local
// time stamps, lines "[date][time][LEVEL][target] message". Level info by default, warn for
// the SSH library (`vaska`, `vaska::*`), the HTTP client and the WebSocket code.
// Never log a password, key, passphrase, token or decrypted secret.

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace marvolt::logging {

inline constexpr std::size_t kMaxLogFileBytes = 10'485'760;
inline constexpr std::string_view kLogFileName = "marvolt.log";
inline constexpr std::string_view kAppTarget = "marvolt_lib";

// Opens the log file in `log_dir` (created when missing). Before this is called every
// logger writes nowhere. Calling it again is a no-op.
void init(const std::filesystem::path& log_dir);

// The logger of one target ("marvolt_lib", "marvolt_lib::session", "vaska", "webview", ...),
// created on first use with the level the target's name calls for.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Level a target starts with: warn for the SSH library, the HTTP client and the WebSocket
// code, info for everything else.
spdlog::level::level_enum default_level(std::string_view target);

// Writes all buffered lines to the file.
void flush();

// The program's own log.
inline std::shared_ptr<spdlog::logger> app() { return get(kAppTarget); }

}  // namespace marvolt::logging
