// Reading round-trip times out of ping's text, and decoding its bytes.

#include "monitor/ping.hpp"

#include <gtest/gtest.h>

namespace marvolt::monitor {
namespace {

// Covers the rules and the falls from one to the next. The overflow pair shows the difference
// between them: the English form is held at 4294967295, the Chinese form gives none. "time=12.ms"
// is refused for its bare dot, so the summary behind it supplies 5.
TEST(PingLatency, ReadsTheKnownWordings) {
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> ms;
  } cases[] = {
      {"Reply from 10.0.0.1: bytes=32 time=12ms TTL=64", 12},
      {"REPLY FROM 10.0.0.1: BYTES=32 TIME=12MS TTL=64", 12},
      {"Reply from 10.0.0.1: bytes=32 time<1ms TTL=64", 1},
      {"来自 10.0.0.1 的回复: 字节=32 时间=23ms TTL=64", 23},
      {"来自 10.0.0.1 的回复: 字节=32 时间<1ms TTL=64\n    最短 = 0ms，最长 = 0ms，平均 = 0ms", 0},
      {"平均=15ms", 15},
      {"平均\xe3\x80\x80=\t7ms", 7},
      {"time=0.5ms", 1},
      {"time=2.4ms", 2},
      {"time=2.5ms", 3},
      {"time=99999999999ms", 4294967295u},
      {"时间=99999999999ms", std::nullopt},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=12.3 ms", std::nullopt},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=12.3 ms\n\n--- 127.0.0.1 ping statistics ---\n"
       "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
       "rtt min/avg/max/mdev = 11.906/12.000/13.100/0.500 ms\n",
       12},
      // busybox: "round-trip min/avg/max = …"
      {"round-trip min/avg/max = 0.045/0.045/0.045 ms\n", 0},
      // The last "=" of the line that is followed by a number and "/" decides.
      {"rtt min/avg/max/mdev = 1.6/2/3/4 ms = x\n", 2},
      {"time=12.ms min/avg/max = 5.0/6/7", 5},
      {"", std::nullopt},
      {"Request timed out.", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_ping_latency(c.text), c.ms);
  }
}

// The marked inputs expect text without the mark; the unmarked ones are read as UTF-8.
TEST(PingLatency, DecodesByByteOrderMark) {
  EXPECT_EQ(decode_ping_output("\xEF\xBB\xBFtime=3ms"), "time=3ms");
  // The explicit length is needed because the text holds zero bytes, at which a view made from a
  // bare literal would end.
  EXPECT_EQ(decode_ping_output(std::string_view("\xFF\xFEt\0=\0", 6)), "t=");
  // Big-endian, with a surrogate pair that must become one four-byte UTF-8 character.
  EXPECT_EQ(decode_ping_output(std::string_view("\xFE\xFF\0t\xD8\x3D\xDE\x00", 8)), "t\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_ping_output("\xe6\x97\xb6\xe9\x97\xb4=1ms"), "时间=1ms");
  // Not GBK: bytes that are not UTF-8 become replacement characters.
  EXPECT_EQ(decode_ping_output("a\xff\xb1"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  // Building the arguments does not filter the address; the refusal of a leading dash belongs to
  // ping_host.
  EXPECT_EQ(ping_argv("-x").back(), "-x");
  EXPECT_EQ(ping_argv("127.0.0.1"), (std::vector<std::string>{"ping", "-c", "1", "-W", "1", "127.0.0.1"}));
}

}  // namespace
}  // namespace marvolt::monitor
