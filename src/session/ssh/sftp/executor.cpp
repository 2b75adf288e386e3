#include "session/ssh/sftp/executor.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/session_registry.hpp"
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
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace marvolt::session::sftp {

namespace {

using namespace std::chrono_literals;

auto log() { return logging::get(kSftpLogTarget); }

struct Holder {
  vaska::async::AsyncMutex mutex;
  std::optional<SftpChannel> channel;
};

// A transfer channel no transfer uses at the moment, kept for the session's next transfer.
// Its timer (on a strand of its own, so that whoever takes the channel may stop it from any
// thread) closes it once it has waited too long.
struct IdleChannel {
  SftpChannel channel;
  std::uint32_t window = 0;  // the receive window it was opened with
  std::uint64_t serial = 0;
  std::shared_ptr<boost::asio::steady_timer> timer;
};

struct TransferPool {
  std::mutex mutex;
  bool closed = false;             // the session has ended: nothing is kept any more
  std::vector<IdleChannel> idle;   // the most recently used last
};

// A session's channel holder or transfer pool, made for one connection. It records the
// generation of the session start that held the identifier when it was made: the clean-up
// of an older start leaves it alone, and a session never uses channels of another
// connection under the same identifier (a forced re-creation's old one, still ending).
template <class T>
struct Owned {
  std::uint64_t generation = 0;
  std::weak_ptr<SftpConnection> connection;
  std::shared_ptr<T> value;
};
template <class T>
using ById = std::map<std::string, std::vector<Owned<T>>, std::less<>>;

std::mutex registry_mutex;
ById<Holder> holders;
std::map<std::string, std::shared_ptr<vaska::async::Semaphore>, std::less<>> slots;
ById<TransferPool> pools;

std::atomic<std::uint64_t> idle_serial{0};
std::atomic<std::int64_t> idle_limit_ms{std::chrono::milliseconds(kTransferChannelIdle).count()};

// The entry of `connection` under `id`, made when there is none. Under registry_mutex.
template <class T>
std::shared_ptr<T> owned_by(ById<T>& map, std::string_view id, const SharedSftpConnection& connection) {
  auto it = map.find(id);
  if (it == map.end()) it = map.emplace(std::string(id), std::vector<Owned<T>>{}).first;
  for (const auto& o : it->second)
    if (!o.connection.owner_before(connection) && !connection.owner_before(o.connection)) return o.value;
  it->second.push_back({session_generation(id).value_or(0), connection, std::make_shared<T>()});
  return it->second.back().value;
}

// Takes out the entries under `id` made for `generation` or an older start. Under registry_mutex.
template <class T>
std::vector<std::shared_ptr<T>> take_owned(ById<T>& map, std::string_view id, std::uint64_t generation) {
  std::vector<std::shared_ptr<T>> out;
  auto it = map.find(id);
  if (it == map.end()) return out;
  std::erase_if(it->second, [&](Owned<T>& o) {
    if (o.generation > generation) return false;
    out.push_back(std::move(o.value));
    return true;
  });
  if (it->second.empty()) map.erase(it);
  return out;
}

std::shared_ptr<Holder> persistent_channel_for_session(std::string_view id, const SharedSftpConnection& connection) {
  std::lock_guard lock(registry_mutex);
  return owned_by(holders, id, connection);
}

std::shared_ptr<vaska::async::Semaphore> transfer_slot_for_session(std::string_view id) {
  std::lock_guard lock(registry_mutex);
  auto it = slots.find(id);
  if (it == slots.end())
    it = slots.emplace(std::string(id), std::make_shared<vaska::async::Semaphore>(kTransferSlots)).first;
  return it->second;
}

std::shared_ptr<TransferPool> transfer_pool_for_session(std::string_view id, const SharedSftpConnection& connection) {
  std::lock_guard lock(registry_mutex);
  return owned_by(pools, id, connection);
}

// Makes the idle timer fire now (also when its wait has not begun yet).
void stop_idle_timer(const std::shared_ptr<boost::asio::steady_timer>& timer) {
  boost::asio::post(timer->get_executor(), [timer] { timer->expires_at(boost::asio::steady_timer::time_point::min()); });
}

// Closes the idle channel `serial` once its timer fires, unless a transfer took it first.
boost::asio::awaitable<void> expire_idle(std::shared_ptr<TransferPool> pool, std::uint64_t serial,
                                         std::shared_ptr<boost::asio::steady_timer> timer) {
  auto waited = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)waited;
  std::optional<SftpChannel> expired;
  {
    std::lock_guard lock(pool->mutex);
    auto it = std::find_if(pool->idle.begin(), pool->idle.end(), [&](const IdleChannel& c) { return c.serial == serial; });
    if (it != pool->idle.end()) {
      expired = std::move(it->channel);
      pool->idle.erase(it);
    }
  }
  if (expired) {
    log()->debug("[SFTP] closing a transfer channel left idle");
    co_await close_channel(std::move(*expired));
  }
}

void log_escape(std::exception_ptr e);

// A sound idle channel opened with `window`, taken out of the pool; nothing when none is.
// A channel found unfit (the server ended it, or sent something while idle) is closed.
boost::asio::awaitable<std::optional<SftpChannel>> take_idle_channel(std::shared_ptr<TransferPool> pool,
                                                                     std::uint32_t window) {
  for (;;) {
    std::optional<IdleChannel> got;
    {
      std::lock_guard lock(pool->mutex);
      for (auto it = pool->idle.rbegin(); it != pool->idle.rend(); ++it) {
        if (it->window != window) continue;
        got = std::move(*it);
        pool->idle.erase(std::next(it).base());
        break;
      }
    }
    if (!got) co_return std::nullopt;
    stop_idle_timer(got->timer);
    if (co_await got->channel.client->reusable()) co_return std::move(got->channel);
    log()->info("[SFTP] an idle transfer channel is no longer usable; closing it");
    co_await close_channel(std::move(got->channel));
  }
}

// After a transfer: its channel goes back to the pool when nothing of the transfer is still
// due on it (no request outstanding or given up, nothing unread, not retired) and it was
// not cancelled; otherwise it is closed. A full pool closes its oldest channel instead.
// The transfer's final event is sent once the channel is put away or before it is closed.
boost::asio::awaitable<void> keep_or_close(std::shared_ptr<TransferPool> pool, SftpChannel channel,
                                           std::uint32_t window, bool cancelled, TransferEvents& events) {
  // Not behind a short-circuit: g++ 12 miscompiles a co_await there.
  bool sound = false;
  if (!cancelled) sound = co_await channel.client->reusable();
  if (!sound) {
    events.release_final();
    co_await close_channel(std::move(channel));
    co_return;
  }
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(boost::asio::make_strand(ex),
                                                           std::chrono::milliseconds(idle_limit_ms.load()));
  const auto serial = ++idle_serial;
  // Its wait is queued on the strand before anyone can take the channel and stop it.
  boost::asio::co_spawn(timer->get_executor(), expire_idle(pool, serial, timer), log_escape);
  std::optional<IdleChannel> out;
  {
    std::lock_guard lock(pool->mutex);
    if (pool->closed) {
      out = IdleChannel{std::move(channel), window, serial, timer};
    } else {
      if (pool->idle.size() >= kTransferSlots) {
        out = std::move(pool->idle.front());
        pool->idle.erase(pool->idle.begin());
      }
      pool->idle.push_back(IdleChannel{std::move(channel), window, serial, timer});
    }
  }
  events.release_final();
  if (out) {
    stop_idle_timer(out->timer);
    co_await close_channel(std::move(out->channel));
  }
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

// A transfer slot, or nothing once the transfer is cancelled first. Runs on a serial
// executor (see on_serial_executor): the two waits race in a parallel group.
boost::asio::awaitable<std::optional<vaska::async::Semaphore::Permit>> slot_unless_cancelled(
    std::shared_ptr<vaska::async::Semaphore> sem, std::shared_ptr<TransferFlags> flags) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto acquiring = sem->acquire();
  auto cancelling = until_cancelled(std::move(flags));
  auto got = co_await (std::move(acquiring) || std::move(cancelling));
  if (got.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(got));
}

// One file of a transfer request: a Download or an Upload with its own operation.
struct FileJob {
  SftpCommand command;
  std::unique_ptr<TransferRegistration> registration;
  std::unique_ptr<TransferEvents> events;
};

// The files of one request (one, or a batch's), moved in order under one transfer slot.
struct TransferJob {
  std::vector<FileJob> files;
  SharedSftpConnection connection;
  std::string session_id;
};

// A transfer slot for `file`, or nothing once it is cancelled first. A free slot is taken at
// once; only a wait for one races against the cancel flag.
boost::asio::awaitable<std::optional<vaska::async::Semaphore::Permit>> slot_for(
    std::shared_ptr<vaska::async::Semaphore> slots, FileJob& file) {
  std::optional<vaska::async::Semaphore::Permit> permit;
  if (auto free = slots->try_acquire()) {
    if (!file.registration->flags().cancelled.load()) permit = std::move(free);
  } else {
    auto racing = slot_unless_cancelled(std::move(slots), file.registration->shared());
    permit = co_await ssh::on_serial_executor(std::move(racing));
  }
  co_return permit;
}

// File `i` of the job, with what was sent ahead for it in aheads[i]; the next files' first
// requests go into the entries after it.
boost::asio::awaitable<std::expected<void, std::string>> run_file(vaska::sftp::SftpClient& client, TransferJob& job,
                                                                  std::vector<SentAhead>& aheads, std::size_t i) {
  auto& file = job.files[i];
  auto& flags = file.registration->flags();
  // A file cancelled already is not asked about ahead.
  const auto later = [&](std::size_t k) -> const SftpCommand* {
    if (k >= job.files.size() || job.files[k].registration->flags().cancelled.load()) return nullptr;
    return &job.files[k].command;
  };
  const SftpCommand* next = later(i + 1);
  SentAhead* next_ahead = next ? &aheads[i + 1] : nullptr;
  if (auto* d = std::get_if<Download>(&file.command))
    co_return co_await run_download(client, *d, *file.events, flags, std::move(aheads[i]), next, next_ahead);
  const SftpCommand* after = next ? later(i + 2) : nullptr;
  SentAhead* after_ahead = after ? &aheads[i + 2] : nullptr;
  auto* u = std::get_if<Upload>(&file.command);
  co_return co_await run_upload(client, *u, *file.events, flags, std::move(aheads[i]), next, next_ahead, after,
                                after_ahead);
}

boost::asio::awaitable<void> transfer_task(std::shared_ptr<TransferJob> job) {
  auto pool = transfer_pool_for_session(job->session_id, job->connection);
  auto slots = transfer_slot_for_session(job->session_id);
  const auto window = transfer_window(transfer_tuning().download_depth);
  std::optional<vaska::async::Semaphore::Permit> permit;
  std::optional<SftpChannel> channel;
  const std::size_t n = job->files.size();
  std::vector<SentAhead> aheads(n);  // what went out on `channel` for each file
  std::optional<std::string> no_sftp;
  for (std::size_t i = 0; i < n; ++i) {
    auto& file = job->files[i];
    auto& flags = file.registration->flags();
    if (!permit) permit = co_await slot_for(slots, file);
    if (!permit || flags.cancelled.load()) {
      if (channel) co_await drop_ahead(*channel->client, file.command, aheads[i]);
      file.events->finish(std::unexpected(std::string(kCancelledText)));
      if (channel && i + 1 == n) co_await keep_or_close(pool, std::move(*channel), window, false, *file.events);
      continue;
    }
    if (!channel && !no_sftp) {
      if (auto idle = co_await take_idle_channel(pool, window)) {
        log()->info("[SFTP] transfer for {}: reusing an idle SFTP channel", job->session_id);
        channel = std::move(idle);
      } else {
        log()->info("[SFTP] transfer for {}: opening an SFTP channel (transfer slot acquired)", job->session_id);
        auto started = co_await start_sftp_channel(*job->connection, window);
        if (started) channel = std::move(*started);
        else no_sftp = std::move(started.error());
      }
      for (std::size_t k = i; k < n && k <= i + 2; ++k) aheads[k] = {};
    }
    if (!channel) {
      // The server offers no working SFTP: the transfer goes over SCP. Its failure is logged
      // with the SFTP start's text; the page sees SCP's own final event.
      auto scp_result = co_await scp_fallback_transfer(*job->connection, file.command, *file.events, flags);
      if (!scp_result) log()->error("[SFTP] Transfer task error: {}", *no_sftp);
      continue;
    }
    file.events->hold_final();
    auto result = co_await run_file(*channel->client, *job, aheads, i);
    if (!result) log()->error("[SFTP] Transfer task error: {}", result.error());
    if (result && i + 1 < n) {
      file.events->release_final();
      continue;
    }
    // The end of the request, or a file that failed: what was sent ahead for the next files
    // is taken back (a handle closed, a file created ahead removed), the channel is kept
    // only when nothing of it is still due, and the next file takes a channel afresh.
    if (!result) {
      for (std::size_t k = i + 1; k < n && k <= i + 2; ++k)
        co_await drop_ahead(*channel->client, job->files[k].command, aheads[k]);
    }
    co_await keep_or_close(pool, std::move(*channel), window, flags.cancelled.load(), *file.events);
    channel.reset();
  }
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

boost::asio::awaitable<void> close_idle_channels(std::vector<IdleChannel> idle) {
  for (auto& c : idle) {
    stop_idle_timer(c.timer);
    co_await close_channel(std::move(c.channel));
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
  auto holder = persistent_channel_for_session(session_id, connection);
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
  std::vector<SftpCommand> files;
  if (auto* b = std::get_if<TransferBatch>(&request.command)) {
    for (auto& f : b->files) std::visit([&](auto& one) { files.emplace_back(std::move(one)); }, f);
  } else {
    files.push_back(std::move(request.command));
  }
  // The identifier of an upload becomes part of remote file names.
  const bool valid = std::all_of(files.begin(), files.end(), [](const SftpCommand& c) {
    const auto* u = std::get_if<Upload>(&c);
    return !u || valid_op_id(u->op_id);
  });
  if (!valid) {
    request.reply.send(SftpResult(std::unexpected(std::string(
        "[INTERNAL_ERROR] 上传的操作标识无效：需为 1 到 128 个字母、数字、\".\"、\"_\" 或 \"-\""))));
    return;
  }
  auto job = std::make_shared<TransferJob>();
  for (auto& command : files) {
    std::string op_id, local, remote;
    bool download = false;
    if (auto* d = std::get_if<Download>(&command)) {
      op_id = d->op_id, local = d->local_path, remote = d->remote_path, download = true;
    } else if (auto* u = std::get_if<Upload>(&command)) {
      op_id = u->op_id, local = u->local_path, remote = u->remote_path;
    }
    FileJob file;
    file.registration = std::make_unique<TransferRegistration>(session_id, op_id);
    file.events = std::make_unique<TransferEvents>(session_id, op_id, download, local, remote);
    file.command = std::move(command);
    job->files.push_back(std::move(file));
  }
  job->connection = std::move(connection);
  job->session_id = std::move(session_id);
  request.reply.send(SftpResult(Done{}));
  if (!job->files.empty()) boost::asio::co_spawn(ex, transfer_task(std::move(job)), log_escape);
}

void drop_session_sftp_channels(boost::asio::any_io_executor ex, std::string_view session_id,
                                std::uint64_t generation) {
  std::vector<std::shared_ptr<Holder>> holders_gone;
  std::vector<std::shared_ptr<TransferPool>> pools_gone;
  {
    std::lock_guard lock(registry_mutex);
    holders_gone = take_owned(holders, session_id, generation);
    pools_gone = take_owned(pools, session_id, generation);
  }
  for (auto& holder : holders_gone) boost::asio::co_spawn(ex, close_in_background(std::move(holder)), log_escape);
  for (auto& pool : pools_gone) {
    std::vector<IdleChannel> idle;
    {
      std::lock_guard lock(pool->mutex);
      pool->closed = true;
      idle.swap(pool->idle);
    }
    if (!idle.empty()) boost::asio::co_spawn(ex, close_idle_channels(std::move(idle)), log_escape);
  }
}

bool has_session_sftp_channels(std::string_view session_id, std::uint64_t generation) {
  std::lock_guard lock(registry_mutex);
  const auto made_by = [&](const auto& map) {
    auto it = map.find(session_id);
    return it != map.end() &&
           std::any_of(it->second.begin(), it->second.end(), [&](const auto& o) { return o.generation == generation; });
  };
  return made_by(holders) || made_by(pools);
}

std::size_t idle_transfer_channels(std::string_view session_id) {
  std::vector<std::shared_ptr<TransferPool>> kept;
  {
    std::lock_guard lock(registry_mutex);
    auto it = pools.find(session_id);
    if (it == pools.end()) return 0;
    for (const auto& o : it->second) kept.push_back(o.value);
  }
  std::size_t idle = 0;
  for (const auto& pool : kept) {
    std::lock_guard lock(pool->mutex);
    idle += pool->idle.size();
  }
  return idle;
}

void set_transfer_channel_idle(std::chrono::milliseconds limit) { idle_limit_ms.store(limit.count()); }

}  // namespace marvolt::session::sftp
