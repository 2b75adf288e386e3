// Remote commands on a live session, each on an exec channel of its own, and the watch over
// a session's jump hosts.

#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/session.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace marvolt::session::ssh {

namespace {

using Clock = std::chrono::steady_clock;
namespace json = boost::json;
namespace async = vaska::async;

std::shared_ptr<spdlog::logger> log() { return logging::get(kSessionLogTarget); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The deadline of a run: now plus the limit (0 counts as 1 s), held below the clock's end.
Clock::time_point deadline_after(std::uint64_t limit_secs) {
  constexpr std::uint64_t kLongest = 100ULL * 365 * 24 * 3600;  // far beyond any requester's limit
  const std::uint64_t secs = std::min<std::uint64_t>(std::max<std::uint64_t>(limit_secs, 1), kLongest);
  return Clock::now() + std::chrono::seconds(secs);
}

// The operation, unless the deadline comes first (nothing then).
template <class T>
boost::asio::awaitable<std::optional<T>> before(Clock::time_point deadline, boost::asio::awaitable<T> op) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) co_return std::nullopt;
  co_return co_await within(left, std::move(op));
}

boost::asio::awaitable<void> eof_within(vaska::Channel& channel, Clock::time_point deadline) {
  auto eof = channel.eof();
  (void)co_await before(deadline, std::move(eof));
}

void record_exec(const std::string& id, std::string_view message, json::object details) {
  record_ssh_diagnostic(id, "info", "exec", message, json::value(std::move(details)));
}

struct Output {
  std::vector<std::uint8_t> bytes;
  bool truncated = false;
  // Appends under the cap; false when the chunk did not fit (the buffer is then full).
  bool append(std::span<const std::uint8_t> chunk) {
    const std::size_t room = kExecOutputCap - bytes.size();
    if (chunk.size() <= room) {
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      return true;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(room));
    truncated = true;
    return false;
  }
};

// Step 7: the exec request (and the script). Nothing on success, else the failure text.
boost::asio::awaitable<std::optional<std::string>> send_aux_exec_request(vaska::Channel& channel,
                                                                         const AuxExecRequest& request,
                                                                         const std::string& id) {
  const bool script = request.kind == AuxExecKind::MonitorScript;
  std::string command = script ? std::string("/bin/sh -s") : request.text;
  auto sent = co_await channel.exec(true, std::move(command));
  if (!sent) co_return "执行命令失败: " + sent.error().text();
  record_exec(id, "Auxiliary SSH exec request queued; awaiting remote reply", aux_exec_details(request));
  if (script) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(request.text.data()), request.text.size());
    auto written = co_await channel.data(bytes);
    if (!written) co_return "发送监控脚本失败: " + written.error().text();
    auto eof = co_await channel.eof();
    if (!eof) co_return "发送命令结束标记失败: " + eof.error().text();
  }
  co_return std::nullopt;
}

}  // namespace

std::string_view aux_exec_kind_text(AuxExecKind kind) {
  switch (kind) {
    case AuxExecKind::AutomaticCommand: return "automatic-command";
    case AuxExecKind::MonitorScript: return "monitor-script";
    case AuxExecKind::Command: break;
  }
  return "command";
}

bool is_dropbear_server(const AuxExecRequest& request, std::string_view server_id) {
  if (request.kind == AuxExecKind::Command) return false;
  const std::string line = utf8::lossy(server_id);
  std::string_view software(line);
  if (software.starts_with("SSH-2.0-")) software.remove_prefix(8);
  else if (software.starts_with("SSH-1.99-")) software.remove_prefix(9);
  else return false;
  std::size_t start = 0;
  while (start < software.size() && is_ascii_space(software[start])) ++start;
  std::size_t end = start;
  while (end < software.size() && !is_ascii_space(software[end])) ++end;
  std::string_view word = software.substr(start, end - start);
  word = word.substr(0, word.find('_'));
  if (word.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "dropbear"[i]) return false;
  }
  return true;
}

json::object aux_exec_details(const AuxExecRequest& request) {
  const bool script = request.kind == AuxExecKind::MonitorScript;
  json::object d;
  d["kind"] = aux_exec_kind_text(request.kind);
  d["requestBytes"] = script ? std::string_view("/bin/sh -s").size() : request.text.size();
  d["stdinBytes"] = script ? request.text.size() : 0;
  return d;
}

boost::asio::awaitable<ExecOutcome> run_aux_exec_channel(std::string session_id, AuxExecRequest request,
                                                         SharedClientHandle client, std::uint64_t limit_secs) {
  const auto timeout = std::unexpected(std::string(kExecTimeout));
  const auto deadline = deadline_after(limit_secs);
  // 2. The read side of the client-handle lock, by the deadline.
  auto reading = client->lock().read();
  auto guard = co_await before(deadline, std::move(reading));
  if (!guard || !*guard) co_return timeout;
  // 3. Background work is refused on Dropbear, to spare its interactive connection.
  if (is_dropbear_server(request, client->handle().server_id())) {
    record_exec(session_id, "Automatic SSH command skipped for Dropbear compatibility", aux_exec_details(request));
    co_return std::unexpected(std::string(kDropbearRefusal));
  }
  // 4-5. A channel of its own; the lock goes as soon as the open has ended.
  record_exec(session_id, "Opening an auxiliary SSH exec channel", aux_exec_details(request));
  auto opening = client->handle().channel_open_session();
  auto opened = co_await before(deadline, std::move(opening));
  guard->release();
  if (!opened) co_return timeout;
  if (!*opened) co_return std::unexpected("打开 exec 通道失败: " + opened->error().text());
  vaska::Channel channel = std::move(**opened);
  json::object channel_details;
  channel_details["channelId"] = channel.id().debug();
  record_exec(session_id, "Auxiliary SSH exec channel opened", std::move(channel_details));

  // 7. The request, bounded by the deadline.
  auto sending = send_aux_exec_request(channel, request, session_id);
  auto send_failure = co_await before(deadline, std::move(sending));
  if (!send_failure) {
    co_await eof_within(channel, Clock::now() + std::chrono::seconds(1));
    co_return timeout;
  }
  if (*send_failure) co_return std::unexpected(std::move(**send_failure));

  // 8. The output, standard error merged in arrival order, until the channel ends.
  Output output;
  async::Timer timer(deadline);
  async::Select select;
  std::array<async::Source*, 2> sources{&channel.messages(), &timer};
  for (;;) {
    auto ready = co_await select.wait(sources);
    if (!ready || *ready == 1) {
      co_await eof_within(channel, Clock::now() + std::chrono::seconds(1));
      co_return timeout;
    }
    auto message = channel.try_wait();
    if (!message) {
      if (channel.ended()) break;
      continue;
    }
    std::span<const std::uint8_t> chunk;
    if (auto* d = std::get_if<vaska::msg::Data>(&*message)) chunk = d->data.span();
    else if (auto* e = std::get_if<vaska::msg::ExtendedData>(&*message); e && e->ext == 1) chunk = e->data.span();
    else if (std::holds_alternative<vaska::msg::Eof>(*message)) {
      co_await eof_within(channel, deadline);
      continue;
    } else {
      continue;
    }
    if (!output.append(chunk)) {
      co_await eof_within(channel, deadline);
      break;
    }
  }
  // 9. Decoded once; the note after decoding, so it reads in any encoding.
  std::string text = decode_exec_output(session_id, output.bytes);
  if (output.truncated) {
    text += '\n';
    text += kExecTruncatedNote;
  }
  co_return text;
}

boost::asio::awaitable<void> exec_on_session(std::string session_id, AuxExecRequest request,
                                             SharedClientHandle client, std::uint64_t limit_secs,
                                             Reply<ExecOutcome> reply) {
  auto result = co_await run_aux_exec_channel(std::move(session_id), std::move(request), std::move(client),
                                              limit_secs);
  (void)reply.send(std::move(result));
}

boost::asio::awaitable<void> monitor_jump_host_health(std::string session_id, JumpHostConnections jump_hosts,
                                                      std::shared_ptr<std::atomic<bool>> dead,
                                                      async::Receiver<StopSignal> stop) {
  if (!jump_hosts) co_return;
  async::Select select;
  async::Timer timer = async::Timer::after(kJumpHealthFirstCheck);
  std::array<async::Source*, 2> sources{&timer, &stop};
  for (;;) {
    auto ready = co_await select.wait(sources);
    if (!ready || *ready == 1) co_return;  // the loop has ended: stop without a word
    // The next check stays on the 5 s grid; checks missed while the runtime was stalled are
    // skipped, not made up.
    const auto now = Clock::now();
    auto next = *timer.deadline() + kJumpHealthPeriod;
    if (next <= now) next += ((now - next) / kJumpHealthPeriod + 1) * kJumpHealthPeriod;
    timer.reset(next);
    for (std::size_t i = 0; i < jump_hosts->size(); ++i) {
      const auto& handle = (*jump_hosts)[i].handle;
      if (handle && !handle->is_closed()) continue;
      const std::size_t number = i + 1;
      log()->error("[jump-health] 跳板机 #{} 连接已断开 (session={})", number, session_id);
      dead->store(true);
      json::object event;
      event["id"] = session_id;
      event["type"] = "jump_host_dead";
      event["message"] = fmt::format("跳板机 #{} 连接中断，可能原因：1) 跳板机不支持 TCP 转发 2) 会话超时 3) 网络中断", number);
      event["jumpHostIndex"] = i;
      runtime::emit("session-diagnostic", event);
      co_return;
    }
  }
}

}  // namespace marvolt::session::ssh
