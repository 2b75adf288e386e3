#pragma once
// What session creation hands to the SSH session start: the page's settings after the
// creation's normalising and its fallbacks from the saved host and its credential.
//   - `host` is trimmed; `jump_hosts` is the parsed `jumpHostsJson`, in chain order.
//   - The authentication texts are normalised: user name and method trimmed (none when
//     empty), password and passphrase without trailing CR/LF/NUL (none when nothing is left),
//     private key and certificate none when blank.
//   - The proxy user is trimmed, the proxy password like the password.
//   - The three local commands are trimmed (none when empty).
//   - Everything else is exactly as the page sent it, absent values absent: the start applies
//     its own defaults (port 22, user "root", "SOCKS5", keep-alive count 6, "utf-8").

#include "models/host.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session {

struct SshStartParams {
  std::optional<std::uint64_t> debug_seq;
  std::string id;
  std::string host;
  std::vector<models::JumpHostInfo> jump_hosts;
  std::optional<std::string> username;
  std::optional<std::string> auth_method;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> remote_shell;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_host;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  std::optional<std::string> debug_source;
  std::optional<std::string> session_log_mode;
  std::optional<std::string> session_log_dir;
  std::optional<std::string> local_cmd_pre_connect;
  std::optional<std::string> local_cmd_post_connect;
  std::optional<std::string> local_cmd_pre_disconnect;
  std::optional<std::string> encoding;
  std::optional<std::string> ssh_algorithms_json;
  std::optional<std::uint32_t> keepalive_interval_secs;
  std::optional<std::uint32_t> keepalive_max_count;
  std::optional<std::uint32_t> timeout_connect_secs;
  std::optional<std::uint32_t> timeout_auth_secs;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> proxy_port;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool force = false;
  std::optional<bool> proxy_enabled;
  std::optional<bool> keepalive_enabled;
  std::optional<bool> session_log_auto_filename;
  std::optional<bool> x11_forward_enabled;
  std::optional<bool> x11_forward_trusted;
};

// The same record under the name the SSH session start gives its request.
using SshStartRequest = SshStartParams;

}  // namespace marvolt::session
