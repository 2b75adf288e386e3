#include "zmodem/handler.hpp"

#include "zmodem/zmodem_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace marvolt::zmodem {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using HS = ZmodemHandlerState;

// A remote sz scripted on our encoder, against a handler that downloads into a folder.
struct Download {
  FakeClock clock;
  ZmodemHandler h{clock.now()};
  TempDir dir;
  Collected c;
  RemoteSender sz;

  Download() {
    feed(RemoteSender::zrqinit());
    c.add(h.provide_save_dir(dir.path()));
    EXPECT_EQ(h.state(), HS::Receiving);
    c.take_sent();
  }
  void feed(const Bytes& b) { c.add(h.handle_incoming_data(b)); }
  // One file: its ZFILE, then (unless it was skipped) its data and ZEOF.
  void file(std::string_view name, const Bytes& content) {
    c.take_sent();
    feed(sz.zfile(name, content.size()));
    const auto answer = types_in(c.take_sent());
    if (answer == std::vector<T>{T::Zskip}) return;
    EXPECT_EQ(answer, std::vector<T>{T::Zrpos}) << name;
    feed(sz.stream(content));
  }
  void finish() { feed(sz.header(T::Zfin)); }
};

TEST(ZmodemDownload, ReceivedNamesNeverLeaveTheFolder) {
  Download d;
  const fs::path outside = d.dir.path().parent_path() / "x";
  const bool outside_existed = fs::exists(outside);
  const std::string long_name(300, 'n');
  struct Case {
    std::string sent;
    std::optional<std::string> written;  // none: refused
  };
  const Case cases[] = {
      {"../x", ".._x"},
      {"/etc/x", "_etc_x"},
      {"a/b", "a_b"},
      {"a\\b", "a_b (1)"},  // "a_b" is taken by now
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {long_name, std::string(255, 'n')},
      {"bell\x07\x1b[31mred\x7f", "bell__[31mred_"},
      {"résumé 文件.txt", "résumé 文件.txt"},
  };
  for (const auto& c : cases) d.file(c.sent, bytes("content of " + c.sent));
  d.finish();

  std::vector<std::string> want;
  for (const auto& c : cases) {
    if (c.written) want.push_back(*c.written);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(d.dir.names(), want);
  EXPECT_EQ(read_file(d.dir / ".._x"), "content of ../x");
  EXPECT_EQ(fs::exists(outside), outside_existed);
  EXPECT_FALSE(fs::exists("/etc/x"));

  // Every file is reported under the name it was written as; the refused ones as failed.
  const auto completes = d.c.all<event::Complete>();
  ASSERT_EQ(completes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(completes[i].success, cases[i].written.has_value()) << cases[i].sent;
    if (cases[i].written) {
      EXPECT_EQ(completes[i].name, *cases[i].written);
    } else {
      EXPECT_TRUE(completes[i].error && completes[i].error->starts_with("创建文件失败: ")) << cases[i].sent;
    }
  }
  const auto starts = d.c.all<event::FileStart>();
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i].file_index, i);
  const auto finished = d.c.all<event::Finished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].files_count, std::size(cases) - 3);
  EXPECT_FALSE(finished[0].success);
  EXPECT_EQ(d.h.state(), HS::Idle);
}

TEST(ZmodemDownload, NothingExistingIsReplacedOrFollowed) {
  Download d;
  write_file(d.dir / "report.pdf", bytes("mine"));
  const fs::path target = d.dir.path().string() + "-target";
  write_file(target, bytes("precious"));
  fs::create_symlink(target, d.dir / "link");
  d.file("report.pdf", bytes("theirs"));
  d.file("report.pdf", bytes("theirs again"));
  d.file("link", bytes("attack"));
  d.finish();
  EXPECT_EQ(read_file(d.dir / "report.pdf"), "mine");
  EXPECT_EQ(read_file(d.dir / "report (1).pdf"), "theirs");
  EXPECT_EQ(read_file(d.dir / "report (2).pdf"), "theirs again");
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(read_file(d.dir / "link (1)"), "attack");
  const auto starts = d.c.all<event::FileStart>();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1].name, "report (2).pdf");
  EXPECT_EQ(d.c.all<event::Complete>()[2].name, "link (1)");
  EXPECT_TRUE(d.c.all<event::Finished>().at(0).success);
  fs::remove(target);
}

TEST(ZmodemDownload, FramesThatEndInZcrcwOrComeAtTheWrongPlace) {
  Download d;
  const Bytes content = random_bytes(3000, 4);
  d.feed(d.sz.zfile("w.bin", content.size()));
  d.c.take_sent();
  const auto part = [&](std::size_t from, std::size_t to) { return std::span(content).subspan(from, to - from); };
  // ZCRCW frames, each acknowledged; then a ZDATA at a position ahead of the file's.
  d.feed(concat({d.sz.header(T::Zdata, 0), d.sz.data(part(0, 1000), SubpacketEnd::Zcrcw)}));
  d.feed(concat({d.sz.header(T::Zdata, 2000), d.sz.data(part(2000, 3000), SubpacketEnd::Zcrce)}));
  EXPECT_EQ(headers_in(d.c.take_sent()), (std::vector<ZmodemHeader>{ZmodemHeader::at(T::Zack, 1000),
                                                                     ZmodemHeader::at(T::Zrpos, 1000)}));
  d.feed(concat({d.sz.header(T::Zdata, 1000), d.sz.data(part(1000, 2000), SubpacketEnd::Zcrcw),
                 d.sz.header(T::Zdata, 2000), d.sz.data(part(2000, 3000), SubpacketEnd::Zcrce),
                 d.sz.header(T::Zeof, 3000)}));
  d.finish();
  EXPECT_EQ(read_file(d.dir / "w.bin"), str(content));
  EXPECT_TRUE(d.c.all<event::Finished>().at(0).success);
}

TEST(ZmodemDownload, OneBadSubpacketForeverEndsInTheRetryBound) {
  Download d;
  const Bytes content = random_bytes(5000, 5);
  d.feed(d.sz.zfile("bad.bin", content.size()));
  Bytes stream = d.sz.stream(content);
  stream[40] ^= 0x04;  // inside the first subpacket, every time
  int zrpos = 0;
  for (auto t : types_in(d.c.take_sent())) zrpos += t == T::Zrpos;
  Bytes last;
  for (int i = 0; i < 20 && d.h.state() == HS::Receiving; ++i) {
    d.feed(stream);
    last = d.c.take_sent();
    for (auto t : types_in(last)) zrpos += t == T::Zrpos;
  }
  EXPECT_EQ(zrpos, 9);  // the tenth request for the same position is not made
  EXPECT_EQ(d.h.state(), HS::Cancelling);
  const auto errors = d.c.all<event::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "重试次数超限");
  EXPECT_EQ(last, kCancelSequence);
  EXPECT_EQ(d.c.terminal, kCancelText);
  // The remote then goes quiet: the terminal comes back.
  d.clock.advance(1001ms);
  auto back = d.h.check_cancel_timeout();
  ASSERT_TRUE(back);
  d.c.add(*back);
  EXPECT_EQ(d.h.state(), HS::Idle);
}

// The file information after a ZFILE is a name and a few numbers: a sender that goes on
// past the bound of a data subpacket without ending it is cancelled there, however its
// bytes look, and nothing of it is kept; one whose false frame end failed its check is asked
// for the information again.
TEST(ZmodemDownload, FileInformationThatNeverEndsIsCutOffAtTheBound) {
  const struct {
    const char* name;
    Bytes piece;  // repeated after the ZFILE header
    bool cancelled;
  } cases[] = {
      {"plain bytes", Bytes(64 * 1024, 'n'), true},
      {"escaped bytes", [] {
         Bytes b;
         for (int i = 0; i < 32 * 1024; ++i) b.insert(b.end(), {ZDLE, 0x4D});
         return b;
       }(), true},
      {"a false frame end, then more", concat({Bytes(60 * 1024, 'n'), Bytes{ZDLE, 'k', 1, 2, 3, 4}}), false},
  };
  for (const auto& c : cases) {
    Download d;
    ZmodemHeader h;
    h.frame_type = T::Zfile;
    d.feed(encode_bin32_header(h, false));
    std::size_t fed = 0;
    while (d.h.state() == HS::Receiving && d.c.sent.empty() && fed <= 5 * 1024 * 1024) {
      d.feed(c.piece);
      fed += c.piece.size();
    }
    EXPECT_GT(fed, kSubpacketGiveUpBytes) << c.name;
    EXPECT_LE(fed, kSubpacketGiveUpBytes + c.piece.size()) << c.name << ": the bound was not kept";
    const Bytes sent = d.c.take_sent();
    if (c.cancelled) {
      EXPECT_EQ(sent, kCancelSequence) << c.name;
      EXPECT_EQ(d.h.state(), HS::Cancelling) << c.name;
      const auto errors = d.c.all<event::Error>();
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0].message, kFileInfoTooLong) << c.name;
    } else {
      EXPECT_EQ(types_in(sent), std::vector<T>{T::Znak}) << c.name;
      EXPECT_EQ(d.h.state(), HS::Receiving) << c.name;
    }
    EXPECT_TRUE(d.dir.names().empty()) << c.name;
  }
}

TEST(ZmodemDownload, AQuietPeerIsAskedAgainThenGivenUp) {
  Download d;
  EXPECT_EQ(d.h.peer_deadline(), d.clock.t + 10s);
  d.clock.advance(9s);
  EXPECT_TRUE(d.h.check_peer_timeouts().empty());
  d.clock.advance(1s);
  d.c.add(d.h.check_peer_timeouts());
  EXPECT_EQ(types_in(d.c.take_sent()), std::vector<T>{T::ZrInit});
  for (int i = 0; i < 4; ++i) {
    d.clock.advance(10s);
    d.c.add(d.h.check_peer_timeouts());
  }
  EXPECT_EQ(d.c.all<event::Error>().size(), 0u);
  d.clock.advance(10s);  // 60 s without a byte from the peer
  d.c.add(d.h.check_peer_timeouts());
  const auto errors = d.c.all<event::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "对端无响应 (60s)");
  const Bytes sent = d.c.take_sent();
  EXPECT_TRUE(std::search(sent.begin(), sent.end(), kCancelSequence.begin(), kCancelSequence.end()) != sent.end());
  EXPECT_EQ(d.h.state(), HS::Cancelling);
  EXPECT_FALSE(d.h.peer_deadline());

  // While the page is choosing, time does not count.
  FakeClock clock;
  ZmodemHandler waiting(clock.now());
  waiting.handle_incoming_data(RemoteSender::zrqinit());
  clock.advance(120s);
  EXPECT_TRUE(waiting.check_peer_timeouts().empty());
  EXPECT_FALSE(waiting.peer_deadline());
  EXPECT_EQ(waiting.state(), HS::WaitingForSaveDir);
}

TEST(ZmodemDownload, ProgressShortFilesAndTheRemotesCancel) {
  Download d;
  const Bytes content = random_bytes(300'000, 6);
  d.feed(d.sz.zfile("p.bin", content.size()));
  const Bytes stream = d.sz.stream(content, 0, 10'000);
  for (std::size_t at = 0; at < stream.size(); at += 4096) {
    d.feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 4096))));
  }
  std::vector<std::uint64_t> progress;
  for (const auto& p : d.c.all<event::Progress>()) progress.push_back(p.transferred);
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{140'000, 280'000, 300'000}));

  // A file that ends before its announced size is reported as failed.
  d.feed(d.sz.zfile("short.bin", 100));
  d.feed(d.sz.stream(Bytes(40, 'x')));
  const auto complete = d.c.all<event::Complete>().back();
  EXPECT_FALSE(complete.success);
  EXPECT_EQ(complete.error, "文件不完整: 收到 40 字节, 应为 100 字节");

  // Five CAN from the remote end the download at once.
  d.feed(d.sz.zfile("c.bin", 100));
  d.feed(Bytes{'x', 0x18, 0x18});
  d.feed(Bytes{0x18, 0x18, 0x18, 0x08, 0x08});
  EXPECT_EQ(d.h.state(), HS::Idle);
  EXPECT_EQ(d.c.all<event::Error>().back().message, "会话被远程取消");
  EXPECT_EQ(read_file(d.dir / "p.bin"), str(content));
}

// However a download stops in the middle of a file, the file is reported failed and its
// beginning is not left in the folder as if it were whole; files already ended stay.
TEST(ZmodemDownload, AFileCutOffMidwayIsReportedFailedAndRemoved) {
  const Bytes whole = random_bytes(20'000, 8);
  const Bytes content = random_bytes(50'000, 9);
  const struct {
    const char* name;
    std::function<void(Download&)> stop;
    std::optional<std::string> reason;  // none: no event (the session itself is gone)
  } cases[] = {
      {"our cancel", [](Download& d) { d.c.add(d.h.cancel_zmodem_transfer()); }, "传输已取消"},
      {"the remote's cancel", [](Download& d) { d.feed(Bytes(5, 0x18)); }, "会话被远程取消"},
      {"retries",
       [&](Download& d) {
         Bytes bad = d.sz.data(content, SubpacketEnd::Zcrcg);
         bad[10] ^= 0x04;
         for (int i = 0; i < 20 && d.h.state() == HS::Receiving; ++i) d.feed(concat({d.sz.header(T::Zdata, 20'000), bad}));
       },
       "重试次数超限"},
      {"silence",
       [](Download& d) {
         for (int i = 0; i < 7; ++i) {
           d.clock.advance(10s);
           d.c.add(d.h.check_peer_timeouts());
         }
       },
       "对端无响应 (60s)"},
      {"the session's end", [](Download& d) { d.h = ZmodemHandler(d.clock.now()); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Download d;
    d.file("whole.bin", whole);
    d.feed(d.sz.zfile("cut.bin", content.size()));
    d.feed(concat({d.sz.header(T::Zdata, 0), d.sz.data(std::span(content).first(20'000), SubpacketEnd::Zcrcg)}));
    ASSERT_TRUE(fs::exists(d.dir / "cut.bin"));
    c.stop(d);
    const auto ends = d.c.all<event::Complete>();
    ASSERT_EQ(ends.size(), c.reason ? 2u : 1u);
    if (c.reason) {
      EXPECT_EQ(ends[1].name, "cut.bin");
      EXPECT_FALSE(ends[1].success);
      EXPECT_EQ(ends[1].error, c.reason);
      EXPECT_EQ(d.c.all<event::Error>().back().message, *c.reason);
    }
    EXPECT_EQ(read_file(d.dir / "whole.bin"), str(whole));
    EXPECT_FALSE(fs::exists(d.dir / "cut.bin"));
  }
}

TEST(ZmodemHandler, IdleWaitingAndCancelling) {
  FakeClock clock;
  ZmodemHandler h(clock.now());
  Collected c;
  c.add(h.handle_incoming_data(Bytes{}));
  ASSERT_EQ(c.terminal, Bytes());
  c.add(h.handle_incoming_data(bytes("$ ls\r\n")));
  EXPECT_EQ(str(c.terminal), "$ ls\r\n");
  // Text and an rz start in one chunk: none of it on the screen.
  Collected start;
  start.add(h.handle_incoming_data(concat({bytes("$ rz\r\n"), encode_hex_header(ZmodemHeader::at(T::ZrInit, 0x23ull << 24))})));
  EXPECT_TRUE(start.terminal.empty());
  ASSERT_EQ(start.events.size(), 2u);
  EXPECT_EQ(std::get<event::Detected>(start.events[0]).kind, ZmodemDetection::RzReceive);
  EXPECT_TRUE(std::holds_alternative<event::RequestFiles>(start.events[1]));
  Collected waiting;
  waiting.add(h.handle_incoming_data(bytes("noise")));
  EXPECT_EQ(waiting.consumed, 1);
  // A cancel while the page chooses: the sequence, a CR, an error; idle.
  Collected cancel;
  cancel.add(h.cancel_zmodem_transfer());
  EXPECT_EQ(cancel.sent, concat({kCancelSequence, Bytes{0x0D}}));
  EXPECT_EQ(std::get<event::Error>(cancel.events.at(0)).message, "传输已取消");
  EXPECT_EQ(h.state(), HS::Idle);

  // A cancel during a download: cancelling, output swallowed until 1 s of quiet.
  h.handle_incoming_data(RemoteSender::zrqinit());
  TempDir dir;
  h.provide_save_dir(dir.path());
  Collected running;
  running.add(h.cancel_zmodem_transfer());
  EXPECT_EQ(running.sent, kCancelSequence);
  EXPECT_EQ(running.terminal, kCancelText);
  EXPECT_EQ(kCancelText.size(), 56u);
  EXPECT_EQ(kRestoreText.size(), 39u);
  EXPECT_TRUE(h.cancel_requested());
  for (int i = 0; i < 5; ++i) {
    clock.advance(900ms);
    Collected swallowed;
    swallowed.add(h.handle_incoming_data(bytes("late data")));
    EXPECT_EQ(swallowed.consumed, 1);
    EXPECT_FALSE(h.check_cancel_timeout());
  }
  clock.advance(1001ms);
  Collected restored;
  restored.add(h.handle_incoming_data(bytes("$ ")));
  EXPECT_EQ(restored.terminal, concat({kRestoreText, bytes("$ ")}));
  EXPECT_EQ(restored.sent, Bytes{0x0D});
  EXPECT_EQ(h.state(), HS::Idle);
  EXPECT_FALSE(h.cancel_requested());
}

// A remote rz scripted on our encoder, against a handler that uploads.
struct Upload {
  FakeClock clock;
  ZmodemHandler h{clock.now()};
  TempDir dir;
  Collected c;

  Upload() { c.add(h.handle_incoming_data(concat({bytes("rz waiting to receive."), zrinit()}))); }
  static Bytes zrinit() { return encode_hex_header(ZmodemHeader::at(T::ZrInit, 0x23ull << 24)); }
  static Bytes hex(T type, std::uint64_t pos = 0) { return encode_hex_header(ZmodemHeader::at(type, pos)); }
  fs::path make(const std::string& name, const Bytes& content) {
    write_file(dir / name, content);
    return dir / name;
  }
  // Drives the send pump the way the shell loop does: again while there are outputs.
  void pump(ZmodemOutputs first) {
    c.add(first);
    bool more = !first.empty();
    for (int i = 0; more && i < 100000 && h.state() == HS::Sending && !h.cancel_requested(); ++i) {
      ZmodemOutputs out;
      h.continue_sending(h.process_send(), out);
      more = !out.empty();
      c.add(out);
    }
  }
  void remote(const Bytes& b) { pump(h.handle_incoming_data(b)); }
};

TEST(ZmodemUpload, FilesAreStreamedWithTheirRealSizeAndTime) {
  Upload u;
  const Bytes a = random_bytes(1024 * 1024, 7);
  const auto pa = u.make("a.bin", a);
  const auto pb = u.make("b.txt", bytes("hello"));
  ::utimensat(AT_FDCWD, pb.c_str(), std::array<timespec, 2>{timespec{1000, 0}, timespec{1000, 0}}.data(), 0);
  // The page sends size 0 and no time; they are read from the files.
  ZmodemOutputs first = u.h.provide_files({{pa, "a.bin", 0, std::nullopt}, {pb, "b.txt", 0, std::nullopt}});
  u.pump(std::move(first));
  const Bytes zfile_a = u.c.take_sent();
  EXPECT_EQ(types_in(zfile_a), std::vector<T>{T::Zfile});
  // ZRPOS 0: the stream stops 128 KiB ahead of the last ZACK; a receiver (ours) that
  // answers each ZCRCQ keeps it going until the file is out.
  ZmodemRecvSession rx;
  rx.append(concat({Upload::hex(T::ZrqInit), zfile_a}));
  Bytes got;
  const auto deliver = [&](const Bytes& sent) {
    rx.append(sent);
    Bytes answers;
    for (int i = 0; i < 10000; ++i) {
      auto o = rx.process_receive();
      if (o.kind == SessionOutput::Kind::Nothing) break;
      if (o.kind == SessionOutput::Kind::FileData || o.kind == SessionOutput::Kind::FileDataWithReply) {
        got.insert(got.end(), o.bytes.begin(), o.bytes.end());
        answers.insert(answers.end(), o.reply.begin(), o.reply.end());
      }
    }
    return answers;
  };
  deliver({});
  u.remote(Upload::hex(T::Zrpos, 0));
  EXPECT_EQ(u.c.all<event::Progress>().back().transferred, kSendWindowBytes);
  for (int round = 0; round < 100 && got.size() < a.size(); ++round) {
    const Bytes acks = deliver(u.c.take_sent());
    ASSERT_FALSE(acks.empty()) << got.size();
    u.remote(acks);
  }
  EXPECT_EQ(got, a);
  EXPECT_EQ(u.c.all<event::Progress>().back().transferred, a.size());
  u.remote(Upload::zrinit());  // the end of a.bin is acknowledged
  auto starts = u.c.all<event::FileStart>();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].size, a.size());
  EXPECT_EQ(starts[1].file_index, 1u);
  EXPECT_EQ(starts[1].total_files, 2u);
  EXPECT_TRUE(starts[1].is_upload);
  // The file information carries the real time, in octal.
  const Bytes zfile = u.c.take_sent();
  EXPECT_NE(str(zfile).find("5 1750 100644 0"), std::string::npos);
  u.remote(Upload::hex(T::Zrpos, 0));
  EXPECT_EQ(types_in(u.c.take_sent()), (std::vector<T>{T::Zdata, T::Zeof}));
  u.remote(Upload::zrinit());
  EXPECT_TRUE(u.h.awaiting_final_answer());
  EXPECT_EQ(types_in(u.c.take_sent()), std::vector<T>{T::Zfin});
  u.remote(Upload::hex(T::Zfin));
  EXPECT_EQ(u.c.take_sent(), concat({bytes("OO"), Bytes{0x0D}}));
  const auto finished = u.c.all<event::Finished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].files_count, 2u);
  EXPECT_TRUE(finished[0].success);
  EXPECT_EQ(u.h.state(), HS::Idle);
}

TEST(ZmodemUpload, ChoicesThatEndTheUploadAtOnce) {
  {
    Upload u;
    u.c.add(u.h.provide_files({}));
    EXPECT_EQ(u.c.sent, kCancelSequence);
    EXPECT_EQ(u.h.state(), HS::Idle);
  }
  {
    Upload u;
    const auto a = u.make("a", bytes("a"));
    const auto fifo = u.dir / "fifo";
    ::mkfifo(fifo.c_str(), 0600);
    for (const auto& bad : {u.dir / "missing", fifo}) {
      Upload v;
      v.c.add(v.h.provide_files({{a, "a", 0, {}}, {bad, "b", 0, {}}, {a, "c", 0, {}}}));
      EXPECT_EQ(v.c.sent, kCancelSequence) << bad;  // nothing was sent for the first file
      EXPECT_EQ(v.c.all<event::Error>().at(0).message, "无法读取文件: " + bad.string());
      EXPECT_EQ(v.h.state(), HS::Idle);
    }
  }
  {  // Not waiting for files: nothing happens.
    FakeClock clock;
    ZmodemHandler idle(clock.now());
    EXPECT_TRUE(idle.provide_files({{"/etc/hostname", "h", 0, {}}}).empty());
    EXPECT_TRUE(idle.provide_save_dir("/tmp").empty());
  }
}

TEST(ZmodemUpload, AFileThatShrinksOrVanishesEndsTheUpload) {
  for (bool vanish : {false, true}) {
    Upload u;
    const auto p = u.make("s.bin", random_bytes(100'000, 8));
    u.pump(u.h.provide_files({{p, "s.bin", 0, {}}}));
    if (vanish) {
      fs::remove(p);
    } else {
      fs::resize_file(p, 10'000);
    }
    u.remote(Upload::hex(T::Zrpos, 0));
    const auto errors = u.c.all<event::Error>();
    ASSERT_EQ(errors.size(), 1u) << vanish;
    if (!vanish) {
      EXPECT_EQ(errors[0].message, "文件在发送中变短");
    }
    const Bytes sent = u.c.take_sent();
    EXPECT_TRUE(std::equal(kCancelSequence.rbegin(), kCancelSequence.rend(), sent.rbegin()));
    EXPECT_EQ(u.h.state(), HS::Idle);
  }
}

TEST(ZmodemUpload, AnUnconfirmedEndAndAQuietReceiver) {
  Upload u;
  const auto a = u.make("a", bytes("aaaa"));
  const auto b = u.make("b", bytes("bbbb"));
  u.pump(u.h.provide_files({{a, "a", 0, {}}, {b, "b", 0, {}}}));
  // The receiver does not answer the ZFILE: after 10 s it goes out again.
  u.c.take_sent();
  u.clock.advance(10s);
  u.pump(u.h.check_peer_timeouts());
  EXPECT_EQ(types_in(u.c.take_sent()), std::vector<T>{T::Zfile});
  u.remote(Upload::hex(T::Zrpos, 0));
  // The end of the first file is not the final answer.
  EXPECT_FALSE(u.h.awaiting_final_answer());
  EXPECT_TRUE(u.h.finish_unconfirmed_upload().empty());
  u.remote(Upload::zrinit());
  u.remote(Upload::hex(T::Zrpos, 0));
  ASSERT_TRUE(u.h.awaiting_final_answer());
  u.c.take_sent();
  u.c.add(u.h.finish_unconfirmed_upload());
  const auto sent = u.c.take_sent();
  EXPECT_EQ(types_in(sent), std::vector<T>{T::Zfin});
  EXPECT_TRUE(str(sent).ends_with("OO\r"));
  const auto finished = u.c.all<event::Finished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].success);
  EXPECT_EQ(finished[0].files_count, 2u);
  EXPECT_EQ(u.h.state(), HS::Idle);
}

}  // namespace
}  // namespace marvolt::zmodem
