#include "commands/session_commands.hpp"

#include "commands/session_create.hpp"
#include "dispatch/record_args.hpp"
#include "session/exec.hpp"
#include "session/session_manager.hpp"

namespace marvolt::commands {
namespace {

using dispatch::arg;
using dispatch::into;
using dispatch::opt;
using dispatch::record_args;

using Done = std::expected<void, std::string>;

boost::asio::awaitable<Done> session_create_body(std::shared_ptr<dispatch::App>, SessionCreateRequest request) {
  co_return co_await create_session(std::move(request));
}

boost::asio::awaitable<Done> session_write_body(std::string id, std::string data) {
  co_return co_await session::session_write(std::move(id), std::move(data));
}

boost::asio::awaitable<Done> session_write_binary_body(std::string id, std::vector<std::uint8_t> data) {
  co_return co_await session::session_write_binary(std::move(id), std::move(data));
}

boost::asio::awaitable<std::expected<std::string, std::string>> session_set_encoding_body(std::string id,
                                                                                          std::string encoding) {
  co_return co_await session::session_set_encoding(std::move(id), std::move(encoding));
}

boost::asio::awaitable<Done> session_clone_body(session::SessionCloneArgs args) {
  co_return co_await session::session_clone_ssh(std::move(args));
}

boost::asio::awaitable<std::expected<std::string, models::ExecResultPayload>> ssh_exec_body(
    std::string session_id, std::string command, std::optional<std::uint64_t> timeout_secs,
    std::optional<bool> automatic) {
  co_return co_await session::send_exec_cmd(std::move(session_id), std::move(command), timeout_secs,
                                            automatic.value_or(false));
}

boost::asio::awaitable<std::expected<models::OkLogsResult, std::string>> ssh_test_body(std::shared_ptr<dispatch::App>,
                                                                                       session::SshTestParams params) {
  co_return co_await session::ssh_test_connection(std::move(params));
}

auto session_create_args() {
  using R = SessionCreateRequest;
  return record_args<R>(
      into(arg<std::string>("id"), &R::id), into(arg<std::string>("sessionType"), &R::session_type),
      into(opt<std::string>("shell"), &R::shell), into(opt<std::vector<std::string>>("shellArgs"), &R::shell_args),
      into(opt<std::string>("localCwd"), &R::local_cwd),
      into(opt<std::string>("localPtyEnvMode"), &R::local_pty_env_mode), into(opt<std::string>("host"), &R::host),
      into(opt<std::string>("hostId"), &R::host_id), into(opt<std::uint16_t>("port"), &R::port),
      into(opt<std::string>("username"), &R::username), into(opt<std::string>("authMethod"), &R::auth_method),
      into(opt<std::string>("password"), &R::password), into(opt<std::string>("privateKey"), &R::private_key),
      into(opt<std::string>("passphrase"), &R::passphrase), into(opt<std::string>("certificate"), &R::certificate),
      into(opt<std::string>("remoteShell"), &R::remote_shell), into(opt<bool>("proxyEnabled"), &R::proxy_enabled),
      into(opt<std::string>("proxyType"), &R::proxy_type), into(opt<std::string>("proxyHost"), &R::proxy_host),
      into(opt<std::uint16_t>("proxyPort"), &R::proxy_port),
      into(opt<std::string>("proxyUsername"), &R::proxy_username),
      into(opt<std::string>("proxyPassword"), &R::proxy_password), into(arg<std::uint16_t>("cols"), &R::cols),
      into(arg<std::uint16_t>("rows"), &R::rows), into(opt<bool>("force"), &R::force),
      into(opt<std::string>("debugSource"), &R::debug_source), into(opt<std::uint64_t>("debugSeq"), &R::debug_seq),
      into(opt<bool>("keepaliveEnabled"), &R::keepalive_enabled),
      into(opt<std::uint32_t>("keepaliveIntervalSecs"), &R::keepalive_interval_secs),
      into(opt<std::uint32_t>("keepaliveMaxCount"), &R::keepalive_max_count),
      into(opt<std::uint32_t>("timeoutConnectSecs"), &R::timeout_connect_secs),
      into(opt<std::uint32_t>("timeoutAuthSecs"), &R::timeout_auth_secs),
      into(opt<std::string>("sessionLogMode"), &R::session_log_mode),
      into(opt<std::string>("sessionLogDir"), &R::session_log_dir),
      into(opt<bool>("sessionLogAutoFilename"), &R::session_log_auto_filename),
      into(opt<std::string>("localCmdPreConnect"), &R::local_cmd_pre_connect),
      into(opt<std::string>("localCmdPostConnect"), &R::local_cmd_post_connect),
      into(opt<std::string>("localCmdPreDisconnect"), &R::local_cmd_pre_disconnect),
      into(opt<bool>("x11ForwardEnabled"), &R::x11_forward_enabled),
      into(opt<bool>("x11ForwardTrusted"), &R::x11_forward_trusted),
      into(opt<std::string>("jumpHostsJson"), &R::jump_hosts_json), into(opt<std::string>("encoding"), &R::encoding),
      into(opt<std::string>("telnetLineEnding"), &R::telnet_line_ending),
      into(opt<std::string>("sshAlgorithmsJson"), &R::ssh_algorithms_json));
}

auto session_clone_args() {
  using R = session::SessionCloneArgs;
  return record_args<R>(
      into(arg<std::string>("sourceSessionId"), &R::source_session_id), into(arg<std::string>("newId"), &R::new_id),
      into(arg<std::uint16_t>("cols"), &R::cols), into(arg<std::uint16_t>("rows"), &R::rows),
      into(opt<std::string>("remoteShell"), &R::remote_shell),
      into(opt<std::string>("cloneInitialCwd"), &R::clone_initial_cwd),
      into(opt<std::string>("sessionLogMode"), &R::session_log_mode),
      into(opt<std::string>("sessionLogDir"), &R::session_log_dir),
      into(opt<bool>("sessionLogAutoFilename"), &R::session_log_auto_filename),
      into(opt<std::string>("localCmdPostConnect"), &R::local_cmd_post_connect),
      into(opt<std::string>("localCmdPreDisconnect"), &R::local_cmd_pre_disconnect),
      into(opt<bool>("x11ForwardEnabled"), &R::x11_forward_enabled),
      into(opt<bool>("x11ForwardTrusted"), &R::x11_forward_trusted), into(opt<std::string>("encoding"), &R::encoding),
      into(opt<std::string>("hostLabel"), &R::host_label), into(opt<std::string>("username"), &R::username));
}

auto ssh_test_args() {
  using R = session::SshTestParams;
  return record_args<R>(
      into(arg<std::string>("host"), &R::host), into(opt<std::uint16_t>("port"), &R::port),
      into(opt<std::string>("username"), &R::username), into(opt<std::string>("password"), &R::password),
      into(opt<std::string>("privateKey"), &R::private_key), into(opt<std::string>("passphrase"), &R::passphrase),
      into(opt<std::string>("certificate"), &R::certificate), into(opt<std::string>("authMethod"), &R::auth_method),
      into(opt<std::string>("sshAlgorithmsJson"), &R::ssh_algorithms_json),
      into(opt<std::string>("jumpHostsJson"), &R::jump_hosts_json));
}

}  // namespace

void register_session_commands(dispatch::CommandTable& table) {
  table.async("session_create", session_create_body, dispatch::app_handle(), session_create_args());
  table.async("session_clone_ssh", session_clone_body, session_clone_args());
  table.sync(
      "session_kill",
      [](std::string id, std::optional<std::string> debug_source, std::optional<std::uint64_t> debug_seq) {
        return session::session_kill(id, debug_source, debug_seq);
      },
      arg<std::string>("id"), opt<std::string>("debugSource"), opt<std::uint64_t>("debugSeq"));
  table.sync(
      "session_resize",
      [](std::string id, std::uint16_t cols, std::uint16_t rows) { return session::session_resize(id, cols, rows); },
      arg<std::string>("id"), arg<std::uint16_t>("cols"), arg<std::uint16_t>("rows"));
  table.async("session_write", session_write_body, arg<std::string>("id"), arg<std::string>("data"));
  table.async("session_write_binary", session_write_binary_body, arg<std::string>("id"),
              arg<std::vector<std::uint8_t>>("data"));
  table.async("session_set_encoding", session_set_encoding_body, arg<std::string>("id"), arg<std::string>("encoding"));
  table.async("ssh_exec_command", ssh_exec_body, arg<std::string>("sessionId"), arg<std::string>("command"),
              opt<std::uint64_t>("timeoutSecs"), opt<bool>("automatic"));
  table.async("ssh_test_connection", ssh_test_body, dispatch::app_handle(), ssh_test_args());
}

}  // namespace marvolt::commands
