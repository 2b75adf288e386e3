#include "session/ssh/sftp/channel.hpp"

#include "runtime/logging.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/this_coro.hpp>

#include <mutex>

namespace marvolt::session::sftp {

namespace {

std::mutex limits_mutex;
vaska::sftp::ClientLimits limits;

auto log() { return logging::get(kSftpLogTarget); }

}  // namespace

void set_client_limits(vaska::sftp::ClientLimits l) {
  std::lock_guard lock(limits_mutex);
  limits = l;
}

vaska::sftp::ClientLimits client_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

boost::asio::awaitable<std::expected<vaska::Channel, std::string>> open_sftp_channel(
    SftpConnection& connection, std::optional<std::uint32_t> window) {
  using R = std::expected<vaska::Channel, std::string>;
  log()->info("[SFTP] open_sftp_channel: acquiring session read lock...");
  auto access = co_await connection.read_access();
  if (!access.handle) co_return R(std::unexpected(std::string("[CHANNEL_CLOSED] 打开 SFTP 通道失败: 连接已关闭")));
  log()->info("[SFTP] open_sftp_channel: lock acquired, opening session channel...");
  auto channel = co_await access.handle->channel_open_session(window);
  if (!channel) co_return R(std::unexpected("[CHANNEL_CLOSED] 打开 SFTP 通道失败: " + channel.error().text()));
  log()->info("[SFTP] open_sftp_channel: session channel opened, requesting sftp subsystem...");
  auto requested = co_await channel->request_subsystem(true, "sftp");
  if (!requested) co_return R(std::unexpected("[CHANNEL_CLOSED] 请求 SFTP 子系统失败: " + requested.error().text()));
  log()->info("[SFTP] open_sftp_channel: sftp subsystem request completed");
  access.hold.reset();
  co_return R(std::move(*channel));
}

boost::asio::awaitable<std::expected<SftpChannel, std::string>> start_sftp_channel(
    SftpConnection& connection, std::optional<std::uint32_t> window) {
  using R = std::expected<SftpChannel, std::string>;
  auto opened = co_await open_sftp_channel(connection, window);
  if (!opened) co_return R(std::unexpected(std::move(opened.error())));
  SftpChannel ch;
  ch.stream = std::make_shared<vaska::sftp::SftpChannelStream>(std::move(*opened));
  auto ex = co_await boost::asio::this_coro::executor;
  ch.client = std::make_unique<vaska::sftp::SftpClient>(ex, ch.stream, client_limits());
  log()->info("[SFTP] init: sending SSH_FXP_INIT (version {})", 3);
  auto version = co_await ch.client->init();
  if (!version) {
    std::string text = version.error().text();
    co_await close_channel(std::move(ch));
    co_return R(std::unexpected(std::move(text)));
  }
  log()->info("[SFTP] init: ✓ initialized successfully (server version {})", *version);
  co_return R(std::move(ch));
}

boost::asio::awaitable<void> close_channel(SftpChannel channel) {
  log()->debug("[SFTP] close_channel: sending EOF and closing channel");
  if (channel.stream) {
    auto& ssh = channel.stream->channel();
    if (auto e = co_await ssh.eof(); !e)
      log()->trace("[SFTP] close_channel: eof() skipped (channel may already be closed): {}", e.error().text());
    if (auto c = co_await ssh.close(); !c)
      log()->trace("[SFTP] close_channel: close() skipped (channel may already be closed): {}", c.error().text());
  }
  channel.client.reset();
  log()->debug("[SFTP] close_channel: channel closure completed");
}

}  // namespace marvolt::session::sftp
