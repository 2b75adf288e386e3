#include "session/ssh/session_task.hpp"

#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "runtime/text.hpp"
#include "session/ssh/auth_chain.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/connection_plan.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/debug_logs.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/direct_route.hpp"
#include "session/ssh/jump_host.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/local_command.hpp"
#include "session/ssh/logger.hpp"
#include "session/ssh/progress.hpp"
#include "session/ssh/proxy.hpp"
#include "session/ssh/test_connection.hpp"
#include "session/operations.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <cctype>

namespace marvolt::session::ssh {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }
bool non_blank(const std::optional<std::string>& s) { return s && !marvolt::text::trim_unicode(*s).empty(); }

json::value shape(const std::optional<std::string>& secret) {
  return json::value(secret_shape_diagnostics(secret ? std::optional<std::string_view>(*secret) : std::nullopt));
}

// The connection stage by route; nothing when it failed (it has reported and the task ends).
asio::awaitable<std::optional<vaska::Handle>> connect_stage(const SshConnectRequest& r, const ConnectionPlan& plan,
                                                            std::vector<JumpHostConnection>& jump_hosts) {
  const RouteTarget target{r.id, r.host, r.port, plan.connect_timeout_secs};
  HandlerFactory handler = [id = r.id, host = r.host, port = r.port] { return new_client_handler(id, host, port); };
  if (plan.route == Route::JumpHost) {
    emit_ssh_progress(r.id, "jump-host", "[跳板机] 开始建立跳板机连接链...");
    auto chain = co_await connect_jump_chain(r.id, r.jump_hosts, r.host, r.port,
                                             JumpLimits{plan.connect_timeout_secs, r.timeout_auth_secs}, plan.config);
    if (!chain) {
      const std::string message = fmt::format("[跳板机连接失败] {}", chain.error());
      log()->error("[ssh] Jump host connection failed: {}", chain.error());
      emit_ssh_progress(r.id, "jump-host", message);
      emit_ssh_error(r.id, message);
      co_return std::nullopt;
    }
    jump_hosts = std::move(chain->hops);
    emit_ssh_progress(r.id, "connect", fmt::format("[SSH] 通过跳板机隧道连接目标 {}:{}...", r.host, r.port));
    auto shaken = co_await handshake_within(std::move(chain->stream), plan.config, handler(),
                                            std::chrono::seconds(plan.connect_timeout_secs));
    if (!shaken) {
      log()->error("[ssh] ✗ SSH handshake over jump host tunnel failed: {}", shaken.error().debug);
      const std::string message =
          fmt::format("[SSH握手错误] 通过跳板机连接 {}:{} 失败: {}", r.host, r.port, shaken.error().text);
      emit_ssh_progress(r.id, "connect", message);
      if (!names_server_key(shaken.error().text)) emit_ssh_error(r.id, message);
      co_return std::nullopt;
    }
    log()->info("[ssh] ✓ Connected via jump host(s) to {}:{}", r.host, r.port);
    emit_ssh_progress(r.id, "connect", fmt::format("[SSH] ✓ 通过跳板机连接成功: {}:{}", r.host, r.port));
    co_return std::move(*shaken);
  }
  if (plan.route == Route::Proxy) {
    const ProxySettings proxy{r.proxy_type, r.proxy_host.value_or(""), r.proxy_port.value_or(0), r.proxy_username,
                              r.proxy_password};
    auto handle = co_await connect_proxy_route(target, proxy, plan.config, handler);
    if (!handle) co_return std::nullopt;
    co_return std::move(*handle);
  }
  auto handle = co_await connect_direct_route(target, plan.config, handler);
  if (!handle) co_return std::nullopt;
  co_return std::move(*handle);
}

// The login under one limit; false when it failed, was cancelled or timed out (all reported).
asio::awaitable<bool> auth_stage(const SshConnectRequest& r, vaska::Handle& handle) {
  const std::uint64_t limit = effective_auth_timeout_secs(r.auth_method, r.timeout_auth_secs);
  emit_ssh_progress(r.id, "auth", fmt::format("[认证] 开始用户认证（超时: {}s）", limit));
  record_ssh_diagnostic(
      r.id, "info", "auth", "authentication plan prepared",
      json::value(json::object{
          {"attemptOrder", json::array{"selected keyboard-interactive when requested",
                                       "certificate when certificate and key exist", "publickey when key exists",
                                       "keyboard-interactive when password exists", "password when password exists",
                                       "prompted password when no saved password"}},
          {"credentialAvailability", json::object{{"certificate", non_blank(r.certificate)},
                                                  {"passphrase", non_empty(r.passphrase)},
                                                  {"passphraseMeta", shape(r.passphrase)},
                                                  {"password", non_empty(r.password)},
                                                  {"passwordMeta", shape(r.password)},
                                                  {"privateKey", non_blank(r.private_key)}}},
          {"selectedMethod", r.auth_method ? json::value(*r.auth_method) : json::value(nullptr)},
          {"timeoutSecs", limit},
          {"username", r.username}}));
  auto chain = authenticate_session(handle, r.id, r.username, r.password, r.private_key, r.passphrase, r.certificate,
                                    r.auth_method);
  auto done = co_await within(std::chrono::seconds(limit), std::move(chain));
  if (done && *done) co_return true;
  if (!done) {
    const std::string message = fmt::format("[认证超时] {}s 内未完成认证", limit);
    emit_ssh_progress(r.id, "auth", message);
    log()->error("[ssh] Authentication timed out after {}s", limit);
    finish_ssh_diagnostic(r.id, "failed", "authentication timed out");
    emit_ssh_error(r.id, message);
  } else {
    finish_ssh_diagnostic(r.id, "failed", "authentication failed or was cancelled before interactive session");
  }
  co_return false;
}

// The session channel with its terminal, X11 and shell or command requests.
asio::awaitable<std::optional<vaska::Channel>> channel_stage(const SshConnectRequest& r, vaska::Handle& handle) {
  emit_ssh_progress(r.id, "channel", "[通道] 正在打开 SSH 会话通道...");
  auto opened = co_await handle.channel_open_session();
  if (!opened) {
    const std::string message = fmt::format("[通道错误] 目标: {}:{} | 类型: 会话通道 | 错误: {}", r.host, r.port,
                                            opened.error().text());
    log()->error("[vaska] channel open error: {}", message);
    emit_ssh_progress(r.id, "channel", message);
    emit_ssh_error(r.id, message);
    co_return std::nullopt;
  }
  vaska::Channel channel = std::move(*opened);
  emit_ssh_progress(r.id, "channel", "[通道] SSH 会话通道已打开");
  emit_ssh_progress(r.id, "channel", fmt::format("[PTY] 请求终端 ({}x{}, xterm-256color)...", r.cols, r.rows));
  if (auto pty = co_await channel.request_pty(true, "xterm-256color", r.cols, r.rows, 0, 0, {}); pty) {
    emit_ssh_progress(r.id, "channel", "[PTY] 终端请求已发送，等待服务器确认");
  } else {
    emit_ssh_progress(r.id, "channel", fmt::format("[PTY警告] PTY 请求失败: {} (将尝试继续)", pty.error().text()));
    log()->warn("[vaska] pty request error: {}", pty.error().text());
  }
  if (r.x11_forward_enabled) {
    co_await request_session_x11(channel, r.id, r.id, r.x11_forward_trusted, true);
  }
  if (!r.remote_shell) {
    emit_ssh_progress(r.id, "shell", "[Shell] 请求交互式 Shell...");
    if (auto shell = co_await channel.request_shell(true); !shell) {
      const std::string message =
          fmt::format("[Shell错误] 目标: {}:{} | 错误: {}", r.host, r.port, shell.error().text());
      log()->error("[vaska] shell request error: {}", message);
      emit_ssh_progress(r.id, "shell", message);
      emit_ssh_error(r.id, message);
      co_return std::nullopt;
    }
    emit_ssh_progress(r.id, "shell", "[Shell] Shell 请求已发送，等待服务器确认");
  } else {
    emit_ssh_progress(r.id, "exec", fmt::format("[执行] 运行命令: {}", *r.remote_shell));
    if (auto exec = co_await channel.exec(true, *r.remote_shell); !exec) {
      const std::string message = fmt::format("[执行错误] 命令: {} | 错误: {}", *r.remote_shell, exec.error().text());
      log()->error("[vaska] exec error: {}", message);
      emit_ssh_progress(r.id, "exec", message);
      emit_ssh_error(r.id, message);
      co_return std::nullopt;
    }
    emit_ssh_progress(r.id, "exec", "[执行] 命令已启动");
  }
  co_return std::move(channel);
}

}  // namespace

SshConnectRequest connect_request_of(const SshSessionHandOff& h) {
  const SshStartParams& p = h.request;
  SshConnectRequest r;
  r.id = p.id;
  r.host = p.host;
  r.port = h.port;
  r.username = h.username;
  r.auth_method = p.auth_method;
  r.password = p.password;
  r.private_key = p.private_key;
  r.passphrase = p.passphrase;
  r.certificate = p.certificate;
  r.remote_shell = p.remote_shell;
  r.proxy_enabled = p.proxy_enabled.value_or(false);
  r.proxy_type = h.proxy_type;
  r.proxy_host = p.proxy_host;
  r.proxy_port = p.proxy_port;
  r.proxy_username = p.proxy_username;
  r.proxy_password = p.proxy_password;
  r.cols = p.cols;
  r.rows = p.rows;
  r.force = p.force;
  r.debug_source = p.debug_source;
  r.debug_seq = p.debug_seq;
  r.keepalive_enabled = p.keepalive_enabled;
  r.keepalive_interval_secs = p.keepalive_interval_secs;
  r.keepalive_max_count = h.keepalive_max_count;
  r.timeout_connect_secs = p.timeout_connect_secs;
  r.timeout_auth_secs = p.timeout_auth_secs;
  r.session_log_mode = p.session_log_mode;
  r.session_log_dir = p.session_log_dir;
  r.session_log_auto_filename = p.session_log_auto_filename;
  r.local_cmd_pre_connect = p.local_cmd_pre_connect;
  r.local_cmd_post_connect = p.local_cmd_post_connect;
  r.local_cmd_pre_disconnect = p.local_cmd_pre_disconnect;
  r.x11_forward_enabled = p.x11_forward_enabled.value_or(false);
  r.x11_forward_trusted = p.x11_forward_trusted.value_or(false);
  r.jump_hosts = p.jump_hosts;
  r.encoding = h.encoding;
  r.ssh_algorithms_json = p.ssh_algorithms_json;
  r.via_jump_hosts = h.use_jump_host;
  r.via_proxy = h.use_proxy;
  return r;
}

asio::awaitable<void> run_ssh_session(SshSessionHandOff in) {
  const SshConnectRequest r = connect_request_of(in);
  const ConnectionPlan plan = plan_connection(r, in.generation);
  std::vector<JumpHostConnection> jump_hosts;
  // The connection (its sockets and protocol tasks, every hop of a chain) lives on a lane
  // held for the session's name while the session runs; the relays of the session's tunnels
  // run there too, and so does the terminal's loop (with its clones and execs): each packet
  // of output then goes from the socket to the page's queue on one thread, where on the pool
  // every hop between the connection and the loop woke another thread (a flood of small
  // packets cost three times the CPU, most of it in wake-ups). The login stays on the pool.
  const runtime::LaneLease lane(r.id);
  auto connecting = connect_stage(r, plan, jump_hosts);
  auto handle = co_await run_on(lane.lane().get_executor(), std::move(connecting));
  if (!handle) {
    cleanup_session_if_current(r.id, in.generation);
    co_return;
  }
  if (!co_await auth_stage(r, *handle)) {
    cleanup_session_if_current(r.id, in.generation);
    co_return;
  }
  auto channel = co_await channel_stage(r, *handle);
  if (!channel) {
    cleanup_session_if_current(r.id, in.generation);
    co_return;
  }

  // Ready.
  emit_ssh_progress(r.id, "ready", fmt::format("[就绪] SSH 会话已建立 ({}@{}:{})", r.username, r.host, r.port));
  mark_session_ready(r.id);
  log()->info("[ssh] Session {} successfully created, removed from CREATING_SESSIONS", r.id);
  std::optional<std::string_view> log_folder;
  if (r.session_log_dir) log_folder = *r.session_log_dir;
  std::optional<std::string_view> log_mode;
  if (r.session_log_mode) log_mode = *r.session_log_mode;
  auto logger = create_session_logger(log_mode_from_text(log_mode), log_folder,
                                      r.session_log_auto_filename.value_or(true), r.host, r.username);
  if (!logger) {
    log()->warn("[logger] Failed to create session logger: {}", logger.error().message());
    logger.emplace();
  } else if (logger->path()) {
    log()->info("[logger] Session log enabled: {}", logger->path()->string());
    emit_ssh_progress(r.id, "log", fmt::format("[日志] 会话日志: {}", logger->path()->string()));
  }
  (void)write_log_line(*logger, fmt::format("SSH session started: {}@{}:{}", r.username, r.host, r.port));
  if (non_blank(r.local_cmd_post_connect) && debug_logs_enabled())
    log()->debug("[post-connect] scheduled for session {}: {}", r.id, *r.local_cmd_post_connect);
  log()->info("[ssh] Session {} creation completed (gen={}), added to recently_created with 2s cooldown", r.id,
              in.generation);

  auto client = std::make_shared<ClientHandleLock>(std::move(*handle));
  JumpHostConnections hops;
  if (!jump_hosts.empty()) hops = std::make_shared<const std::vector<JumpHostConnection>>(std::move(jump_hosts));
  {
    zmodem::ZmodemHandler zmodem;
    SharedChannel shell = share_channel(std::move(*channel));
    co_await run_on(lane.lane().get_executor(),
                    run_shell_loop(r.local_cmd_post_connect, std::move(in.receiver), client, std::move(shell), r.id,
                                   zmodem, *logger, in.requested_size, std::move(hops)));
  }

  // End.
  (void)write_log_line(*logger, "SSH session ended");
  if (r.local_cmd_pre_disconnect) {
    if (const auto ops = connection_ops(); ops->run_local_command) {
      std::string command = *r.local_cmd_pre_disconnect;
      std::string id = r.id;
      std::string kind = "pre-disconnect";
      co_await ops->run_local_command(std::move(command), std::move(id), std::move(kind));
    }
  }
  log()->debug("[vaska] session loop ended");
  finish_ssh_diagnostic(r.id, in.generation, "closed", "SSH session loop ended");
  cleanup_session_if_current(r.id, in.generation);
  client.reset();
  close_session_log(*logger);
}

namespace {
Task<models::OkLogsResult> run_connection_test(SshTestParams p) {
  co_return co_await test_ssh_connection(std::move(p));
}
}  // namespace

ConnectionOps default_connection_ops() { return ConnectionOps{run_ssh_session, run_local_command}; }

void provide_ssh_connection_operations() {
  provide(SshSessionStart{.start_ssh_session = start_ssh_session});
  provide(SshConnectionTest{.test_ssh_connection = run_connection_test});
}

}  // namespace marvolt::session::ssh
