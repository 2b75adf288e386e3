#include "session/ssh/tunnel/socks5.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvolt::session::ssh::tunnel {
namespace {

using Bytes = std::vector<std::uint8_t>;
Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the server does with a whole client transcript, fed in pieces of `step` bytes:
// the bytes it writes, and how it ends.
struct Outcome {
  Bytes written;
  Socks5Event::Kind end = Socks5Event::Kind::NeedMore;
  std::string error;
  TargetAddress target;
  Bytes leftover;
};

Outcome run(const Bytes& input, std::size_t step) {
  Socks5Handshake h;
  Outcome out;
  std::size_t at = 0;
  for (;;) {
    auto ev = h.next();
    if (ev.kind == Socks5Event::Kind::NeedMore) {
      if (at == input.size()) return out;
      const std::size_t n = std::min(step, input.size() - at);
      h.feed(std::span<const std::uint8_t>(input.data() + at, n));
      at += n;
      continue;
    }
    out.written.insert(out.written.end(), ev.reply.begin(), ev.reply.end());
    if (ev.kind == Socks5Event::Kind::Send) continue;
    out.end = ev.kind;
    out.error = ev.error;
    out.target = ev.target;
    if (ev.kind == Socks5Event::Kind::Connect) {
      const auto rest = h.leftover();
      out.leftover.assign(rest.begin(), rest.end());
      // Bytes arriving after the request belong to the target too.
      out.leftover.insert(out.leftover.end(), input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
    }
    return out;
  }
}

const Bytes kHello = bytes({5, 1, 0});
const Bytes kNoAuth = bytes({5, 0});
Bytes reply(int rep) { return bytes({5, rep, 0, 1, 0, 0, 0, 0, 0, 0}); }

struct Case {
  const char* name;
  Bytes input;
  Socks5Event::Kind end;
  Bytes written;
  std::string error_or_host;
  std::uint16_t port = 0;
  Bytes leftover = {};
};

TEST(Socks5Handshake, ClientTranscripts) {
  const Case cases[] = {
      {"IPv4 connect", kHello + bytes({5, 1, 0, 1, 192, 0, 2, 7, 0x1f, 0x90}), Socks5Event::Kind::Connect, kNoAuth,
       "192.0.2.7", 8080},
      {"name connect with data right behind", kHello + bytes({5, 1, 0, 3, 3, 'a', '.', 'b', 0, 80, 'G', 'E'}),
       Socks5Event::Kind::Connect, kNoAuth, "a.b", 80, bytes({'G', 'E'})},
      {"IPv6 connect", kHello + bytes({5, 1, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb}),
       Socks5Event::Kind::Connect, kNoAuth, "2001:db8::1", 443},
      {"methods 02 and 00 choose 00", bytes({5, 2, 2, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 22}), Socks5Event::Kind::Connect,
       kNoAuth, "127.0.0.1", 22},
      {"invalid UTF-8 in a name", kHello + bytes({5, 1, 0, 3, 3, 'a', 0xff, 'b', 0, 80}), Socks5Event::Kind::Connect,
       kNoAuth, "a\xEF\xBF\xBD" "b", 80},
      {"only 02 offered", bytes({5, 1, 2}), Socks5Event::Kind::Fail, bytes({5, 0xff}),
       "SOCKS5 客户端需要认证，当前不支持"},
      {"version 4 greeting", bytes({4, 1, 0}), Socks5Event::Kind::Fail, {}, "无效的 SOCKS5 请求"},
      {"no methods", bytes({5, 0}), Socks5Event::Kind::Fail, {}, "无效的 SOCKS5 认证方法列表"},
      {"request version 4", kHello + bytes({4, 1, 0, 1}), Socks5Event::Kind::Fail, kNoAuth, "无效的 SOCKS5 请求版本"},
      {"BIND", kHello + bytes({5, 2, 0, 1}), Socks5Event::Kind::Fail, kNoAuth + reply(7), "不支持的 SOCKS5 命令"},
      {"UDP ASSOCIATE", kHello + bytes({5, 3, 0, 1}), Socks5Event::Kind::Fail, kNoAuth + reply(7), "不支持的 SOCKS5 命令"},
      {"address type 2", kHello + bytes({5, 1, 0, 2}), Socks5Event::Kind::Fail, kNoAuth + reply(8), "不支持的地址类型"},
      {"empty name", kHello + bytes({5, 1, 0, 3, 0}), Socks5Event::Kind::Fail, kNoAuth, "无效的域名"},
      {"cut off in the address", kHello + bytes({5, 1, 0, 1, 10, 0}), Socks5Event::Kind::NeedMore, kNoAuth, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{512}}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
      const auto out = run(c.input, step);
      EXPECT_EQ(out.end, c.end);
      EXPECT_EQ(out.written, c.written);
      if (c.end == Socks5Event::Kind::Connect) {
        EXPECT_EQ(out.target.host, c.error_or_host);
        EXPECT_EQ(out.target.port, c.port);
        EXPECT_EQ(out.leftover, c.leftover);
      } else if (c.end == Socks5Event::Kind::Fail) {
        EXPECT_EQ(out.error, c.error_or_host);
      }
    }
  }
}

}  // namespace
}  // namespace marvolt::session::ssh::tunnel
