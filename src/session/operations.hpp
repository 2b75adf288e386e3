#pragma once
// The operations the session commands call of the features that own the session kinds:
// the SSH session start, the SSH connection test, local terminals, Telnet sessions, serial
// ports, and the tunnels of an SSH session. The session commands do their own checks and
// routing; each feature does the work behind them.
//
// How a feature plugs in: one registration at start-up, before the page can call, with the
// group of operations it owns. It replaces the whole group:
//
//     session::provide(session::LocalTerminalOps{
//         .create_pty_session = create_pty_session,   // awaitable<expected<void, string>>(PtyStartParams)
//         .write_pty_session = write_pty_session,
//         .resize_pty_session = resize_pty_session,
//         .kill_pty_session = kill_pty_session,
//     });
//
// Until a group is provided, every command that needs one of its operations answers, after
// its arguments and its own checks, "尚未提供: " followed by the feature's name (for example
// "尚未提供: 本地终端"); an operation left empty in a provided group answers the same. The
// serial group is provided from the start (serial sessions), the tunnel group has nothing to
// stop until tunnels exist.
//
// Rules for the operations:
//   - They are called without any lock of the session manager held, from the UI thread
//     (kill, resize) or a runtime task (create, write, test), and must not wait on the UI
//     thread.
//   - Awaitable operations are coroutines taking their record by value. Pass a plain
//     function or a lambda without captures: a coroutine lambda with captures dangles once
//     the lambda object is gone.
//   - Texts are UTF-8; a failure is the text the page shows.

#include "models/results.hpp"
#include "session/ssh/start_params.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session {

using Bytes = std::vector<std::uint8_t>;
template <class T>
using Task = boost::asio::awaitable<std::expected<T, std::string>>;

inline constexpr std::string_view kNotProvidedPrefix = "尚未提供: ";
inline constexpr std::string_view kSshSessionFeature = "SSH 终端会话";
inline constexpr std::string_view kSshTestFeature = "SSH 连接测试";
inline constexpr std::string_view kLocalTerminalFeature = "本地终端";
inline constexpr std::string_view kTelnetFeature = "Telnet 会话";
inline constexpr std::string_view kSerialFeature = "串口会话";

// "尚未提供: " + feature.
std::string not_provided(std::string_view feature);

// SSH terminal sessions: the start behind `session_create` for "ssh". Awaited by the
// command; success once the session is registered and its connection task started (or the
// creation was ignored as a repeat), failure only for a refused encoding.
struct SshSessionStart {
  std::function<Task<void>(SshStartParams)> start_ssh_session;
};

// The settings of `ssh_test_connection`, each exactly as the page sent it.
struct SshTestParams {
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

// SSH connection: connects (through the jump hosts in order) and authenticates once without
// a terminal. A failed connection is a result with ok false and the reason among the logs
// ("跳板机配置无效: …" for a jump-host text that does not read); an error text only when the
// test could not be carried out.
struct SshConnectionTest {
  std::function<Task<models::OkLogsResult>(SshTestParams)> test_ssh_connection;
};

// A local terminal's start, as the page sent it (nothing trimmed or defaulted here).
struct PtyStartParams {
  std::string id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> shell;
  std::optional<std::vector<std::string>> shell_args;
  std::optional<std::string> local_cwd;
  std::optional<std::string> local_pty_env_mode;
};

// Local terminals. "会话不存在" from write, resize and kill for an identifier they do not
// hold. The kind is recorded before create_pty_session and stays when it fails.
struct LocalTerminalOps {
  std::function<Task<void>(PtyStartParams)> create_pty_session;
  std::function<std::expected<void, std::string>(const std::string& id, Bytes bytes)> write_pty_session;
  std::function<std::expected<void, std::string>(const std::string& id, std::uint16_t cols, std::uint16_t rows)>
      resize_pty_session;
  std::function<std::expected<void, std::string>(const std::string& id)> kill_pty_session;
};

// A Telnet session's start: `host` is trimmed and `port` is 23 when the page sent none; the
// other values are exactly as sent (the start parses the line ending and normalises the
// encoding).
struct TelnetStartParams {
  std::string id;
  std::string host;
  std::uint16_t port = 23;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> encoding;
  std::optional<std::string> telnet_line_ending;
  std::optional<std::string> username;
  std::optional<std::string> session_log_mode;
  std::optional<std::string> session_log_dir;
  std::optional<bool> session_log_auto_filename;
};

// Telnet sessions. The kind is recorded only after start_telnet_session succeeded. The
// others answer "Telnet 会话 {} 不存在" for an identifier they do not hold; the writes never
// wait ("发送写命令失败: no available capacity" / "… channel closed").
struct TelnetOps {
  std::function<Task<void>(TelnetStartParams)> start_telnet_session;
  std::function<std::expected<void, std::string>(const std::string& id, std::string text)> write_telnet_text;
  std::function<std::expected<void, std::string>(const std::string& id, Bytes bytes)> write_telnet_binary;
  std::function<std::expected<void, std::string>(const std::string& id, std::uint16_t cols, std::uint16_t rows)>
      resize_telnet_session;
  std::function<std::expected<void, std::string>(const std::string& id)> close_telnet_session;
};

// Serial ports (provided from the start by the serial sessions): the close without the
// kind-index removal, the text write and the Base64 write.
struct SerialOps {
  std::function<std::expected<void, std::string>(const std::string& id)> serial_close;
  std::function<std::expected<void, std::string>(const std::string& id, std::string_view text)> serial_write;
  std::function<std::expected<void, std::string>(const std::string& id, std::string_view data_base64)>
      serial_write_binary;
};

// Tunnels: starts stopping every tunnel of an SSH session (it must not wait; its outcome is
// not awaited). Called by ssh_close on the runtime, after the registry's lock is released.
struct TunnelOps {
  std::function<void(std::string session_id)> stop_session_tunnels;
};

struct SessionOperations {
  SshSessionStart ssh;
  SshConnectionTest ssh_test;
  LocalTerminalOps local;
  TelnetOps telnet;
  SerialOps serial;
  TunnelOps tunnels;
};

void provide(SshSessionStart ops);
void provide(SshConnectionTest ops);
void provide(LocalTerminalOps ops);
void provide(TelnetOps ops);
void provide(SerialOps ops);
void provide(TunnelOps ops);

// The operations in force; the snapshot stays valid however long it is held.
std::shared_ptr<const SessionOperations> session_operations();

}  // namespace marvolt::session
