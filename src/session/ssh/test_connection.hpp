#pragma once
// The host form's connection test: the host's SSH settings tried once (connect directly or
// through its jump hosts, handshake, log in) without a channel or a shell, answered with a
// log of plain lines and whether a login worked. It registers nothing and opens no capture.
// A server key that is not yet trusted is put to the user under the test id and refused, so
// no credential is ever sent to it.

#include "models/results.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::session::ssh {

struct TestConnectionInput {
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> auth_method;
  std::optional<std::string> ssh_algorithms_json;
  std::optional<std::string> jump_hosts_json;
};

// TCP, identification and key exchange of the direct route together.
inline constexpr std::chrono::seconds kTestDirectLimit{15};
inline constexpr std::uint32_t kTestJumpConnectSecs = 15;

// "ssh-test-" and a random version-4 UUID.
std::string new_test_id();

boost::asio::awaitable<models::OkLogsResult> test_ssh_connection(TestConnectionInput input);

}  // namespace marvolt::session::ssh
