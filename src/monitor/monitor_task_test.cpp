// The monitor task's rules against a stand-in session: a request queue in the session
// registry whose requests the test answers (or leaves unanswered) as a session would.
// Real servers (sshd, Dropbear) run the script in tests/integration/monitor_sshd_test.cpp.

#include "monitor/monitor_script.hpp"
#include "monitor/monitor_task.hpp"
#include "runtime/events.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/session_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace marvolt::monitor {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using session::SshSessionCommand;

const std::string kSample = "banner\n---CALVEX_SECTION---\ncpu 1 2 3 4 5 6 7 8\n---CALVEX_SECTION---\nEOF\n";

struct Event {
  std::string name;
  json::object payload;
  Clock::time_point at;
  std::string text(std::string_view key) const {
    const auto* v = payload.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }
};

// What the pages receive of the monitor's events.
class Page {
 public:
  Page() {
    static const bool started = (runtime::start(), true);
    (void)started;
    runtime::install_event_sink([this](std::string_view event, const json::value& payload) {
      if (!event.starts_with("monitor-")) return;
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload.as_object(), Clock::now()});
      changed_.notify_all();
    });
  }
  ~Page() { runtime::install_event_sink(nullptr); }

  std::vector<Event> events(const std::string& id, std::string_view name = {}) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.text("id") == id && (name.empty() || e.name == name)) out.push_back(e);
    return out;
  }
  // Waits until `id` has had `count` events named `name`.
  bool wait_count(const std::string& id, std::string_view name, std::size_t count, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_)
        if (e.text("id") == id && e.name == name) ++n;
      return n >= count;
    });
  }
  // The status events of `id`, in order.
  std::vector<std::string> statuses(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events(id, "monitor-status")) out.push_back(e.text("status"));
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// A session in the registry whose requests the test takes.
struct StandIn {
  explicit StandIn(std::string id_) : id(std::move(id_)) { register_queue(); }
  ~StandIn() { (void)session::remove_session(id); }

  void register_queue() {
    auto [tx, rx] = session::make_session_queue();
    receiver = std::move(rx);
    session::insert_session(id, session::SshSessionEntry{std::move(tx), session::next_session_generation(),
                                                         session::make_size_cell()});
  }

  // The next monitor request, waited for up to `limit`.
  std::optional<SshSessionCommand::MonitorExec> next(std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto r = receiver.try_recv()) {
        if (auto* m = std::get_if<SshSessionCommand::MonitorExec>(&r->request)) return std::move(*m);
        continue;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  // Answers the next request with `outcome`; false when none came.
  bool answer(session::ExecOutcome outcome) {
    auto m = next();
    if (!m) return false;
    EXPECT_EQ(m->script, kMonitorScript);
    m->reply.send(std::move(outcome));
    return true;
  }

  std::string id;
  session::SshSessionReceiver receiver;
};

std::expected<void, MonitorCommandError> start(const std::string& id, std::optional<std::uint64_t> interval) {
  auto f = boost::asio::co_spawn(runtime::io(), monitor_start(id, interval), boost::asio::use_future);
  return f.get();
}

bool ended(const std::string& id) {
  for (const auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (!monitor_is_running(id)) return true;
  return false;
}

TEST(MonitorTask, IntervalsAndRefusals) {
  const struct {
    std::optional<std::uint64_t> given;
    std::uint64_t used;
  } clamps[] = {{std::nullopt, 3}, {0, 1}, {1, 1}, {30, 30}, {31, 30}, {1000, 30}};
  for (const auto& c : clamps) EXPECT_EQ(start_interval(c.given), c.used);
  EXPECT_EQ(clamp_interval(0), 1u);
  EXPECT_EQ(clamp_interval(31), 30u);

  Page page;
  // No session: refused, nothing registered.
  auto missing = start("mt-missing", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "SESSION_NOT_FOUND");
  EXPECT_EQ(missing.error().message, "SSH 会话不存在或已断开（请重新连接）");
  EXPECT_FALSE(monitor_is_running("mt-missing"));
  for (auto* body : {+[](const std::string& id) { return monitor_stop(id); },
                     +[](const std::string& id) { return monitor_set_interval(id, 5); }}) {
    auto r = body("mt-missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "NOT_RUNNING");
    EXPECT_EQ(r.error().message, "监控未运行");
  }

  // Interval 0 samples every second; a second start is refused while the first runs.
  StandIn s("mt-run");
  ASSERT_TRUE(start(s.id, 0));
  EXPECT_EQ(page.statuses(s.id), std::vector<std::string>{"STARTED"});
  const auto started = page.events(s.id, "monitor-status").front();
  EXPECT_EQ(started.text("message"), "监控已启动");
  EXPECT_EQ(started.text("code"), "connected");
  auto again = start(s.id, 3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "ALREADY_RUNNING");
  EXPECT_EQ(again.error().message, "该会话已在监控中");
  const auto t0 = Clock::now();
  ASSERT_TRUE(s.answer(kSample));
  ASSERT_TRUE(s.answer(kSample));
  EXPECT_GE(Clock::now() - t0, 900ms);
  ASSERT_TRUE(page.wait_count(s.id, "monitor-data", 2));
  const auto data = page.events(s.id, "monitor-data").front();
  EXPECT_EQ(data.text("raw_output"), kSample);
  EXPECT_GT(data.payload.at("timestamp").to_number<std::uint64_t>(), 1'600'000'000u);

  // A new interval samples at once, then keeps its own rate.
  ASSERT_TRUE(monitor_set_interval(s.id, 1000));
  const auto t1 = Clock::now();
  ASSERT_TRUE(s.answer(kSample));
  EXPECT_LT(Clock::now() - t1, 5s);
  EXPECT_FALSE(s.next(1500ms)) << "a 30 s interval sampled again within 1.5 s";

  // Stop: the task says so and goes; a start right after may still find it.
  ASSERT_TRUE(monitor_stop(s.id));
  ASSERT_TRUE(page.wait_count(s.id, "monitor-status", 2));
  EXPECT_EQ(page.statuses(s.id), (std::vector<std::string>{"STARTED", "STOPPED"}));
  EXPECT_EQ(page.events(s.id, "monitor-status").back().text("code"), "disconnected");
  ASSERT_TRUE(ended(s.id));
  ASSERT_TRUE(start(s.id, 1));
  ASSERT_TRUE(monitor_stop(s.id));
  // The stop is read once the sample that is out has its answer.
  for (const auto end = Clock::now() + 20s; monitor_is_running(s.id) && Clock::now() < end;)
    if (auto m = s.next(100ms)) m->reply.send(kSample);
  EXPECT_FALSE(monitor_is_running(s.id));
}

TEST(MonitorTask, StopsItselfAfterThreeFailuresInARow) {
  Page page;
  StandIn s("mt-fail");
  ASSERT_TRUE(start(s.id, 1));
  // Invalid, a cut reply and an exec error, with a valid sample between: the count starts over.
  ASSERT_TRUE(s.answer(std::string("no markers at all")));
  ASSERT_TRUE(s.answer(std::string("---CALVEX_SECTION---\ncpu 1")));
  ASSERT_TRUE(s.answer(kSample));
  std::string huge = kSample + std::string(kForwardLimit, 'x');
  ASSERT_TRUE(s.answer(huge));
  ASSERT_TRUE(s.answer(std::unexpected(std::string("打开 exec 通道失败: refused"))));
  {
    auto m = s.next();
    ASSERT_TRUE(m);  // dropped unanswered: the reply channel closes
  }
  ASSERT_TRUE(page.wait_count(s.id, "monitor-status", 2));
  ASSERT_TRUE(ended(s.id));
  EXPECT_EQ(page.statuses(s.id), (std::vector<std::string>{"STARTED", "AUTO_DISABLED"}));
  EXPECT_EQ(page.events(s.id, "monitor-status").back().text("message"),
            "监控已自动关闭：该主机疑似堡垒机或不支持监控命令");

  const auto data = page.events(s.id, "monitor-data");
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[0].text("raw_output"), "no markers at all");
  EXPECT_EQ(data[3].text("raw_output").size(), kForwardLimit);
  EXPECT_EQ(data[3].text("raw_output"), huge.substr(0, kForwardLimit));
  EXPECT_EQ(data[4].text("raw_output"), "EXEC_ERROR: 打开 exec 通道失败: refused");
  const auto errors = page.events(s.id, "monitor-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text("code"), "CHANNEL_CLOSED");
  EXPECT_EQ(errors[0].text("message"), "响应通道关闭");
  EXPECT_EQ(errors[0].text("error"), "响应通道关闭");
  // The failure's event comes before the status.
  EXPECT_LE(errors[0].at, page.events(s.id, "monitor-status").back().at);

  // Refused until the program restarts, even when the session reconnects under its id.
  s.register_queue();
  auto again = start(s.id, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "AUTO_DISABLED");
  EXPECT_EQ(again.error().message, "该会话监控已自动关闭（疑似堡垒机或不支持监控命令）");
}

TEST(MonitorTask, RefusalOfAutomaticCommandsStopsAtOnce) {
  Page page;
  StandIn s("mt-dropbear");
  ASSERT_TRUE(start(s.id, 1));
  ASSERT_TRUE(s.answer(std::unexpected(std::string(session::ssh::kDropbearRefusal))));
  ASSERT_TRUE(ended(s.id));
  EXPECT_EQ(page.statuses(s.id), (std::vector<std::string>{"STARTED", "AUTO_DISABLED"}));
  EXPECT_EQ(page.events(s.id, "monitor-status").back().text("message"),
            "监控已自动关闭：Dropbear 会话使用交互终端兼容模式");
  EXPECT_TRUE(page.events(s.id, "monitor-data").empty());
  EXPECT_FALSE(start(s.id, 1));
}

TEST(MonitorTask, SessionGoneAndQueueClosed) {
  Page page;
  {
    StandIn s("mt-gone");
    ASSERT_TRUE(start(s.id, 1));
    ASSERT_TRUE(s.answer(kSample));
    (void)session::remove_session(s.id);
    ASSERT_TRUE(page.wait_count(s.id, "monitor-status", 2));
    ASSERT_TRUE(ended(s.id));
    EXPECT_EQ(page.statuses(s.id), (std::vector<std::string>{"STARTED", "SESSION_DISCONNECTED"}));
    EXPECT_EQ(page.events(s.id, "monitor-status").back().text("message"), "SSH 会话已断开");
  }
  {
    // The entry is still there but its loop has gone: the send fails and the task ends
    // without a status event.
    StandIn s("mt-closed");
    ASSERT_TRUE(start(s.id, 1));
    ASSERT_TRUE(s.answer(kSample));
    { auto gone = std::move(s.receiver); }
    ASSERT_TRUE(page.wait_count(s.id, "monitor-error", 1));
    ASSERT_TRUE(ended(s.id));
    const auto error = page.events(s.id, "monitor-error").front();
    EXPECT_EQ(error.text("code"), "SEND_FAILED");
    EXPECT_EQ(error.text("message"), "发送命令失败，会话可能已关闭");
    EXPECT_EQ(page.statuses(s.id), std::vector<std::string>{"STARTED"});
  }
}

TEST(MonitorTask, ControlQueueFullWhileASampleIsOut) {
  Page page;
  StandIn s("mt-full");
  ASSERT_TRUE(start(s.id, 1));
  auto held = s.next();  // not answered: the task waits and reads no control message
  ASSERT_TRUE(held);
  for (std::size_t i = 0; i < kControlSlots; ++i) ASSERT_TRUE(monitor_set_interval(s.id, 2)) << i;
  auto full = monitor_set_interval(s.id, 2);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "SEND_FAILED");
  EXPECT_EQ(full.error().message, "发送失败: no available capacity");
  EXPECT_TRUE(monitor_stop(s.id)) << "a stop into a full queue is no failure";
  held->reply.send(kSample);
  // The queued changes are read in turn, each sampling at once (ticks may come between);
  // once they are all taken there is room for a stop, which ends the task.
  std::size_t answered = 0;
  bool stopped = false;
  for (const auto end = Clock::now() + 30s; monitor_is_running(s.id) && Clock::now() < end;) {
    if (auto m = s.next(100ms)) {
      m->reply.send(kSample);
      ++answered;
    }
    if (answered >= kControlSlots && !stopped) stopped = monitor_stop(s.id).has_value();
  }
  EXPECT_GE(answered, kControlSlots);
  ASSERT_TRUE(ended(s.id));
  auto after = monitor_set_interval(s.id, 2);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, "NOT_RUNNING");
}

TEST(MonitorTask, ThreeTimeoutsInAboutFortyFiveSeconds) {
  Page page;
  StandIn s("mt-timeout");
  ASSERT_TRUE(start(s.id, 1));
  std::vector<SshSessionCommand::MonitorExec> unanswered;  // kept: the replies stay open
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) {
    auto m = s.next(30s);
    ASSERT_TRUE(m) << i;
    unanswered.push_back(std::move(*m));
  }
  ASSERT_TRUE(page.wait_count(s.id, "monitor-status", 2, 40s));
  const auto took = Clock::now() - t0;
  ASSERT_TRUE(ended(s.id));
  const auto errors = page.events(s.id, "monitor-error");
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.text("code"), "TIMEOUT");
    EXPECT_EQ(e.text("message"), "命令执行超时");
  }
  EXPECT_GE(took, 44s);
  EXPECT_LT(took, 60s);
  EXPECT_GE(errors[1].at - errors[0].at, 14s);
  EXPECT_EQ(page.statuses(s.id), (std::vector<std::string>{"STARTED", "AUTO_DISABLED"}));
  // A late answer is dropped: nobody waits for it any more.
  EXPECT_FALSE(unanswered[0].reply.send(kSample));
}

TEST(MonitorTask, AFullRequestQueueTimesOutTheSend) {
  Page page;
  StandIn s("mt-queue-full");
  // The session's loop takes nothing: its queue fills with terminal input.
  for (std::size_t i = 0; i < session::kSessionQueueCapacity; ++i) {
    auto sender = session::get_session_sender(s.id);
    ASSERT_TRUE(sender);
    ASSERT_EQ(sender->try_send(SshSessionCommand::Write{"x"}), vaska::async::TrySend::Sent) << i;
  }
  const auto t0 = Clock::now();
  ASSERT_TRUE(start(s.id, 1));
  ASSERT_TRUE(page.wait_count(s.id, "monitor-error", 1, 30s));
  EXPECT_GE(Clock::now() - t0, kRequestWait - 1s);
  const auto error = page.events(s.id, "monitor-error").front();
  EXPECT_EQ(error.text("code"), "TIMEOUT");
  // The given-up send left nothing behind: the queue holds the input, then (once there is
  // room again) the next sample's request.
  std::size_t writes = 0;
  std::optional<SshSessionCommand::MonitorExec> next;
  while (writes < session::kSessionQueueCapacity || !next) {
    auto r = s.receiver.try_recv();
    if (!r) {
      ASSERT_EQ(writes, session::kSessionQueueCapacity);
      next = s.next();
      ASSERT_TRUE(next);
      break;
    }
    if (auto* m = std::get_if<SshSessionCommand::MonitorExec>(&r->request)) {
      ASSERT_EQ(writes, session::kSessionQueueCapacity) << "a sample request overtook the input";
      next = std::move(*m);
    } else {
      EXPECT_TRUE(std::holds_alternative<SshSessionCommand::Write>(r->request));
      ++writes;
    }
  }
  EXPECT_EQ(writes, session::kSessionQueueCapacity);
  next->reply.send(kSample);
  ASSERT_TRUE(page.wait_count(s.id, "monitor-data", 1));
  ASSERT_TRUE(monitor_stop(s.id));
  for (const auto end = Clock::now() + 20s; monitor_is_running(s.id) && Clock::now() < end;)
    if (auto m = s.next(100ms)) m->reply.send(kSample);
  EXPECT_FALSE(monitor_is_running(s.id));
}

TEST(MonitorTask, SampleChecksAndWarnings) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"", "输出为空（可能与其他SSH命令冲突或超时）"},
      {"noise", "输出不包含标记（可能与SFTP等命令并发导致输出混乱）"},
      {"---CALVEX_SECTION---\ncpu", "输出被截断（可能与其他SSH操作冲突）"},
      {"EOF", "输出格式异常"},
      {"EOF garbage ---CALVEX_SECTION---", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_reason(c.text), c.reason) << c.text;
    EXPECT_EQ(is_valid_sample(c.text), !c.reason) << c.text;
  }
  EXPECT_EQ(sample_preview("a\r\nb"), "a\\r\\nb");
  // 599 bytes, then a three-byte character across the 600th byte: cut before it.
  const std::string cut = std::string(599, 'x') + "中" + "tail";
  EXPECT_EQ(sample_preview(cut), std::string(599, 'x'));
  EXPECT_EQ(sample_preview(std::string(700, 'y')).size(), 600u);

  EXPECT_TRUE(should_log_monitor_warning("mt-warn"));
  EXPECT_FALSE(should_log_monitor_warning("mt-warn"));
  EXPECT_TRUE(should_log_monitor_warning("mt-warn-other"));
  std::this_thread::sleep_for(kWarningInterval + 100ms);
  EXPECT_TRUE(should_log_monitor_warning("mt-warn"));
  EXPECT_FALSE(should_log_monitor_warning("mt-warn"));
}

}  // namespace
}  // namespace marvolt::monitor
