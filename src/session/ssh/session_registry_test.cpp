/*
 * Tests the session registry, the memory that limits its "not found" warnings, the sorting of exec
 * errors into codes, and the claim that two sides of a request race for. The registry and its miss
 * memory belong to the process and outlive each test, so Sessions takes its entries out again and
 * LogLines detaches its sink. The miss memory itself is tested on local objects with made-up
 * times, which needs no sleeping.
 */
#include "session/ssh/session_registry.hpp"

#include "runtime/logging.hpp"
#include "session/exec.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace marvolt::session {
namespace {

using namespace std::chrono_literals;

// The warnings of the session target, as written.
class LogLines {
 public:
  // The bare "%v" pattern leaves only the message, so a test can compare a line from its first
  // character. The logger's sink list is changed without a lock here and in the destructor: no
  // other thread may log to this target at those moments.
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%v");
    logging::get(kSshSessionLogTarget)->sinks().push_back(sink_);
  }
  ~LogLines() {
    auto& sinks = logging::get(kSshSessionLogTarget)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // Returns the lines added since the previous call. last_formatted gives the whole buffer each
  // time, and `seen_` marks how much of it was handed out; this holds only while no more than 4096
  // lines have been logged, as the ring then starts to drop its oldest.
  std::vector<std::string> take() {
    auto lines = sink_->last_formatted();
    std::vector<std::string> out(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
    seen_ = lines.size();
    for (auto& l : out) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::size_t seen_ = 0;
};

// Entries this test puts in, taken out again when it ends.
struct Sessions {
  std::vector<std::string> ids;
  // Held so that the queues keep their receiving ends for as long as the test runs.
  std::vector<SshSessionReceiver> receivers;
  SshSessionEntry add(const std::string& id) {
    auto [tx, rx] = make_session_queue();
    SshSessionEntry entry{tx, next_session_generation(), make_size_cell()};
    insert_session(id, entry);
    ids.push_back(id);
    receivers.push_back(std::move(rx));
    return entry;
  }
  // Removes by identifier, whatever generation is stored by then; an identifier the test has
  // already removed does no harm. The receivers are destroyed after this body, so the entries go
  // first.
  ~Sessions() {
    for (const auto& id : ids) remove_session(id);
  }
};

// Passes only when nothing in the process has taken a generation before it. The DISABLED_ prefix
// keeps it out of ordinary runs; the next test starts it in a child process.
TEST(SshRegistry, DISABLED_FirstGenerationOfTheProcess) { EXPECT_EQ(next_session_generation(), 1u); }

TEST(SshRegistry, GenerationsStartAtOneAndNeverRepeat) {
  // In a process of its own, so that no other test has taken a generation first.
  char self[4096] = {};
  // readlink writes no terminating zero. The zeroed array and the byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The filter names just the one test, so the child does not run this test again and start
  // children of its own.
  const std::string command = std::string(self) +
                              " --gtest_also_run_disabled_tests"
                              " --gtest_filter=SshRegistry.DISABLED_FirstGenerationOfTheProcess > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);

  std::vector<std::uint64_t> taken(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread fills its own block of 1000 slots (thread 2 writes 2000 to 2999), so the
      // vector needs no lock.
      for (int i = 0; i < 1000; ++i) taken[static_cast<std::size_t>(t * 1000 + i)] = next_session_generation();
    });
  }
  for (auto& th : threads) th.join();
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
  // 4000 distinct numbers spanning 3999 leave no gap. This also needs every other thread of the
  // process to take no generation meanwhile.
  EXPECT_EQ(taken.back() - taken.front(), 3999u);
}

TEST(SshRegistry, ReplacementAndGenerationCheckedRemoval) {
  Sessions s;
  const auto first = s.add("gen-a");
  auto [tx, rx] = make_session_queue();
  const std::uint64_t newer = next_session_generation();
  // Goes straight to insert_session, since Sessions already lists "gen-a" and will remove
  // whichever entry is left under it.
  auto replaced = insert_session("gen-a", SshSessionEntry{tx, newer, make_size_cell()});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->generation, first.generation);
  EXPECT_TRUE(replaced->sender.same_queue(first.sender));

  // The older session's clean-up leaves the newer entry alone.
  auto late = remove_session_if_current("gen-a", first.generation);
  EXPECT_EQ(late.outcome, CurrentRemoval::Outcome::GenerationMismatch);
  EXPECT_EQ(late.current_generation, newer);
  EXPECT_TRUE(session_exists("gen-a"));
  EXPECT_FALSE(insert_session_if_absent("gen-a", SshSessionEntry{tx, next_session_generation(), make_size_cell()}));
  EXPECT_TRUE(lookup_session_sender("gen-a")->same_queue(tx));

  EXPECT_EQ(remove_session_if_current("gen-a", newer).outcome, CurrentRemoval::Outcome::Removed);
  // The same generation again finds no entry at all, which is told apart from a mismatch.
  EXPECT_EQ(remove_session_if_current("gen-a", newer).outcome, CurrentRemoval::Outcome::NotFound);
  EXPECT_FALSE(session_exists("gen-a"));
  EXPECT_TRUE(insert_session_if_absent("gen-a", SshSessionEntry{tx, next_session_generation(), make_size_cell()}));
  EXPECT_TRUE(remove_session("gen-a").has_value());
  EXPECT_FALSE(remove_session("gen-a").has_value());
  EXPECT_FALSE(lookup_session_sender("GEN-A").has_value());  // byte for byte
}

TEST(SshRegistry, AMissIsReportedWithTheCountAndASample) {
  Sessions s;
  // Seven entries exceed the sample's limit of five, so the count and the sample must differ. The
  // count of 7 holds only if no other test has left an entry behind.
  for (int i = 0; i < 7; ++i) s.add("live-" + std::to_string(i));
  LogLines log;
  // The ten calls must fall within 5 s of each other, and "vanished" must not have been reported
  // in the 5 s before, because the miss memory is shared by the whole process.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(get_session_sender("vanished").has_value());
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "[ssh] get_session_sender: NOT FOUND id=vanished, available_count=7, sample=[";
  // Only the head is compared as text: the order of the identifiers in the sample is not fixed, so
  // they are counted by their quotes instead.
  ASSERT_EQ(lines[0].substr(0, head.size()), head) << lines[0];
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '"'), 10) << lines[0];  // five quoted identifiers
  EXPECT_EQ(lines[0].back(), ']');

  // A hit reports nothing; another identifier has its own five seconds.
  EXPECT_TRUE(get_session_sender("live-3").has_value());
  EXPECT_FALSE(get_session_sender("vanished-too").has_value());
  EXPECT_EQ(log.take().size(), 1u);
}

TEST(SenderMissMemory, FiveSecondsPerIdentifierAndTheBoundOfTheMemory) {
  using Clock = SenderMissMemory::Clock;
  const Clock::time_point t0{};
  SenderMissMemory m;
  EXPECT_TRUE(m.note("a", t0));
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(m.note("a", t0 + i * 100ms));  // ten within a second: one report
  EXPECT_FALSE(m.note("a", t0 + 4999ms));
  EXPECT_TRUE(m.note("a", t0 + 5s));
  EXPECT_FALSE(m.note("a", t0 + 9999ms));  // counted from the last report

  // Past 256 identifiers those 60 s old go first; the memory holds what is left.
  SenderMissMemory aged;
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(aged.note("old-" + std::to_string(i), t0));
  for (int i = 0; i < 56; ++i) EXPECT_TRUE(aged.note("new-" + std::to_string(i), t0 + 30s));
  EXPECT_EQ(aged.size(), 256u);
  // The 257th identifier starts the clean-up. The 200 old ones are exactly 60 s old, which is
  // enough to be forgotten; the 56 at 30 s stay, and with this one make 57.
  EXPECT_TRUE(aged.note("new-56", t0 + 60s));
  EXPECT_EQ(aged.size(), 57u);
  EXPECT_FALSE(aged.note("new-56", t0 + 61s));  // the one just reported is remembered
  EXPECT_EQ(aged.size(), 57u);

  // With 300 identifiers within a minute nothing is old: emptied at the 257th, which stays.
  SenderMissMemory flood;
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(flood.note("f-" + std::to_string(i), t0 + i * 10ms));
    if (i == 255) {
      EXPECT_EQ(flood.size(), 256u);
    }
    if (i == 256) {
      EXPECT_EQ(flood.size(), 1u);
    }
  }
  // f-256 stayed alone at the clearing, and f-257 to f-299 added 43 more.
  EXPECT_EQ(flood.size(), 44u);
  // f-0 was reported only 3 s earlier, but the clearing forgot it, so it is reported again. f-256
  // was noted at 2.56 s and is still held back.
  EXPECT_TRUE(flood.note("f-0", t0 + 3s));
  EXPECT_FALSE(flood.note("f-256", t0 + 3s));
}

TEST(ExecErrors, ClassifiedByTheirWords) {
  // The near misses matter as much as the hits: a leading space, lower case or a lacking colon
  // turns the first code into kExecError, and so does the channel message written without its
  // spaces.
  const struct {
    std::string text;
    std::string_view code;
  } cases[] = {
      {"AUTOMATIC_COMMANDS_DISABLED: Dropbear 会话已禁用后台探测和自动监控，以保护交互终端连接",
       kAutomaticCommandsDisabled},
      {"AUTOMATIC_COMMANDS_DISABLED:", kAutomaticCommandsDisabled},  // 28 bytes, whatever follows
      {"AUTOMATIC_COMMANDS_DISABLED: 命令执行超时", kAutomaticCommandsDisabled},
      {"AUTOMATIC_COMMANDS_DISABLED", kExecError},  // no colon
      {" AUTOMATIC_COMMANDS_DISABLED: x", kExecError},
      {"automatic_commands_disabled: x", kExecError},
      {"命令执行超时", kTimeout},
      {"执行命令失败: 超时", kTimeout},  // both words: the time-out wins
      {"打开 exec 通道失败: Channel open failure", kChannelOpenFailed},
      {"打开exec通道失败", kExecError},
      {"执行命令失败: refused", kExecFailed},
      {"", kExecError},
      {"connection reset", kExecError},
  };
  for (const auto& c : cases) {
    const auto failure = classify_exec_error(c.text);
    EXPECT_EQ(failure.code, c.code) << c.text;
    EXPECT_EQ(failure.message, c.text);
  }
}

TEST(RequestClaim, ExactlyOneSideWins) {
  for (int round = 0; round < 200; ++round) {
    RequestClaim claim;
    // The barrier releases both sides together, so that take and withdraw really overlap; the 200
    // rounds give either side chances to win.
    std::barrier start(2);
    bool taken = false, withdrawn = false;
    std::thread loop([&] {
      start.arrive_and_wait();
      taken = claim.take();
    });
    start.arrive_and_wait();
    withdrawn = claim.withdraw();
    loop.join();
    // Exactly one of the two is true. Reading `taken` here needs the join above, which orders the
    // thread's write before it.
    EXPECT_NE(taken, withdrawn);
    // Asking again repeats each side's first answer: after a won withdraw, take stays false and
    // withdraw stays true.
    EXPECT_EQ(claim.take(), taken);  // settled for good
    EXPECT_EQ(claim.withdraw(), withdrawn);
  }
}

}  // namespace
}  // namespace marvolt::session
