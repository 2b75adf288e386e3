// The order a page's frames leave its queue in: streams take turns, control frames keep
// their place against the streams, and the bound still holds.

#include "shell/page_queue.hpp"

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
  }
  return std::make_shared<const Frame>(std::move(f));
}

std::string token_of(const FramePtr& f) { return f->text.substr(0, f->text.find('.')); }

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

TEST(PageQueue, StreamFramesBeyondTwiceTheBoundAreDroppedControlFramesNever) {
  PageQueue queue(100);
  ASSERT_TRUE(queue.push(frame_of("a1", 120)));
  ASSERT_TRUE(queue.push(frame_of("b1", 80)));  // 200: at twice the bound
  EXPECT_FALSE(queue.push(frame_of("b2", 1)));
  EXPECT_TRUE(queue.push(frame_of("R1", 1)));
  EXPECT_TRUE(queue.push(frame_of("E1", 1)));
  auto first = queue.take(0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(token_of(first[0]), "R1");
  EXPECT_EQ(queue.bytes(), 204u);  // in flight still counts (each control frame is 2 bytes)
  auto second = queue.take(0);
  EXPECT_FALSE(queue.push(frame_of("b3", 1)));
  queue.delivered(second);  // a1 delivered: 84 left
  EXPECT_TRUE(queue.push(frame_of("b3", 1)));
  EXPECT_EQ(take_all(queue), "b1 E1 b3") << "b3 was queued after E1";
}

}  // namespace
}  // namespace marvolt::shell
