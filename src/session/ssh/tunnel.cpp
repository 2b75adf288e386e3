#include "session/ssh/tunnel.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/session.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <fmt/format.h>

namespace marvolt::session::ssh {

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() { return logging::get(kSessionLogTarget); }

// A limit in seconds as a duration, or none when it reaches beyond the clock.
std::optional<Clock::duration> limit_of(std::uint64_t secs) {
  constexpr std::uint64_t kLongest = 100ULL * 365 * 24 * 3600;
  if (secs > kLongest) return std::nullopt;
  return std::chrono::seconds(secs);
}

}  // namespace

std::chrono::seconds& remote_forward_answer_limit() {
  static std::chrono::seconds limit{15};
  return limit;
}

boost::asio::awaitable<std::expected<vaska::Channel, std::string>> open_direct_tcpip(
    SharedClientHandle client, std::string host, std::uint16_t port, std::string originator_address,
    std::uint16_t originator_port, std::uint64_t timeout_secs) {
  const auto asked = Clock::now();
  auto guard = co_await client->lock().read();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  if (waited >= kTunnelLockReport)
    log()->warn("[ssh] open_direct_tcpip_channel lock waited {}ms for {}:{}", waited.count(), host, port);
  auto opening = client->handle().channel_open_direct_tcpip(host, port, std::move(originator_address), originator_port);
  std::optional<std::expected<vaska::Channel, vaska::Error>> opened;
  if (auto limit = limit_of(timeout_secs)) {
    opened = co_await within(*limit, std::move(opening));
  } else {
    opened = co_await std::move(opening);
  }
  guard.release();
  if (!opened) co_return std::unexpected(fmt::format("打开隧道通道超时: {}:{}", host, port));
  if (!*opened) co_return std::unexpected("打开隧道通道失败: " + opened->error().text());
  co_return std::move(**opened);
}

boost::asio::awaitable<void> open_direct_tcpip_channel(SshSessionCommand::OpenDirectTcpip request,
                                                       SharedClientHandle client) {
  auto reply = co_await open_direct_tcpip(std::move(client), request.host, request.port,
                                          std::move(request.originator_address), request.originator_port,
                                          request.timeout_secs);
  // A requester that stopped waiting drops the channel with its reply.
  (void)request.reply.send(std::move(reply));
}

boost::asio::awaitable<void> request_remote_forward(SshSessionCommand::RemoteForward request,
                                                    SharedClientHandle client) {
  const auto limit = remote_forward_answer_limit();
  auto guard = co_await client->lock().write();
  auto forwarding = client->handle().tcpip_forward(request.address, request.port);
  auto answered = co_await within(Clock::duration(limit), std::move(forwarding));
  guard.release();
  std::expected<std::uint16_t, std::string> reply;
  if (!answered)
    reply = std::unexpected(fmt::format("请求远程端口转发失败: 等待服务器应答超时 ({}s)", limit.count()));
  else if (!*answered) reply = std::unexpected("请求远程端口转发失败: " + answered->error().text());
  else reply = static_cast<std::uint16_t>(**answered);
  (void)request.reply.send(std::move(reply));
}

boost::asio::awaitable<void> cancel_remote_forward(SshSessionCommand::CancelRemoteForward request,
                                                   SharedClientHandle client) {
  auto guard = co_await client->lock().write();
  auto cancelling = client->handle().cancel_tcpip_forward(request.address, request.port);
  const auto limit = remote_forward_answer_limit();
  auto answered = co_await within(Clock::duration(limit), std::move(cancelling));
  guard.release();
  DoneOutcome reply;
  if (!answered)
    reply = std::unexpected(
        fmt::format("取消远程端口转发失败: 等待服务器应答超时 ({}s)", limit.count()));
  else if (!*answered) reply = std::unexpected("取消远程端口转发失败: " + answered->error().text());
  (void)request.reply.send(std::move(reply));
}

}  // namespace marvolt::session::ssh
