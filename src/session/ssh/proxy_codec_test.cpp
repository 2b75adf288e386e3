#include "session/ssh/proxy_codec.hpp"

#include <gtest/gtest.h>

namespace marvolt::session::ssh {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(HttpConnectRequest, FormsAndRefusals) {
  EXPECT_EQ(*http_connect_request("example.org", 22, std::nullopt, std::nullopt),
            "CONNECT example.org:22 HTTP/1.1\r\nHost: example.org:22\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(*http_connect_request("::1", 2222, std::nullopt, std::nullopt),
            "CONNECT [::1]:2222 HTTP/1.1\r\nHost: [::1]:2222\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  // "Aladdin:open sesame" is RFC 7617's example.
  EXPECT_EQ(*http_connect_request("10.0.0.1", 22, std::string("Aladdin"), std::string("open sesame")),
            "CONNECT 10.0.0.1:22 HTTP/1.1\r\nHost: 10.0.0.1:22\r\nProxy-Authorization: Basic "
            "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  // Only one of the two: no credentials.
  EXPECT_EQ(http_connect_request("h", 22, std::string("u"), std::nullopt)->find("Proxy-Authorization"),
            std::string::npos);
  for (std::string bad : {std::string("h\r\nX: y"), std::string("a b"), std::string("tab\there"),
                          std::string("del\x7f"), std::string("nul\0x", 5), std::string("")}) {
    if (bad.empty()) continue;
    EXPECT_EQ(http_connect_request(bad, 22, std::nullopt, std::nullopt).error(), "目标主机名含非法字符") << bad;
  }
}

ConnectResponseReader::State feed_all(ConnectResponseReader& r, std::string_view s) {
  for (unsigned char c : s)
    if (r.feed(c) != ConnectResponseReader::State::NeedMore) break;
  return r.state();
}

TEST(ConnectResponseReader, StopsAtTheBlankLineAndBoundsTheHeader) {
  ConnectResponseReader r;
  EXPECT_EQ(feed_all(r, "HTTP/1.1 200 OK\r\nX: 1\r\n\r\nSSH-2.0-rest"), ConnectResponseReader::State::Complete);
  EXPECT_EQ(r.header().size(), std::string_view("HTTP/1.1 200 OK\r\nX: 1\r\n\r\n").size());

  // Exactly 8192 bytes ending in the blank line: accepted; one more byte before it: refused.
  std::string head = "HTTP/1.1 200 OK\r\nX: ";
  std::string exact = head + std::string(8192 - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), 8192u);
  ConnectResponseReader at_limit;
  EXPECT_EQ(feed_all(at_limit, exact), ConnectResponseReader::State::Complete);
  ConnectResponseReader over;
  EXPECT_EQ(feed_all(over, head + std::string(8192 - head.size() - 3, 'a') + "\r\n\r\n"),
            ConnectResponseReader::State::Failed);
  EXPECT_EQ(over.error(), "代理响应头过大 (>8KB)");
  EXPECT_EQ(over.header().size(), 8193u);

  // Lines ending in LF alone never complete the header.
  ConnectResponseReader lf;
  EXPECT_EQ(feed_all(lf, "HTTP/1.1 200 OK\n\n"), ConnectResponseReader::State::NeedMore);
}

TEST(ConnectStatus, StatusLineTable) {
  struct Case {
    std::string header;
    std::optional<std::uint16_t> status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200, ""},
      {"HTTP/1.0 200\r\n\r\n", 200, ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"HTTP/1.1   +299   x\r\n\r\n", 299, ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", std::nullopt,
       "HTTP 代理返回错误状态码: HTTP/1.1 407 Proxy Authentication Required"},
      {"HTTP/1.1 199 Early\r\n\r\n", std::nullopt, "HTTP 代理返回错误状态码: HTTP/1.1 199 Early"},
      {"HTTP/1.1 300 Multiple\r\n\r\n", std::nullopt, "HTTP 代理返回错误状态码: HTTP/1.1 300 Multiple"},
      {"HTTP/1.1\r\n\r\n", std::nullopt, "无效的 HTTP 代理响应: HTTP/1.1"},
      {"\r\n\r\n", std::nullopt, "无效的 HTTP 代理响应: "},
      {"HTTP/1.1 abc OK\r\n\r\n", std::nullopt, "Invalid status code: abc"},
      {"HTTP/1.1 65536 Big\r\n\r\n", std::nullopt, "Invalid status code: 65536"},
      {"HTTP/1.1 -200 Neg\r\n\r\n", std::nullopt, "Invalid status code: -200"},
      {"HTTP/1.1 ++200 x\r\n\r\n", std::nullopt, "Invalid status code: ++200"},
      {"HTTP/1.1 \xff\xfe OK\r\n\r\n", std::nullopt, "Invalid status code: \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto got = check_connect_status(bytes(c.header));
    if (c.status) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.status);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_EQ(parse_status_code("65535"), 65535);
  EXPECT_EQ(parse_status_code("+"), std::nullopt);
  EXPECT_EQ(parse_status_code("000200"), std::nullopt);  // more than five digits
}

// Drives the client through the proxy's answers, each cut to what the client asked for.
struct Socks5Run {
  std::vector<Bytes> sent;
  std::optional<std::string> error;
  bool done = false;
};

Socks5Run drive(Socks5Client c, Bytes answers) {
  Socks5Run run;
  run.sent.push_back(c.greeting());
  std::size_t at = 0;
  while (!run.done && !run.error && c.wanted() > 0 && at < answers.size()) {
    const std::size_t n = std::min(c.wanted(), answers.size() - at);
    auto step = c.receive(std::span(answers).subspan(at, n));
    at += n;
    if (!step.send.empty()) run.sent.push_back(step.send);
    run.done = step.done;
    run.error = step.error;
  }
  return run;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kNoAuth = {0x05, 0x00};
const Bytes kOkV4 = {0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90};

TEST(Socks5Client, RequestsByTargetKind) {
  auto v4 = drive(*Socks5Client::create("10.1.2.3", 22, std::nullopt, std::nullopt), cat({kNoAuth, kOkV4}));
  EXPECT_TRUE(v4.done);
  EXPECT_EQ(v4.sent[0], (Bytes{5, 1, 0}));
  EXPECT_EQ(v4.sent[1], (Bytes{5, 1, 0, 1, 10, 1, 2, 3, 0, 22}));
  auto v6 = drive(*Socks5Client::create("::1", 2222, std::nullopt, std::nullopt), cat({kNoAuth, kOkV4}));
  Bytes want6 = {5, 1, 0, 4};
  want6.resize(4 + 15, 0);
  want6.push_back(1);
  want6.push_back(0x08);
  want6.push_back(0xAE);
  EXPECT_EQ(v6.sent[1], want6);
  auto name = drive(*Socks5Client::create("ssh.example", 22, std::nullopt, std::nullopt), cat({kNoAuth, kOkV4}));
  EXPECT_EQ(name.sent[1], cat({{5, 1, 0, 3, 11}, bytes("ssh.example"), {0, 22}}));

  auto login = drive(*Socks5Client::create("h", 22, std::string("user"), std::string("pw")),
                     cat({{5, 2}, {1, 0}, {5, 0, 0, 3, 4}, bytes("name"), {0, 1}}));
  EXPECT_TRUE(login.done);
  EXPECT_EQ(login.sent[0], (Bytes{5, 2, 0, 2}));
  EXPECT_EQ(login.sent[1], cat({{1, 4}, bytes("user"), {2}, bytes("pw")}));
  // Only one of the two: the offer lists "no authentication" alone.
  EXPECT_EQ(Socks5Client::create("h", 22, std::string("user"), std::nullopt)->greeting(), (Bytes{5, 1, 0}));
}

TEST(Socks5Client, RefusalsBeforeAnythingIsSent) {
  EXPECT_EQ(Socks5Client::create("h", 22, std::string(256, 'u'), std::string("p")).error(),
            "Invalid auth values: username length should between 1 to 255");
  EXPECT_EQ(Socks5Client::create("h", 22, std::string("u"), std::string(256, 'p')).error(),
            "Invalid auth values: password length should between 1 to 255");
  EXPECT_EQ(Socks5Client::create("h", 22, std::string(""), std::string("p")).error(),
            "Invalid auth values: username length should between 1 to 255");
  EXPECT_EQ(Socks5Client::create(std::string(256, 'a'), 22, std::nullopt, std::nullopt).error(),
            "Target address is invalid: overlong domain");
  EXPECT_TRUE(Socks5Client::create(std::string(255, 'a'), 22, std::nullopt, std::nullopt));
}

TEST(Socks5Client, ReplyTable) {
  struct Case {
    const char* name;
    bool credentials;
    Bytes answers;
    std::string error;  // empty: success
  };
  std::vector<Case> cases = {
      {"method reply version", false, {4, 0}, "Invalid response version"},
      {"no acceptable method", false, {5, 0xFF}, "No acceptable auth methods"},
      {"unknown method", false, {5, 1}, "Unknown auth method"},
      {"login asked without credentials", false, {5, 2}, "Authorization required"},
      {"login reply version", true, {5, 2, 5, 0}, "Invalid response version"},
      {"login refused", true, {5, 2, 1, 3}, "Password auth failure, code: 3"},
      {"reply version", false, cat({kNoAuth, {4, 0, 0, 1}}), "Invalid response version"},
      {"reserved byte", false, cat({kNoAuth, {5, 0, 1, 1}}), "Invalid reserved byte"},
      {"address type", false, cat({kNoAuth, {5, 0, 0, 2}}), "Unknown address type"},
      {"IPv6 bound address", false, cat({kNoAuth, {5, 0, 0, 4}, Bytes(18, 0)}), ""},
      {"empty domain bound address", false, cat({kNoAuth, {5, 0, 0, 3, 0, 0, 0}}), ""},
  };
  const char* texts[] = {"General SOCKS server failure", "Connection not allowed by ruleset", "Network unreachable",
                         "Host unreachable", "Connection refused", "TTL expired", "Command not supported",
                         "Address type not supported"};
  for (std::uint8_t code = 1; code <= 8; ++code)
    cases.push_back({texts[code - 1], false, cat({kNoAuth, {5, code, 0, 1}}), texts[code - 1]});
  for (int code : {9, 200, 255})
    cases.push_back({"unassigned code", false, cat({kNoAuth, {5, static_cast<std::uint8_t>(code), 0, 1}}),
                     "Unknown auth method"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = *Socks5Client::create("h", 22, c.credentials ? std::optional<std::string>("u") : std::nullopt,
                                        c.credentials ? std::optional<std::string>("p") : std::nullopt);
    auto run = drive(client, c.answers);
    if (c.error.empty()) {
      EXPECT_TRUE(run.done);
      EXPECT_FALSE(run.error);
    } else {
      ASSERT_TRUE(run.error);
      EXPECT_EQ(*run.error, c.error);
    }
  }
}

TEST(Socks5Client, AsksForNoByteBeyondTheReply) {
  auto c = *Socks5Client::create("h", 22, std::nullopt, std::nullopt);
  EXPECT_EQ(c.wanted(), 2u);
  c.receive(Bytes{5});
  EXPECT_EQ(c.wanted(), 1u);
  c.receive(Bytes{0});
  EXPECT_EQ(c.wanted(), 4u);
  c.receive(Bytes{5, 0, 0, 3});
  EXPECT_EQ(c.wanted(), 1u);
  c.receive(Bytes{3});
  EXPECT_EQ(c.wanted(), 5u);
  auto last = c.receive(Bytes{'a', 'b', 'c', 0, 22});
  EXPECT_TRUE(last.done);
  EXPECT_EQ(c.wanted(), 0u);
}

}  // namespace
}  // namespace marvolt::session::ssh
