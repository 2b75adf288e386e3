#include "zmodem/session.hpp"

#include "zmodem/zmodem_test_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace marvolt::zmodem {
namespace {

using namespace testing_support;
using K = SessionOutput::Kind;

// Where the header numbered `n` (from 0) of `sent` ends.
std::size_t headers_end(const Bytes& sent, std::ptrdiff_t n) {
  std::size_t at = 0;
  for (std::ptrdiff_t i = 0; i <= n; ++i) at = find_recv_header(sent, at).found->end;
  return at;
}

Bytes fixture(const std::string& name) {
  const std::string text = read_file(fs::path(MARVOLT_SOURCE_DIR) / "tests/fixtures/zmodem" / name);
  return Bytes(text.begin(), text.end());
}

// Every step of a receiving session until it waits, in order.
std::vector<SessionOutput> drain(ZmodemRecvSession& rx) {
  std::vector<SessionOutput> out;
  for (int i = 0; i < 10000; ++i) {
    auto o = rx.process_receive();
    if (o.kind == K::Nothing) return out;
    out.push_back(std::move(o));
  }
  ADD_FAILURE() << "the session never waits";
  return out;
}
std::vector<K> kinds(const std::vector<SessionOutput>& outs) {
  std::vector<K> k;
  for (const auto& o : outs) k.push_back(o.kind);
  return k;
}

struct Received {
  std::vector<std::string> names;
  std::vector<Bytes> files;
  bool complete = false;
};

// A sending and a receiving session joined back to back; `corrupt` may change bytes on
// their way from the sender to the receiver.
Received loopback(std::vector<std::pair<std::string, Bytes>> files, std::function<void(Bytes&)> corrupt = {}) {
  std::vector<SendFileEntry> entries;
  for (const auto& [name, content] : files) entries.push_back({name, content.size(), 1234});
  ZmodemSendSession tx(entries);
  ZmodemRecvSession rx;
  Received got;
  Bytes to_tx;
  for (auto& o : drain(rx)) to_tx.insert(to_tx.end(), o.bytes.begin(), o.bytes.end());
  for (int round = 0; round < 100000 && tx.state() != SendState::Done; ++round) {
    tx.append(std::exchange(to_tx, {}));
    Bytes to_rx;
    for (int i = 0; i < 100000; ++i) {
      auto o = tx.process_send();
      if (o.kind == K::Nothing || o.kind == K::Error) break;
      if (o.kind == K::NeedFileData) {
        const auto& content = files[tx.index()].second;
        tx.set_pending_data(Bytes(content.begin() + static_cast<std::ptrdiff_t>(o.offset),
                                  content.begin() + static_cast<std::ptrdiff_t>(o.offset + o.length)));
      } else if (o.kind == K::SendBytes) {
        to_rx.insert(to_rx.end(), o.bytes.begin(), o.bytes.end());
      }
    }
    if (corrupt) corrupt(to_rx);
    rx.append(to_rx);
    for (auto& o : drain(rx)) {
      switch (o.kind) {
        case K::SendBytes: to_tx.insert(to_tx.end(), o.bytes.begin(), o.bytes.end()); break;
        case K::FileStart:
          got.names.push_back(o.name);
          got.files.emplace_back();
          break;
        case K::FileData:
        case K::FileDataWithReply:
          EXPECT_EQ(o.offset, got.files.back().size());
          got.files.back().insert(got.files.back().end(), o.bytes.begin(), o.bytes.end());
          to_tx.insert(to_tx.end(), o.reply.begin(), o.reply.end());
          break;
        case K::SessionComplete: got.complete = true; break;
        case K::Error: ADD_FAILURE() << o.name; return got;
        default: break;
      }
    }
  }
  // The receiver's last ZFIN went out; the sender answers "OO" and is done.
  EXPECT_EQ(tx.state(), SendState::Done);
  return got;
}

TEST(Sessions, BackToBackTheFilesArriveWhole) {
  std::vector<std::pair<std::string, Bytes>> files = {
      {"empty", {}}, {"one", Bytes{0x18}}, {"8192", random_bytes(8192, 1)}, {"8193", random_bytes(8193, 2)},
      {"big", random_bytes(300'000, 3)}, {"résumé 文件.txt", Bytes(5000, 0x11)}};
  const auto got = loopback(files);
  ASSERT_EQ(got.files.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(got.names[i], files[i].first);
    EXPECT_EQ(got.files[i], files[i].second) << files[i].first;
  }
  EXPECT_TRUE(got.complete);
}

TEST(Sessions, AFlippedByteIsAskedForAgainAndTheFileArrivesWhole) {
  // One byte flipped once, in the data of a file followed by more subpackets and its end.
  const Bytes content = random_bytes(40'000, 9);
  bool flipped = false;
  const auto got = loopback({{"f.bin", content}}, [&](Bytes& b) {
    if (!flipped && b.size() > 20'000) {
      b[15'000] ^= 0x01;
      flipped = true;
    }
  });
  EXPECT_TRUE(flipped);
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0], content);
}

TEST(RecvSession, ReadsWhatLrzszSzSends) {
  // sz h.txt, captured: "rz\r", hex ZRQINIT (twice), then once our ZRINIT offered CRC-32,
  // binary CRC-32 ZFILE, ZDATA 0, one ZCRCE subpacket, ZEOF 13, hex ZFIN, "OO".
  const Bytes stream = fixture("sz_plain_from_sz.bin");
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    ZmodemRecvSession rx;
    std::vector<SessionOutput> outs = drain(rx);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      rx.append(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      for (auto& o : drain(rx)) outs.push_back(std::move(o));
    }
    // Our ZRINIT, another for the ZRQINIT, ...
    // ... the ZCRCE that ends the data gets no ZACK.
    std::vector<K> want = {K::SendBytes, K::SendBytes, K::FileStart, K::SendBytes, K::FileData,
                           K::FileComplete, K::SendBytes, K::SendBytes, K::SessionComplete};
    ASSERT_EQ(kinds(outs), want) << piece;
    EXPECT_EQ(outs[2].name, "h.txt");
    EXPECT_EQ(outs[2].size, 13u);
    EXPECT_EQ(types_in(outs[3].bytes), std::vector<T>{T::Zrpos});
    EXPECT_EQ(outs[3].bytes[2], ZBIN32);  // answered in the encoding of the last header read
    EXPECT_EQ(str(outs[4].bytes), "hello zmodem\n");
    EXPECT_EQ(types_in(outs[6].bytes), std::vector<T>{T::ZrInit});
    EXPECT_EQ(types_in(outs[7].bytes), std::vector<T>{T::Zfin});
    EXPECT_EQ(rx.process_receive().kind, K::Nothing);  // completion is reported once
  }
}

TEST(RecvSession, TakesTheControlEscapesThatSzDashEAsksFor) {
  // sz -e c.bin, captured: a ZSINIT with TESCCTL comes first.
  const Bytes stream = fixture("sz_escaped_from_sz.bin");
  ZmodemRecvSession rx;
  drain(rx);
  rx.append(stream);
  Bytes file;
  Bytes replies;
  for (auto& o : drain(rx)) {
    if (o.kind == K::FileData || o.kind == K::FileDataWithReply) {
      file.insert(file.end(), o.bytes.begin(), o.bytes.end());
    } else {
      replies.insert(replies.end(), o.bytes.begin(), o.bytes.end());
    }
    replies.insert(replies.end(), o.reply.begin(), o.reply.end());
  }
  EXPECT_EQ(file, (Bytes{'a', 0x01, 0x0d, 0x11, 0x18, 0x8d, 0x90, 'b'}));
  EXPECT_TRUE(rx.escape_ctrl());
  const auto types = types_in(replies);
  const auto zack = std::find(types.begin(), types.end(), T::Zack);
  ASSERT_NE(zack, types.end());
  // Every control character of what went back after the ZSINIT's ZACK is escaped.
  const std::size_t zsinit_answered = find_recv_header(replies, headers_end(replies, zack - types.begin())).found->start;
  for (std::size_t i = zsinit_answered; i < replies.size(); ++i) {
    if (replies[i] != ZDLE && (i == 0 || replies[i - 1] != ZDLE) && replies[i] != 0x0D && replies[i] != 0x0A &&
        replies[i] != XON) {
      EXPECT_FALSE(zdle_escaped(true, replies[i])) << i;
    }
  }
}

TEST(RecvSession, RepeatedStartsAndZcrcwFrames) {
  RemoteSender sz;
  ZmodemRecvSession rx;
  drain(rx);
  rx.append(concat({RemoteSender::zrqinit(), RemoteSender::zrqinit()}));
  auto outs = drain(rx);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::SendBytes, K::SendBytes}));  // a ZRINIT for each
  rx.append(sz.zfile("w.bin", 6));
  drain(rx);
  // ZCRCW ends the frame: ZACK, and the header behind it is read at once.
  rx.append(concat({sz.header(T::Zdata, 0), sz.data(bytes("abc"), SubpacketEnd::Zcrcw), sz.header(T::Zdata, 3),
                    sz.data(bytes("def"), SubpacketEnd::Zcrcw), sz.header(T::Zeof, 6)}));
  outs = drain(rx);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::FileDataWithReply, K::FileDataWithReply, K::FileComplete, K::SendBytes}));
  EXPECT_EQ(headers_in(outs[0].reply).at(0), ZmodemHeader::at(T::Zack, 3));
  EXPECT_EQ(headers_in(outs[1].reply).at(0), ZmodemHeader::at(T::Zack, 6));
}

TEST(RecvSession, DataAtAnotherPositionIsDroppedAndAskedFor) {
  RemoteSender sz;
  ZmodemRecvSession rx;
  drain(rx);
  rx.append(sz.zfile("p.bin", 8));
  drain(rx);
  rx.append(concat({sz.header(T::Zdata, 0), sz.data(bytes("abcd"), SubpacketEnd::Zcrcg)}));
  EXPECT_EQ(kinds(drain(rx)), std::vector<K>{K::FileData});
  // A ZDATA at 6 while 4 bytes are in: ZRPOS 4, and its data is not taken.
  rx.append(concat({sz.header(T::Zdata, 6), sz.data(bytes("gh"), SubpacketEnd::Zcrce), sz.header(T::Zeof, 8)}));
  auto outs = drain(rx);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::SendBytes});
  EXPECT_EQ(headers_in(outs[0].bytes).at(0), ZmodemHeader::at(T::Zrpos, 4));
  // The ZEOF at 8 does not end a file that holds 4 bytes; the ZDATA at 4 goes on.
  rx.append(concat({sz.header(T::Zdata, 4), sz.data(bytes("efgh"), SubpacketEnd::Zcrce), sz.header(T::Zeof, 8)}));
  outs = drain(rx);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::FileData, K::FileComplete, K::SendBytes}));
  EXPECT_EQ(outs[0].offset, 4u);
  EXPECT_EQ(str(outs[0].bytes), "efgh");
}

TEST(RecvSession, TheSamePositionTenTimesRunningEndsTheExchange) {
  RemoteSender sz;
  ZmodemRecvSession rx;
  drain(rx);
  rx.append(sz.zfile("r.bin", 100));
  drain(rx);  // ZRPOS 0: the first request
  Bytes bad = sz.data(bytes("xxxx"), SubpacketEnd::Zcrce);
  bad[1] ^= 0x20;
  std::vector<K> last;
  int requests = 1;
  for (int i = 0; i < 12 && rx.state() != RecvState::Failed; ++i) {
    rx.append(concat({sz.header(T::Zdata, 0), bad, sz.header(T::Zeof, 4)}));
    last = kinds(drain(rx));
    if (last == std::vector<K>{K::SendBytes}) ++requests;
  }
  EXPECT_EQ(requests, 9);
  EXPECT_EQ(last, std::vector<K>{K::Error});
  EXPECT_EQ(rx.state(), RecvState::Failed);
}

TEST(RecvSession, AnEndOfFileWithWrongPositionIsIgnoredAndTheQuietPeerAskedAgain) {
  RemoteSender sz;
  ZmodemRecvSession rx;
  drain(rx);
  rx.append(sz.zfile("q.bin", 10));
  drain(rx);
  // The ZDATA header was lost on the way: its subpackets are skipped, the ZEOF ignored.
  rx.append(concat({sz.data(bytes("0123456789"), SubpacketEnd::Zcrce), sz.header(T::Zeof, 10)}));
  EXPECT_TRUE(drain(rx).empty());
  const auto again = rx.rerequest();
  ASSERT_EQ(again.kind, K::SendBytes);
  EXPECT_EQ(headers_in(again.bytes).at(0), ZmodemHeader::at(T::Zrpos, 0));
}

// A sender that went quiet may have died, leaving its shell to read what we send: asking
// again goes out as a hex header (printable, then CR LF XON) even in a binary-header session,
// whose raw position bytes would reach the shell as Ctrl+D, Enter or Ctrl+C.
TEST(RecvSession, AskingAQuietSenderAgainSendsNoControlBytes) {
  const std::uint64_t offsets[] = {0x0d04, 0x0403, 0x180d, 0x1100};
  for (const auto offset : offsets) {
    SCOPED_TRACE(offset);
    RemoteSender sz;
    ZmodemRecvSession rx;
    drain(rx);
    rx.append(sz.zfile("q.bin", 1 << 20));
    drain(rx);
    const Bytes content(offset, 'x');
    rx.append(concat({sz.header(T::Zdata, 0), sz.data(content, SubpacketEnd::Zcrcg)}));
    drain(rx);
    ASSERT_EQ(rx.encoding(), HeaderEncoding::Bin32);
    const auto again = rx.rerequest();
    ASSERT_EQ(again.kind, K::SendBytes);
    ASSERT_GE(again.bytes.size(), 4u);
    EXPECT_EQ(headers_in(again.bytes).at(0), ZmodemHeader::at(T::Zrpos, offset));
    const Bytes tail(again.bytes.end() - 3, again.bytes.end());
    EXPECT_EQ(tail, (Bytes{'\r', '\n', 0x11}));
    for (std::size_t i = 0; i + 3 < again.bytes.size(); ++i) {
      const auto b = again.bytes[i];
      EXPECT_TRUE((b >= 0x20 && b < 0x7f) || (i == 2 && b == 0x18)) << "byte " << i << " is " << int(b);
    }
    // What the sender sends next is still answered in its own encoding.
    rx.append(concat({sz.header(T::Zdata, offset), sz.data(bytes("y"), SubpacketEnd::Zcrcw)}));
    const auto answers = drain(rx);
    ASSERT_FALSE(answers.empty());
    ASSERT_EQ(answers.back().kind, K::FileDataWithReply);
    EXPECT_EQ(answers.back().reply, sz.header(T::Zack, offset + 1)) << "a ZACK in Bin32";
  }
}

TEST(Positions, SixtyFourBitOffsetsAndTheirLowBitsOnTheWire) {
  EXPECT_EQ(widen_position(10, 0), 10u);
  EXPECT_EQ(widen_position(0x10, 0x1'0000'0000ull), 0x1'0000'0010ull);
  EXPECT_EQ(widen_position(0xFFFF'FFF0u, 0x1'0000'0010ull), 0xFFFF'FFF0ull);  // just below the wrap
  EXPECT_EQ(widen_position(0x10, 0xFFFF'FFF0ull), 0x1'0000'0010ull);          // just above it
  EXPECT_EQ(ZmodemHeader::at(T::Zrpos, 0x1'2345'6789ull).position(), 0x2345'6789u);
}

// Steps a sending session until it waits, answering NeedFileData from `content`.
std::vector<SessionOutput> drain(ZmodemSendSession& tx, const Bytes& content = {}) {
  std::vector<SessionOutput> out;
  for (int i = 0; i < 10000; ++i) {
    auto o = tx.process_send();
    if (o.kind == K::Nothing) return out;
    if (o.kind == K::NeedFileData) {
      tx.set_pending_data(Bytes(content.begin() + static_cast<std::ptrdiff_t>(o.offset),
                                content.begin() + static_cast<std::ptrdiff_t>(o.offset + o.length)));
    }
    out.push_back(std::move(o));
    if (out.back().kind == K::Error || out.back().kind == K::FileComplete) return out;
  }
  return out;
}

Bytes remote(T type, std::uint64_t pos = 0) { return encode_hex_header(ZmodemHeader::at(type, pos)); }
Bytes zrinit_from_rz() { return remote(T::ZrInit, 0x23ull << 24); }

TEST(SendSession, FileSizesAndTheirSubpackets) {
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> requests;  // the offsets asked for
    std::vector<SubpacketEnd> ends;
  };
  const Case cases[] = {
      {0, {}, {SubpacketEnd::Zcrce}},  // an empty subpacket ends the empty frame
      {1, {0}, {SubpacketEnd::Zcrce}},
      {8192, {0}, {SubpacketEnd::Zcrce}},
      {8193, {0, 8192}, {SubpacketEnd::Zcrcg, SubpacketEnd::Zcrce}},
  };
  for (const auto& c : cases) {
    const Bytes content = random_bytes(c.size, 5);
    ZmodemSendSession tx({{"f", c.size, 1}});
    tx.append(zrinit_from_rz());
    auto outs = drain(tx, content);
    ASSERT_EQ(kinds(outs), (std::vector<K>{K::FileStart, K::SendBytes})) << c.size;
    EXPECT_EQ(types_in(outs[1].bytes), std::vector<T>{T::Zfile});
    tx.append(remote(T::Zrpos, 0));
    outs = drain(tx, content);
    std::vector<std::uint64_t> requests;
    Bytes sent;
    for (const auto& o : outs) {
      if (o.kind == K::NeedFileData) requests.push_back(o.offset);
      sent.insert(sent.end(), o.bytes.begin(), o.bytes.end());
    }
    EXPECT_EQ(requests, c.requests) << c.size;
    EXPECT_EQ(types_in(sent).front(), T::Zdata);
    EXPECT_EQ(types_in(sent).back(), T::Zeof);
    EXPECT_EQ(headers_in(sent).back().position(), c.size);
    // The subpackets between the two headers, and how each ends.
    ZmodemRecvSession rx;
    rx.append(concat({RemoteSender::zrqinit()}));
    std::vector<SubpacketEnd> ends;
    std::size_t at = find_recv_header(sent).found->end;
    while (true) {
      const auto r = parse_subpacket(false, std::span(sent).subspan(at));
      if (r.kind != SubpacketParseResult::Kind::Found) break;
      ends.push_back(r.packet.end);
      at += r.packet.consumed;
    }
    EXPECT_EQ(ends, c.ends) << c.size;
    EXPECT_EQ(tx.state(), SendState::WaitZeofAck);
  }
}

TEST(SendSession, AnswersToTheFileAndToItsEnd) {
  const Bytes content = random_bytes(10'000, 6);
  ZmodemSendSession tx({{"a", content.size(), 1}, {"b", 3, 1}});
  tx.append(zrinit_from_rz());
  drain(tx, content);
  // ZNAK: the ZFILE again, no second FileStart.
  tx.append(remote(T::Znak));
  auto outs = drain(tx, content);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::SendBytes});
  EXPECT_EQ(types_in(outs[0].bytes), std::vector<T>{T::Zfile});
  tx.append(remote(T::Zrpos, 0));
  drain(tx, content);
  // ZRPOS 4096 while the end waits for its answer: the file from 4096.
  tx.append(remote(T::Zrpos, 4096));
  outs = drain(tx, content);
  ASSERT_GE(outs.size(), 2u);
  EXPECT_EQ(headers_in(outs[0].bytes).at(0), ZmodemHeader::at(T::Zdata, 4096));
  EXPECT_EQ(outs[1].kind, K::NeedFileData);
  EXPECT_EQ(outs[1].offset, 4096u);
  // ZRINIT: the file is complete, and the next one starts.
  tx.append(zrinit_from_rz());
  outs = drain(tx, content);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::FileComplete});
  EXPECT_EQ(outs[0].name, "a");
  outs = drain(tx, content);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::FileStart, K::SendBytes}));
  EXPECT_EQ(outs[0].name, "b");
  // ZSKIP: on to the ZFIN, with no FileComplete for the skipped file.
  tx.append(remote(T::Zskip));
  outs = drain(tx, content);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::SendBytes});
  EXPECT_EQ(types_in(outs[0].bytes), std::vector<T>{T::Zfin});
  EXPECT_TRUE(tx.awaiting_final_answer());
  tx.append(bytes("OO"));
  EXPECT_TRUE(drain(tx).empty());
  EXPECT_EQ(tx.state(), SendState::Done);
}

TEST(SendSession, EndsAndRepeats) {
  {  // An empty list: the ZFIN right after the ZRINIT; the remote's ZFIN is answered "OO".
    ZmodemSendSession tx({});
    tx.append(zrinit_from_rz());
    EXPECT_EQ(types_in(drain(tx).at(0).bytes), std::vector<T>{T::Zfin});
    tx.append(remote(T::Zfin));
    EXPECT_EQ(str(drain(tx).at(0).bytes), "OO");
    EXPECT_EQ(tx.state(), SendState::Done);
  }
  {  // A ZFIN while the end of a file waits for its answer ends the session with "OO".
    ZmodemSendSession tx({{"a", 1, 1}});
    tx.append(zrinit_from_rz());
    drain(tx, Bytes{1});
    tx.append(remote(T::Zrpos, 0));
    drain(tx, Bytes{1});
    tx.append(remote(T::Zfin));
    EXPECT_EQ(str(drain(tx).at(0).bytes), "OO");
    EXPECT_EQ(tx.state(), SendState::Done);
  }
  {  // A receiver that asks for the same position ten times running ends it.
    const Bytes content(100, 1);
    ZmodemSendSession tx({{"a", content.size(), 1}});
    tx.append(zrinit_from_rz());
    drain(tx, content);
    std::vector<K> last;
    for (int i = 0; i < 10; ++i) {
      tx.append(remote(T::Zrpos, 0));
      last = kinds(drain(tx, content));
    }
    EXPECT_EQ(last, std::vector<K>{K::Error});
    EXPECT_EQ(tx.state(), SendState::Cancelled);
  }
  {  // A ZRPOS in mid-stream is followed at once, before the rest of the file.
    const Bytes content = random_bytes(50'000, 8);
    ZmodemSendSession tx({{"a", content.size(), 1}});
    tx.append(zrinit_from_rz());
    drain(tx, content);
    tx.append(remote(T::Zrpos, 0));
    for (int i = 0; i < 4; ++i) {  // ZDATA, then a few chunks
      auto o = tx.process_send();
      if (o.kind == K::NeedFileData) tx.set_pending_data(Bytes(content.begin(), content.begin() + 8192));
    }
    tx.append(remote(T::Zrpos, 100));
    auto o = tx.process_send();
    ASSERT_EQ(o.kind, K::SendBytes);
    EXPECT_EQ(headers_in(o.bytes).at(0), ZmodemHeader::at(T::Zdata, 100));
  }
}

}  // namespace
}  // namespace marvolt::zmodem
