#include "session/ssh/sftp/executor.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/sftp/channel.hpp"
#include "session/ssh/sftp/interactive.hpp"
#include "session/ssh/sftp/scp_fallback.hpp"
#include "session/ssh/sftp/transfer.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/mutex.hpp"
#include "ssh_protocol/async/semaphore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <mutex>

namespace marvolt::session::sftp {

namespace {

using namespace std::chrono_literals;

auto log() { return logging::get(kSftpLogTarget); }

struct Holder {
  vaska::async::AsyncMutex mutex;
  std::optional<SftpChannel> channel;
};

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<Holder>, std::less<>> holders;
std::map<std::string, std::shared_ptr<vaska::async::Semaphore>, std::less<>> slots;

std::shared_ptr<Holder> persistent_channel_for_session(std::string_view id) {
  std::lock_guard lock(registry_mutex);
  auto it = holders.find(id);
  if (it == holders.end()) it = holders.emplace(std::string(id), std::make_shared<Holder>()).first;
  return it->second;
}

std::shared_ptr<vaska::async::Semaphore> transfer_slot_for_session(std::string_view id) {
  std::lock_guard lock(registry_mutex);
  auto it = slots.find(id);
  if (it == slots.end())
    it = slots.emplace(std::string(id), std::make_shared<vaska::async::Semaphore>(kTransferSlots)).first;
  return it->second;
}

// Repeating these cannot do anything twice.
bool harmless_to_repeat(const SftpCommand& c) {
  return std::holds_alternative<ListDir>(c) || std::holds_alternative<Stat>(c) || std::holds_alternative<ReadFile>(c) ||
         std::holds_alternative<SetPermissions>(c);
}

// Ends once the transfer's cancel flag is set (looked at every 100 ms).
boost::asio::awaitable<void> until_cancelled(std::shared_ptr<TransferFlags> flags) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  while (!flags->cancelled.load()) {
    t.expires_after(100ms);
    auto waited = co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)waited;
  }
}

struct TransferJob {
  SftpCommand command;
  SharedSftpConnection connection;
  std::string session_id;
  std::unique_ptr<TransferRegistration> registration;
  std::unique_ptr<TransferEvents> events;
};

boost::asio::awaitable<void> transfer_task(std::shared_ptr<TransferJob> job) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto sem = transfer_slot_for_session(job->session_id);
  auto acquiring = sem->acquire();
  auto cancelling = until_cancelled(job->registration->shared());
  auto got = co_await (std::move(acquiring) || std::move(cancelling));
  if (got.index() == 1) {
    job->events->finish(std::unexpected(std::string(kCancelledText)));
    co_return;
  }
  auto permit = std::move(std::get<0>(got));
  log()->info("[SFTP] execute_sftp_cmd_on_session: opening channel for {} (active transfer slot acquired)",
              job->session_id);
  const auto window = transfer_window(transfer_tuning().download_depth);
  auto channel = co_await start_sftp_channel(*job->connection, window);
  if (!channel) {
    // The server offers no working SFTP: the transfer goes over SCP. Its failure is logged
    // with the SFTP start's text; the page sees SCP's own final event.
    auto scp_result = co_await scp_fallback_transfer(*job->connection, std::move(job->command), *job->events,
                                                     job->registration->flags());
    if (!scp_result) log()->error("[SFTP] Transfer task error: {}", channel.error());
    co_return;
  }
  log()->info("[SFTP] execute_sftp_cmd_on_session: SFTP initialized, executing command");
  std::expected<void, std::string> result;
  auto& flags = job->registration->flags();
  if (auto* d = std::get_if<Download>(&job->command)) {
    result = co_await run_download(*channel->client, *d, *job->events, flags);
  } else if (auto* u = std::get_if<Upload>(&job->command)) {
    result = co_await run_upload(*channel->client, *u, *job->events, flags);
  }
  log()->info("[SFTP] execute_sftp_cmd_on_session: closing SFTP channel for {}", job->session_id);
  co_await close_channel(std::move(*channel));
  log()->info("[SFTP] execute_sftp_cmd_on_session: SFTP channel closed, returning result");
  if (!result) log()->error("[SFTP] Transfer task error: {}", result.error());
}

boost::asio::awaitable<void> interactive_task(SshSessionCommand::Sftp request, SharedSftpConnection connection,
                                              std::string session_id) {
  auto result = co_await execute_interactive(std::move(request.command), std::move(connection), std::move(session_id));
  request.reply.send(std::move(result));
}

boost::asio::awaitable<void> close_in_background(std::shared_ptr<Holder> holder) {
  auto guard = co_await holder->mutex.lock();
  if (holder->channel) {
    auto channel = std::move(*holder->channel);
    holder->channel.reset();
    co_await close_channel(std::move(channel));
  }
}

void log_escape(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log()->error("[SFTP] task ended by an exception: {}", x.what());
  } catch (...) {
    log()->error("[SFTP] task ended by an exception");
  }
}

}  // namespace

std::uint32_t transfer_window(std::uint64_t depth) {
  const std::uint64_t want = std::max<std::uint64_t>(2u << 20, depth * 65536 + (1u << 20));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(want, 0x7fffffff));
}

boost::asio::awaitable<SftpResult> execute_interactive(SftpCommand command, SharedSftpConnection connection,
                                                       std::string session_id) {
  auto holder = persistent_channel_for_session(session_id);
  auto guard = co_await holder->mutex.lock();
  for (int attempt = 0;; ++attempt) {
    if (holder->channel && holder->channel->client->retired()) {
      // The channel broke after its last command: the next command opens another.
      auto old = std::move(*holder->channel);
      holder->channel.reset();
      co_await close_channel(std::move(old));
    }
    if (!holder->channel) {
      auto started = co_await start_sftp_channel(*connection);
      if (!started) co_return SftpResult(std::unexpected(std::move(started.error())));
      holder->channel = std::move(*started);
    }
    auto outcome = co_await run_sftp_command(*holder->channel->client, command);
    if (outcome) co_return SftpResult(std::move(*outcome));
    const bool broken = outcome.error().text.find("CHANNEL_CLOSED") != std::string::npos;
    const bool again = broken && attempt == 0 && (harmless_to_repeat(command) || !outcome.error().sent);
    if (!again) co_return SftpResult(std::unexpected(std::move(outcome.error().text)));
    auto old = std::move(*holder->channel);
    holder->channel.reset();
    co_await close_channel(std::move(old));
  }
}

void start_sftp_task(boost::asio::any_io_executor ex, SshSessionCommand::Sftp request,
                     SharedSftpConnection connection, std::string session_id) {
  if (!is_transfer(request.command)) {
    boost::asio::co_spawn(ex, interactive_task(std::move(request), std::move(connection), std::move(session_id)),
                          log_escape);
    return;
  }
  auto job = std::make_shared<TransferJob>();
  std::string op_id, local, remote;
  bool download = false;
  if (auto* d = std::get_if<Download>(&request.command)) {
    op_id = d->op_id, local = d->local_path, remote = d->remote_path, download = true;
  } else if (auto* u = std::get_if<Upload>(&request.command)) {
    op_id = u->op_id, local = u->local_path, remote = u->remote_path;
  }
  if (!download && !valid_op_id(op_id)) {
    // The identifier becomes part of remote file names.
    request.reply.send(SftpResult(std::unexpected(std::string(
        "[INTERNAL_ERROR] 上传的操作标识无效：需为 1 到 128 个字母、数字、\".\"、\"_\" 或 \"-\""))));
    return;
  }
  job->registration = std::make_unique<TransferRegistration>(session_id, op_id);
  job->events = std::make_unique<TransferEvents>(session_id, op_id, download, local, remote);
  job->command = std::move(request.command);
  job->connection = std::move(connection);
  job->session_id = std::move(session_id);
  request.reply.send(SftpResult(Done{}));
  boost::asio::co_spawn(ex, transfer_task(std::move(job)), log_escape);
}

void drop_persistent_sftp_channel(boost::asio::any_io_executor ex, std::string_view session_id) {
  std::shared_ptr<Holder> holder;
  {
    std::lock_guard lock(registry_mutex);
    auto it = holders.find(session_id);
    if (it == holders.end()) return;
    holder = std::move(it->second);
    holders.erase(it);
  }
  boost::asio::co_spawn(ex, close_in_background(std::move(holder)), log_escape);
}

}  // namespace marvolt::session::sftp
