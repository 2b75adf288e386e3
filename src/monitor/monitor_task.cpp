#include "monitor/monitor_task.hpp"

#include "monitor/monitor_script.hpp"
#include "monitor/sample_check.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/session_registry.hpp"
#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <exception>
#include <mutex>
#include <set>
#include <unordered_map>
#include <variant>

namespace marvolt::monitor {

namespace {

namespace async = vaska::async;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() { return logging::get(kMonitorLogTarget); }

// ---- the control queue of one task -----------------------------------------------------

struct Stop {};
struct SetInterval {
  std::uint64_t secs = 0;
};
using MonitorCommand = std::variant<Stop, SetInterval>;
using ControlSender = async::Sender<MonitorCommand>;
using ControlReceiver = async::Receiver<MonitorCommand>;

// ---- the registries ----------------------------------------------------------------------

struct Monitors {
  std::mutex mutex;
  std::unordered_map<std::string, ControlSender> tasks;
};
Monitors& monitors() {
  static Monitors m;
  return m;
}

struct AutoDisabled {
  std::mutex mutex;
  std::set<std::string> ids;
};
AutoDisabled& auto_disabled() {
  static AutoDisabled a;
  return a;
}

struct LastWarnings {
  std::mutex mutex;
  std::unordered_map<std::string, Clock::time_point> at;
};
LastWarnings& last_warnings() {
  static LastWarnings w;
  return w;
}

bool is_running(const std::string& id) {
  auto& m = monitors();
  std::lock_guard lock(m.mutex);
  return m.tasks.contains(id);
}

bool is_auto_disabled(const std::string& id) {
  auto& a = auto_disabled();
  std::lock_guard lock(a.mutex);
  return a.ids.contains(id);
}

void mark_auto_disabled(const std::string& id) {
  auto& a = auto_disabled();
  std::lock_guard lock(a.mutex);
  a.ids.insert(id);
}

// ---- events ------------------------------------------------------------------------------

constexpr std::string_view kStartedMessage = "监控已启动";
constexpr std::string_view kStoppedMessage = "监控已停止";
constexpr std::string_view kDisconnectedMessage = "SSH 会话已断开";
constexpr std::string_view kDropbearMessage = "监控已自动关闭：Dropbear 会话使用交互终端兼容模式";
constexpr std::string_view kFailuresMessage = "监控已自动关闭：该主机疑似堡垒机或不支持监控命令";
constexpr std::string_view kAutomaticRefusal = "AUTOMATIC_COMMANDS_DISABLED:";
constexpr std::string_view kCutReason = "输出超过 1 MiB，已截断";

void emit_status(const std::string& id, std::string_view status, std::string_view message, std::string_view code) {
  json::object payload;
  payload["id"] = id;
  payload["status"] = status;
  payload["message"] = message;
  payload["code"] = code;
  runtime::emit("monitor-status", payload);
}

void emit_error(const std::string& id, std::string_view code, std::string_view message) {
  json::object payload;
  payload["id"] = id;
  payload["code"] = code;
  payload["message"] = message;
  payload["error"] = message;
  runtime::emit("monitor-error", payload);
}

std::uint64_t epoch_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void emit_data(const std::string& id, std::string raw_output) {
  json::object payload;
  payload["id"] = id;
  payload["raw_output"] = std::move(raw_output);
  payload["timestamp"] = epoch_seconds();
  runtime::emit("monitor-data", payload);
}

// ---- one sample --------------------------------------------------------------------------

enum class After { Continue, End };

boost::asio::awaitable<bool> send_request(session::SshSessionSender sender, session::SshSessionCommand request) {
  co_return co_await sender.send(std::move(request));
}

boost::asio::awaitable<std::optional<session::ExecOutcome>> wait_answer(
    std::shared_ptr<async::OneshotReceiver<session::ExecOutcome>> answer) {
  co_return co_await answer->wait();
}

void count_failure(std::uint32_t& failures) {
  if (failures < UINT32_MAX) ++failures;
}

// One tick: the script down the session's queue and its answer handled. End when the task
// must stop (its event is out).
boost::asio::awaitable<After> take_sample(const std::string& id, const std::string& script, std::uint32_t& failures) {
  auto sender = session::get_session_sender(id);
  if (!sender) {
    log()->warn("[monitor] SSH 会话已断开: {}", id);
    emit_status(id, "SESSION_DISCONNECTED", kDisconnectedMessage, "disconnected");
    co_return After::End;
  }
  auto [reply, receiver] = async::oneshot<session::ExecOutcome>();
  auto answer = std::make_shared<async::OneshotReceiver<session::ExecOutcome>>(std::move(receiver));
  session::SshSessionCommand request = session::SshSessionCommand::MonitorExec{script, std::move(reply)};
  auto sending = send_request(*sender, std::move(request));
  const std::optional<bool> sent = co_await session::ssh::within(kRequestWait, std::move(sending));
  if (sent && !*sent) {
    log()->error("[monitor] 发送命令失败，会话可能已关闭");
    emit_error(id, "SEND_FAILED", "发送命令失败，会话可能已关闭");
    co_return After::End;
  }
  std::optional<std::optional<session::ExecOutcome>> got;
  if (sent) {
    auto waiting = wait_answer(answer);
    got = co_await session::ssh::within(kRequestWait, std::move(waiting));
  }
  // A late answer finds its receiver gone and is dropped.
  answer.reset();
  if (!got) {
    // No room in the queue, or no answer, within 15 s.
    count_failure(failures);
    log()->error("[monitor] 命令执行超时");
    emit_error(id, "TIMEOUT", "命令执行超时");
  } else if (!*got) {
    count_failure(failures);
    log()->error("[monitor] 响应通道关闭");
    emit_error(id, "CHANNEL_CLOSED", "响应通道关闭");
  } else if (!**got) {
    const std::string& error = (**got).error();
    if (error.starts_with(kAutomaticRefusal)) {
      mark_auto_disabled(id);
      emit_status(id, "AUTO_DISABLED", kDropbearMessage, "disconnected");
      co_return After::End;
    }
    count_failure(failures);
    log()->error("[monitor] 命令执行失败（可能与SFTP等操作冲突）: {}", error);
    emit_data(id, "EXEC_ERROR: " + error);
  } else {
    std::string text = std::move(***got);
    const std::size_t whole = text.size();
    const bool cut = whole > kForwardLimit;
    if (cut) text.resize(utf8_prefix_length(text, kForwardLimit));
    if (!cut && is_valid_sample(text)) {
      failures = 0;
    } else {
      count_failure(failures);
      if (should_log_monitor_warning(id)) {
        const std::string_view reason = cut ? kCutReason : invalid_reason(text).value_or("");
        log()->warn("[monitor] 监控输出无效 (len={}, {}): {}", whole, reason, sample_preview(text));
      }
    }
    emit_data(id, std::move(text));
  }
  sender.reset();
  if (failures >= kFailureLimit) {
    log()->warn("[monitor] 连续 {} 次失败/无效输出，自动停止该会话监控（疑似堡垒机或不支持监控命令的主机）: {}", failures,
                id);
    mark_auto_disabled(id);
    emit_status(id, "AUTO_DISABLED", kFailuresMessage, "disconnected");
    co_return After::End;
  }
  co_return After::Continue;
}

// ---- the task ----------------------------------------------------------------------------

boost::asio::awaitable<void> sample_loop(const std::string& id, std::uint64_t interval, ControlReceiver& control) {
  const std::string script(kMonitorScript);
  std::uint32_t failures = 0;
  // A fixed-rate schedule from now: the first tick is due at once, and ticks that fell due
  // while a sample was out follow back to back until the schedule has caught up.
  auto due = Clock::now();
  async::Timer tick(due);
  async::Select select;
  for (;;) {
    std::array<async::Source*, 2> sources{&tick, &control};
    const auto ready = co_await select.wait(sources);
    if (!ready) co_return;
    if (*ready == 1) {
      auto command = control.try_recv();
      if (!command) {
        if (!control.is_terminated()) continue;
        log()->debug("[monitor] 停止监控: {}", id);
        emit_status(id, "STOPPED", kStoppedMessage, "disconnected");
        co_return;
      }
      if (const auto* change = std::get_if<SetInterval>(&*command)) {
        log()->debug("[monitor] 调整间隔: {}s -> {}s", interval, change->secs);
        interval = change->secs;
        due = Clock::now();
        tick.reset(due);
        continue;
      }
      log()->debug("[monitor] 停止监控: {}", id);
      emit_status(id, "STOPPED", kStoppedMessage, "disconnected");
      co_return;
    }
    due += std::chrono::seconds(interval);
    tick.reset(due);
    const After after = co_await take_sample(id, script, failures);
    if (after == After::End) co_return;
  }
}

boost::asio::awaitable<void> run_monitor(std::string id, std::uint64_t interval, ControlReceiver control) {
  try {
    co_await sample_loop(id, interval, control);
  } catch (const std::exception& e) {
    log()->error("[monitor] 监控任务异常结束: {}: {}", id, e.what());
  }
  // The control queue closes first (a later interval change hears "channel closed"), then
  // the entry goes, whichever sender it holds by now.
  { ControlReceiver released = std::move(control); }
  auto& m = monitors();
  std::lock_guard lock(m.mutex);
  m.tasks.erase(id);
}

MonitorCommandError not_running() { return {"NOT_RUNNING", "监控未运行"}; }

}  // namespace

std::uint64_t clamp_interval(std::uint64_t secs) { return std::clamp<std::uint64_t>(secs, 1, kMaxIntervalSecs); }

std::uint64_t start_interval(std::optional<std::uint64_t> secs) {
  return clamp_interval(secs.value_or(kDefaultIntervalSecs));
}

bool should_log_monitor_warning(const std::string& session_id) {
  auto& w = last_warnings();
  const auto now = Clock::now();
  std::lock_guard lock(w.mutex);
  auto it = w.at.find(session_id);
  if (it != w.at.end() && now - it->second < kWarningInterval) return false;
  w.at[session_id] = now;
  return true;
}

boost::asio::awaitable<std::expected<void, MonitorCommandError>> monitor_start(std::string session_id,
                                                                             std::optional<std::uint64_t> interval_secs) {
  const std::uint64_t interval = start_interval(interval_secs);
  if (is_running(session_id)) co_return std::unexpected(MonitorCommandError{"ALREADY_RUNNING", "该会话已在监控中"});
  if (is_auto_disabled(session_id)) {
    co_return std::unexpected(
        MonitorCommandError{"AUTO_DISABLED", "该会话监控已自动关闭（疑似堡垒机或不支持监控命令）"});
  }
  if (!session::get_session_sender(session_id)) {
    co_return std::unexpected(MonitorCommandError{"SESSION_NOT_FOUND", "SSH 会话不存在或已断开（请重新连接）"});
  }
  auto [sender, receiver] = async::bounded<MonitorCommand>(kControlSlots);
  {
    auto& m = monitors();
    std::lock_guard lock(m.mutex);
    m.tasks.insert_or_assign(session_id, std::move(sender));
  }
  // Told before the task runs, so that the page hears of the start before any sample.
  emit_status(session_id, "STARTED", kStartedMessage, "connected");
  boost::asio::co_spawn(runtime::io(), run_monitor(session_id, interval, std::move(receiver)), boost::asio::detached);
  co_return std::expected<void, MonitorCommandError>{};
}

std::expected<void, MonitorCommandError> monitor_stop(const std::string& session_id) {
  auto& m = monitors();
  std::lock_guard lock(m.mutex);
  auto it = m.tasks.find(session_id);
  if (it == m.tasks.end()) return std::unexpected(not_running());
  // A full or closed queue takes nothing; the task is ending or will see the next stop.
  (void)it->second.try_send(Stop{});
  return {};
}

bool monitor_is_running(const std::string& session_id) { return is_running(session_id); }

std::expected<void, MonitorCommandError> monitor_set_interval(const std::string& session_id,
                                                              std::uint64_t interval_secs) {
  auto& m = monitors();
  std::lock_guard lock(m.mutex);
  auto it = m.tasks.find(session_id);
  if (it == m.tasks.end()) return std::unexpected(not_running());
  const auto sent = it->second.try_send(SetInterval{clamp_interval(interval_secs)});
  if (sent == async::TrySend::Sent) return {};
  return std::unexpected(
      MonitorCommandError{"SEND_FAILED", std::string("发送失败: ") + std::string(session::try_send_failure_text(sent))});
}

}  // namespace marvolt::monitor
