#pragma once
// What an RDP launch needs below the session layer: the TCP preflight of the target, the
// redaction of the client's arguments for logs and captures, and the last-connect stamp.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::services {

inline constexpr std::chrono::seconds kRdpPreflightConnectLimit{5};

// Resolves the trimmed host and tries its addresses in order, 5 s each; the first that
// accepts a TCP connection succeeds (the connection is closed at once).
boost::asio::awaitable<std::expected<void, std::string>> rdp_preflight(std::string host, std::uint16_t port);

// "/p:" arguments become "/p:<redacted>"; the others are copied.
std::vector<std::string> redact_rdp_args(const std::vector<std::string>& args);

// The host's last-connect time, now; a failure is dropped.
void touch_host_last_connect(std::string_view host_id);

// The name of an error's kind in the preflight's text ("ConnectionRefused", "TimedOut", ...).
std::string_view connect_error_kind(int error_number);

}  // namespace marvolt::services
