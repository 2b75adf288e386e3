#include "session/ssh/tunnel/target_address.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

namespace marvolt::session::ssh::tunnel {
namespace {

namespace ip = boost::asio::ip;

struct ParseCase {
  const char* text;
  std::uint16_t default_port;
  const char* host;  // nullptr: the error below
  std::uint16_t port;
  const char* error;
};

TEST(ParseTargetAddress, Table) {
  const ParseCase cases[] = {
      {"srv", 443, "srv", 443, nullptr},
      {"srv:8080", 443, "srv", 8080, nullptr},
      {"  http://srv:81/ \t", 80, "srv", 81, nullptr},
      {"https://srv", 80, "srv", 80, nullptr},
      {"srv//", 80, "srv", 80, nullptr},
      // The prefix is matched case-sensitively and only once.
      {"HTTP://srv", 80, "HTTP://srv", 80, nullptr},
      {"HTTP://srv:81", 80, "HTTP://srv", 81, nullptr},
      {"http://https://srv", 80, "https://srv", 80, nullptr},
      {"[::1]:8443", 80, "::1", 8443, nullptr},
      {"[::1]", 80, "::1", 80, nullptr},
      {"[::1]x", 80, "::1", 80, nullptr},
      {"[::1]:+80", 80, "::1", 80, nullptr},
      {"[::1]:", 80, nullptr, 0, "端口无效"},
      {"[::1]:x", 80, nullptr, 0, "端口无效"},
      {"[::1]:65536", 80, nullptr, 0, "端口无效"},
      {"[::1", 80, "[:", 1, nullptr},
      {"srv:+80", 80, "srv:+80", 80, nullptr},
      {"srv:65535", 80, "srv", 65535, nullptr},
      {"srv:0", 80, "srv", 0, nullptr},
      {"srv:007", 80, "srv", 7, nullptr},
      {"srv:65536", 80, nullptr, 0, "端口无效"},
      {"srv:0099999", 80, nullptr, 0, "端口无效"},
      {"srv:", 80, "srv:", 80, nullptr},
      {":8080", 80, ":8080", 80, nullptr},
      // An unbracketed IPv6 literal is split at its last colon when the last group is digits.
      {"fe80::1", 80, "fe80:", 1, nullptr},
      {"fe80::a", 80, "fe80::a", 80, nullptr},
      {"", 80, nullptr, 0, "目标地址为空"},
      {" \u3000 ", 80, nullptr, 0, "目标地址为空"},
      {"http://", 80, "", 80, nullptr},
      {"///", 80, "", 80, nullptr},
      // Userinfo never reaches the destination.
      {"user:secret@srv:81", 80, "srv", 81, nullptr},
      {"http://a@b@srv", 80, "srv", 80, nullptr},
      {"u@[::1]:22", 80, "::1", 22, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_target_address(c.text, c.default_port);
    if (c.host) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->host, c.host);
      EXPECT_EQ(r->port, c.port);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(LocalhostCandidates, LocalhostBecomesBothLoopbacksThenTheName) {
  EXPECT_EQ(localhost_candidates(" LocalHost "), (std::vector<std::string>{"127.0.0.1", "::1", "LocalHost"}));
  EXPECT_EQ(localhost_candidates("db.internal"), (std::vector<std::string>{"db.internal"}));
  EXPECT_EQ(localhost_candidates("localhost.example"), (std::vector<std::string>{"localhost.example"}));
}

TEST(TargetCandidates, OrderAndTextForms) {
  const std::vector<ip::address> found{ip::make_address("10.0.0.1"), ip::make_address("2001:db8::5"),
                                       ip::make_address("10.0.0.1"), ip::make_address("10.0.0.2")};
  EXPECT_EQ(order_candidates("srv", found), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "2001:db8::5"}));
  EXPECT_EQ(order_candidates("nowhere.invalid", {}), (std::vector<std::string>{"nowhere.invalid"}));
  // RFC 5952 texts: lower case, longest zero run compressed, no zone, IPv4-mapped in mixed form.
  EXPECT_EQ(address_text(ip::make_address("2001:DB8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");
  EXPECT_EQ(address_text(ip::make_address("fe80::1%1")), "fe80::1");
  EXPECT_EQ(address_text(ip::make_address("::ffff:192.0.2.7")), "::ffff:192.0.2.7");
  EXPECT_EQ(endpoint_text(ip::make_address("::1"), 8080), "[::1]:8080");
  EXPECT_EQ(endpoint_text(ip::make_address("127.0.0.1"), 80), "127.0.0.1:80");
  EXPECT_TRUE(is_ip_literal("192.168.1.10"));
  EXPECT_TRUE(is_ip_literal("2001:db8::1"));
  EXPECT_FALSE(is_ip_literal("[::1]"));
  EXPECT_FALSE(is_ip_literal("localhost"));
  EXPECT_TRUE(is_ip_literal("fe80::1%eth0"));
  // Zones that are no interface name: bracketed, they would not read back as the same host.
  for (const char* host : {"::%]:", "::%", "fe80::1%a]b", "fe80::1%a:b", "fe80::1%a b"}) EXPECT_FALSE(is_ip_literal(host)) << host;
  // The address parser stops at a NUL; the text after it must not hide behind a valid start.
  EXPECT_FALSE(is_ip_literal(std::string_view("::D\0]:x", 8)));
  EXPECT_FALSE(is_ip_literal(std::string_view("127.0.0.1\0evil", 14)));
}

}  // namespace
}  // namespace marvolt::session::ssh::tunnel
