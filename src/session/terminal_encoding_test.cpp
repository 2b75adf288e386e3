#include "session/terminal_encoding.hpp"

#include "session/utf8_streaming.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvolt::session {
namespace {

const std::string kAvailable = "。可用编码：UTF-8, GBK, GB2312, GB18030, BIG5, EUC-JP, Shift_JIS, EUC-KR, ISO-8859-1";

TEST(NormalizeEncodingName, NamesAndTheirCanonicalForms) {
  const struct {
    std::string given;
    std::string canonical;
  } cases[] = {
      {" UTF8 ", "utf-8"},
      {"Utf-8", "utf-8"},
      {"", "utf-8"},
      {" \t ", "utf-8"},
      {"\u3000utf8\u00a0", "utf-8"},  // Unicode white space, not only ASCII
      {"zh_CN.GB18030", "gb18030"},
      {"en_US.UTF-8//TRANSLIT", "utf-8"},
      {"GBK//IGNORE", "gbk"},
      {"zh_CN.", "utf-8"},
      {"a.b.euckr", "euc-kr"},  // only what follows the last dot
      {"Latin1", "iso-8859-1"},
      {"ISO-8859-1", "iso-8859-1"},
      {"CP932", "shift_jis"},
      {"sjis", "shift_jis"},
      {"shift-jis", "shift_jis"},
      {"GB18030-2022", "gb18030"},
      {"gb-18030", "gb18030"},
      {"Windows-936", "gbk"},
      {"x-gbk", "gbk"},
      {"ms936", "gbk"},
      {"cp936", "gbk"},
      {"GB2312", "gb2312"},
      {"cp950", "big5"},
      {"EUCJP", "euc-jp"},
      {"euc-kr", "euc-kr"},
  };
  for (const auto& c : cases) {
    auto got = normalize_encoding_name(c.given);
    ASSERT_TRUE(got.has_value()) << c.given << ": " << got.error();
    EXPECT_EQ(*got, c.canonical) << c.given;
  }
}

TEST(NormalizeEncodingName, RefusedNamesQuoteTheNameAsGiven) {
  for (std::string given : {"GBK //IGNORE", "windows-1252", "ascii", "utf-16", "iso8859-1", " koi8-r ",
                            "utf_8", "\xff"}) {
    auto got = normalize_encoding_name(given);
    ASSERT_FALSE(got.has_value()) << given;
    EXPECT_EQ(got.error(), "不支持的终端编码：" + given + kAvailable);
  }
}

TEST(EncodeTerminalInput, BytesPerEncoding) {
  const struct {
    std::string text;
    std::string encoding;
    std::string bytes;
  } cases[] = {
      {"é", "iso-8859-1", "\xe9"},
      {"\u0080\u00ff", "latin1", "\x80\xff"},
      {"", "iso-8859-1", ""},
      {"中文", "gbk", "\xd6\xd0\xce\xc4"},
      {"中文", "GB2312", "\xd6\xd0\xce\xc4"},
      {"€", "gbk", "\x80"},
      {"€", "gb18030", "\xa2\xe3"},
      {"\u0080", "gb18030", "\x81\x30\x81\x30"},
      {"\U0001F600", "gb18030", "\x94\x39\xfc\x36"},
      {"\u00a5\u203e", "shift_jis", "\x5c\x7e"},
      {"\u2212", "shift_jis", "\x81\x7c"},
      {"\uff71", "shift_jis", "\xb1"},
      {"\uff71", "euc-jp", "\x8e\xb1"},
      {"日本", "euc-jp", "\xc6\xfc\xcb\xdc"},
      {"한국", "euc-kr", "\xc7\xd1\xb1\xb9"},
      {"\uac02", "euc-kr", "\x81\x41"},  // the extended Hangul of the Korean set
      {"中", "big5", "\xa4\xa4"},
      {"\u2550", "big5", "\xf9\xf9"},  // a double entry takes its last pointer
      {"ls -la\r", "utf-8", "ls -la\r"},
      {"a\xffz", "utf-8", "a\xef\xbf\xbdz"},  // ill-formed input goes out as U+FFFD
  };
  for (const auto& c : cases) {
    auto got = encode_terminal_input(c.text, c.encoding);
    ASSERT_TRUE(got.has_value()) << c.encoding << ": " << got.error();
    EXPECT_EQ(*got, c.bytes) << c.encoding << " " << c.text;
  }
}

TEST(EncodeTerminalInput, UnsendableCharactersFailWithoutBytes) {
  const struct {
    std::string text;
    std::string encoding;
    std::string error;
  } cases[] = {
      {"a€", "iso-8859-1", "字符 '€' 无法使用 ISO-8859-1 编码发送"},
      {"e\u0301", "iso-8859-1", "字符 '\\u{301}' 无法使用 ISO-8859-1 编码发送"},
      {"\u3000", "iso-8859-1", "字符 '\\u{3000}' 无法使用 ISO-8859-1 编码发送"},
      {"\u200b", "iso-8859-1", "字符 '\\u{200b}' 无法使用 ISO-8859-1 编码发送"},
      {"\U0001F600", "iso-8859-1", "字符 '\U0001F600' 无法使用 ISO-8859-1 编码发送"},
      {"ok 한", "gbk", "输入内容包含无法使用 GBK 编码发送的字符"},
      {"\ue5e5", "gb18030", "输入内容包含无法使用 GB18030 编码发送的字符"},
      {"\U0001F600", "gb2312", "输入内容包含无法使用 GB2312 编码发送的字符"},
      {"\u00e9", "shift_jis", "输入内容包含无法使用 Shift_JIS 编码发送的字符"},
      {"中\xff", "big5", "输入内容包含无法使用 BIG5 编码发送的字符"},
      {"x", "koi8-r", "不支持的终端编码：koi8-r" + kAvailable},
  };
  for (const auto& c : cases) {
    auto got = encode_terminal_input(c.text, c.encoding);
    ASSERT_FALSE(got.has_value()) << c.encoding << " " << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(DecodeLatin1, EveryByteIsItsOwnCodePoint) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = decode_latin1(all);
  std::string expected;
  for (std::uint32_t cp = 0; cp < 256; ++cp) append_code_point(expected, cp);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(decode_latin1("\x80"), "\u0080");  // not the euro sign
  auto back = encode_latin1(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(DecodeUtf8Streaming, ChunksAndPendingBytes) {
  // Each case: the chunks in order and the text each gives; then what stays pending.
  const struct {
    std::vector<std::string> chunks;
    std::vector<std::string> texts;
    std::string pending;
  } cases[] = {
      {{"\xe4\xb8", "\xad"}, {"", "中"}, ""},
      {{"a\xe4"}, {"a"}, "\xe4"},
      {{"\xff\x41"}, {"\ufffdA"}, ""},
      {{"\xe2\x82\x41"}, {"\ufffdA"}, ""},
      {{"\xe4", "\x41"}, {"", "\ufffdA"}, ""},
      {{"\xf0\x9f", "\x98", "\x80!"}, {"", "", "\U0001F600!"}, ""},
      {{"\xed\xa0\x80"}, {"\ufffd\ufffd\ufffd"}, ""},  // a surrogate: three maximal parts
      {{"\xe0\x80"}, {"\ufffd\ufffd"}, ""},
      {{"\xf4\x90\x80\x80"}, {"\ufffd\ufffd\ufffd\ufffd"}, ""},
      {{"ok\xf0\x9f\x98"}, {"ok"}, "\xf0\x9f\x98"},
      {{"\xc3", "\xc3", "\xa9"}, {"", "\ufffd", "é"}, ""},
      {{"", "x"}, {"", "x"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pending;
    pending.reserve(4);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(decode_utf8_streaming(pending, c.chunks[i]), c.texts[i]) << "chunk " << i;
    }
    EXPECT_EQ(std::string(pending.begin(), pending.end()), c.pending);
  }
}

TEST(DecodeUtf8Streaming, PendingBytesFromACallerAreReadBeforeTheChunk) {
  // Whatever the buffer holds is decoded as if it stood before the chunk.
  std::vector<std::uint8_t> pending{0xff, 'a', 0xe4};
  EXPECT_EQ(decode_utf8_streaming(pending, "\xb8\xad"), "\ufffda中");
  EXPECT_TRUE(pending.empty());
}

TEST(TerminalDecoder, StreamsSwitchesAndFlushes) {
  auto gbk = TerminalDecoder::create("GBK");
  ASSERT_TRUE(gbk.has_value());
  EXPECT_EQ(gbk->encoding(), "gbk");
  EXPECT_EQ(gbk->decode("\xd6", false), "");
  EXPECT_EQ(gbk->decode("\xd0", false), "中");

  // The same encoding keeps the held byte; another flushes it as U+FFFD.
  EXPECT_EQ(gbk->decode("\xd6", false), "");
  auto same = gbk->set_encoding("gbk");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, "");
  EXPECT_EQ(gbk->decode("\xd0", false), "中");
  EXPECT_EQ(gbk->decode("\xd6", false), "");
  auto switched = gbk->set_encoding("UTF-8");
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(*switched, "\ufffd");
  EXPECT_EQ(gbk->encoding(), "utf-8");
  EXPECT_EQ(gbk->decode("\xe4\xb8\xad", false), "中");

  // A refused name changes nothing, the held bytes included.
  EXPECT_EQ(gbk->decode("\xe4\xb8", false), "");
  auto refused = gbk->set_encoding("koi8-r");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(gbk->encoding(), "utf-8");
  EXPECT_EQ(gbk->decode("\xad", false), "中");

  auto utf8 = TerminalDecoder::create("utf-8");
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->decode("\xef\xbb\xbf\x41", false), "\ufeffA");  // no byte-order-mark handling
  EXPECT_EQ(utf8->decode("\xe4\xb8", true), "\ufffd");

  auto latin1 = TerminalDecoder::create("latin1");
  ASSERT_TRUE(latin1.has_value());
  EXPECT_EQ(latin1->decode("\xe9\x80", true), "é\u0080");
  EXPECT_EQ(latin1->decode("\xe9", false), "é");
  auto to_sjis = latin1->set_encoding("sjis");
  ASSERT_TRUE(to_sjis.has_value());
  EXPECT_EQ(*to_sjis, "");
  EXPECT_EQ(latin1->decode("\x5c\x82\xa0", false), "\\あ");  // 5C is the backslash

  auto bad = TerminalDecoder::create(" windows-1252");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "不支持的终端编码： windows-1252" + kAvailable);
}

TEST(TerminalDecoder, LegacyDecodersAsTheStandardReadsThem) {
  const struct {
    std::string encoding;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"gb2312", "\x81\x40", "丂"},  // GBK bytes under the gb2312 label
      {"gbk", "\x80", "€"},
      {"gbk", "\x81\x30\x81\x30", "\u0080"},  // gbk reads the four-byte form too
      {"gb18030", "\x84\x31\xa4\x39", "\uffff"},
      {"gb18030", "\x90\x30\x81\x30", "\U00010000"},
      {"gb18030", "\x84\x32\x81\x30", "\ufffd2\ufffd"},  // a pointer in the gap
      {"gb18030", "\x81\x30\x20", "\ufffd0 "},
      {"gb18030", "\x81\x30\x81\x20", "\ufffd0\ufffd "},
      {"gb18030", "\xff", "\ufffd"},
      {"gb18030", "\x81\x7f", "\ufffd\x7f"},
      {"big5", "\x88\x62\x88\x64", "\u00ca\u0304\u00ca\u030c"},
      {"big5", "\x87\x40", "\u43f0"},
      {"big5", "\x80\xff", "\ufffd\ufffd"},
      {"big5", "\xa4\x20", "\ufffd "},
      {"euc-jp", "\x8e\xb1", "\uff71"},
      {"euc-jp", "\x8f\xb0\xa1", "丂"},
      {"euc-jp", "\x8f\xa1\x41", "\ufffdA"},
      {"euc-jp", "\x8e\xe0", "\ufffd"},
      {"euc-jp", "\x5c", "\\"},
      {"shift_jis", "\x5c\x7e", "\\~"},
      {"shift_jis", "\x80\xa0", "\u0080\ufffd"},
      {"shift_jis", "\xf0\x40", "\ue000"},
      {"shift_jis", "\x81\x20", "\ufffd "},
      {"euc-kr", "\x81\x41", "\uac02"},
      {"euc-kr", "\xc8\x5b", "\ufffd["},  // an ASCII trail without a character is kept
      {"euc-kr", "\xc7\xd1\xb1\xb9", "한국"},
  };
  for (const auto& c : cases) {
    auto decoder = TerminalDecoder::create(c.encoding);
    ASSERT_TRUE(decoder.has_value()) << c.encoding;
    EXPECT_EQ(decoder->decode(c.bytes, true), c.text) << c.encoding;
  }
}

}  // namespace
}  // namespace marvolt::session
