// Two shells on Debian's sshd, their output going through the page queue of the core as it
// runs (shell/page_queue.hpp) to a page that takes a fixed number of bytes a second: while one
// shell floods, the other's echo still arrives at once, and a Ctrl+C reaches the flooding
// shell at once and stops the flood.

#include "terminal_support.hpp"

#include "shell/bridge.hpp"
#include "shell/page_queue.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>

using namespace termtest;
namespace runtime = marvolt::runtime;
namespace shell = marvolt::shell;

namespace {

// A page behind a real page queue that takes `bytes_per_second` (a busy page's intake).
class QueuedPage {
 public:
  explicit QueuedPage(double bytes_per_second) : rate_(bytes_per_second) {
    start_runtime();
    runtime::install_event_sink([this](const runtime::OutgoingEvent& e) {
      queue_.push(shell::event_frame(e));
      changed_.notify_all();
    });
    taker_ = std::thread([this] { take(); });
  }
  ~QueuedPage() {
    runtime::install_event_sink(nullptr);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    taker_.join();
    queue_.clear();
  }

  // The last 64 KiB the terminal of `id` showed since the last clear.
  std::string output(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = output_.find(id);
    return it == output_.end() ? std::string() : it->second;
  }
  void clear_output(const std::string& id) {
    std::lock_guard lock(mutex_);
    output_.erase(id);
  }
  std::size_t received(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = received_.find(id);
    return it == received_.end() ? 0 : it->second;
  }
  // Queued for the page and not taken yet.
  std::size_t waiting() const { return queue_.bytes(); }

  bool wait_output(const std::string& id, std::string_view text, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      auto it = output_.find(id);
      return it != output_.end() && it->second.find(text) != std::string::npos;
    });
  }

 private:
  void take() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
      }
      auto frames = queue_.take(0);
      if (frames.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5ms);
        continue;
      }
      const auto& text = frames.front()->text;
      std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(text.size()) / rate_));
      const json::value m = json::parse(text);
      if (m.at("event") == "session-data") {
        const auto& p = m.at("payload");
        const std::string id = text_of(p, "id");
        const std::string data = text_of(p, "data");
        std::lock_guard lock(mutex_);
        auto& out = output_[id];
        out += data;
        if (out.size() > 64 * 1024) out.erase(0, out.size() - 64 * 1024);
        received_[id] += data.size();
      }
      queue_.delivered(frames);
      arrived_.notify_all();
    }
  }

  const double rate_;
  shell::PageQueue queue_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::condition_variable arrived_;
  std::map<std::string, std::string> output_;
  std::map<std::string, std::size_t> received_;
  bool stopping_ = false;
  std::thread taker_;
};

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(TerminalFlood, EchoAndCtrlCStayQuickWhileAnotherShellFloods) {
  Server server(Server::Kind::OpenSsh);
  ASSERT_TRUE(server.ok());
  use_test_connection();
  // The page takes one of the session's windows a second: a flood keeps its whole backlog
  // waiting, a second of intake, however fast the machine is (a loaded machine's shell still
  // floods faster than that).
  const double page_rate = static_cast<double>(runtime::kStreamWindow);
  QueuedPage page(page_rate);
  const std::string flood = "fe-flood", echo = "fe-echo";
  for (const auto& id : {flood, echo}) {
    ASSERT_TRUE(start(params(server, id)));
    ASSERT_TRUE(wait_live(id));
    type(id, "PS1='p$((40+2))> '\r");
    ASSERT_TRUE(page.wait_output(id, "p42> ", 20s)) << id << ": " << page.output(id);
  }

  // The echo of each typed marker, one after the other (markers of one width: none is part
  // of another).
  auto echo_times = [&](int first, int count) {
    std::vector<double> ms;
    for (int i = first; i < first + count; ++i) {
      const std::string marker = fmt::format("k{:03};", i);
      const auto t0 = Clock::now();
      type(echo, marker);
      if (!page.wait_output(echo, marker, 10s)) {
        ADD_FAILURE() << "no echo of " << marker;
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(10ms);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  };
  const auto quiet = echo_times(0, 10);
  ASSERT_FALSE(quiet.empty());

  const std::string pid_file = server.path("flood.pid");
  type(flood, "sh -c 'echo $$ > " + pid_file + "; exec yes marvolt-flood-0123456789abcdef'\r");
  ASSERT_TRUE(eventually([&] { return page.waiting() > runtime::kStreamWindow * 3 / 4; }, 60s)) << "no flood";
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);

  const std::size_t waiting_before = page.waiting();
  const auto echo_ms = echo_times(10, 40);
  ASSERT_EQ(echo_ms.size(), 40u);
  const std::size_t waiting_after = page.waiting();
  EXPECT_GT(std::min(waiting_before, waiting_after), runtime::kStreamWindow / 4)
      << "the flood's backlog did not stand while the echoes were measured";
  const double p90 = echo_ms[echo_ms.size() * 90 / 100];
  const double quiet_median = quiet[quiet.size() / 2], quiet_worst = quiet.back();
  std::printf("echo: quiet median %.1f ms; while the other shell floods median %.1f ms, p90 %.1f ms, p99 %.1f ms\n",
              quiet_median, echo_ms[echo_ms.size() / 2], p90, echo_ms[echo_ms.size() * 99 / 100]);
  // An echo queued behind the flood's backlog waits the time the page needs to take it on top
  // of what an echo takes on a quiet terminal, every one of them; one message of the flood is a
  // few milliseconds. The bounds add a share of that wait to the quiet echo measured here, so
  // a loaded machine (whose quiet echo is slow too) does not fail them, and an echo behind the
  // backlog always does. The tail of a debug build on a busy machine is the scheduler's, so
  // the median decides; bench/terminal_page_vs_openssh holds p99 in an optimised build.
  const double backlog_ms = 1000.0 * static_cast<double>(std::min(waiting_before, waiting_after)) / page_rate;
  std::printf("the flood's backlog: %.0f ms of the page's intake\n", backlog_ms);
  EXPECT_LE(echo_ms[echo_ms.size() / 2], quiet_median + backlog_ms / 4);
  EXPECT_LE(p90, quiet_worst + backlog_ms * 3 / 4);

  // Ctrl+C in the flooding shell: it reaches the shell (the flood's process ends) at once,
  // however much of the flood still waits for the page; the page then gets the rest and the
  // prompt, and nothing more.
  ASSERT_TRUE(process_alive(pid));
  page.clear_output(flood);
  const auto t0 = Clock::now();
  type(flood, "\x03");
  while (process_alive(pid) && Clock::now() - t0 < 10s) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(process_alive(pid));
  const double ctrl_c_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("Ctrl+C to the end of the flood's process: %.1f ms\n", ctrl_c_ms);
  // Ctrl+C goes to the server beside the output and owes the backlog nothing: a Ctrl+C held
  // until the page has taken what waits would need the whole backlog.
  EXPECT_LE(ctrl_c_ms, quiet_worst + backlog_ms / 4);
  ASSERT_TRUE(page.wait_output(flood, "p42> ", 30s));
  const auto after_prompt = page.received(flood);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page.received(flood), after_prompt) << "output after the prompt: the flood did not stop";
  EXPECT_TRUE(eventually([&] { return page.waiting() == 0; }, 5s));

  for (const auto& id : {flood, echo}) (void)marvolt::session::ssh_close(id);
  EXPECT_TRUE(eventually([&] { return !marvolt::session::session_exists(flood) && !marvolt::session::session_exists(echo); }));
}
