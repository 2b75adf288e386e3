// Running the system's ping program for one probe.

#include "monitor/ping.hpp"

#include "runtime/logging.hpp"
#include "utils/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marvolt::monitor {

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get(kPingLogTarget); }

// Keeps a multi-line ping answer within a single log entry.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

boost::asio::awaitable<std::expected<std::optional<std::uint32_t>, std::string>> ping_host(std::string ip) {
  using Answer = std::expected<std::optional<std::uint32_t>, std::string>;
  // ping would read it as one of its options.
  if (ip.starts_with('-')) co_return Answer(std::nullopt);
  child_process::Request request;
  request.argv = ping_argv(ip);
  // Asks ping for untranslated text, the wording the first rules of the latency parser look for.
  request.environment = {"LC_ALL=C"};
  request.limit = kPingLimit;
  request.stream_cap = kPingStreamCap;
  auto ran = co_await child_process::run(std::move(request));
  if (!ran) {
    // Running out of time counts as a host that did not answer, not as a failure of the tool;
    // other run errors go back to the caller as text.
    if (ran.error().kind == child_process::FailureKind::TimedOut) {
      log()->warn("[marvolt] ping 命令超时: ip='{}'", ip);
      co_return Answer(std::nullopt);
    }
    co_return std::unexpected(fmt::format("{} (os error {})", ran.error().system_text(), ran.error().error_number));
  }
  const std::string out = decode_ping_output(ran->out);
  const auto latency = parse_ping_latency(out);
  // The status outranks the text: "time=5ms" with status 1 still gives none.
  if (ran->exit_code != 0) {
    // Without an exit code the process ended by a signal, shown the way shells do: signal 9
    // becomes 137.
    const int code = ran->exit_code.value_or(128 + ran->signal);
    log()->warn("[marvolt] ping 命令失败: code={}, stderr='{}'", code, one_line(decode_ping_output(ran->err)));
    co_return Answer(std::nullopt);
  }
  if (!latency) {
    log()->warn("[marvolt] ping 未解析到延迟: stdout='{}'", one_line(out));
    co_return Answer(std::nullopt);
  }
  co_return Answer(latency);
}

}  // namespace marvolt::monitor
