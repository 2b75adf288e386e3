#include "ssh_protocol/sftp/codec.hpp"

#include "ssh_protocol/sftp/test_builder.hpp"
#include "ssh_protocol/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vaska::sftp;
using vaska::sftp::testing::P;
using vaska::testing::hex;
using vaska::testing::to_hex;

namespace {

const Bytes kHandle = {'h', '1', '2', '3'};
ByteView path_of(std::string_view s) { return *encode_remote_path(s); }

TEST(SftpEncode, EachRequestIsOneFramedPacket) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> encode;
    const char* hex;
  };
  const Case cases[] = {
      {"init", [](Bytes& b) { append_init(b); }, "00000005 01 00000003"},
      {"open for reading", [](Bytes& b) { append_open(b, 1, path_of("/a"), open_flags::kRead); },
       "00000013 03 00000001 00000002 2f61 00000001 00000000"},
      {"open for upload",
       [](Bytes& b) {
         append_open(b, 2, path_of("f"), open_flags::kWrite | open_flags::kCreate | open_flags::kTruncate);
       },
       "00000012 03 00000002 00000001 66 0000001a 00000000"},
      {"close", [](Bytes& b) { append_close(b, 3, kHandle); }, "0000000d 04 00000003 00000004 68313233"},
      {"read: 29 bytes with a 4-byte handle", [](Bytes& b) { append_read(b, 4, kHandle, 65536, 65536); },
       "00000019 05 00000004 00000004 68313233 0000000000010000 00010000"},
      {"write of nothing: 25 bytes plus the handle", [](Bytes& b) { append_write(b, 5, kHandle, 7, {}); },
       "00000019 06 00000005 00000004 68313233 0000000000000007 00000000"},
      {"lstat", [](Bytes& b) { append_path_request(b, packet::kLstat, 6, path_of("/x")); },
       "0000000b 07 00000006 00000002 2f78"},
      {"stat keeps doubled and trailing slashes",
       [](Bytes& b) { append_path_request(b, packet::kStat, 7, path_of("a//b/")); },
       "0000000e 11 00000007 00000005 612f2f622f"},
      {"setstat with permissions only", [](Bytes& b) { append_setstat_permissions(b, 8, path_of("p"), 0x81ED); },
       "00000012 09 00000008 00000001 70 00000004 000081ed"},
      {"opendir of the empty path", [](Bytes& b) { append_path_request(b, packet::kOpendir, 9, path_of("")); },
       "00000009 0b 00000009 00000000"},
      {"readdir", [](Bytes& b) { append_readdir(b, 10, kHandle); }, "0000000d 0c 0000000a 00000004 68313233"},
      {"remove", [](Bytes& b) { append_path_request(b, packet::kRemove, 11, path_of("r")); },
       "0000000a 0d 0000000b 00000001 72"},
      {"mkdir with empty attributes", [](Bytes& b) { append_mkdir(b, 12, path_of("d")); },
       "0000000e 0e 0000000c 00000001 64 00000000"},
      {"rename", [](Bytes& b) { append_rename(b, 0xFFFFFFFF, path_of("a"), path_of("bc")); },
       "00000010 12 ffffffff 00000001 61 00000002 6263"},
  };
  for (const auto& c : cases) {
    Bytes out = {0xEE};  // appends after what the buffer holds
    c.encode(out);
    EXPECT_EQ(to_hex(out), "ee" + to_hex(hex(c.hex))) << c.name;
  }
}

TEST(SftpEncode, PathsAreTheirUtf8BytesAndTextsWithReplacementCharactersAreRefused) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"/srv//data/", true},
      {"\xE4\xB8\xAD\xE6\x96\x87.txt", true},
      {decode_text_lossy(hex("66 ff")).text, false},   // a name decoded lossily
      {"typed \xEF\xBF\xBD by hand", false},           // a literal U+FFFD
  };
  for (const auto& c : cases) {
    auto r = encode_remote_path(c.path);
    EXPECT_EQ(r.has_value(), c.ok) << c.path;
    if (r) EXPECT_EQ(std::string(r->begin(), r->end()), c.path);
    else
      EXPECT_EQ(r.error().text(), "[ENCODING_ERROR] SFTP 路径包含无法还原的字符，请刷新目录后重试");
  }
}

TEST(SftpDecode, NamesDecodeLossilyOnlyWhenInvalid) {
  auto bad = decode_text_lossy(hex("66 ff"));
  EXPECT_EQ(bad.text, "f\xEF\xBF\xBD");
  EXPECT_TRUE(bad.lossy);
  auto good = decode_text_lossy(vaska::testing::bytes("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(good.text, "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(good.lossy);
}

TEST(SftpDecode, KindFromPermissionTypeBits) {
  struct Case {
    std::optional<std::uint32_t> perms;
    std::string_view kind;
  };
  const Case cases[] = {{0x41ED, "folder"}, {0x81A4, "file"}, {0xA1FF, "other"}, {0x21B6, "other"}, {std::nullopt, "other"}};
  for (const auto& c : cases) EXPECT_EQ(kind_from_attrs(SftpAttrs{std::nullopt, c.perms, std::nullopt}), c.kind);
}

TEST(SftpDecode, AttributesFollowTheirFlags) {
  struct Case {
    const char* name;
    Bytes block;  // after the type byte
    std::optional<SftpAttrs> attrs;
    SftpErrorKind error = SftpErrorKind::ParseU32;
    std::size_t consumed = 0;
  };
  const Case cases[] = {
      {"size, permissions, times; atime skipped",
       P().u32(0x0D).u64(1234).u32(0x81A4).u32(111).u32(0xFFFFFFFF), SftpAttrs{1234, 0x81A4, 0xFFFFFFFF}, {}, 24},
      {"uid and gid consume 8 bytes", P().u32(0x02).u32(1000).u32(1000), SftpAttrs{}, {}, 12},
      {"two extended pairs", P().u32(0x80000000).u32(2).str("a").str("1").str("b").str(""), SftpAttrs{}, {}, 27},
      {"extended count beyond the pairs present", P().u32(0x80000000).u32(2).str("a").str("1"), std::nullopt,
       SftpErrorKind::ParseU32},
      {"a huge extended count fails without looping long",
       P().u32(0x80000000).u32(0xFFFFFFFF).str("a").str("1"), std::nullopt, SftpErrorKind::ParseU32},
      {"unknown flag bits take no bytes", P().u32(0x30), SftpAttrs{}, {}, 4},
      {"size with 7 bytes left", P().u32(0x01).raw("1234567"), std::nullopt, SftpErrorKind::ParseU64},
      {"no flags word", P().raw("ab"), std::nullopt, SftpErrorKind::ParseU32},
      {"extended string longer than the packet", P().u32(0x80000000).u32(1).u32(0xFFFFFFFF), std::nullopt,
       SftpErrorKind::ParseString},
  };
  for (const auto& c : cases) {
    Bytes payload = {packet::kAttrs};
    payload.insert(payload.end(), c.block.begin(), c.block.end());
    PayloadReader r(payload);
    auto a = r.attrs();
    ASSERT_EQ(a.has_value(), c.attrs.has_value()) << c.name;
    if (a) {
      EXPECT_EQ(*a, *c.attrs) << c.name;
      EXPECT_EQ(r.position() - 1, c.consumed) << c.name;
    } else {
      EXPECT_EQ(a.error().kind, c.error) << c.name;
    }
  }
}

TEST(SftpDecode, EachReplyType) {
  // STATUS with and without its language tag.
  auto st = decode_reply(P().u8(101).u32(7).u32(2).str("No such file").str(""));
  ASSERT_TRUE(st);
  EXPECT_EQ(std::get<StatusReply>(*st).code, 2u);
  EXPECT_EQ(std::get<StatusReply>(*st).message, "No such file");
  EXPECT_EQ(decode_reply(P().u8(101).u32(7).u32(2).str("No such file")).error().text(),
            "[PROTOCOL_ERROR] 解析 string 越界");
  // A status message that is not UTF-8.
  EXPECT_EQ(std::get<StatusReply>(*decode_reply(P().u8(101).u32(1).u32(4).str("x\xFF").str(""))).message,
            "x\xEF\xBF\xBD");

  auto h = decode_reply(P().u8(102).u32(9).str("hdl"));
  ASSERT_TRUE(h);
  EXPECT_EQ(std::get<HandleReply>(*h).handle, (Bytes{'h', 'd', 'l'}));

  auto d = decode_reply(P().u8(103).u32(10).str("data").raw("trailing bytes are ignored"));
  ASSERT_TRUE(d);
  EXPECT_EQ(vaska::sftp::testing::as_text(std::get<DataReply>(*d).data()), "data");
  auto empty_data = decode_reply(P().u8(103).u32(10).str(""));
  EXPECT_EQ(std::get<DataReply>(*empty_data).data().size(), 0u);

  auto a = decode_reply(P().u8(105).u32(11).u32(0x04).u32(0x41ED));
  EXPECT_EQ(std::get<AttrsReply>(*a).attrs.permissions, 0x41EDu);

  // VERSION 6 with extension pairs: only the version is taken.
  auto v = decode_reply(P().u8(2).u32(6).str("posix-rename@openssh.com").str("1").str("newline").str("\n"));
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<VersionReply>(*v).version, 6u);

  auto other = decode_reply(P().u8(200).u32(12).raw("xyz"));
  EXPECT_EQ(std::get<OtherReply>(*other).type, 200);
  EXPECT_EQ(std::get<OtherReply>(*other).id, 12u);

  EXPECT_EQ(decode_reply({}).error().kind, SftpErrorKind::EmptyReply);
  EXPECT_EQ(decode_reply(P().u8(104).raw("\0\0")).error().kind, SftpErrorKind::ParseU32);
  EXPECT_EQ(decode_reply(P().u8(103).u32(1).u32(0xFFFFFFFF)).error().kind, SftpErrorKind::ParseString);
}

TEST(SftpDecode, NameEntriesWithUnsafeNamesAreDropped) {
  P name;
  name.u8(104).u32(3).u32(9);
  const std::pair<std::string, const char*> entries[] = {
      {".", "drwxr-xr-x 1 u g 0 Jan 1 00:00 ."},
      {"..", "drwxr-xr-x 1 u g 0 Jan 1 00:00 .."},
      {"a.txt", "-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt"},
      {"", "-rw-r--r-- 1 u g 5 Jan 1 00:00 "},
      {"../../etc/passwd", "-rw-r--r-- 1 u g 5 Jan 1 00:00 x"},
      {std::string("nul\0byte", 8), "-rw-r--r-- 1 u g 5 Jan 1 00:00 x"},
      {"sub/dir", "drwxr-xr-x 1 u g 0 Jan 1 00:00 x"},
      {"f\xFF", "-rw-r--r-- 1 u g 5 Jan 1 00:00 f?"},
      {"\x1b[31mred", "-rw-r--r-- 1 u g 5 Jan 1 00:00 x"},
  };
  for (const auto& [n, longname] : entries) name.str(n).str(longname).u32(0x04).u32(0x81A4);
  auto r = decode_reply(name);
  ASSERT_TRUE(r) << r.error().text();
  const auto& reply = std::get<NameReply>(*r);
  ASSERT_EQ(reply.entries.size(), 3u);
  EXPECT_EQ(reply.entries[0].name, "a.txt");
  EXPECT_FALSE(reply.entries[0].lossy);
  EXPECT_EQ(reply.entries[0].longname, "-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt");
  EXPECT_EQ(reply.entries[0].attrs.permissions, 0x81A4u);
  EXPECT_EQ(reply.entries[1].name, "f\xEF\xBF\xBD");
  EXPECT_TRUE(reply.entries[1].lossy);
  // Terminal escapes are a display concern, not a path one: the name is kept as sent.
  EXPECT_EQ(reply.entries[2].name, "\x1b[31mred");
  EXPECT_EQ(reply.dots, 2u);
  EXPECT_EQ(reply.rejected, 4u);
  EXPECT_EQ(reply.rejected_samples,
            (std::vector<std::string>{"", "../../etc/passwd", "nul\\x00byte", "sub/dir"}));
}

TEST(SftpDecode, NameCountIsCheckedAgainstThePacket) {
  // A count of four billion with one entry present fails on the missing second entry.
  auto r = decode_reply(P().u8(104).u32(1).u32(0xFFFFFFFF).str("a").str("b").u32(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SftpErrorKind::ParseU32);
}

TEST(SftpDecode, RepliesJudgedByRequestFamily) {
  const Bytes status0 = P().u8(101).u32(1).u32(0).str("ok").str("");
  const Bytes status1 = P().u8(101).u32(1).u32(1).str("eof").str("");
  const Bytes status4 = P().u8(101).u32(1).u32(4).str("Failure").str("");
  const Bytes handle = P().u8(102).u32(1).str("h");
  const Bytes data5 = P().u8(103).u32(1).str("12345");
  const Bytes name0 = P().u8(104).u32(1).u32(0);
  const Bytes attrs = P().u8(105).u32(1).u32(0);
  auto reply = [](const Bytes& p) { return *decode_reply(p); };
  auto text_of = [](auto r) { return r ? std::string("ok") : r.error().text(); };
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"open answered by status 0", text_of(expect_handle(reply(status0))), "[REMOTE_ERROR] 远端返回错误(0): ok"},
      {"open answered by a handle", text_of(expect_handle(reply(handle))), "ok"},
      {"open answered by attrs", text_of(expect_handle(reply(attrs))), "[PROTOCOL_ERROR] SFTP 响应类型不匹配: 105"},
      {"lstat answered by a handle", text_of(expect_attrs(reply(handle))),
       "[PROTOCOL_ERROR] SFTP 响应类型不匹配(期望 ATTRS/STATUS): 102"},
      {"lstat answered by status 2", text_of(expect_attrs(reply(P().u8(101).u32(1).u32(2).str("gone").str("")))),
       "[REMOTE_ERROR] 远端返回错误(2): gone"},
      {"readdir answered by end of directory", text_of(expect_name(reply(status1))), "ok"},
      {"readdir answered by status 4", text_of(expect_name(reply(status4))), "[REMOTE_ERROR] 远端返回错误(4): Failure"},
      {"readdir answered by data", text_of(expect_name(reply(data5))),
       "[PROTOCOL_ERROR] SFTP 响应类型不匹配(READDIR): 103"},
      {"readdir answered by an empty name", text_of(expect_name(reply(name0))), "ok"},
      {"read answered by end of file", text_of(expect_data(reply(status1), 5)), "ok"},
      {"read answered by its data", text_of(expect_data(reply(data5), 5)), "ok"},
      {"read answered by more than it asked", text_of(expect_data(reply(data5), 4)),
       "[PROTOCOL_ERROR] SFTP DATA 响应超出请求长度（请求 4 字节，收到 5 字节）"},
      {"read answered by a name", text_of(expect_data(reply(name0), 5)),
       "[PROTOCOL_ERROR] SFTP 响应类型不匹配(READ): 104"},
      {"remove answered by status 0", text_of(expect_ok(reply(status0))), "ok"},
      {"remove answered by end of file", text_of(expect_ok(reply(status1))), "[REMOTE_ERROR] 远端返回错误(1): eof"},
      {"remove answered by a handle", text_of(expect_ok(reply(handle))),
       "[PROTOCOL_ERROR] SFTP 响应类型不匹配(期望 STATUS)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_FALSE(expect_name(reply(status1))->has_value());
  EXPECT_FALSE(expect_data(reply(status1), 5)->has_value());
}

// ---------------------------------------------------------------------------------------
// Framing.

// Feeds the pieces one after the other and describes every event: "P:<hex payload>",
// "S:<skipped length>", "E:<error kind>" (after which nothing more is read).
std::vector<std::string> frame(const std::vector<Bytes>& pieces) {
  PacketFramer f;
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    f.feed(piece);
    for (;;) {
      auto ev = f.next();
      if (!ev) {
        out.push_back("E:" + std::to_string(static_cast<int>(ev.error().kind)));
        return out;
      }
      if (!*ev) break;
      if (auto* p = std::get_if<Packet>(&**ev)) out.push_back("P:" + to_hex(p->payload));
      else out.push_back("S:" + std::to_string(std::get<SkippedSequence>(**ev).length));
    }
  }
  return out;
}

std::string oversize() { return "E:" + std::to_string(static_cast<int>(SftpErrorKind::OversizeLength)); }
std::string garbage() { return "E:" + std::to_string(static_cast<int>(SftpErrorKind::Garbage)); }

Bytes cat(std::vector<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(const Bytes& b, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(SftpFraming, PacketsAndEscapeSequences) {
  const Bytes version = hex("00000005 02 00000003");
  const Bytes osc133 = hex("1b5d3133333b4107");
  const Bytes osc_st = hex("1b5d373b66696c653a2f2f682f741b5c");  // ESC ] 7;file://h/t ESC "\"
  std::vector<Bytes> bytewise;
  for (auto b : version) bytewise.push_back({b});
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"two packets in one piece", {cat({version, hex("00000001 65")})}, {"P:0200000003", "P:65"}},
      {"a packet a byte at a time", bytewise, {"P:0200000003"}},
      {"OSC 133 mark before the packet", {cat({osc133, version})}, {"S:8", "P:0200000003"}},
      {"sequences in a row, ended by BEL and by ESC \\", {cat({osc_st, osc133, osc_st, version})},
       {"S:16", "S:8", "S:16", "P:0200000003"}},
      {"a sequence split over pieces waits for its end", {hex("1b5d3133"), hex("333b41"), cat({hex("07"), version})},
       {"S:8", "P:0200000003"}},
      {"ESC \\ split between pieces", {hex("1b5d37 1b"), cat({hex("5c"), version})}, {"S:5", "P:0200000003"}},
      {"a length of 0 is an empty packet", {hex("00000000 00000001 65")}, {"P:", "P:65"}},
      {"ESC not followed by ]", {cat({hex("1b5b306d"), version})}, {oversize()}},
      {"a plain-text greeting", {cat({P().raw("Welcome!\r\n"), version})},
       {oversize()}},
      {"length 524289", {hex("00080001 02")}, {oversize()}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame(c.pieces), c.events) << c.name;
}

TEST(SftpFraming, LargestLengthIsAcceptedAndARefusalSticks) {
  Bytes big = hex("00080000");
  big.resize(4 + kMaxPacketLength, 0x67);
  PacketFramer f;
  f.feed(big);
  auto ev = f.next();
  ASSERT_TRUE(ev && *ev);
  EXPECT_EQ(std::get<Packet>(**ev).payload.size(), kMaxPacketLength);

  f.feed(hex("ffffffff 00"));
  EXPECT_EQ(f.next().error().value, 0xFFFFFFFFu);
  f.feed(hex("00000005 02 00000003"));
  EXPECT_EQ(f.next().error().kind, SftpErrorKind::OversizeLength);  // the offending bytes stay in front
  EXPECT_EQ(to_hex(f.head(5)), "ffffffff00");
}

TEST(SftpFraming, NonProtocolDataIsBounded) {
  const Bytes version = hex("00000005 02 00000003");
  const Bytes osc = hex("1b5d3133333b4107");
  // 130 KiB of sequences and then a packet: the packet comes through.
  auto ok = frame({cat({repeat(osc, 130 * 128), version})});
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(ok.back(), "P:0200000003");
  // More than 256 KiB of them before any packet fails, also when they come in pieces.
  std::vector<Bytes> pieces(40, repeat(osc, 1024));
  EXPECT_EQ(frame(pieces).back(), garbage());
  // One sequence that never ends.
  Bytes endless = hex("1b5d");
  endless.resize(300 * 1024, 'x');
  EXPECT_EQ(frame({endless}), std::vector<std::string>{garbage()});
  // A flood of empty packets.
  EXPECT_EQ(frame({repeat(hex("00000000"), 70'000)}).back(), garbage());
  // A packet resets the count.
  auto reset = frame({repeat(osc, 20 * 1024), version, repeat(osc, 20 * 1024), version});
  EXPECT_EQ(reset.back(), "P:0200000003");
}

TEST(SftpErrorText, MessagesAsTheUserSeesThem) {
  EXPECT_EQ(SftpError(SftpErrorKind::OversizeLength).text().size(), 227u);
  EXPECT_EQ(SftpError::with_value(SftpErrorKind::Garbage, 266'240).text(),
            "[PROTOCOL_ERROR] SFTP 通道收到过量非协议数据（260KB），服务器可能未正确隔离 SFTP 子系统。\n"
            "请检查服务器 SSH 配置，确保 SFTP 通道不被 shell 启动脚本污染。");
  EXPECT_EQ(SftpError::with_value(SftpErrorKind::InitTimeout, 15).text(), "[TIMEOUT] SFTP 初始化超时 (15秒)");
  EXPECT_EQ(SftpError::remote(3, "Permission denied").text(), "[REMOTE_ERROR] 远端返回错误(3): Permission denied");
}

}  // namespace
