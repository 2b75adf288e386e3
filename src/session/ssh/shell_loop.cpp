/*
 * Two coroutines share one channel. A detached reader turns server output into "session-data"
 * events and session log writes, while the loop takes requests one at a time and sends them to the
 * channel. When the server side ends, the reader raises a flag and queues a Close among the page's
 * own requests, so the loop has a single place to wait. On the way out the loop closes a channel
 * that is still open, takes the log back from the reader and emits "session-exit".
 */
#include "session/ssh/shell_loop.hpp"

#include "models/events.hpp"
#include "models/json.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "ssh_protocol/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>

namespace marvolt::session::ssh {
namespace asio = boost::asio;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

// Bytes of output that may wait for the pages before the channel is no longer read.
constexpr std::size_t kOutputBacklog = 4 * 1024 * 1024;

// Owned jointly by the loop and the detached reader, so the channel stays valid for whichever of
// them finishes last.
struct Shared {
  std::shared_ptr<vaska::Channel> channel;
  // Tells the two kinds of Close apart: set when the reader ended, still false when the page asked
  // first.
  std::atomic<bool> remote_ended{false};
  // The task's session log, lent until the loop returns; the reader may outlive the loop.
  std::mutex log_lock;
  SessionLogger* logger = nullptr;
};

// Moves the server's output to the page until the channel or the connection ends, then
// queues a Close so that the loop ends too.
asio::awaitable<void> read_output(std::shared_ptr<Shared> shared, std::string id, SshSessionSender self) {
  runtime::EventStream output("session-data:" + id);
  for (;;) {
    auto m = co_await shared->channel->wait();
    if (!m || std::holds_alternative<vaska::msg::Close>(*m)) break;
    const vaska::SecureBuffer* data = nullptr;
    if (auto* d = std::get_if<vaska::msg::Data>(&*m)) data = &d->data;
    // Extended data, SSH's stderr, takes the same path and is also labelled "stdout", so the page
    // gets one stream in arrival order.
    if (auto* e = std::get_if<vaska::msg::ExtendedData>(&*m)) data = &e->data;
    if (!data) continue;
    const auto bytes = data->span();
    {
      // The lock covers the whole write, not just the null test, so the loop cannot return and let
      // the log go while a write is under way.
      std::lock_guard lock(shared->log_lock);
      if (shared->logger) (void)write_log_output(*shared->logger, bytes);
    }
    output.emit("session-data", models::write_value(models::SessionDataPayload{id, vaska::utf8_lossy(bytes), "stdout"}));
    // The check follows the emit, so the message in hand is never held back; only the next wait()
    // is delayed until there is room.
    if (!output.has_room(kOutputBacklog)) {
      auto [ec] = co_await output.async_wait_for_room(kOutputBacklog, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
    }
  }
  // Stored before the Close is queued, so that a loop woken by this Close already reads true.
  shared->remote_ended.store(true);
  (void)self.try_send(SshSessionCommand{SshSessionCommand::Close{}});
}

}  // namespace

// `in.channel` must hold a channel, as it is moved out without a check. `in` lives in the
// coroutine's frame, so the connection and jump hosts it shares are held until the loop returns.
asio::awaitable<void> run_shell_loop(ShellLoopInputs in) {
  auto shared = std::make_shared<Shared>();
  shared->channel = std::make_shared<vaska::Channel>(std::move(*in.channel));
  shared->logger = in.logger;
  asio::co_spawn(co_await asio::this_coro::executor, read_output(shared, in.id, std::move(in.self)), asio::detached);
  auto& channel = *shared->channel;
  // The text ends in a carriage return, which is what the Enter key sends. An empty command types
  // nothing, not even the return.
  if (in.post_connect_command && !in.post_connect_command->empty()) {
    const std::string typed = *in.post_connect_command + "\r";
    (void)co_await channel.data(std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
  }
  for (;;) {
    auto command = co_await in.requests.recv();
    if (!command) break;
    bool end = false;
    // Send results are discarded: the loop learns of the channel's end from the reader's Close,
    // not from a failed write.
    if (auto* w = std::get_if<SshSessionCommand::Write>(&command->request)) {
      (void)co_await channel.data(std::span(reinterpret_cast<const std::uint8_t*>(w->text.data()), w->text.size()));
    } else if (auto* b = std::get_if<SshSessionCommand::WriteBinary>(&command->request)) {
      (void)co_await channel.data(b->bytes);
    } else if (auto* z = std::get_if<SshSessionCommand::Resize>(&command->request)) {
      (void)co_await channel.window_change(z->cols, z->rows, 0, 0);
    } else if (std::holds_alternative<SshSessionCommand::Close>(command->request)) {
      end = true;
    }
    // Every other request is dropped with its reply: its sender reports the reply lost.
    if (end) break;
  }
  // Read before eof() and close(), since closing can end the reader's wait and raise the flag in
  // this case too. The one value decides both the closing and the exit code: -1 for a remote end,
  // 0 otherwise.
  const bool remote = shared->remote_ended.load();
  if (!remote) {
    (void)co_await channel.eof();
    (void)co_await channel.close();
  }
  {
    // Waits for a log write in progress; from here on the reader finds null and skips the log.
    std::lock_guard lock(shared->log_lock);
    shared->logger = nullptr;
  }
  runtime::emit("session-exit", models::write_value(models::SessionStatusPayload{in.id, remote ? -1 : 0}));
  log()->info("[ssh] Session {} loop ended ({})", in.id, remote ? "channel closed by the server" : "closed");
}

}  // namespace marvolt::session::ssh
