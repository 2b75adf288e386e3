#include "session/ssh/tunnel/http_proxy_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::session::ssh::tunnel {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Feeds `text` in pieces of `step` bytes.
HttpHeadReader::Status read_head(HttpHeadReader& r, std::string_view text, std::size_t step) {
  auto status = HttpHeadReader::Status::NeedMore;
  for (std::size_t at = 0; at < text.size() && status == HttpHeadReader::Status::NeedMore; at += step)
    status = r.feed(bytes(text.substr(at, step)));
  return status;
}

// A head of exactly `size` bytes, end included.
std::string head_of_size(std::size_t size) {
  std::string h = "GET / HTTP/1.1\r\nX: ";
  h.append(size - h.size() - 4, 'a');
  return h + "\r\n\r\n";
}

TEST(HttpHeadReader, EndsAndLimits) {
  for (std::size_t step : {std::size_t{1}, std::size_t{1024}, std::size_t{100000}}) {
    SCOPED_TRACE(step);
    {
      HttpHeadReader r;
      EXPECT_EQ(read_head(r, "CONNECT a:443 HTTP/1.1\r\n\r\n\x16\x03", step), HttpHeadReader::Status::Complete);
      EXPECT_EQ(r.head(), "CONNECT a:443 HTTP/1.1\r\n\r\n");
      // Bytes that came in the same read as the head's end are kept for the destination.
      const auto rest = r.leftover();
      EXPECT_EQ(std::string(rest.begin(), rest.end()), step == 1 ? "" : "\x16\x03");
    }
    {
      HttpHeadReader r;
      EXPECT_EQ(read_head(r, "CONNECT a:443 HTTP/1.1\n\nrest\r\n\r\n", step), HttpHeadReader::Status::Complete);
      EXPECT_EQ(r.head(), "CONNECT a:443 HTTP/1.1\n\n");
    }
    {
      HttpHeadReader r;
      EXPECT_EQ(read_head(r, head_of_size(kMaxHttpHead), step), HttpHeadReader::Status::Complete);
      EXPECT_EQ(r.head().size(), kMaxHttpHead);
    }
    {
      HttpHeadReader r;
      EXPECT_EQ(read_head(r, head_of_size(kMaxHttpHead + 1), step), HttpHeadReader::Status::TooLarge);
    }
    {
      HttpHeadReader r;
      EXPECT_EQ(read_head(r, std::string(kMaxHttpHead - 1, 'a'), step), HttpHeadReader::Status::NeedMore);
    }
  }
}

struct RequestCase {
  const char* name;
  const char* head;
  const char* error;  // nullptr: parsed
  const char* host = "";
  std::uint16_t port = 0;
  const char* path = "";
  BodyFraming body = {};
  const char* upstream = "";  // for requests that are not CONNECT
};

TEST(ParseProxyRequest, Table) {
  using K = BodyFraming::Kind;
  const RequestCase cases[] = {
      {"CONNECT with port", "CONNECT srv:8443 HTTP/1.1\r\nHost: srv:8443\r\n\r\n", nullptr, "srv", 8443, ""},
      {"lower-case connect without port", "connect srv HTTP/1.0\r\n\r\n", nullptr, "srv", 443, ""},
      {"CONNECT ended by LF LF", "CONNECT srv:22 HTTP/1.1\n\n", nullptr, "srv", 22, ""},
      {"absolute target", "GET http://srv:8080/a?b=1 HTTP/1.1\r\nHost: srv:8080\r\nProxy-Connection: keep-alive\r\n"
                          "PROXY-AUTHORIZATION: Basic eDp5\r\nAccept: */*\r\n\r\n",
       nullptr, "srv", 8080, "/a?b=1", {},
       "GET /a?b=1 HTTP/1.1\r\nHost: srv:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
      {"upper-case scheme, no path, no Host", "GET HTTP://srv HTTP/1.1\r\n\r\n", nullptr, "srv", 80, "/", {},
       "GET / HTTP/1.1\r\nHost: srv\r\nConnection: close\r\n\r\n"},
      {"https target and IPv6 Host added with brackets", "GET https://[::1]:8443/x HTTP/1.1\r\n\r\n", nullptr, "::1", 8443,
       "/x", {}, "GET /x HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n"},
      {"userinfo dropped", "GET http://alice:pw@srv:81/ HTTP/1.1\r\nHost: srv:81\r\n\r\n", nullptr, "srv", 81, "/", {},
       "GET / HTTP/1.1\r\nHost: srv:81\r\nConnection: close\r\n\r\n"},
      {"origin form with Host", "GET /x HTTP/1.0\r\nHost: srv:81\r\n\r\n", nullptr, "srv", 81, "/x", {},
       "GET /x HTTP/1.0\r\nHost: srv:81\r\nConnection: close\r\n\r\n"},
      {"client's Connection and Keep-Alive replaced",
       "GET /x HTTP/1.1\r\nHost: srv\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n\r\n", nullptr, "srv", 80, "/x", {},
       "GET /x HTTP/1.1\r\nHost: srv\r\nConnection: close\r\n\r\n"},
      {"last Host wins", "GET /x HTTP/1.1\r\nHost: a\r\nhost: b:82\r\n\r\n", nullptr, "b", 82, "/x", {},
       "GET /x HTTP/1.1\r\nHost: a\r\nhost: b:82\r\nConnection: close\r\n\r\n"},
      {"Content-Length", "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 12\r\n\r\n", nullptr, "s", 80, "/p", {K::Length, 12},
       "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"},
      {"repeated equal lengths", "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 3\r\ncontent-length: 03\r\n\r\n", nullptr, "s",
       80, "/p", {K::Length, 3}, "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 3\r\ncontent-length: 03\r\nConnection: close\r\n\r\n"},
      {"chunked", "POST /p HTTP/1.1\r\nHost: s\r\nTransfer-Encoding: Chunked\r\n\r\n", nullptr, "s", 80, "/p", {K::Chunked, 0},
       "POST /p HTTP/1.1\r\nHost: s\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n"},
      {"no Host", "GET /x HTTP/1.0\r\n\r\n", "缺少 Host 头"},
      {"two pieces only", "GET /x\r\n\r\n", "无效的请求行"},
      {"empty Host", "GET /x HTTP/1.1\r\nHost:  \r\n\r\n", "目标地址为空"},
      {"bad Host port", "GET /x HTTP/1.1\r\nHost: s:99999\r\n\r\n", "端口无效"},
      {"bad CONNECT port", "CONNECT s:99999 HTTP/1.1\r\n\r\n", "端口无效"},
      {"LF-only GET", "GET http://srv/ HTTP/1.1\nHost: srv\n\n", "无法确定请求体长度"},
      {"a bare LF inside a header", "GET /x HTTP/1.1\r\nHost: s\nX: y\r\n\r\n", "无法确定请求体长度"},
      {"a bare CR inside a header", "GET /x HTTP/1.1\r\nHost: s\rX: y\r\n\r\n", "无法确定请求体长度"},
      {"CL with TE", "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", "无法确定请求体长度"},
      {"two different CLs", "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "无法确定请求体长度"},
      {"CL list", "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: 5, 5\r\n\r\n", "无法确定请求体长度"},
      {"negative CL", "POST /p HTTP/1.1\r\nHost: s\r\nContent-Length: -1\r\n\r\n", "无法确定请求体长度"},
      {"other coding", "POST /p HTTP/1.1\r\nHost: s\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "无法确定请求体长度"},
      {"two TE headers", "POST /p HTTP/1.1\r\nHost: s\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "无法确定请求体长度"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_proxy_request(c.head);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->destination.host, c.host);
    EXPECT_EQ(r->destination.port, c.port);
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->body, c.body);
    if (!r->connect) {
      EXPECT_EQ(rewrite_request_head(*r), c.upstream);
    }
  }
}

// The body bytes the framer lets through when `stream` is fed in pieces of `step`, and how
// it ends.
struct Framed {
  std::string forwarded;
  bool done = false;
  std::optional<std::string> error;
};

Framed frame(BodyFraming f, std::string_view stream, std::size_t step) {
  HttpBodyFramer framer(f);
  Framed out;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    const auto piece = stream.substr(at, step);
    const auto s = framer.feed(bytes(piece));
    out.forwarded.append(piece.substr(0, s.forward));
    if (s.error) {
      out.error = s.error;
      return out;
    }
    if (s.done) break;
  }
  out.done = framer.done();
  return out;
}

struct BodyCase {
  const char* name;
  BodyFraming framing;
  std::string stream;
  std::string body;  // what is forwarded
  bool done;
  bool bad;
};

TEST(HttpBodyFramer, Table) {
  using K = BodyFraming::Kind;
  const std::string long_ext = "1;" + std::string(4094, 'x') + "\r\nA\r\n0\r\n\r\n";
  const std::string ok_ext = "1;" + std::string(4092, 'x') + "\r\nA\r\n0\r\n\r\n";
  const BodyCase cases[] = {
      {"no body: a pipelined request is not forwarded", {K::None, 0}, "GET /second HTTP/1.1\r\n\r\n", "", true, false},
      {"length", {K::Length, 5}, "helloGET / HTTP/1.1\r\n\r\n", "hello", true, false},
      {"length not yet complete", {K::Length, 5}, "hel", "hel", false, false},
      {"chunks with extension and trailer", {K::Chunked, 0},
       "5;name=v\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
       "5;name=v\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n", true, false},
      {"size line at the limit", {K::Chunked, 0}, ok_ext, ok_ext, true, false},
      // For malformed chunking, `body` is the most that may have gone upstream before the close.
      {"size line over the limit", {K::Chunked, 0}, long_ext, long_ext.substr(0, kMaxChunkLine), false, true},
      {"size not hex", {K::Chunked, 0}, "zz\r\nhello\r\n0\r\n\r\n", "zz\r\n", false, true},
      {"size too wide", {K::Chunked, 0}, "10000000000000000\r\n", "10000000000000000\r\n", false, true},
      {"size line ended by LF alone", {K::Chunked, 0}, "5\nhello\r\n0\r\n\r\n", "5", false, true},
      {"data not followed by CR LF", {K::Chunked, 0}, "1\r\nab\r\n0\r\n\r\n", "1\r\na", false, true},
      {"trailer without a colon", {K::Chunked, 0}, "0\r\nGET / HTTP/1.1\r\n\r\n", "0\r\nGET / HTTP/1.1\r\n", false, true},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
      const auto out = frame(c.framing, c.stream, step);
      EXPECT_EQ(out.done, c.done);
      EXPECT_EQ(out.error.has_value(), c.bad);
      if (!c.bad) {
        EXPECT_EQ(out.forwarded, c.body);
      } else {
        EXPECT_TRUE(c.stream.starts_with(out.forwarded));
        EXPECT_LE(out.forwarded.size(), c.body.size());
      }
    }
  }
}

}  // namespace
}  // namespace marvolt::session::ssh::tunnel
