// The order a page's frames leave its queue in: streams take turns, control frames keep
// their place against the streams; and what the queue holds stays within its limit.

#include "shell/page_queue.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

namespace marvolt::shell {
namespace {

// "a1": frame 1 of stream a; "E1": an ordinary event; "R1": an answer.
FramePtr frame_of(const std::string& token, std::size_t size = 1) {
  Frame f;
  f.text = token + std::string(size > token.size() ? size - token.size() : 0, '.');
  if (token[0] == 'E') {
    f.kind = FrameKind::Event;
  } else if (token[0] == 'R') {
    f.kind = FrameKind::Answer;
  } else {
    f.kind = FrameKind::Stream;
    f.stream = static_cast<std::uint64_t>(token[0] - 'a' + 1);
    f.session = std::string("s") + token[0];
  }
  return std::make_shared<const Frame>(std::move(f));
}

// A notice of dropped output is "N" and the stream of its session ("Na").
std::string token_of(const FramePtr& f) {
  if (f->text.starts_with('{')) return "N" + std::string(1, boost::json::parse(f->text).at("payload").at("id").as_string()[1]);
  return f->text.substr(0, f->text.find('.'));
}

void push_all(PageQueue& queue, const std::string& tokens) {
  std::istringstream in(tokens);
  for (std::string t; in >> t;) ASSERT_TRUE(queue.push(frame_of(t)));
}

std::string take_all(PageQueue& queue) {
  std::string out;
  for (auto frames = queue.take(0); !frames.empty(); frames = queue.take(0)) {
    for (const auto& f : frames) out += (out.empty() ? "" : " ") + token_of(f);
    queue.delivered(frames);
  }
  return out;
}

TEST(PageQueue, StreamsTakeTurnsAndControlFramesKeepTheirPlace) {
  struct Case {
    const char* pushed;
    const char* taken;
    const char* why;
  } cases[] = {
      {"a1 a2 a3 a4 b1", "a1 b1 a2 a3 a4", "a backlog delays another stream by one frame"},
      {"a1 a2 b1 b2 c1", "a1 b1 c1 a2 b2", "three streams in turn"},
      {"a1 a2 a3 b1 b2 E1", "a1 b1 a2 b2 a3 E1", "an exit follows every frame queued before it"},
      {"a1 a2 E1 b1 b2", "a1 a2 E1 b1 b2", "nothing queued after an event overtakes it"},
      {"a1 a2 b1 E1 a3 b2", "a1 b1 a2 E1 b2 a3", "turns on both sides of an event"},
      {"a1 a2 a3 R1 b1", "R1 a1 b1 a2 a3", "an answer does not wait behind stream frames"},
      {"a1 E1 R1 a2", "a1 E1 R1 a2", "an answer keeps its place behind an event"},
      {"a1 R1 E1 R2 a2 b1", "R1 a1 E1 R2 b1 a2", "control frames among themselves in order"},
      {"E1 E2 R1", "E1 E2 R1", "control frames alone"},
  };
  for (const auto& c : cases) {
    PageQueue queue;
    push_all(queue, c.pushed);
    EXPECT_EQ(take_all(queue), c.taken) << c.why;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
  }
}

// A take of several frames (the web view's batches) follows the same order, and a stream
// whose frame did not fit keeps its turn.
TEST(PageQueue, BatchedTakesKeepTheOrderAndTheTurn) {
  PageQueue queue;
  for (const char* t : {"a1", "a2", "a3"}) ASSERT_TRUE(queue.push(frame_of(t, 40)));
  for (const char* t : {"b1", "b2"}) ASSERT_TRUE(queue.push(frame_of(t, 40)));
  ASSERT_TRUE(queue.push(frame_of("E1", 10)));
  std::vector<std::string> batches;
  for (auto frames = queue.take(100); !frames.empty(); frames = queue.take(100)) {
    std::string batch;
    for (const auto& f : frames) batch += (batch.empty() ? "" : " ") + token_of(f);
    batches.push_back(batch);
    queue.delivered(frames);
  }
  EXPECT_EQ(batches, (std::vector<std::string>{"a1 b1", "a2 b2", "a3 E1"}));
  // One frame larger than the batch still leaves, alone.
  ASSERT_TRUE(queue.push(frame_of("c1", 500)));
  EXPECT_EQ(queue.take(100).size(), 1u);
}

// Random pushes and takes of several streams: each stream in order, no stream frame ahead of
// a control frame queued before it, no event ahead of a stream frame queued before it.
TEST(PageQueue, RandomTrafficKeepsEveryOrderRule) {
  std::mt19937 random(20);
  for (int round = 0; round < 50; ++round) {
    PageQueue queue;
    std::map<std::string, int> pushed_at;  // token -> push number
    std::map<char, int> next_of_stream;
    std::vector<std::string> taken;
    int pushes = 0, controls = 0;
    auto take_one = [&] {
      auto frames = queue.take(0);
      for (const auto& f : frames) taken.push_back(token_of(f));
      queue.delivered(frames);
    };
    for (int step = 0; step < 300; ++step) {
      const int r = static_cast<int>(random() % 10);
      if (r < 6) {
        std::string t;
        if (r == 5) {
          t = (random() % 2 ? "E" : "R") + std::to_string(controls++);
        } else {
          const char s = static_cast<char>('a' + random() % 4);
          t = std::string(1, s) + std::to_string(next_of_stream[s]++);
        }
        pushed_at[t] = pushes++;
        ASSERT_TRUE(queue.push(frame_of(t)));
      } else {
        take_one();
      }
    }
    while (!queue.empty()) take_one();
    ASSERT_EQ(taken.size(), pushed_at.size());

    std::map<char, int> seen_of_stream;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const std::string& t = taken[i];
      const bool control = t[0] == 'E' || t[0] == 'R';
      if (!control) {
        EXPECT_EQ(std::stoi(t.substr(1)), seen_of_stream[t[0]]++) << "stream " << t[0] << " out of order";
      }
      for (std::size_t j = i + 1; j < taken.size(); ++j) {
        const std::string& later = taken[j];
        if (pushed_at[later] > pushed_at[t]) continue;  // not overtaken
        const bool later_control = later[0] == 'E' || later[0] == 'R';
        // `t` left before `later`, which was queued first.
        EXPECT_FALSE(later_control) << t << " overtook the control frame " << later;
        EXPECT_FALSE(t[0] == 'E') << "the event " << t << " overtook " << later;
        if (!control && !later_control) EXPECT_NE(t[0], later[0]);
      }
    }
  }
}

// A queue of 1,600 bytes: waiting producers stop above 1,200, stream frames go in up to
// 1,500, control frames up to 1,600.
//   "a1:700"  frame 1 of stream a (session "sa"), 700 bytes, goes in; "!a2:200" is dropped
//   "take"    the next frame goes into flight; "dlv" the frames in flight are delivered
// What leaves at the end shows the page's notice of a drop as "N" and the stream ("Na").
TEST(PageQueue, HoldsAtMostItsLimitAndTellsThePageWhatItDropped) {
  struct Case {
    const char* steps;
    const char* taken;
    const char* why;
    bool overrun = false;
    std::size_t most = 1600;  // the most the queue may hold meanwhile
  } cases[] = {
      {"a1:700 b1:600 a2:200", "a1 b1 a2", "above the producers' mark their last frames still fit"},
      {"a1:1000 b1:400 !a2:200 take dlv a3:100", "a1 b1 Na a3", "the page is told of a drop once there is room"},
      {"a1:1400 !a2:200 !a3:100 take dlv b1:10", "a1 Na b1", "a frame that would not fit behind the notice waits for room too"},
      {"a1:1500 R1:100", "R1 a1", "control frames use what streams leave"},
      {"a1:700 b1:700 E1:500", "a1 E1 Nb", "a control frame pushes out the newest stream frame"},
      {"a1:800 a2:700 E1:300 a3:100", "a1 E1 Na a3", "a session's exit is never lost to its flood"},
      {"E1:800 E2:700 !E3:200 !a1:1", "", "a page that takes nothing is dropped", true},
      {"a1:100 take R1:1600", "a1 R1", "a large answer with nothing else waiting goes in", false, 1700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PageQueue queue(1600);
    ASSERT_EQ(queue.bound(), 1200u);
    std::vector<FramePtr> in_flight;
    std::string taken;
    std::istringstream in(c.steps);
    for (std::string step; in >> step;) {
      if (step == "take") {
        for (auto& f : queue.take(0)) in_flight.push_back(std::move(f));
      } else if (step == "dlv") {
        for (const auto& f : in_flight) taken += (taken.empty() ? "" : " ") + token_of(f);
        queue.delivered(in_flight);
        in_flight.clear();
      } else {
        const bool dropped = step[0] == '!';
        const std::string token = step.substr(dropped ? 1 : 0, step.find(':') - (dropped ? 1 : 0));
        const std::size_t size = std::stoul(step.substr(step.find(':') + 1));
        EXPECT_EQ(queue.push(frame_of(token, size)), !dropped) << step;
      }
      EXPECT_LE(queue.bytes(), c.most) << "after " << step;
    }
    EXPECT_EQ(queue.overrun(), c.overrun);
    for (const auto& f : in_flight) taken += (taken.empty() ? "" : " ") + token_of(f);
    queue.delivered(in_flight);
    in_flight.clear();
    const std::string rest = take_all(queue);
    EXPECT_EQ(taken + (taken.empty() || rest.empty() ? "" : " ") + rest, c.taken);
    EXPECT_EQ(queue.bytes(), 0u);
  }
}

// The notice names the session and how much of its output was lost; an overrun queue takes
// frames again once the page is gone and a new one comes.
TEST(PageQueue, TheNoticeSaysHowMuchWasLostAndAClearedQueueStartsAgain) {
  PageQueue queue(1600);
  ASSERT_TRUE(queue.push(frame_of("a1", 1400)));
  EXPECT_FALSE(queue.push(frame_of("a2", 300)));
  EXPECT_FALSE(queue.push(frame_of("a3", 2000)));
  auto first = queue.take(0);
  queue.delivered(first);
  auto notice = queue.take(0);
  ASSERT_EQ(notice.size(), 1u);
  const auto frame = boost::json::parse(notice[0]->text).as_object();
  EXPECT_EQ(frame.at("event"), "session-diagnostic");
  EXPECT_EQ(frame.at("payload").at("id"), "sa");
  EXPECT_EQ(frame.at("payload").at("message"), "2.2 KiB of output did not reach this page in time and was dropped");
  queue.delivered(notice);

  for (int i = 0; i < 3; ++i) queue.push(frame_of("E" + std::to_string(i), 700));
  ASSERT_TRUE(queue.overrun());
  queue.clear();
  EXPECT_FALSE(queue.overrun());
  EXPECT_TRUE(queue.push(frame_of("E9", 10)));
}

}  // namespace
}  // namespace marvolt::shell
