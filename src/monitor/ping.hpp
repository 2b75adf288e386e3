#pragma once
// Pinging a host from the local machine: the system's ping program, one echo request with a
// one-second wait, run without a shell; and reading the round-trip time out of its text
// (the Unix summary line, and the English and Chinese reply lines of other ping programs).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::monitor {

inline constexpr std::string_view kPingLogTarget = "marvolt_lib::services::network_service";
// ping gets this long to end before it is killed; each stream is read up to the cap.
inline constexpr std::chrono::seconds kPingLimit{3};
inline constexpr std::size_t kPingStreamCap = 64 * 1024;

// The latency in whole milliseconds, or none when no rule finds one.
std::optional<std::uint32_t> parse_ping_latency(std::string_view text);

// The program and its arguments for one probe of `ip` (taken as it is, one argument).
std::vector<std::string> ping_argv(const std::string& ip);

// Bytes as text: a UTF-8 or UTF-16 byte-order mark decides (and goes), else UTF-8;
// malformed sequences become U+FFFD.
std::string decode_ping_output(std::string_view bytes);

// The latency, none when the host did not answer (or no time was printed, or `ip` starts
// with "-"), or the system's text when ping cannot be run.
boost::asio::awaitable<std::expected<std::optional<std::uint32_t>, std::string>> ping_host(std::string ip);

}  // namespace marvolt::monitor
