#include "session/telnet/negotiation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvolt::session::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds the chunks to one negotiator and joins what comes out.
TelnetInput feed(const std::vector<std::span<const std::uint8_t>>& chunks) {
  TelnetNegotiator n("xterm-256color");
  TelnetInput all;
  for (const auto& c : chunks) {
    auto r = process_telnet_input(n, c);
    all.data.insert(all.data.end(), r.data.begin(), r.data.end());
    all.replies.insert(all.replies.end(), r.replies.begin(), r.replies.end());
  }
  return all;
}

struct Case {
  const char* name;
  Bytes input;
  Bytes data;
  Bytes replies;
};

const Bytes kTtypeIs = cat({bytes({255, 250, 24, 0}), text("xterm-256color"), bytes({255, 240})});

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"plain data", text("hello\r\n\0x"sv), text("hello\r\n\0x"sv), {}},
      {"empty", {}, {}, {}},
      {"doubled 255 is one data byte", bytes({1, 255, 255, 2}), bytes({1, 255, 2}), {}},
      {"a request inside data", bytes({97, 255, 251, 1, 98}), bytes({97, 98}), bytes({255, 253, 1})},
      {"WILL answers", bytes({255, 251, 0, 255, 251, 1, 255, 251, 3, 255, 251, 2, 255, 251, 5, 255, 251, 24}), {},
       bytes({255, 253, 0, 255, 253, 1, 255, 253, 3, 255, 254, 2, 255, 254, 5, 255, 254, 24})},
      {"WONT always gets DONT", bytes({255, 252, 1, 255, 252, 31}), {}, bytes({255, 254, 1, 255, 254, 31})},
      {"DO answers", bytes({255, 253, 0, 255, 253, 1, 255, 253, 3, 255, 253, 24, 255, 253, 31, 255, 253, 32}), {},
       bytes({255, 251, 0, 255, 252, 1, 255, 251, 3, 255, 251, 24, 255, 251, 31, 255, 252, 32})},
      {"DONT always gets WONT", bytes({255, 254, 31, 255, 254, 0}), {}, bytes({255, 252, 31, 255, 252, 0})},
      {"terminal type SEND", bytes({255, 250, 24, 1, 255, 240}), {}, kTtypeIs},
      {"bytes after SEND are ignored", bytes({255, 250, 24, 1, 9, 9, 255, 240}), {}, kTtypeIs},
      {"the server's own type, an empty payload, a window size: no answer",
       cat({bytes({255, 250, 24, 0}), text("vt100"), bytes({255, 240, 255, 250, 24, 255, 240}),
            bytes({255, 250, 31, 0, 80, 0, 24, 255, 240})}),
       {},
       {}},
      {"a doubled 255 in a payload is kept once", bytes({255, 250, 99, 255, 255, 255, 240, 7}), bytes({7}), {}},
      {"a malformed subnegotiation is abandoned, its byte dropped", bytes({255, 250, 24, 1, 255, 65, 66, 67}),
       bytes({66, 67}), {}},
      {"NOP, GA, AYT and a stray SE vanish", bytes({255, 241, 65, 255, 249, 255, 246, 255, 240, 66}), bytes({65, 66}),
       {}},
      {"three requests, three answers in order", bytes({255, 253, 24, 255, 251, 3, 255, 254, 1}), {},
       bytes({255, 251, 24, 255, 253, 3, 255, 252, 1})},
      {"IAC as the option byte of SB", bytes({255, 250, 255, 1, 255, 240, 88}), bytes({88}), {}},
  };
  return c;
}

TEST(TelnetNegotiation, CasesGiveTheSameBytesHoweverTheyAreSplit) {
  for (const auto& c : cases()) {
    const std::span<const std::uint8_t> all(c.input);
    const auto whole = feed({all});
    EXPECT_EQ(whole.data, c.data) << c.name;
    EXPECT_EQ(whole.replies, c.replies) << c.name;
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      const auto split = feed({all.first(cut), all.subspan(cut)});
      EXPECT_EQ(split.data, c.data) << c.name << " cut at " << cut;
      EXPECT_EQ(split.replies, c.replies) << c.name << " cut at " << cut;
    }
    std::vector<std::span<const std::uint8_t>> singles;
    for (std::size_t i = 0; i < all.size(); ++i) singles.push_back(all.subspan(i, 1));
    const auto one_by_one = feed(singles);
    EXPECT_EQ(one_by_one.data, c.data) << c.name << " byte by byte";
    EXPECT_EQ(one_by_one.replies, c.replies) << c.name << " byte by byte";
  }
}

TEST(TelnetNegotiation, AHugeSubnegotiationIsDroppedWithFlatMemory) {
  TelnetNegotiator n("xterm-256color");
  auto r = process_telnet_input(n, bytes({65, 255, 250, 24, 1}));
  EXPECT_EQ(r.data, bytes({65}));
  const Bytes block(64 * 1024, 'z');
  for (int i = 0; i < 16; ++i) {  // 1 MiB of payload
    r = process_telnet_input(n, block);
    EXPECT_TRUE(r.data.empty());
    EXPECT_LE(n.sb_buffer.capacity(), kMaxSubnegotiation);
  }
  // Its end, then data and a request: the payload (a SEND) gets no answer, what follows does.
  r = process_telnet_input(n, cat({bytes({255, 240}), text("after"), bytes({255, 253, 31})}));
  EXPECT_EQ(r.data, text("after"));
  EXPECT_EQ(r.replies, bytes({255, 251, 31}));
  // A payload at the bound itself still counts.
  r = process_telnet_input(n, cat({bytes({255, 250, 24, 1}), Bytes(kMaxSubnegotiation - 1, 'q'), bytes({255, 240})}));
  EXPECT_EQ(r.replies, kTtypeIs);
}

TEST(TelnetNegotiation, AReacknowledgingPeerIsAnsweredABoundedNumberOfTimes) {
  TelnetNegotiator n("xterm-256color");
  Bytes flood;
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), {255, 253, 31, 255, 251, 1, 255, 250, 24, 1, 255, 240});
  const auto r = process_telnet_input(n, flood);
  std::size_t will_naws = 0, do_echo = 0, ttype = 0;
  for (std::size_t i = 0; i + 2 < r.replies.size(); ++i) {
    if (r.replies[i] != 255) continue;
    if (r.replies[i + 1] == 251 && r.replies[i + 2] == 31) ++will_naws;
    if (r.replies[i + 1] == 253 && r.replies[i + 2] == 1) ++do_echo;
    if (r.replies[i + 1] == 250 && r.replies[i + 2] == 24) ++ttype;
  }
  EXPECT_EQ(will_naws, kMaxAnswersPerOption);
  EXPECT_EQ(do_echo, kMaxAnswersPerOption);
  EXPECT_EQ(ttype, kMaxAnswersPerOption);
  // Other options still get their answers.
  EXPECT_EQ(process_telnet_input(n, bytes({255, 253, 3})).replies, bytes({255, 251, 3}));
}

TEST(TelnetNegotiation, WindowSizeReports) {
  EXPECT_EQ(build_naws(80, 24), bytes({255, 250, 31, 0, 80, 0, 24, 255, 240}));
  EXPECT_EQ(build_naws(132, 43), bytes({255, 250, 31, 0, 132, 0, 43, 255, 240}));
  EXPECT_EQ(build_naws(511, 24), bytes({255, 250, 31, 1, 255, 255, 0, 24, 255, 240}));
  EXPECT_EQ(build_naws(65535, 65535),
            bytes({255, 250, 31, 255, 255, 255, 255, 255, 255, 255, 255, 255, 240}));
  EXPECT_EQ(kOpeningOffer.size(), 12u);
}

TEST(TelnetNegotiation, Byte255IsDoubledOnTheWayOut) {
  EXPECT_EQ(escape_iac(bytes({97, 255, 98})), bytes({97, 255, 255, 98}));
  EXPECT_EQ(escape_iac(bytes({1, 255, 2})), bytes({1, 255, 255, 2}));
  EXPECT_EQ(escape_iac(bytes({255, 255})), bytes({255, 255, 255, 255}));
  EXPECT_TRUE(escape_iac({}).empty());
  // What goes out doubled comes back once.
  TelnetNegotiator n("t");
  EXPECT_EQ(process_telnet_input(n, escape_iac(bytes({255, 0, 255}))).data, bytes({255, 0, 255}));
}

TEST(TelnetText, LineEndings) {
  struct C {
    std::optional<std::string_view> setting;
    TelnetLineEnding ending;
  };
  for (const auto& c : {C{std::nullopt, TelnetLineEnding::CrLf}, C{"CR", TelnetLineEnding::Cr},
                        C{" lf\t", TelnetLineEnding::Lf}, C{"cr", TelnetLineEnding::Cr},
                        C{"CRLF", TelnetLineEnding::CrLf}, C{"", TelnetLineEnding::CrLf},
                        C{"crlf-ish", TelnetLineEnding::CrLf}}) {
    EXPECT_EQ(parse_line_ending(c.setting), c.ending) << c.setting.value_or("(absent)");
  }
  struct T {
    std::string_view in;
    TelnetLineEnding ending;
    std::string_view out;
  };
  for (const auto& t : {T{"\r", TelnetLineEnding::CrLf, "\r\n"}, T{"\r", TelnetLineEnding::Cr, "\r"},
                        T{"\r", TelnetLineEnding::Lf, "\n"}, T{"a\nb\n", TelnetLineEnding::CrLf, "a\r\nb\r\n"},
                        T{"a\r\nb", TelnetLineEnding::Lf, "a\nb"}, T{"\r\r\n", TelnetLineEnding::Cr, "\r\r"},
                        T{"\n\r", TelnetLineEnding::CrLf, "\r\n\r\n"}, T{"é\t", TelnetLineEnding::Cr, "é\t"}}) {
    EXPECT_EQ(apply_line_ending(t.in, t.ending), t.out) << t.in;
  }
}

TEST(TelnetText, Iso88591) {
  EXPECT_EQ(encode_iso_8859_1("a\xc3\xa9\xc3\xbf"), bytes({97, 233, 255}));
  // Above U+00FF no byte stands for the character; its low byte would be a control.
  EXPECT_EQ(encode_iso_8859_1("\xc4\x83"), text("&#259;"));           // U+0103, not Ctrl+C
  EXPECT_EQ(encode_iso_8859_1("x\xf0\x9f\x98\x80y"), text("x&#128512;y"));  // U+1F600
  EXPECT_EQ(encode_iso_8859_1("\xff"), text("&#65533;"));             // not UTF-8
  // U+00FF is byte 255, which the writer then doubles.
  EXPECT_EQ(escape_iac(encode_iso_8859_1("\xc3\xbf")), bytes({255, 255}));
}

}  // namespace
}  // namespace marvolt::session::telnet
