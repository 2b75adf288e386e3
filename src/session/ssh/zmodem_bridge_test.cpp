#include "session/ssh/zmodem_bridge.hpp"
#include "session/ssh/page_recorder_test_support.hpp"

#include "session/ssh/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace marvolt::session::ssh {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

using Page = testing::PageRecorder;

std::string data_event(const std::string& id, const std::string& text) {
  json::object o;
  o["id"] = id;
  o["data"] = text;
  o["stream"] = "stdout";
  return json::serialize(o);
}

zmodem::ZmodemOutputs text(std::string_view s) {
  zmodem::ZmodemOutputs out;
  out.emplace_back(zmodem::output::TerminalData{zmodem::Bytes(s.begin(), s.end())});
  return out;
}

bool apply_outputs(zmodem::ZmodemOutputs outputs, const std::string& id) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, handle_zmodem_outputs(std::move(outputs), nullptr, id), boost::asio::use_future);
  io.run();
  return done.get();
}

struct Session {
  explicit Session(std::string id_, std::string encoding = "utf-8") : id(std::move(id_)) {
    set_session_encoding(id, std::move(encoding), 1);
  }
  ~Session() {
    remove_terminal_decoder(id, 1);
    remove_session_encoding(id, 1);
  }
  std::string id;
};

TEST(OutputRoad, BatchesBySizeAndAgeAndFlushesOnTheTick) {
  Page page;
  Session s("bridge-batch");
  const auto emitted = std::chrono::steady_clock::now();
  flush_terminal_decoder(s.id);  // the record exists and was just emitted from
  // A small chunk right after an emission waits for the tick (unless a busy machine let
  // 16 ms pass meanwhile).
  apply_outputs(text("0123456789"), s.id);
  auto small = page.take();
  if (std::chrono::steady_clock::now() - emitted < kOutputBatchAge) {
    EXPECT_TRUE(small.empty());
    flush_terminal_decoder(s.id);
    small = page.take();
  }
  EXPECT_EQ(small, (std::vector<std::string>{std::string("session-data ") + (data_event(s.id, "0123456789"))}));
  // 40,000 bytes are sent at once, in events of at most 32,768 bytes; a character cut at
  // the edge goes whole with the second.
  const std::string big = std::string(kOutputBatchBytes - 1, 'x') + "\u4e2d" + std::string(7'000, 'y');
  apply_outputs(text(big), s.id);
  auto events = page.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "session-data " + data_event(s.id, big.substr(0, kOutputBatchBytes - 1)));
  EXPECT_EQ(events[1], "session-data " + data_event(s.id, big.substr(kOutputBatchBytes - 1)));
  // Bytes that wait 16 ms go with the next chunk.
  apply_outputs(text("a"), s.id);
  std::this_thread::sleep_for(20ms);
  apply_outputs(text("b"), s.id);
  EXPECT_EQ(page.take(), (std::vector<std::string>{std::string("session-data ") + (data_event(s.id, "ab"))}));
  flush_terminal_decoder(s.id);
  EXPECT_TRUE(page.take().empty());  // nothing pending: no empty event
}

TEST(OutputRoad, CharactersSplitAcrossChunksAndEncodingSwitches) {
  Page page;
  Session s("bridge-gbk", "gbk");
  const std::string zhong = "\xd6\xd0";  // 中 in GBK
  apply_outputs(text("a" + zhong.substr(0, 1)), s.id);
  flush_terminal_decoder(s.id);
  apply_outputs(text(zhong.substr(1) + "b"), s.id);
  flush_terminal_decoder(s.id);
  EXPECT_EQ(page.take(), (std::vector<std::string>{
                             std::string("session-data ") + (data_event(s.id, "a")), std::string("session-data ") + (data_event(s.id, "\u4e2db"))}));
  // A lone lead byte emits nothing; a switch sends what is pending under the old encoding,
  // then the held byte as U+FFFD, before anything decoded with the new one.
  apply_outputs(text("c" + zhong.substr(0, 1)), s.id);
  auto switched = decode_terminal_output(s.id, "UTF8");
  ASSERT_TRUE(switched);
  EXPECT_EQ(*switched, "utf-8");
  EXPECT_EQ(page.take(), (std::vector<std::string>{
                             std::string("session-data ") + (data_event(s.id, "c")), std::string("session-data ") + (data_event(s.id, "\ufffd"))}));
  // The same encoding again changes nothing; a refused one keeps the old decoder.
  EXPECT_EQ(decode_terminal_output(s.id, "utf-8"), "utf-8");
  auto refused = decode_terminal_output(s.id, "klingon");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("klingon"), std::string::npos);
  apply_outputs(text("\xe4\xb8\xad"), s.id);
  flush_terminal_decoder(s.id);
  EXPECT_EQ(page.take(), (std::vector<std::string>{std::string("session-data ") + (data_event(s.id, "\u4e2d"))}));
}

TEST(OutputRoad, WorkingDirectoryAndAStoredEncodingWithoutDecoder) {
  Page page;
  Session s("bridge-cwd", "no-such-encoding");  // a record made from it falls back to UTF-8
  const std::string osc = "\x1b]7;file://h/home/u%20v\x07$ ";
  apply_outputs(text(osc), s.id);
  flush_terminal_decoder(s.id);
  // Split: no directory, but the bytes still reach the terminal.
  apply_outputs(text(osc.substr(0, 8)), s.id);
  apply_outputs(text(osc.substr(8)), s.id);
  flush_terminal_decoder(s.id);
  EXPECT_EQ(page.take(), (std::vector<std::string>{
                             std::string("terminal-cwd ") + (R"({"id":"bridge-cwd","cwd":"/home/u v"})"),
                             std::string("session-data ") + (data_event(s.id, osc)),
                             std::string("session-data ") + (data_event(s.id, osc))}));
}

TEST(OutputRoad, HandlerEventsBecomePageEvents) {
  Page page;
  namespace ev = zmodem::event;
  const struct {
    zmodem::ZmodemEvent event;
    std::vector<std::string> want;
  } cases[] = {
      {ev::Detected{zmodem::ZmodemDetection::SzSend},
       {std::string("zmodem-detected ") + (R"({"id":"z","detection_type":"sz_download"})")}},
      {ev::Detected{zmodem::ZmodemDetection::RzReceive},
       {std::string("zmodem-detected ") + (R"({"id":"z","detection_type":"rz_upload"})")}},
      {ev::RequestFiles{}, {std::string("zmodem-request ") + (R"({"id":"z","request_type":"select_files"})")}},
      {ev::RequestSaveDir{}, {std::string("zmodem-request ") + (R"({"id":"z","request_type":"select_dir"})")}},
      {ev::FileStart{"a.bin", 10, 0, 2, true},
       {std::string("zmodem-file-start ") + (R"({"id":"z","filename":"a.bin","size":10,"is_upload":true,"file_index":0,"total_files":2})"),
        std::string("zmodem-progress ") + (R"({"id":"z","filename":"a.bin","transferred":0,"total":10,"percent":0})")}},
      {ev::Progress{"a", 150, 100}, {std::string("zmodem-progress ") + (R"({"id":"z","filename":"a","transferred":100,"total":100,"percent":100})")}},
      {ev::Progress{"a", 1, 3}, {std::string("zmodem-progress ") + (R"({"id":"z","filename":"a","transferred":1,"total":3,"percent":33})")}},
      {ev::Progress{"a", 5, 0}, {std::string("zmodem-progress ") + (R"({"id":"z","filename":"a","transferred":0,"total":0,"percent":0})")}},
      {ev::Complete{"a", std::nullopt, 3, true},
       {std::string("zmodem-complete ") + (R"({"id":"z","filename":"a","size":3,"success":true,"error":null})")}},
      {ev::Finished{2, true}, {std::string("zmodem-finished ") + (R"({"id":"z","files_count":2,"success":true})")}},
      {ev::Error{"传输已取消"}, {std::string("zmodem-finished ") + (R"({"id":"z","files_count":0,"success":false})")}},
  };
  for (const auto& c : cases) {
    zmodem::ZmodemOutputs out;
    out.emplace_back(zmodem::output::Event{c.event});
    EXPECT_FALSE(apply_outputs(std::move(out), "z"));
    EXPECT_EQ(page.take(), c.want);
  }
  zmodem::ZmodemOutputs more;
  more.emplace_back(zmodem::output::Consumed{});
  more.emplace_back(zmodem::output::ContinueSending{});
  EXPECT_TRUE(apply_outputs(std::move(more), "z"));
  EXPECT_TRUE(page.take().empty());
}

TEST(OutputRoad, CleanUpLeavesANewerStartsRecord) {
  Page page;
  const std::string id = "bridge-gen";
  set_session_encoding(id, "utf-8", 7);
  apply_outputs(text("pending"), id);
  const auto stream = session_output_stream(id);
  remove_terminal_decoder(id, 6);  // an older generation's clean-up
  EXPECT_EQ(session_output_stream(id), stream);
  remove_terminal_decoder(id, 7);  // its own: dropped, the pending bytes with it
  EXPECT_NE(session_output_stream(id), stream);
  flush_terminal_decoder(id);
  EXPECT_TRUE(page.take().empty());
  remove_terminal_decoder(id, 7);
  remove_session_encoding(id, 7);
}

}  // namespace
}  // namespace marvolt::session::ssh
