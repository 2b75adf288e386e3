// The shell loop of an SSH terminal session and the steps it is made of: channel messages,
// terminal input, resizes, the ZMODEM interception and the end of the session.

#include "models/events.hpp"
#include "runtime/debug_switch.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/live_tunnels.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/sftp/executor.hpp"
#include "session/ssh/tunnel.hpp"
#include "session/ssh/zmodem_bridge.hpp"
#include "session/terminal_encoding.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>

#include <fmt/format.h>

#include <array>

namespace marvolt::session::ssh {

namespace {

using Clock = std::chrono::steady_clock;
namespace async = vaska::async;
namespace json = boost::json;

std::shared_ptr<spdlog::logger> log() { return logging::get(kSessionLogTarget); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void emit_session_exit(const std::string& id, std::int32_t status) {
  runtime::emit("session-exit", models::write_value(models::SessionStatusPayload{id, status}));
}

// A periodic timer as a Select source: its first tick at once (or after one period), then
// one per period; ticks missed while the loop was busy are skipped, not made up.
class Ticker final : public async::Source {
 public:
  explicit Ticker(Clock::duration period) : period_(period) {}
  void start(bool first_at_once) {
    next_ = first_at_once ? Clock::now() : Clock::now() + period_;
    armed_ = true;
  }
  void stop() { armed_ = false; }
  bool armed() const { return armed_; }
  // The tick was taken: the next one is the first point of the grid after now.
  void consume() {
    const auto now = Clock::now();
    next_ += period_;
    if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  }
  bool ready() const override { return armed_ && Clock::now() >= next_; }
  void subscribe(const async::Notify&) override {}
  std::optional<Clock::time_point> deadline() const override {
    return armed_ ? std::optional<Clock::time_point>(next_) : std::nullopt;
  }

 private:
  Clock::duration period_;
  Clock::time_point next_{};
  bool armed_ = false;
};

// Room on the page for the session's output, as a Select source: ready once at most the
// limit of the session's "session-data" waits for the page.
class PageRoom final : public async::Source {
 public:
  PageRoom(std::shared_ptr<runtime::EventStream> stream, boost::asio::any_io_executor ex)
      : stream_(std::move(stream)), ex_(std::move(ex)) {}
  bool ready() const override { return stream_->has_room(kPageBacklogLimit); }
  // One wait at a time; it ends when there is room or the stream closes, and only wakes the
  // loop's select (harmless once the loop is gone).
  void subscribe(const async::Notify& n) override {
    if (ready()) {
      n.notify();
      return;
    }
    if (waiting_->exchange(true)) return;
    stream_->async_wait_for_room(kPageBacklogLimit, boost::asio::bind_executor(ex_, [n, waiting = waiting_](auto) {
                                   waiting->store(false);
                                   n.notify();
                                 }));
  }

 private:
  std::shared_ptr<runtime::EventStream> stream_;
  boost::asio::any_io_executor ex_;
  std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
};

// ---- the steps -----------------------------------------------------------------------------

json::object channel_details(vaska::ChannelId id, std::string_view message) {
  json::object d;
  d["action"] = "continue_waiting";
  d["channelId"] = id.debug();
  d["message"] = message;
  return d;
}

bool is_ctrl_c(std::span<const std::uint8_t> bytes) { return bytes.size() == 1 && bytes[0] == 0x03; }

boost::asio::awaitable<void> write_to_channel(SharedChannel channel, std::span<const std::uint8_t> bytes,
                                              std::string_view failure_prefix) {
  auto guard = co_await channel->mutex().lock();
  auto written = co_await channel->value().data(bytes);
  guard.unlock();
  if (!written) log()->error("{}{}", failure_prefix, written.error().text());
}

boost::asio::awaitable<void> cancel_transfer(zmodem::ZmodemHandler& zmodem, SharedChannel channel,
                                             std::string session_id) {
  auto outputs = zmodem.cancel_zmodem_transfer();
  co_await handle_zmodem_outputs(std::move(outputs), std::move(channel), std::move(session_id));
}

}  // namespace

// ---- channel messages ----------------------------------------------------------------------

ChannelStep channel_message_step(const std::optional<vaska::ChannelMsg>& message, const std::string& id,
                                 vaska::ChannelId channel_id) {
  namespace msg = vaska::msg;
  ChannelStep step;
  if (!message) {
    log()->warn("[vaska] channel closed (session={})", id);
    json::object d;
    d["channelId"] = channel_id.debug();
    d["meaning"] = "vaska Channel::wait returned None";
    d["possibleCauses"] = json::array{"remote shell exited", "jump host closed the direct-tcpip channel",
                                      "network/socket closed", "server policy or idle timeout closed the session"};
    d["sessionExitStatus"] = -1;
    d["sessionExitStatusSource"] = "client fallback; no remote exit code inferred";
    record_ssh_diagnostic(id, "error", "channel", "SSH channel closed by remote or underlying transport", d);
    // What waits in the output batch reaches the page before it learns of the end.
    flush_terminal_decoder(id);
    emit_session_exit(id, -1);
    step.kind = ChannelStep::Kind::Ended;
    return step;
  }
  if (auto* d = std::get_if<msg::Data>(&*message)) {
    step.kind = ChannelStep::Kind::Bytes;
    step.bytes.assign(d->data.span().begin(), d->data.span().end());
  } else if (auto* e = std::get_if<msg::ExtendedData>(&*message)) {
    step.kind = ChannelStep::Kind::Bytes;
    step.bytes.assign(e->data.span().begin(), e->data.span().end());
  } else if (std::holds_alternative<msg::Eof>(*message)) {
    log()->warn("[vaska] channel EOF received, waiting for channel close (session={})", id);
    json::object details;
    details["action"] = "continue_waiting";
    details["knownScenario"] = "jump servers may send EOF while switching internal processes";
    details["meaning"] = "remote will not send more data on this stream, but channel may remain open";
    record_ssh_diagnostic(id, "warn", "channel", "SSH channel EOF received; waiting for actual channel close",
                          details);
  } else if (auto* s = std::get_if<msg::ExitStatus>(&*message)) {
    log()->warn("[vaska] exit status: {} — continuing session (session={})", s->exit_status, id);
    json::object details;
    details["action"] = "continue_waiting";
    details["exitStatus"] = s->exit_status;
    details["knownScenario"] = "jump servers may send ExitStatus(0) before handing off to target host";
    record_ssh_diagnostic(id, "warn", "channel", "SSH channel exit-status received; continuing session", details);
  } else if (std::holds_alternative<msg::WindowAdjusted>(*message)) {
    // Flow control only.
  } else if (std::holds_alternative<msg::Success>(*message)) {
    record_ssh_diagnostic(id, "info", "channel", "SSH channel request acknowledged by remote",
                          channel_details(channel_id, "Success"));
  } else if (std::holds_alternative<msg::Failure>(*message)) {
    record_ssh_diagnostic(id, "warn", "channel", "SSH channel request rejected by remote",
                          channel_details(channel_id, "Failure"));
  } else {
    const std::string rendering = vaska::debug(*message);
    log()->debug("[vaska] unhandled channel msg: {} (session={})", rendering, id);
    json::object details;
    details["action"] = "ignored";
    details["message"] = rendering;
    record_ssh_diagnostic(id, "info", "channel", "unhandled SSH channel message observed", details);
  }
  return step;
}

boost::asio::awaitable<ChannelStep> process_channel_messages(SharedChannel channel, std::string session_id) {
  auto guard = co_await channel->mutex().lock();
  auto message = co_await channel->value().wait();
  co_return channel_message_step(message, session_id, channel->value().id());
}

boost::asio::awaitable<TimedChannelRead> read_channel_with_timeout(SharedChannel channel,
                                                                   std::chrono::milliseconds limit) {
  async::Timer timer = async::Timer::after(limit);
  auto guard = co_await channel->mutex().lock();
  vaska::Channel& ch = channel->value();
  async::Select select;
  std::array<async::Source*, 2> sources{&ch.messages(), &timer};
  for (;;) {
    auto ready = co_await select.wait(sources);
    if (!ready || *ready == 1) co_return TimedChannelRead(ChannelTimedOut{});
    if (auto m = ch.try_wait()) co_return TimedChannelRead(std::move(*m));
    if (ch.ended()) co_return TimedChannelRead(ChannelEnded{});
  }
}

boost::asio::awaitable<ZmodemSendWait> wait_during_zmodem_send(SshSessionReceiver& receiver, SharedChannel channel,
                                                               unsigned disabled, std::optional<Clock::time_point> until) {
  vaska::Channel& ch = channel->value();
  async::Timer timer;
  if (!(disabled & 4)) timer = until ? async::Timer(*until) : async::Timer::after(kZmodemFinalHandshakeWait);
  std::array<async::Source*, 3> sources{(disabled & 1) ? nullptr : &receiver,
                                        (disabled & 6) == 6 ? nullptr : &ch.messages(),
                                        (disabled & 4) ? nullptr : &timer};
  for (;;) {
    // Fixed order, no random start: the queue first, then the channel, then the time.
    if (sources[0] && receiver.ready()) {
      if (auto cmd = receiver.try_recv()) co_return ZmodemSendWait(std::move(*cmd));
      if (receiver.is_terminated()) co_return ZmodemSendWait(QueueEnded{});
    }
    if (sources[1] && ch.messages().ready()) {
      auto guard = co_await channel->mutex().lock();
      if (auto m = ch.try_wait()) co_return ZmodemSendWait(std::move(*m));
      if (ch.ended()) co_return ZmodemSendWait(ChannelEnded{});
    }
    if (sources[2] && timer.ready()) co_return ZmodemSendWait(ChannelTimedOut{});
    async::Select select;
    if (!co_await select.wait(sources)) co_return ZmodemSendWait(ChannelTimedOut{});
  }
}

// ---- terminal input ------------------------------------------------------------------------

std::string apply_line_ending_rule(std::string text) {
  if (text.size() == 1 && (text[0] == '\n' || text[0] == '\r')) return "\r";
  if (!text.empty() && text.back() == '\n' && !(text.size() >= 2 && text[text.size() - 2] == '\r'))
    text.back() = '\r';
  return text;
}

boost::asio::awaitable<void> handle_terminal_input(std::string data, SharedChannel channel,
                                                   zmodem::ZmodemHandler& zmodem, std::string session_id) {
  data = apply_line_ending_rule(std::move(data));
  const std::string encoding = get_session_encoding(session_id);
  auto encoded = encode_terminal_input(data, encoding);
  if (!encoded) {
    log()->error("[ssh] failed to encode terminal input: session={}, encoding={}, error={}", session_id, encoding,
                 encoded.error());
    co_return;
  }
  if (!zmodem.is_idle() && is_ctrl_c(bytes_of(*encoded))) {
    log()->debug("[zmodem] 拦截 Ctrl+C，取消传输");
    co_await cancel_transfer(zmodem, std::move(channel), std::move(session_id));
    co_return;
  }
  const std::string bytes = std::move(*encoded);
  co_await write_to_channel(std::move(channel), bytes_of(bytes), "[vaska] write error: ");
}

boost::asio::awaitable<void> handle_binary_input(std::vector<std::uint8_t> bytes, SharedChannel channel,
                                                 zmodem::ZmodemHandler& zmodem, std::string session_id) {
  if (!zmodem.is_idle() && is_ctrl_c(bytes)) {
    log()->debug("[zmodem] 拦截 Ctrl+C (binary)，取消传输");
    co_await cancel_transfer(zmodem, std::move(channel), std::move(session_id));
    co_return;
  }
  co_await write_to_channel(std::move(channel), bytes, "[vaska] write_binary error: ");
}

boost::asio::awaitable<bool> handle_zmodem_cancel(SshSessionCommand request, zmodem::ZmodemHandler& zmodem,
                                                  SharedChannel channel, std::string session_id) {
  const char* reason = nullptr;
  if (auto* w = std::get_if<SshSessionCommand::Write>(&request.request); w && w->text == "\x03")
    reason = "[zmodem] 传输被取消 (Ctrl+C)";
  else if (auto* b = std::get_if<SshSessionCommand::WriteBinary>(&request.request); b && is_ctrl_c(b->bytes))
    reason = "[zmodem] 传输被取消 (Ctrl+C binary)";
  else if (std::holds_alternative<SshSessionCommand::ZmodemCancel>(request.request))
    reason = "[zmodem] 传输被取消 (ZmodemCancel)";
  if (reason) {
    log()->debug("{}", reason);
    co_await cancel_transfer(zmodem, std::move(channel), std::move(session_id));
    co_return true;
  }
  if (auto* e = std::get_if<SshSessionCommand::SetEncoding>(&request.request)) {
    if (!e->claim || e->claim->take()) (void)e->reply.send(std::unexpected(std::string(kEncodingDuringZmodem)));
  }
  // Anything else is dropped here, its reply with it.
  co_return false;
}

// ---- resize --------------------------------------------------------------------------------

std::string format_duration(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const auto& u : units) {
    if (ns < u.size) continue;
    std::string fraction = fmt::format("{:0{}}", ns % u.size, u.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? fmt::format("{}{}", ns / u.size, u.name)
                            : fmt::format("{}.{}{}", ns / u.size, fraction, u.name);
  }
  return fmt::format("{}ns", ns);
}

boost::asio::awaitable<void> apply_resize(std::string session_id, SharedChannel channel, SizeCell size,
                                          std::uint32_t& last_applied, bool debug) {
  const std::uint32_t wanted = size ? size->load() : 0;
  if (wanted == 0 || wanted == last_applied) co_return;
  const std::uint32_t cols = wanted >> 16, rows = wanted & 0xFFFF;
  if (cols < 2 || rows < 2) co_return;
  const auto asked = Clock::now();
  auto guard = co_await channel->mutex().lock();
  const auto lock_wait = Clock::now() - asked;
  if (debug && lock_wait > std::chrono::milliseconds(200))
    log()->debug("[ssh] resize lock waited {}: id={}, cols={}, rows={}", format_duration(lock_wait), session_id, cols,
                 rows);
  const auto sending = Clock::now();
  auto sent = co_await channel->value().window_change(cols, rows, 0, 0);
  const auto window_change = Clock::now() - sending;
  guard.unlock();
  if (sent) {
    last_applied = wanted;
    if (debug)
      log()->debug("[ssh] applied resize: id={}, cols={}, rows={}, lock_wait={}, window_change={}", session_id, cols,
                   rows, format_duration(lock_wait), format_duration(window_change));
  } else if (debug) {
    log()->debug("[ssh] resize window_change failed (will retry): id={}, cols={}, rows={}, lock_wait={}, "
                 "window_change={}, err={}",
                 session_id, cols, rows, format_duration(lock_wait), format_duration(window_change),
                 sent.error().text());
  } else {
    log()->warn("[vaska] resize error: {}", sent.error().text());
  }
}

// ---- the loop ------------------------------------------------------------------------------

namespace {

// What one shell loop keeps; the request handlers work on it.
// The session's connection as the file browser's channels reach it: the client handle,
// while the read side of its lock is held.
class LoopConnection final : public sftp::SftpConnection {
 public:
  explicit LoopConnection(SharedClientHandle client) : client_(std::move(client)) {}
  boost::asio::awaitable<Access> read_access() override {
    auto guard = co_await client_->lock().read();
    co_return Access{&client_->handle(), std::make_shared<async::RwLock::Guard>(std::move(guard))};
  }

 private:
  SharedClientHandle client_;
};

struct Loop {
  Loop(zmodem::ZmodemHandler& z, SessionLogger& l) : zmodem(z), log(l) {}
  std::optional<std::string> post_connect;
  SshSessionReceiver receiver;
  SharedClientHandle client;
  SharedChannel channel;
  std::string id;
  zmodem::ZmodemHandler& zmodem;
  SessionLogger& log;
  SizeCell size;
  JumpHostConnections jump_hosts;
  sftp::SharedSftpConnection sftp;
  boost::asio::any_io_executor ex;
  bool debug = false;
  std::uint32_t last_applied = 0;
  bool ended = false;
};

boost::asio::awaitable<void> type_post_connect(Loop& loop, const char* how) {
  std::optional<std::string> command = std::exchange(loop.post_connect, std::nullopt);
  if (!command || utf8::trim(*command).empty()) co_return;
  if (loop.debug) log()->debug("[post-connect] sending {} for session {}", how, loop.id);
  co_await handle_terminal_input(*command + "\r", loop.channel, loop.zmodem, loop.id);
}

boost::asio::awaitable<void> close_session(Loop& loop) {
  log()->debug("[vaska] close command received");
  auto guard = co_await loop.channel->mutex().lock();
  (void)co_await loop.channel->value().eof();
  flush_terminal_decoder(loop.id);
  emit_session_exit(loop.id, 0);
  loop.ended = true;
}

boost::asio::awaitable<void> apply_outputs(Loop& loop, zmodem::ZmodemOutputs outputs) {
  co_await handle_zmodem_outputs(std::move(outputs), loop.channel, loop.id);
}

// ---- ZMODEM transfers in the loop ------------------------------------------------------------

constexpr int kSendPumpRounds = 1000;
constexpr int kBatchReads = 500;
constexpr int kBatchRequestEvery = 50;
constexpr std::chrono::milliseconds kBatchReadWait{10};

bool sending(const zmodem::ZmodemHandler& z) {
  return z.state() == zmodem::ZmodemHandlerState::Sending && !z.cancel_requested();
}

// One step of the upload's sender; the outputs it gave (empty: it waits for the receiver).
zmodem::ZmodemOutputs step_sender(zmodem::ZmodemHandler& z) {
  auto step = z.process_send();
  zmodem::ZmodemOutputs out;
  z.continue_sending(std::move(step), out);
  return out;
}

// Data and extended data of the shell channel as bytes; none for any other message.
std::optional<std::vector<std::uint8_t>> data_of(const vaska::ChannelMsg& m) {
  if (auto* d = std::get_if<vaska::msg::Data>(&m)) return std::vector<std::uint8_t>(d->data.span().begin(), d->data.span().end());
  if (auto* e = std::get_if<vaska::msg::ExtendedData>(&m))
    return std::vector<std::uint8_t>(e->data.span().begin(), e->data.span().end());
  return std::nullopt;
}

boost::asio::awaitable<void> apply_incoming(Loop& loop, std::vector<std::uint8_t> bytes) {
  auto outputs = loop.zmodem.handle_incoming_data(std::move(bytes));
  co_await apply_outputs(loop, std::move(outputs));
}

// After an output chunk whose outputs asked for more sending: at most 1000 rounds.
boost::asio::awaitable<void> send_pump(Loop& loop) {
  for (int round = 0; round < kSendPumpRounds; ++round) {
    if (auto cmd = loop.receiver.try_recv()) {
      if (co_await handle_zmodem_cancel(std::move(*cmd), loop.zmodem, loop.channel, loop.id)) co_return;
    }
    if (!sending(loop.zmodem)) co_return;
    auto out = step_sender(loop.zmodem);
    if (!co_await handle_zmodem_outputs(std::move(out), loop.channel, loop.id)) co_return;
  }
}

// A request taken by the download batch; true when the batch ends.
boost::asio::awaitable<bool> batch_request(Loop& loop, SshSessionCommand command) {
  using C = SshSessionCommand;
  auto& r = command.request;
  const auto* w = std::get_if<C::Write>(&r);
  const auto* b = std::get_if<C::WriteBinary>(&r);
  if ((w && w->text == "\x03") || (b && is_ctrl_c(b->bytes))) {
    log()->debug("[zmodem] 批量读取中收到 Ctrl+C");
    co_await cancel_transfer(loop.zmodem, loop.channel, loop.id);
    co_return true;
  }
  if (std::holds_alternative<C::ZmodemCancel>(r)) {
    log()->debug("[zmodem] 批量读取中收到取消命令");
    co_await cancel_transfer(loop.zmodem, loop.channel, loop.id);
    co_return true;
  }
  if (auto* e = std::get_if<C::SetEncoding>(&r)) {
    if (!e->claim || e->claim->take()) (void)e->reply.send(std::unexpected(std::string(kEncodingDuringZmodem)));
    co_return false;
  }
  if (std::holds_alternative<C::Close>(r)) {
    co_await close_session(loop);  // end-of-file, session-exit 0, the loop ends
    co_return true;
  }
  co_return false;  // dropped, its reply with it
}

// While a download runs: the channel read directly, up to 500 reads of at most 10 ms.
boost::asio::awaitable<void> download_batch(Loop& loop) {
  for (int reads = 1; reads <= kBatchReads && !loop.ended; ++reads) {
    if (loop.zmodem.state() != zmodem::ZmodemHandlerState::Receiving) co_return;
    if (reads % kBatchRequestEvery == 0) {
      if (auto cmd = loop.receiver.try_recv()) {
        if (co_await batch_request(loop, std::move(*cmd))) co_return;
      }
    }
    auto read = co_await read_channel_with_timeout(loop.channel, kBatchReadWait);
    if (std::holds_alternative<ChannelTimedOut>(read)) co_return;
    if (std::holds_alternative<ChannelEnded>(read)) {
      // As the main loop meets the end: the pending output, then session-exit -1.
      (void)channel_message_step(std::nullopt, loop.id, loop.channel->value().id());
      loop.ended = true;
      co_return;
    }
    const auto& message = std::get<vaska::ChannelMsg>(read);
    if (auto bytes = data_of(message)) {
      co_await apply_incoming(loop, std::move(*bytes));
    } else if (std::holds_alternative<vaska::msg::Eof>(message)) {
      log()->warn("[vaska] channel EOF during ZMODEM batch read (session={})", loop.id);
    }
  }
}

// SshSessionCommand::ZmodemSend: the upload, driven until it ends or the channel does.
boost::asio::awaitable<void> upload_loop(Loop& loop, std::vector<zmodem::ZmodemFileInfo> files) {
  log()->debug("[zmodem] 用户提供了 {} 个文件", files.size());
  auto first = loop.zmodem.provide_files(std::move(files));
  co_await apply_outputs(loop, std::move(first));
  bool stop = false;
  while (!stop && !loop.zmodem.is_idle() && !loop.zmodem.cancel_requested()) {
    if (auto cmd = loop.receiver.try_recv()) {
      if (co_await handle_zmodem_cancel(std::move(*cmd), loop.zmodem, loop.channel, loop.id)) break;
    }
    if (sending(loop.zmodem)) {
      auto out = step_sender(loop.zmodem);
      if (!out.empty()) {
        co_await apply_outputs(loop, std::move(out));
        continue;
      }
    }
    // Nothing to send: wait for the queue or the channel. In the final handshake 8 s of
    // silence end the upload as unconfirmed; a plain wait is bounded by the handler's
    // quiet-peer deadline, whose rules then run.
    for (;;) {
      const bool final_phase = sending(loop.zmodem) && loop.zmodem.awaiting_final_answer();
      const auto peer_due = loop.zmodem.peer_deadline();
      const unsigned disabled = final_phase || peer_due ? 2 : 4;
      auto waited =
          co_await wait_during_zmodem_send(loop.receiver, loop.channel, disabled, final_phase ? std::nullopt : peer_due);
      if (auto* cmd = std::get_if<SshSessionCommand>(&waited)) {
        if (co_await handle_zmodem_cancel(std::move(*cmd), loop.zmodem, loop.channel, loop.id)) stop = true;
        if (stop) break;
        continue;
      }
      if (std::holds_alternative<QueueEnded>(waited) || std::holds_alternative<ChannelEnded>(waited)) {
        stop = true;  // the main loop closes the session, or meets the channel's end
        break;
      }
      if (std::holds_alternative<ChannelTimedOut>(waited)) {
        if (final_phase) {
          auto out = loop.zmodem.finish_unconfirmed_upload();
          co_await apply_outputs(loop, std::move(out));
          stop = true;
        } else {
          auto out = loop.zmodem.check_peer_timeouts();
          co_await apply_outputs(loop, std::move(out));
        }
        break;
      }
      const auto& message = std::get<vaska::ChannelMsg>(waited);
      if (auto bytes = data_of(message)) {
        co_await apply_incoming(loop, std::move(*bytes));
        break;
      }
      if (std::holds_alternative<vaska::msg::Eof>(message)) {
        if (final_phase) log()->warn("[vaska] channel EOF during ZMODEM final handshake (session={})", loop.id);
        else log()->warn("[vaska] channel EOF during ZMODEM wait (session={})", loop.id);
      }
    }
  }
  log()->debug("[zmodem] 传输循环结束, active={}", !loop.zmodem.is_idle());
}

boost::asio::awaitable<void> handle_output(Loop& loop, std::vector<std::uint8_t> chunk) {
  if (loop.post_connect) co_await type_post_connect(loop, "on first remote output");
  (void)write_log_output(loop.log, chunk);
  auto outputs = loop.zmodem.handle_incoming_data(std::move(chunk));
  const bool more = co_await handle_zmodem_outputs(std::move(outputs), loop.channel, loop.id);
  if (more) co_await send_pump(loop);
  if (!loop.ended && loop.zmodem.state() == zmodem::ZmodemHandlerState::Receiving) co_await download_batch(loop);
}

void start_exec(Loop& loop, AuxExecKind kind, std::string text, std::uint64_t limit, Reply<ExecOutcome> reply) {
  AuxExecRequest request{kind, std::move(text)};
  boost::asio::co_spawn(loop.ex, exec_on_session(loop.id, std::move(request), loop.client, limit, std::move(reply)),
                        boost::asio::detached);
}

bool is_exec(const SshSessionCommand::Request& r) {
  using C = SshSessionCommand;
  return std::holds_alternative<C::Exec>(r) || std::holds_alternative<C::MonitorExec>(r) ||
         std::holds_alternative<C::ExecWithTimeout>(r) || std::holds_alternative<C::AutomaticExec>(r);
}

boost::asio::awaitable<void> handle_request(Loop& loop, SshSessionCommand command) {
  using C = SshSessionCommand;
  auto& r = command.request;
  // While a transfer streams, its own loops take the requests and drop an exec with its
  // reply (the caller sees RECV_FAILED); one that reaches this loop between two download
  // batches is dropped alike, so the answer does not depend on when it came.
  const auto z = loop.zmodem.state();
  if (is_exec(r) && (z == zmodem::ZmodemHandlerState::Receiving || z == zmodem::ZmodemHandlerState::Sending)) {
    log()->debug("[zmodem] 传输中不执行 exec 请求");
    co_return;
  }
  if (auto* w = std::get_if<C::Write>(&r)) {
    co_await handle_terminal_input(std::move(w->text), loop.channel, loop.zmodem, loop.id);
  } else if (auto* b = std::get_if<C::WriteBinary>(&r)) {
    co_await handle_binary_input(std::move(b->bytes), loop.channel, loop.zmodem, loop.id);
  } else if (auto* z = std::get_if<C::Resize>(&r)) {
    if (loop.size) loop.size->store(pack_size(z->cols, z->rows));
    co_await apply_resize(loop.id, loop.channel, loop.size, loop.last_applied, loop.debug);
  } else if (auto* e = std::get_if<C::SetEncoding>(&r)) {
    // A request the requester has withdrawn (its 5 s are up) is never applied.
    if (e->claim && !e->claim->take()) co_return;
    if (!loop.zmodem.is_idle()) {
      (void)e->reply.send(std::unexpected(std::string(kEncodingDuringZmodem)));
      co_return;
    }
    auto outcome = update_session_encoding(decode_terminal_output(loop.id, e->encoding), loop.id);
    (void)e->reply.send(std::move(outcome));
  } else if (std::holds_alternative<C::Close>(r)) {
    co_await close_session(loop);
  } else if (std::holds_alternative<C::KeyboardInteractiveResponse>(r)) {
    log()->debug("[ssh] Ignoring keyboard interactive response in main loop");
  } else if (auto* s = std::get_if<C::ZmodemSend>(&r)) {
    std::vector<zmodem::ZmodemFileInfo> files;
    files.reserve(s->files.size());
    for (auto& f : s->files) files.push_back({f.path, f.name, f.size, f.mtime});
    co_await upload_loop(loop, std::move(files));
  } else if (auto* v = std::get_if<C::ZmodemReceive>(&r)) {
    log()->debug("[zmodem] 用户选择保存目录: {}", v->folder);
    co_await apply_outputs(loop, loop.zmodem.provide_save_dir(v->folder));
  } else if (std::holds_alternative<C::ZmodemCancel>(r)) {
    log()->debug("[zmodem] 取消传输");
    co_await cancel_transfer(loop.zmodem, loop.channel, loop.id);
  } else if (auto* x = std::get_if<C::Exec>(&r)) {
    start_exec(loop, AuxExecKind::Command, std::move(x->command), 10, std::move(x->reply));
  } else if (auto* m = std::get_if<C::MonitorExec>(&r)) {
    start_exec(loop, AuxExecKind::MonitorScript, std::move(m->script), 10, std::move(m->reply));
  } else if (auto* t = std::get_if<C::ExecWithTimeout>(&r)) {
    start_exec(loop, AuxExecKind::Command, std::move(t->command), t->timeout_secs, std::move(t->reply));
  } else if (auto* a = std::get_if<C::AutomaticExec>(&r)) {
    start_exec(loop, AuxExecKind::AutomaticCommand, std::move(a->command), a->timeout_secs, std::move(a->reply));
  } else if (auto* c = std::get_if<C::Clone>(&r)) {
    boost::asio::co_spawn(loop.ex, start_cloned_shell(std::move(*c), loop.id, loop.client, loop.jump_hosts),
                          boost::asio::detached);
  } else if (auto* f = std::get_if<C::Sftp>(&r)) {
    // Answered by its own task: an interactive command with its result, a transfer at once.
    sftp::start_sftp_task(loop.ex, std::move(*f), loop.sftp, loop.id);
  } else if (auto* o = std::get_if<C::OpenDirectTcpip>(&r)) {
    boost::asio::co_spawn(loop.ex, open_direct_tcpip_channel(std::move(*o), loop.client), boost::asio::detached);
  } else if (auto* q = std::get_if<C::RemoteForward>(&r)) {
    boost::asio::co_spawn(loop.ex, request_remote_forward(std::move(*q), loop.client), boost::asio::detached);
  } else if (auto* k = std::get_if<C::CancelRemoteForward>(&r)) {
    boost::asio::co_spawn(loop.ex, cancel_remote_forward(std::move(*k), loop.client), boost::asio::detached);
  }
}

void report_jump_hosts(const Loop& loop, bool dead_flag) {
  if (!loop.jump_hosts) return;
  json::object event;
  if (dead_flag) {
    log()->warn("[ssh] Session {} ended: jump host connection was already dead", loop.id);
    event["id"] = loop.id;
    event["type"] = "disconnect_cause";
    event["message"] =
        "跳板机连接中断导致会话断开。请检查：1) 跳板机是否允许 TCP 转发（AllowTcpForwarding）2) "
        "用户是否有权限通过跳板机访问目标服务器 3) 跳板机会话超时设置";
    event["cause"] = "jump_host_dead";
    runtime::emit("session-diagnostic", event);
    return;
  }
  bool any_dead = false;
  std::size_t number = 0;
  for (const auto& hop : *loop.jump_hosts) {
    ++number;
    if (!hop.handle || hop.handle->is_closed()) {
      any_dead = true;
      log()->warn("[jump-health] 跳板机 #{} 在会话结束时已断开", number);
    } else {
      log()->debug("[jump-health] 跳板机 #{} 在会话结束时仍然活着", number);
    }
  }
  if (!any_dead) {
    log()->info("[ssh] Session {} ended: target channel closed but jump hosts are alive (target server may have "
                "disconnected)",
                loop.id);
    return;
  }
  log()->warn("[ssh] Session {} ended: jump host connection lost", loop.id);
  event["id"] = loop.id;
  event["type"] = "disconnect_cause";
  event["message"] =
      "跳板机连接在会话过程中断开。请检查跳板机是否支持 TCP 转发（AllowTcpForwarding），或联系管理员确认权限配置。";
  event["cause"] = "jump_host_lost_during_session";
  runtime::emit("session-diagnostic", event);
}

}  // namespace

boost::asio::awaitable<void> run_shell_loop(std::optional<std::string> post_connect, SshSessionReceiver receiver,
                                            SharedClientHandle client, SharedChannel channel, std::string session_id,
                                            zmodem::ZmodemHandler& zmodem, SessionLogger& session_log, SizeCell size,
                                            JumpHostConnections jump_hosts) {
  // Filled member by member: g++ 12 copies the members of a braced initialiser bit-wise in a
  // coroutine, which breaks the texts.
  boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  Loop loop(zmodem, session_log);
  loop.post_connect = std::move(post_connect);
  loop.receiver = std::move(receiver);
  loop.client = std::move(client);
  loop.sftp = std::make_shared<LoopConnection>(loop.client);
  loop.channel = std::move(channel);
  loop.id = std::move(session_id);
  loop.size = std::move(size);
  loop.jump_hosts = std::move(jump_hosts);
  loop.ex = std::move(ex);
  loop.debug = runtime::debug_logs_enabled();
  // Until the loop ends, the session's tunnels open their channels without it.
  const DirectTunnelOpens direct_opens(loop.id, loop.receiver, loop.client);

  // The jump-host watch, stopped by releasing its stop sender.
  auto dead = std::make_shared<std::atomic<bool>>(false);
  std::optional<async::Sender<StopSignal>> stop_health;
  if (loop.jump_hosts) {
    auto [stop_tx, stop_rx] = async::bounded<StopSignal>(1);
    stop_health = std::move(stop_tx);
    boost::asio::co_spawn(loop.ex, monitor_jump_host_health(loop.id, loop.jump_hosts, dead, std::move(stop_rx)),
                          boost::asio::detached);
  }

  Ticker resize_ticker(std::chrono::milliseconds(150));
  Ticker flush_ticker(kOutputBatchAge);
  Ticker cancel_ticker(std::chrono::milliseconds(500));
  resize_ticker.start(true);
  flush_ticker.start(true);
  async::Timer post_connect_timer(Clock::now() + std::chrono::seconds(2));
  async::Timer peer_timer;  // the handler's quiet-peer rules while a transfer runs
  if (!loop.post_connect || utf8::trim(*loop.post_connect).empty()) {
    if (loop.debug) log()->debug("[post-connect] not configured for session {}", loop.id);
  }
  PageRoom room(session_output_stream(loop.id), loop.ex);
  async::Source& messages = loop.channel->value().messages();
  async::Select select;

  while (!loop.ended) {
    if (!loop.post_connect) post_connect_timer.disarm();
    const bool cancelling = loop.zmodem.state() == zmodem::ZmodemHandlerState::Cancelling;
    if (cancelling && !cancel_ticker.armed()) cancel_ticker.start(false);
    if (!cancelling) cancel_ticker.stop();
    // While the page has a backlog of this session's output, the channel is not read: the
    // server's window closes and holds it back. Everything else is served meanwhile.
    const bool backlog = !room.ready();
    if (auto due = loop.zmodem.peer_deadline()) peer_timer.reset(*due);
    else peer_timer.disarm();
    std::array<async::Source*, 8> sources{&resize_ticker,
                                          &flush_ticker,
                                          post_connect_timer.armed() ? &post_connect_timer : nullptr,
                                          cancel_ticker.armed() ? &cancel_ticker : nullptr,
                                          &loop.receiver,
                                          backlog ? nullptr : &messages,
                                          backlog ? &room : nullptr,
                                          peer_timer.armed() ? &peer_timer : nullptr};
    auto ready = co_await select.wait(sources);
    if (!ready) break;  // cancelled from outside
    switch (*ready) {
      case 0:
        resize_ticker.consume();
        co_await apply_resize(loop.id, loop.channel, loop.size, loop.last_applied, loop.debug);
        break;
      case 1:
        flush_ticker.consume();
        flush_terminal_decoder(loop.id);
        break;
      case 2:
        post_connect_timer.disarm();
        co_await type_post_connect(loop, "by deadline");
        break;
      case 3:
        cancel_ticker.consume();
        if (auto outputs = loop.zmodem.check_cancel_timeout()) {
          log()->warn("[zmodem] 取消超时，主动恢复终端");
          co_await apply_outputs(loop, std::move(*outputs));
        }
        break;
      case 4: {
        auto command = loop.receiver.try_recv();
        if (command) co_await handle_request(loop, std::move(*command));
        else if (loop.receiver.is_terminated()) co_await close_session(loop);  // every sender is gone
        break;
      }
      case 5: {
        auto step = co_await process_channel_messages(loop.channel, loop.id);
        if (step.kind == ChannelStep::Kind::Ended) loop.ended = true;
        else if (step.kind == ChannelStep::Kind::Bytes && !step.bytes.empty())
          co_await handle_output(loop, std::move(step.bytes));
        break;
      }
      case 7: {
        auto outputs = loop.zmodem.check_peer_timeouts();
        co_await apply_outputs(loop, std::move(outputs));
        break;
      }
      default:
        break;  // room again: the next round reads the channel
    }
  }

  report_jump_hosts(loop, dead->load());
  stop_health.reset();
}

}  // namespace marvolt::session::ssh
