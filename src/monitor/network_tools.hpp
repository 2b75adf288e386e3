/*
 * Declares the records, bounds and functions that carry a remote answer from script text to named
 * output fields. The parse functions are plain and synchronous, so they can be used on canned
 * text, while the get functions are coroutines that take a session id and deliver a record or an
 * error text. The field tables at the end bind members to their external names.
 */
#pragma once
// The remote host's listening sockets, connection counts and open-file limits, through a live
// SSH session: one fixed script each, its lines read leniently (unknown lines are skipped,
// unreadable numbers count 0).

#include "models/record.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::monitor {

inline constexpr std::string_view kNetworkLogTarget = "marvolt_lib::commands::network";

// Seconds, one bound per tool.
inline constexpr std::uint64_t kListeningPortsTimeoutSecs = 15;
inline constexpr std::uint64_t kNetworkStatsTimeoutSecs = 10;
inline constexpr std::uint64_t kFileHandleTimeoutSecs = 5;
// The script lists at most this many sockets; a host's output cannot make the list longer.
inline constexpr std::size_t kMaxListeningPorts = 100;

// An empty process or an absent pid means the owner could not be told; the port is never 0 in a
// parsed entry.
struct ListeningPort {
  std::uint16_t port = 0;
  std::string protocol;
  std::string process;
  std::optional<std::uint32_t> pid;
  std::string address;
};

// Zero is also what a count holds when its line was missing from the output, so it does not prove
// that there are no such sockets.
struct NetworkStats {
  std::uint32_t total_connections = 0;
  std::uint32_t tcp_established = 0;
  std::uint32_t tcp_listen = 0;
  std::uint32_t tcp_time_wait = 0;
  std::uint32_t udp_connections = 0;
};

// The user limits are absent when unlimited or unknown. The percentage is derived from the first
// two members and is 0 when the system maximum is 0.
struct FileHandleLimits {
  std::uint32_t current_used = 0;
  std::uint32_t system_max = 0;
  std::optional<std::uint32_t> user_soft;
  std::optional<std::uint32_t> user_hard;
  double usage_percent = 0;
};

std::vector<ListeningPort> parse_listening_ports(std::string_view text);
NetworkStats parse_network_stats(std::string_view text);
FileHandleLimits parse_file_handle_limits(std::string_view text);

// The session id is taken by value so that it lives in the coroutine frame; a reference could
// dangle once the caller's string is gone.
boost::asio::awaitable<std::expected<std::vector<ListeningPort>, std::string>> get_listening_ports(
    std::string session_id);
boost::asio::awaitable<std::expected<NetworkStats, std::string>> get_network_stats(std::string session_id);
boost::asio::awaitable<std::expected<FileHandleLimits, std::string>> get_file_handle_limits(std::string session_id);

}  // namespace marvolt::monitor

namespace marvolt::models {
// The quoted names are independent of the member names, so renaming a member leaves the external
// name as it was.
MARVOLT_RECORD_FIELDS(monitor::ListeningPort, field("port", &R::port), field("protocol", &R::protocol),
                      field("process", &R::process), field("pid", &R::pid), field("address", &R::address))
MARVOLT_RECORD_FIELDS(monitor::NetworkStats, field("totalConnections", &R::total_connections),
                      field("tcpEstablished", &R::tcp_established), field("tcpListen", &R::tcp_listen),
                      field("tcpTimeWait", &R::tcp_time_wait), field("udpConnections", &R::udp_connections))
MARVOLT_RECORD_FIELDS(monitor::FileHandleLimits, field("currentUsed", &R::current_used),
                      field("systemMax", &R::system_max), field("userSoft", &R::user_soft),
                      field("userHard", &R::user_hard), field("usagePercent", &R::usage_percent))
}  // namespace marvolt::models
