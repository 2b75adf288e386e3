// Clones: a second terminal on the connection of a live session, with its own channel,
// queue, registry entry, encoding, log and loop.

#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/session.hpp"
#include "session/terminal_encoding.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>

#include <algorithm>
#include <mutex>

namespace marvolt::session::ssh {

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get(kSessionLogTarget); }

// Everything a running clone owns; released when its task ends, the log last.
struct Clone {
  std::string source_id;
  std::string id;
  std::uint64_t generation = 0;
  SharedClientHandle client;
  SharedChannel channel;
  SshSessionReceiver receiver;
  SizeCell size;
  JumpHostConnections jump_hosts;
  std::optional<std::string> post_connect;
  std::optional<std::string> pre_disconnect;
  zmodem::ZmodemHandler zmodem;
  SessionLogger log;  // closed by the clone's task after everything else is released
};

boost::asio::awaitable<void> run_cloned_session(std::shared_ptr<Clone> clone) {
  log()->info("[ssh-clone] cloned shell session started: source={}, target={}, gen={}", clone->source_id, clone->id,
              clone->generation);
  co_await run_shell_loop(std::exchange(clone->post_connect, std::nullopt), std::move(clone->receiver), clone->client,
                          clone->channel, clone->id, clone->zmodem, clone->log, clone->size, clone->jump_hosts);
  (void)write_log_line(clone->log, "SSH cloned session ended");
  if (clone->pre_disconnect) {
    if (const auto ops = connection_ops(); ops->run_local_command) {
      std::string command = *clone->pre_disconnect;
      std::string id = clone->id;
      std::string kind = "clone-pre-disconnect";
      co_await ops->run_local_command(std::move(command), std::move(id), std::move(kind));
    }
  }
  if (!session_superseded(clone->id, clone->generation))
    finish_ssh_diagnostic(clone->id, "closed", "cloned SSH session loop ended");
  cleanup_session_if_current(clone->id, clone->generation);
  clone->channel.reset();
  clone->client.reset();
  clone->jump_hosts.reset();
  close_session_log(clone->log);
}

// The opening sequence up to the clone's loop; the failure text of the step that failed.
boost::asio::awaitable<DoneOutcome> open_clone(SshSessionCommand::Clone& request, const std::string& source_id,
                                               SharedClientHandle client, JumpHostConnections jump_hosts) {
  const std::uint16_t cols = std::max<std::uint16_t>(request.cols, 2);
  const std::uint16_t rows = std::max<std::uint16_t>(request.rows, 2);
  auto encoding = normalize_encoding_name(request.encoding.value_or(get_session_encoding(source_id)));
  if (!encoding) co_return std::unexpected(encoding.error());
  const std::string id = request.new_id;
  const std::string taken = fmt::format("目标会话已存在: {}", id);
  if (session_exists(id)) co_return std::unexpected(taken);

  std::optional<vaska::Channel> opened;
  {
    auto guard = co_await client->lock().read();
    auto channel = co_await client->handle().channel_open_session();
    guard.release();
    if (!channel) co_return std::unexpected("克隆会话打开 SSH 通道失败: " + channel.error().text());
    opened.emplace(std::move(*channel));
  }
  vaska::Channel& channel = *opened;
  if (auto pty = co_await channel.request_pty(true, "xterm-256color", cols, rows, 0, 0); !pty)
    log()->warn("[ssh-clone] PTY request failed for cloned session {} from {}: {}", id, source_id, pty.error().text());
  note_clone_connection(id, source_id);
  if (request.x11_forward_enabled.value_or(false))
    co_await request_session_x11(channel, id, source_id, request.x11_forward_trusted.value_or(false), false);
  if (request.remote_shell) {
    if (auto exec = co_await channel.exec(true, *request.remote_shell); !exec)
      co_return std::unexpected("克隆会话执行远程命令失败: " + exec.error().text());
  } else {
    if (auto shell = co_await channel.request_shell(true); !shell)
      co_return std::unexpected("克隆会话启动交互式 Shell 失败: " + shell.error().text());
    // A directory holding a NUL cannot be typed as one word: the clone starts where the shell does.
    const auto quoted = request.clone_initial_cwd ? text::single_quoted(*request.clone_initial_cwd) : std::nullopt;
    if (request.clone_initial_cwd && !quoted)
      log()->warn("[ssh-clone] initial cwd of cloned session {} holds a NUL; not sent", id);
    if (quoted) {
      const std::string cd = "cd " + *quoted + "\r";
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(cd.data()), cd.size());
      if (auto written = co_await channel.data(bytes); !written)
        log()->warn("[ssh-clone] failed to send initial cwd command for cloned session {}: {}", id,
                    written.error().text());
    }
  }

  auto clone = std::make_shared<Clone>();
  clone->generation = next_session_generation();
  auto [sender, receiver] = make_session_queue();
  clone->size = make_size_cell(pack_size(cols, rows));
  SshSessionEntry entry;
  entry.sender = std::move(sender);
  entry.generation = clone->generation;
  entry.requested_size = clone->size;
  if (!insert_session_if_absent(id, std::move(entry))) co_return std::unexpected(taken);
  set_session_encoding(id, *encoding, clone->generation);

  const std::string host = request.host_label.value_or("clone-of-" + source_id);
  const std::string user = request.username.value_or("unknown");
  std::optional<std::string_view> folder;
  if (request.session_log_dir) folder = *request.session_log_dir;
  auto logger = create_session_logger(log_mode_from_text(request.session_log_mode), folder,
                                      request.session_log_auto_filename.value_or(true), host, user);
  if (!logger) {
    log()->warn("[ssh-clone] Failed to create cloned session logger: {}", logger.error().message());
    logger = create_session_logger(LogMode::Disabled, std::nullopt, false, host, user);
  }
  clone->log = std::move(*logger);
  (void)write_log_line(clone->log, fmt::format("SSH cloned session started: source={}, target={}", source_id, id));

  clone->source_id = source_id;
  clone->id = id;
  clone->client = std::move(client);
  clone->channel = share_channel(std::move(channel));
  clone->receiver = std::move(receiver);
  clone->jump_hosts = std::move(jump_hosts);
  clone->post_connect = std::move(request.local_cmd_post_connect);
  clone->pre_disconnect = std::move(request.local_cmd_pre_disconnect);
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, run_cloned_session(std::move(clone)),
                        boost::asio::detached);
  co_return DoneOutcome{};
}

}  // namespace

std::string new_x11_cookie() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) RAND_bytes(b + got, static_cast<int>(sizeof b - got)), got = sizeof b;
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 9562 variant
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

boost::asio::awaitable<void> start_cloned_shell(SshSessionCommand::Clone request, std::string source_id,
                                                SharedClientHandle client, JumpHostConnections jump_hosts) {
  auto reply = std::move(request.reply);
  auto outcome = co_await open_clone(request, source_id, std::move(client), std::move(jump_hosts));
  // A requester that stopped waiting leaves an opened clone running.
  (void)reply.send(std::move(outcome));
}

}  // namespace marvolt::session::ssh
