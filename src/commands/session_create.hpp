#pragma once
// The body of `session_create`: opens a local terminal, an SSH session or a Telnet session.
//   - "pty": records the kind, then the local-terminal start does everything.
//   - "ssh": normalises the texts, records the kind, fills what is missing from the saved
//     host (its local commands, its linked credential, a post-connect command found by
//     endpoint), reads the jump-host list, and hands one SshStartParams record to the SSH
//     session start, which answers before the connection is made.
//   - "telnet": the whole start runs inside the call; the kind is recorded after it
//     succeeded.
//
// While CALVEX_DEBUG_LOGS is on, the creation's "[session]" lines go to standard error
// (never to the log file). No line, here or in the log, carries a secret: jump hosts appear
// as their count and host:port only.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::commands {

// The 44 arguments, in the order the command reads them.
struct SessionCreateRequest {
  std::string id;
  std::string session_type;
  std::optional<std::string> shell;
  std::optional<std::vector<std::string>> shell_args;
  std::optional<std::string> local_cwd;
  std::optional<std::string> local_pty_env_mode;
  std::optional<std::string> host;
  std::optional<std::string> host_id;
  std::optional<std::uint16_t> port;
  std::optional<std::string> username;
  std::optional<std::string> auth_method;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<std::string> remote_shell;
  std::optional<bool> proxy_enabled;
  std::optional<std::string> proxy_type;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<bool> force;
  std::optional<std::string> debug_source;
  std::optional<std::uint64_t> debug_seq;
  std::optional<bool> keepalive_enabled;
  std::optional<std::uint32_t> keepalive_interval_secs;
  std::optional<std::uint32_t> keepalive_max_count;
  std::optional<std::uint32_t> timeout_connect_secs;
  std::optional<std::uint32_t> timeout_auth_secs;
  std::optional<std::string> session_log_mode;
  std::optional<std::string> session_log_dir;
  std::optional<bool> session_log_auto_filename;
  std::optional<std::string> local_cmd_pre_connect;
  std::optional<std::string> local_cmd_post_connect;
  std::optional<std::string> local_cmd_pre_disconnect;
  std::optional<bool> x11_forward_enabled;
  std::optional<bool> x11_forward_trusted;
  std::optional<std::string> jump_hosts_json;
  std::optional<std::string> encoding;
  std::optional<std::string> telnet_line_ending;
  std::optional<std::string> ssh_algorithms_json;
};

// Success once the chosen start has succeeded (or an SSH repeat was ignored); else the text
// the page shows:
//   - "未知的会话类型: <type>", "SSH 需要 host 参数", "Telnet 需要 host 参数";
//   - a store lookup's text ("数据库尚未初始化"), with the SSH kind recorded;
//   - "跳板机配置无效: <reader's error>" for a jump-host text that does not read (nothing
//     started, the SSH kind recorded);
//   - the starts' own texts, or "尚未提供: …" while a start is not provided.
boost::asio::awaitable<std::expected<void, std::string>> create_session(SessionCreateRequest request);

}  // namespace marvolt::commands
