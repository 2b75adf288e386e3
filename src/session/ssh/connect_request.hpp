#pragma once
// The connect request of one SSH session task, with the field names of the `session_create`
// argument keys, as the starter hands it over (port, user name, secrets, proxy fields,
// keep-alive count and encoding already prepared; the two route flags derived).

#include "models/host.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::ssh {

struct SshConnectRequest {
  std::string id;
  std::string host;
  std::uint16_t port = 22;
  std::string username = "root";
  std::optional<std::string> auth_method;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> remote_shell;
  bool proxy_enabled = false;
  std::string proxy_type = "SOCKS5";
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  bool force = false;
  std::optional<std::string> debug_source;
  std::optional<std::uint64_t> debug_seq;
  std::optional<bool> keepalive_enabled;
  std::optional<std::uint32_t> keepalive_interval_secs;
  std::uint32_t keepalive_max_count = 6;
  std::optional<std::uint32_t> timeout_connect_secs;
  std::optional<std::uint32_t> timeout_auth_secs;
  std::optional<std::string> session_log_mode;
  std::optional<std::string> session_log_dir;
  std::optional<bool> session_log_auto_filename;
  std::optional<std::string> local_cmd_pre_connect;
  std::optional<std::string> local_cmd_post_connect;
  std::optional<std::string> local_cmd_pre_disconnect;
  bool x11_forward_enabled = false;
  bool x11_forward_trusted = false;
  std::vector<models::JumpHostInfo> jump_hosts;
  std::string encoding = "utf-8";
  std::optional<std::string> ssh_algorithms_json;
  // Derived by the starter: jump hosts given; or no jump hosts, the proxy switched on and
  // both its host and port given.
  bool via_jump_hosts = false;
  bool via_proxy = false;
};

}  // namespace marvolt::session::ssh
