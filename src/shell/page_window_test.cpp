// What a page has not acknowledged: a stream's events count against it until the page's
// consumer has taken them (or at once for a page that does not acknowledge), messages in
// flight stay under the window, and a page that starts over or goes lets everything go.

#include "shell/page_window.hpp"

#include "runtime/events.hpp"
#include "shell/bridge.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::shell {
namespace {

namespace json = boost::json;

// The frames the core makes for a page, as the back-ends get them.
struct Frames {
  std::mutex mutex;
  std::vector<FramePtr> made;
  Frames() {
    runtime::install_event_sink([this](const runtime::OutgoingEvent& e) {
      std::lock_guard lock(mutex);
      made.push_back(event_frame(e));
    });
  }
  ~Frames() { runtime::install_event_sink(nullptr); }
  std::vector<FramePtr> take() {
    std::lock_guard lock(mutex);
    return std::exchange(made, {});
  }
};

PageAck hello() { return PageAck{0, true, {}}; }
PageAck streams(std::uint64_t stream, std::uint64_t number) { return PageAck{std::nullopt, false, {{stream, number}}}; }

// The page sorts a stream frame by its leading members before it parses the rest, so their
// order is part of the frame; the payload (escapes, control bytes, other scripts) comes back
// whole.
TEST(EventFrame, MembersInThePagesOrderAndThePayloadWhole) {
  const json::value payload = json::object{{"id", "s"}, {"data", "q\"b\\s\n\x01\x1b[0m \xe4\xb8\xad " + std::string(40000, 'y')}};
  Frames frames;
  runtime::EventStream stream("session-data:s");
  stream.emit("session-data", payload);
  auto sent = frames.take();
  ASSERT_EQ(sent.size(), 1u);
  const std::string prefix = R"({"kind":"event","stream":)" + std::to_string(sent[0]->stream) + R"(,"n":1,"event":"session-data","payload":)";
  const struct {
    const char* name;
    std::string text;
    std::string starts;
    json::value whole;
  } cases[] = {
      {"stream", sent[0]->text, prefix,
       json::object{{"kind", "event"}, {"stream", sent[0]->stream}, {"n", 1}, {"event", "session-data"}, {"payload", payload}}},
      {"plain", event_frame("host-saved", payload), R"({"kind":"event","event":"host-saved","payload":{)",
       json::object{{"kind", "event"}, {"event", "host-saved"}, {"payload", payload}}},
      {"kept", event_frame("ai-done", json::object{{"a", 1}}, 9), R"({"kind":"event","event":"ai-done","payload":{"a":1},"seq":9})",
       json::object{{"kind", "event"}, {"event", "ai-done"}, {"payload", json::object{{"a", 1}}}, {"seq", 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.substr(0, c.starts.size()), c.starts);
    EXPECT_EQ(json::parse(c.text), c.whole);
  }
}

// The payload's text is exactly what the JSON library writes for it: every byte value, at
// every place within the eight bytes the writer looks at together, in runs and alone.
TEST(EventFrame, PayloadTextIsTheJsonLibrarysOwn) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 9; ++at) {
      std::string data(17, 'a');
      data[at] = static_cast<char>(byte);
      cases.emplace_back("byte " + std::to_string(byte) + " at " + std::to_string(at), data);
    }
  }
  cases.emplace_back("empty", "");
  cases.emplace_back("escapes only", "\"\\\n\r\t\b\f\x01\x1f\x7f");
  cases.emplace_back("line ends in a flood", [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += std::string(76, 'Q') + "\r\n";
    return s;
  }());
  cases.emplace_back("other scripts", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 caf\xc3\xa9");
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const json::value payload = json::object{{"id", "s\"1"}, {"data", data}, {"n", 3}};
    const std::string frame = event_frame("session-data", payload);
    const std::string want = R"({"kind":"event","event":"session-data","payload":)" + json::serialize(payload) + "}";
    ASSERT_EQ(frame, want);
  }
}

TEST(PageWindow, StreamEventsCountUntilTheConsumerOfAnAcknowledgingPageTookThem) {
  struct Case {
    const char* page;
    std::vector<PageAck> announce;
    bool holds;
  };
  const Case cases[] = {
      {"a page whose consumer acknowledges", {hello()}, true},
      {"a page that only counts its messages", {PageAck{0, false, {}}}, false},
      {"a page that does not acknowledge", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Frames frames;
    runtime::EventStream stream("session-data:s");
    PageWindow window;
    for (const auto& ack : c.announce) window.acknowledge(ack);
    for (int i = 0; i < 3; ++i) stream.emit("session-data", json::object{{"id", "s"}, {"data", std::string(100, 'a' + i)}});
    auto sent = frames.take();
    ASSERT_EQ(sent.size(), 3u);
    // Each event names its stream and its number there.
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const json::value v = json::parse(sent[i]->text);
      id = v.at("stream").to_number<std::uint64_t>();
      EXPECT_EQ(v.at("n").to_number<std::uint64_t>(), i + 1);
      EXPECT_EQ(v.at("payload").at("data").as_string()[0], 'a' + static_cast<char>(i));
    }
    const std::size_t third = sent[2]->text.size();
    window.sent(sent);
    sent.clear();  // the transport has them
    if (!c.holds) {
      EXPECT_EQ(stream.queued_bytes(), 0u);
      continue;
    }
    EXPECT_GT(stream.queued_bytes(), 3 * third - 10);
    EXPECT_EQ(window.held_events(), 3u);
    EXPECT_TRUE(window.acknowledge(streams(id, 2)));
    EXPECT_EQ(stream.queued_bytes(), third);
    window.acknowledge(streams(id + 1000, 9));  // another stream's: nothing of this one
    window.acknowledge(streams(id, 1));         // an old number: nothing more
    EXPECT_EQ(stream.queued_bytes(), third);
    window.acknowledge(streams(id, 3));
    EXPECT_EQ(stream.queued_bytes(), 0u);
    EXPECT_EQ(window.held_events(), 0u);
  }
}

TEST(PageWindow, MessagesInFlightStayUnderTheWindowAndOneAlwaysGoes) {
  auto message = [](std::size_t size) { return answer_frame(std::string(size, 'x')); };
  PageWindow window(100);
  // Not acknowledging: never held back.
  window.sent({message(500), message(500)});
  EXPECT_TRUE(window.may_send());
  window.acknowledge(hello());
  EXPECT_TRUE(window.may_send());
  EXPECT_EQ(window.room(), 100u);
  window.sent({message(60)});
  EXPECT_TRUE(window.may_send());
  EXPECT_EQ(window.room(), 40u);
  window.sent({message(60)});
  EXPECT_FALSE(window.may_send());
  EXPECT_TRUE(window.acknowledge(PageAck{1, false, {}}));
  EXPECT_TRUE(window.may_send());
  EXPECT_EQ(window.in_flight(), 60u);
  // A count beyond what was sent acknowledges what was sent; a message larger than the whole
  // window still goes once nothing is in flight.
  window.acknowledge(PageAck{99, false, {}});
  EXPECT_EQ(window.in_flight(), 0u);
  window.sent({message(1000)});
  EXPECT_FALSE(window.may_send());
  window.acknowledge(PageAck{3, false, {}});
  EXPECT_TRUE(window.may_send());
}

TEST(PageWindow, APageThatStartsOverOrGoesLetsEverythingGo) {
  Frames frames;
  runtime::EventStream stream("session-data:s");
  PageWindow window;
  window.acknowledge(hello());
  stream.emit("session-data", json::object{{"id", "s"}, {"data", "one"}});
  window.sent(frames.take());
  ASSERT_GT(stream.queued_bytes(), 0u);
  // The web view loaded its page again: the new document announces itself.
  window.acknowledge(hello());
  EXPECT_EQ(stream.queued_bytes(), 0u);
  stream.emit("session-data", json::object{{"id", "s"}, {"data", "two"}});
  window.sent(frames.take());
  ASSERT_GT(stream.queued_bytes(), 0u);
  window.reset();
  EXPECT_EQ(stream.queued_bytes(), 0u);
  EXPECT_FALSE(window.acknowledging());
}

// The acknowledgements a page may send, and what is refused.
TEST(PageWindow, AcknowledgementsAreReadWithinTheirBounds) {
  struct Case {
    const char* text;
    bool taken;
    std::optional<std::uint64_t> received;
    bool consumer;
    std::size_t streams;
  };
  std::string many = R"({"kind":"ack","streams":[)";
  for (std::size_t i = 0; i <= kMaxAckStreams; ++i) many += (i ? ",[" : "[") + std::to_string(i + 1) + ",1]";
  many += "]}";
  const Case cases[] = {
      {R"({"kind":"ack","received":7})", true, 7, false, 0},
      {R"({"kind":"ack","received":0,"consumer":true})", true, 0, true, 0},
      {R"({"kind":"ack","streams":[[3,10],[4,2]]})", true, std::nullopt, false, 2},
      {R"({"kind":"ack","received":2,"streams":[[3,11]]})", true, 2, false, 1},
      {R"({"kind":"ack"})", false, {}, false, 0},
      {R"({"kind":"ack","received":-1})", false, {}, false, 0},
      {R"({"kind":"ack","streams":[[3]]})", false, {}, false, 0},
      {R"({"kind":"ack","streams":[[3,"x"]]})", false, {}, false, 0},
      {R"({"kind":"ack","streams":{"3":1}})", false, {}, false, 0},
      {many.c_str(), false, {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text).substr(0, 80));
    const PageMessage m = decode_page_message(c.text);
    const auto* ack = std::get_if<PageAck>(&m);
    ASSERT_EQ(ack != nullptr, c.taken);
    if (!ack) continue;
    EXPECT_EQ(ack->received, c.received);
    EXPECT_EQ(ack->consumer, c.consumer);
    EXPECT_EQ(ack->streams.size(), c.streams);
  }
}

}  // namespace
}  // namespace marvolt::shell
