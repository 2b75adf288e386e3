#include "ymodem/transfer.hpp"

#include "runtime/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace marvolt::ymodem {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::bytes;
using test_support::random_bytes;
using test_support::str;
using test_support::TempDir;
std::string read_file(const fs::path& p) { return test_support::read_bytes(p); }
using test_support::concat;

std::string type_of(const models::YmodemEvent& e) {
  return std::visit([](const auto& x) { return x.type; }, e);
}

struct Events {
  std::vector<models::YmodemEvent> all;
  Bytes sent;
  void add(std::vector<YmodemOutput> outs) {
    for (auto& o : outs) {
      if (auto* s = std::get_if<output::SendData>(&o)) sent.insert(sent.end(), s->bytes.begin(), s->bytes.end());
      else all.push_back(std::get<output::Event>(o).event);
    }
  }
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    for (const auto& e : all) t.push_back(type_of(e));
    return t;
  }
  template <class E>
  std::vector<E> of() const {
    std::vector<E> out;
    for (const auto& e : all) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  Bytes take() { return std::exchange(sent, {}); }
};

// Our sender and our receiver on one line, each chunk handed over whole.
struct Line {
  YmodemHandler tx, rx;
  Events tx_events, rx_events;
  Clock::time_point now{std::chrono::hours(1)};
  std::function<void(Bytes&)> on_the_way;  // may change bytes from sender to receiver

  void run(const YmodemSettings& settings, std::vector<YmodemFileEntry> files, const fs::path& into) {
    ASSERT_TRUE(validate_ymodem_send(tx, settings, std::move(files), now));
    auto request = validate_ymodem_receive(rx, settings, into, now);
    ASSERT_TRUE(request);
    Bytes to_tx = *request;
    for (int i = 0; i < 100000 && (tx.mode != YmodemMode::Idle || rx.mode != YmodemMode::Idle); ++i) {
      tx_events.add(handle_ymodem_input(tx, to_tx, now));
      Bytes to_rx = tx_events.take();
      if (on_the_way) on_the_way(to_rx);
      // The receiver takes the sender's bytes in the pieces a serial line delivers.
      for (std::size_t at = 0; at < to_rx.size(); at += 700) {
        rx_events.add(handle_ymodem_input(rx, std::span(to_rx).subspan(at, std::min<std::size_t>(700, to_rx.size() - at)), now));
      }
      to_tx = rx_events.take();
      if (to_tx.empty() && to_rx.empty()) {
        now += 11s;  // both wait: let a time-out speak
        tx_events.add(handle_ymodem_timers(tx, now));
        rx_events.add(handle_ymodem_timers(rx, now));
        to_tx = rx_events.take();
      }
    }
  }
};

TEST(Ymodem, BatchesArriveWholeInEveryMode) {
  struct Mode {
    std::uint16_t block;
    bool crc;
  };
  for (auto mode : {Mode{1024, true}, Mode{128, true}, Mode{1024, false}, Mode{128, false}}) {
    TempDir from, into;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"zero.bin", {}},        {"one.bin", Bytes{0x1A}}, {"pad.bin", Bytes(1000, PAD)},
        {"k.bin", Bytes(1024, 7)}, {"big.bin", random_bytes(20'000, 1)}, {"résumé 文件.txt", bytes("hi")}};
    std::vector<YmodemFileEntry> entries;
    for (const auto& [name, content] : files) entries.push_back({from.make(name, content), name, content.size()});
    Line line;
    line.run({10000, mode.block, mode.crc, 10}, entries, into.path());
    for (const auto& [name, content] : files) EXPECT_EQ(read_file(into / name), str(content)) << name << mode.block;
    EXPECT_EQ(line.tx_events.types().back(), "completed");
    EXPECT_EQ(line.rx_events.types().back(), "completed");
    EXPECT_EQ(line.rx_events.of<models::YmodemCompletedEvent>().at(0).file_count, files.size());
    EXPECT_EQ(line.tx_events.of<models::YmodemFileCompleteEvent>().size(), files.size());
    EXPECT_TRUE(line.rx_events.of<models::YmodemFileCompleteEvent>().empty());  // the receiver reports none
  }
}

TEST(Ymodem, AFlippedByteIsResent) {
  TempDir from, into;
  const Bytes content = random_bytes(30'000, 2);
  Line line;
  bool flipped = false;
  line.on_the_way = [&](Bytes& b) {
    if (!flipped && b.size() > 500) {
      b[400] ^= 0x10;
      flipped = true;
    }
  };
  line.run({}, {{from.make("f", content), "f", content.size()}}, into.path());
  EXPECT_TRUE(flipped);
  EXPECT_EQ(read_file(into / "f"), str(content));
  EXPECT_EQ(line.rx_events.types().back(), "completed");
}

// A sender that ends a file before the size it announced (a file that shrank under it, or a
// device that lies) does not get the file taken as whole: the transfer fails as a ZMODEM
// download reports it and the short file is removed; files that came whole before it stay.
// (What falls short inside the last block's padding cannot be told from the padding.)
TEST(Ymodem, AFileEndedBeforeItsAnnouncedSizeFailsAndIsRemoved) {
  const struct {
    std::uint64_t announced;
    std::size_t sent;
    std::uint16_t block;
  } cases[] = {{3000, 1024, 1024}, {3000, 0, 1024}, {300, 250, 128}, {2048, 1024, 128}};
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} of {} in {}", c.sent, c.announced, c.block);
    TempDir from, into;
    const Bytes whole = random_bytes(1500, 4);
    Line line;
    line.run({10000, c.block, true, 10},
             {{from.make("whole.bin", whole), "whole.bin", whole.size()},
              {from.make("short.bin", Bytes(c.sent, 's')), "short.bin", c.announced}},
             into.path());
    const auto errors = line.rx_events.of<models::YmodemErrorEvent>();
    ASSERT_EQ(errors.size(), 1u) << label;
    const std::uint64_t received = (c.sent + c.block - 1) / c.block * c.block;  // whole blocks, padding included
    EXPECT_EQ(errors[0].message, fmt::format("文件不完整: 收到 {} 字节, 应为 {} 字节", received, c.announced)) << label;
    EXPECT_TRUE(line.rx_events.of<models::YmodemCompletedEvent>().empty()) << label;
    EXPECT_NE(line.tx_events.types().back(), "completed") << label;
    EXPECT_FALSE(fs::exists(into / "short.bin")) << label;
    EXPECT_EQ(read_file(into / "whole.bin"), str(whole)) << label;
    EXPECT_EQ(line.rx.mode, YmodemMode::Idle) << label;
  }
}

TEST(Ymodem, ProgressAndFileEvents) {
  TempDir from, into;
  Line line;
  line.run({}, {{from.make("r.bin", random_bytes(20'000, 3)), "r.bin", 20'000}, {from.make("s.bin", Bytes(5000, 1)), "s.bin", 5000}},
           into.path());
  std::vector<std::uint64_t> received;
  for (const auto& p : line.rx_events.of<models::YmodemProgressEvent>()) received.push_back(p.transferred);
  EXPECT_EQ(received, (std::vector<std::uint64_t>{9216, 18432}));
  std::vector<std::pair<std::uint64_t, std::uint8_t>> sent;
  for (const auto& p : line.tx_events.of<models::YmodemProgressEvent>()) sent.emplace_back(p.transferred, p.percentage);
  EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{9216, 46}, {18432, 92}, {20000, 100}, {5000, 100}}));
  const auto starts = line.rx_events.of<models::YmodemFileStartEvent>();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].file_index, 1u);
  EXPECT_EQ(starts[1].total_files, 2u);
  EXPECT_EQ(line.tx_events.of<models::YmodemFileStartEvent>().at(0).total_files, 2u);
}

TEST(YmodemSender, BlocksAndAnswers) {
  TempDir from;
  const auto p = from.make("a", Bytes(1000, 'a'));
  const auto now = Clock::time_point{};
  {  // 1000 bytes in 1024 mode: one STX block with 24 bytes of padding, then EOT.
    YmodemSender s({{p, "a", 1000}}, {}, now);
    EXPECT_TRUE(s.handle_input(Bytes{'C'}, now).size() == 133);  // block 0
    const Bytes block = s.handle_input(Bytes{'C'}, now);
    ASSERT_EQ(block.size(), 1029u);
    EXPECT_EQ(block[0], STX);
    EXPECT_EQ(Bytes(block.begin() + 1003, block.begin() + 1027), Bytes(24, PAD));
    EXPECT_EQ(s.handle_input(Bytes{ACK}, now), Bytes{EOT});
    EXPECT_EQ(s.handle_input(Bytes{NAK}, now), Bytes{EOT});  // as often as it comes
    EXPECT_EQ(s.handle_input(Bytes{NAK}, now), Bytes{EOT});
    EXPECT_EQ(s.handle_input(Bytes{ACK, 'C'}, now).size(), 133u);  // the end of the batch
    s.handle_input(Bytes{ACK}, now);
    EXPECT_EQ(s.state().kind, YmodemSenderState::Kind::Completed);
    EXPECT_TRUE(s.handle_input(Bytes{'C', NAK, ACK}, now).empty());
  }
  {  // 128 mode: seven full blocks and an eighth with 104 bytes and 24 of padding; NAK picks the checksum.
    YmodemSender s({{p, "a", 1000}}, {10000, 128, true, 10}, now);
    EXPECT_EQ(s.handle_input(Bytes{NAK}, now).size(), 132u);
    std::size_t blocks = 0;
    Bytes out = s.handle_input(Bytes{NAK}, now);
    while (out.size() == 132) {
      ++blocks;
      EXPECT_EQ(out[1], blocks);
      out = s.handle_input(Bytes{ACK}, now);
    }
    EXPECT_EQ(blocks, 8u);
    EXPECT_EQ(out, Bytes{EOT});
  }
  {  // Ten NAKs for one block fail with five CAN; an ACK in between counts again.
    YmodemSender s({{p, "a", 1000}}, {}, now);
    s.handle_input(Bytes{'C'}, now);
    s.handle_input(Bytes{'C'}, now);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.handle_input(Bytes{NAK}, now).size(), 1029u);
    EXPECT_EQ(s.handle_input(Bytes{NAK}, now), Bytes(5, CAN));
    EXPECT_EQ(s.state().name(), "Failed(重试次数超限)");
  }
  {  // 256 blocks wrap the number; one CAN cancels.
    const auto q = from.make("q", Bytes(300 * 128, 'q'));
    YmodemSender s({{q, "q", 300 * 128}}, {10000, 128, true, 10}, now);
    s.handle_input(Bytes{'C'}, now);
    Bytes out = s.handle_input(Bytes{'C'}, now);
    for (int i = 1; i < 257; ++i) out = s.handle_input(Bytes{ACK}, now);
    EXPECT_EQ(out[1], 1);  // the 257th block
    s.handle_input(Bytes{CAN}, now);
    EXPECT_EQ(s.state().kind, YmodemSenderState::Kind::Cancelled);
  }
  {  // A missing file fails when its data is asked for.
    YmodemSender s({{from / "gone", "gone", 1}}, {}, now);
    s.handle_input(Bytes{'C'}, now);
    EXPECT_TRUE(s.handle_input(Bytes{'C'}, now).empty());
    EXPECT_TRUE(s.state().name().starts_with("Failed(打开文件失败: No such file or directory (os error 2)"));
  }
}

TEST(YmodemSender, ResendsAfterTheTimeOutAndCountsIt) {
  TempDir from;
  const auto p = from.make("a", Bytes(3000, 'a'));
  auto t = Clock::time_point{};
  YmodemSender s({{p, "a", 3000}}, {2000, 1024, true, 3}, t);
  s.handle_input(Bytes{'C'}, t);
  const Bytes first = s.handle_input(Bytes{'C'}, t);
  EXPECT_TRUE(s.on_tick(t + 1999ms).empty());
  EXPECT_EQ(s.on_tick(t + 2000ms), first);
  EXPECT_EQ(s.on_tick(t + 4000ms), first);
  EXPECT_EQ(s.on_tick(t + 6000ms), Bytes(5, CAN));
  EXPECT_EQ(s.state().name(), "Failed(重试次数超限)");

  // The end of the batch left unanswered is sent once more, for a receiver that dropped it
  // (lrzsz's rb discards its input right after asking); asked for again, it is sent again;
  // left unanswered after that, the batch is complete: every file was acknowledged.
  const auto q = from.make("q", Bytes(10, 'q'));
  YmodemHandler h;
  ASSERT_TRUE(validate_ymodem_send(h, {2000, 1024, true, 3}, {{q, "q", 10}}, t));
  handle_ymodem_input(h, Bytes{'C'}, t);
  handle_ymodem_input(h, Bytes{'C'}, t);
  handle_ymodem_input(h, Bytes{ACK}, t);
  Events e;
  e.add(handle_ymodem_input(h, Bytes{ACK, 'C'}, t));
  const Bytes end_block = e.take();
  ASSERT_EQ(end_block.size(), 133u);
  e.add(handle_ymodem_timers(h, t + 2000ms));
  EXPECT_EQ(e.take(), end_block);
  e.add(handle_ymodem_input(h, Bytes{'C'}, t + 2500ms));
  EXPECT_EQ(e.take(), end_block);
  EXPECT_EQ(h.mode, YmodemMode::Sending);
  e.add(handle_ymodem_timers(h, t + 4500ms));
  EXPECT_TRUE(e.take().empty());
  EXPECT_EQ(e.types(), std::vector<std::string>{"completed"});
  EXPECT_EQ(h.mode, YmodemMode::Idle);
}

// A receiver fed by hand, with its answers.
struct Rx {
  TempDir dir;
  YmodemReceiver r;
  Clock::time_point t{};
  explicit Rx(YmodemSettings s = {}) : r(*YmodemReceiver::create(s, dir.path())) { r.start(t); }
  Bytes feed(const Bytes& b) { return r.handle_input(b, t); }
  Bytes file(std::string_view name, std::optional<std::uint64_t> size, bool crc = true) {
    Bytes info = bytes(name);
    info.push_back(0);
    if (size) {
      const std::string d = std::to_string(*size);
      info.insert(info.end(), d.begin(), d.end());
    }
    const bool big = info.size() > 128;
    info.resize(big ? 1024 : 128, 0);
    return feed(encode_block({info, big, 0}, crc));
  }
  Bytes data(std::uint8_t number, Bytes d, bool crc = true) {
    const bool big = d.size() > 128;
    d.resize(big ? 1024 : 128, PAD);
    return feed(encode_block({d, big, number}, crc));
  }
};

TEST(YmodemReceiver, NamesAreCleanedAndNeverLeaveTheFolder) {
  const std::string han = "\xE6\x96\x87";
  std::string han85, han100;
  for (int i = 0; i < 85; ++i) han85 += han;
  for (int i = 0; i < 100; ++i) han100 += han;
  struct Case {
    std::string sent;
    std::optional<std::string> written;
  };
  const Case cases[] = {
      {"../../etc/x", "etcx"},
      {"a:b", "ab"},
      {"...", std::nullopt},
      {" .x", ".x"},
      {"tab\there\x7f", "tabhere"},
      {"con.txt", std::nullopt},
      {"NUL", std::nullopt},
      {"lpt1.tar.gz", std::nullopt},
      {"console", "console"},
      {"com10", "com10"},
      {"COM0", "COM0"},
      {han85, han85},
      {han100, han85},  // cut to 255 bytes on a character boundary
  };
  for (const auto& c : cases) {
    Rx rx;
    const Bytes answer = rx.file(c.sent, 1);
    if (c.written) {
      EXPECT_EQ(answer, (Bytes{ACK, 'C'})) << c.sent;
      EXPECT_EQ(rx.r.current_name(), c.written) << c.sent;
      EXPECT_EQ(rx.dir.names(), std::vector<std::string>{*c.written});
    } else {
      EXPECT_EQ(answer, Bytes{NAK}) << c.sent;
      EXPECT_TRUE(rx.dir.names().empty()) << c.sent;
    }
  }
}

TEST(YmodemReceiver, ExistingNamesAndLinksAreLeftAlone) {
  Rx rx;
  rx.dir.make("a.txt", bytes("mine"));
  fs::create_symlink("/etc/hostname", rx.dir / "link");
  EXPECT_EQ(rx.file("a.txt", 3), (Bytes{ACK, 'C'}));
  EXPECT_EQ(rx.r.current_name(), "a (1).txt");
  rx.data(1, bytes("new"));
  rx.feed({EOT});
  rx.feed({EOT});
  rx.file("link", 5);
  EXPECT_EQ(rx.r.current_name(), "link (1)");
  EXPECT_EQ(read_file(rx.dir / "a.txt"), "mine");
  EXPECT_EQ(read_file(rx.dir / "a (1).txt"), "new");
  EXPECT_TRUE(fs::is_symlink(rx.dir / "link"));
}

TEST(YmodemReceiver, SizesPaddingAndRepeats) {
  {  // The announced size is written exactly: 3000 bytes in 1024-byte blocks.
    Rx rx;
    rx.file("s", 3000);
    for (std::uint8_t n = 1; n <= 3; ++n) EXPECT_EQ(rx.data(n, Bytes(1024, n)), Bytes{ACK});
    EXPECT_EQ(rx.data(3, Bytes(1024, 3)), Bytes{ACK});  // the same block again: ACK, not written
    EXPECT_EQ(rx.feed({EOT}), Bytes{NAK});
    EXPECT_EQ(rx.feed({EOT}), (Bytes{ACK, 'C'}));
    EXPECT_EQ(fs::file_size(rx.dir / "s"), 3000u);
    EXPECT_EQ(rx.r.received_files().at(0).bytes_written, 3000u);
  }
  {  // Without a size everything is kept but the last block's padding.
    Rx rx;
    rx.file("n", std::nullopt);
    rx.data(1, Bytes(1024, 'a'));
    Bytes last(100, 'b');
    last.push_back(PAD);
    last.push_back('c');
    rx.data(2, last);
    rx.feed({EOT});
    rx.feed({EOT});
    EXPECT_EQ(read_file(rx.dir / "n"), std::string(1024, 'a') + std::string(100, 'b') + "\x1A" "c");
  }
  {  // A block split over two inputs; line noise in front of one; checksum mode answers NAK.
    Rx rx({10000, 1024, false, 10});
    EXPECT_EQ(rx.file("k", 2000, false), (Bytes{ACK, NAK}));
    Bytes d(1024, 'k');
    const Bytes wire = concat({Bytes{'\r'}, encode_block({d, true, 1}, false)});
    EXPECT_TRUE(rx.feed(Bytes(wire.begin(), wire.begin() + 600)).empty());
    EXPECT_EQ(rx.feed(Bytes(wire.begin() + 600, wire.end())), Bytes{ACK});
  }
}

TEST(YmodemReceiver, ASenderThatFoundOurRepeatedRequestsWaitingStaysInStep) {
  // A sender started late reads two waiting "C"s and sends block 0 twice; our ACK of the
  // repeat is then taken for the ACK of its EOT, our NAK of that EOT for the next request,
  // and block 0 comes where its second EOT was due.
  for (const std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(200), std::optional<std::uint64_t>()}) {
    Rx rx;
    EXPECT_EQ(rx.file("late.bin", size), (Bytes{ACK, 'C'}));
    EXPECT_EQ(rx.file("late.bin", size), Bytes{ACK});
    EXPECT_EQ(rx.data(1, Bytes(128, 'a')), Bytes{ACK});
    EXPECT_EQ(rx.data(2, Bytes(72, 'b')), Bytes{ACK});
    EXPECT_EQ(rx.feed({EOT}), Bytes{NAK});
    EXPECT_EQ(rx.file("next.bin", 3), (Bytes{ACK, 'C'}));
    EXPECT_EQ(rx.r.current_name(), "next.bin");
    EXPECT_EQ(read_file(rx.dir / "late.bin"), std::string(128, 'a') + std::string(72, 'b'));
    ASSERT_EQ(rx.r.received_files().size(), 1u);
    EXPECT_EQ(rx.r.received_files()[0].bytes_written, 200u);
  }
  {  // The same after the end-of-batch block: the batch completes.
    Rx rx;
    rx.file("only", 5);
    rx.data(1, bytes("hello"));
    rx.feed({EOT});
    EXPECT_EQ(rx.feed(encode_block({Bytes(128, 0), false, 0}, true)), Bytes{ACK});
    EXPECT_EQ(rx.r.state().kind, YmodemReceiverState::Kind::Completed);
    EXPECT_EQ(read_file(rx.dir / "only"), "hello");
  }
  {  // A block 0 after one EOT but before the announced size arrived is still refused.
    Rx rx;
    rx.file("short", 500);
    rx.data(1, Bytes(128, 'a'));
    rx.feed({EOT});
    EXPECT_EQ(rx.file("other", 1), Bytes{NAK});
    EXPECT_EQ(rx.r.current_name(), "short");
  }
}

TEST(YmodemReceiver, BoundsRetriesAndCancels) {
  {  // 1000 bytes of a block waiting: 157 more fit the 1157-byte buffer, 158 do not.
    const Bytes block = encode_block({Bytes(1024, 1), true, 1}, true);
    Bytes rest(block.begin() + 1000, block.end());
    rest.resize(157, 'x');
    Rx fits;
    fits.file("b", 5000);
    EXPECT_TRUE(fits.feed(Bytes(block.begin(), block.begin() + 1000)).empty());
    EXPECT_EQ(fits.feed(rest), Bytes{ACK});
    Rx overflows;
    overflows.file("b", 5000);
    overflows.feed(Bytes(block.begin(), block.begin() + 1000));
    rest.push_back('x');
    EXPECT_EQ(overflows.feed(rest), Bytes{NAK});  // emptied, and asked for again
    EXPECT_EQ(overflows.feed(block), Bytes{ACK});
  }
  {  // Ten rejected blocks in a row: NAK and five CAN.
    Rx rx;
    rx.file("c", 5000);
    Bytes bad = encode_block({Bytes(128, 1), false, 1}, true);
    bad[10] ^= 1;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rx.feed(bad), Bytes{NAK});
    EXPECT_EQ(rx.feed(bad), concat({Bytes{NAK}, Bytes(5, CAN)}));
    EXPECT_EQ(rx.r.state().name(), "Failed(重试次数超限)");
  }
  {  // One CAN from the sender ends it, with nothing sent back.
    Rx rx;
    rx.file("d", 5);
    EXPECT_TRUE(rx.feed({CAN}).empty());
    EXPECT_EQ(rx.r.state().kind, YmodemReceiverState::Kind::Cancelled);
  }
}

TEST(YmodemReceiver, RepeatsItsRequestAndNaksAStalledBlock) {
  Rx rx({2000, 1024, true, 10});
  EXPECT_TRUE(rx.r.on_tick(rx.t + 1999ms).empty());
  EXPECT_EQ(rx.r.on_tick(rx.t + 2000ms), Bytes{'C'});  // nobody answered the first "C"
  EXPECT_EQ(rx.r.on_tick(rx.t + 4000ms), Bytes{'C'});
  rx.t += 5000ms;
  rx.file("x", 2000);
  const Bytes block = encode_block({Bytes(1024, 1), true, 1}, true);
  rx.feed(Bytes(block.begin(), block.begin() + 500));
  EXPECT_EQ(rx.r.on_tick(rx.t + 2000ms), Bytes{NAK});  // half a block, then silence
  EXPECT_EQ(rx.feed(block), Bytes{ACK});               // the resent block is whole
  // Nothing more comes: nine NAKs, then the tenth time-out gives up.
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(rx.r.on_tick(rx.t + std::chrono::milliseconds(2000 * i)), Bytes{NAK});
  EXPECT_EQ(rx.r.on_tick(rx.t + 22s), Bytes(5, CAN));
  EXPECT_EQ(rx.r.state().name(), "Failed(重试次数超限)");
}

TEST(YmodemSettings, FromThePagesConfig) {
  EXPECT_EQ(resolve_settings(std::nullopt).block_size, 1024);
  models::YmodemConfigDto c;
  c.block_size = 512;
  c.checksum_mode = "CHECKSUM";
  auto s = resolve_settings(c);
  EXPECT_EQ(s.block_size, 1024);
  EXPECT_TRUE(s.use_crc);  // only the exact lower-case text picks the checksum
  EXPECT_EQ(s.timeout_ms, 10000u);
  EXPECT_EQ(s.max_retries, 10);
  c.block_size = 128;
  c.checksum_mode = "checksum";
  c.timeout_ms = 500;
  c.max_retries = 0;
  s = resolve_settings(c);
  EXPECT_EQ(s.block_size, 128);
  EXPECT_FALSE(s.use_crc);
  EXPECT_EQ(s.timeout_ms, 500u);
  EXPECT_EQ(s.max_retries, 0);
}

}  // namespace
}  // namespace marvolt::ymodem
