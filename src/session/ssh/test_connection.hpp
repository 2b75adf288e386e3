#pragma once
// The host form's connection test: the host's SSH settings tried once (connect directly or
// through its jump hosts, handshake, log in) without a channel or a shell, answered with a
// log of plain lines and whether a login worked. It registers nothing and opens no capture.
// A server key that is not yet trusted is put to the user under the test id and refused, so
// no credential is ever sent to it.

#include "models/results.hpp"
#include "session/operations.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::session::ssh {

// The settings of the connection test, each exactly as the page sent them.
using TestConnectionInput = SshTestParams;

// TCP, identification and key exchange of the direct route together.
inline constexpr std::chrono::seconds kTestDirectLimit{15};
inline constexpr std::uint32_t kTestJumpConnectSecs = 15;

// "ssh-test-" and a random version-4 UUID.
std::string new_test_id();

boost::asio::awaitable<models::OkLogsResult> test_ssh_connection(TestConnectionInput input);

}  // namespace marvolt::session::ssh
