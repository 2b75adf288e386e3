#pragma once
// The HTTP forward proxy's view of a client, without I/O: the request head read up to its
// end (bounded), parsed into the destination and the request's body framing, the head
// rewritten for the destination, and the body measured out so that exactly one request
// travels upstream on each connection.
//
// One request per connection: the head goes upstream in origin form with
// "Connection: close" in place of the client's Connection, Keep-Alive and Proxy-* headers,
// followed by exactly its body (Content-Length bytes, or chunks through the last chunk and
// its trailers). Whatever the client sends after that is not forwarded. A head whose body
// length cannot be told for certain (bare LF or CR line ends, Content-Length together with
// Transfer-Encoding, differing or malformed lengths, a coding other than a lone "chunked")
// is refused with kUnclearBodyLength: an upstream server reading it differently could take
// part of the body for a second request.

#include "session/ssh/tunnel/target_address.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh::tunnel {

inline constexpr std::size_t kMaxHttpHead = 65'536;
inline constexpr std::size_t kMaxChunkLine = 4'096;
inline constexpr std::size_t kMaxTrailerLines = 64;

inline constexpr std::string_view kInvalidRequestLine = "无效的请求行";
inline constexpr std::string_view kMissingHost = "缺少 Host 头";
inline constexpr std::string_view kHeadTooLarge = "HTTP 头部过大";
inline constexpr std::string_view kUnclearBodyLength = "无法确定请求体长度";
inline constexpr std::string_view kBadChunk = "无效的分块编码";

// Collects the head: up to and including the first CR LF CR LF or LF LF, whichever ends
// first. Complete once found within the first kMaxHttpHead bytes; TooLarge when the first
// kMaxHttpHead bytes hold no end.
class HttpHeadReader {
 public:
  enum class Status { NeedMore, Complete, TooLarge };
  Status feed(std::span<const std::uint8_t> bytes);
  Status status() const { return status_; }
  std::string_view head() const { return std::string_view(buffer_).substr(0, head_size_); }
  std::span<const std::uint8_t> leftover() const;

 private:
  std::string buffer_;
  std::size_t head_size_ = 0;
  std::size_t scanned_ = 0;
  Status status_ = Status::NeedMore;
};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct RequestLine {
  std::string method;
  std::string target;
  std::string version;
};

struct BodyFraming {
  enum class Kind { None, Length, Chunked } kind = Kind::None;
  std::uint64_t length = 0;  // Length
  friend bool operator==(const BodyFraming&, const BodyFraming&) = default;
};

struct AbsoluteUri {
  TargetAddress address;
  std::string path;
};

struct HttpProxyRequest {
  RequestLine line;
  std::vector<HttpHeader> headers;
  std::optional<std::string> host_value;  // the last Host header
  bool connect = false;
  TargetAddress destination;
  std::string path;  // empty for CONNECT
  BodyFraming body;
};

// Three pieces split at runs of white space, or kInvalidRequestLine.
std::expected<RequestLine, std::string> parse_request_line(std::string_view line);

// "http://" or "https://" (any letter case), an authority (userinfo dropped), then the
// path ("/" when there is none). Nothing for other targets or a malformed authority.
std::optional<AbsoluteUri> parse_absolute_uri(std::string_view target);

// The whole head as HttpHeadReader gave it.
std::expected<HttpProxyRequest, std::string> parse_proxy_request(std::string_view head);

// The head sent upstream for a request that is not CONNECT.
std::string rewrite_request_head(const HttpProxyRequest& request);

// Measures the request body out of the client's bytes as they come.
class HttpBodyFramer {
 public:
  explicit HttpBodyFramer(BodyFraming framing);

  struct Step {
    std::size_t forward = 0;  // the first `forward` bytes fed belong to the body
    bool done = false;        // the body has ended with them
    std::optional<std::string> error;  // malformed chunking: forward what was counted, then close
  };
  Step feed(std::span<const std::uint8_t> bytes);
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { SizeLine, Data, DataCr, DataLf, Trailer, Done, Failed };
  Step fail(std::size_t forwarded);
  bool finish_size_line();

  State state_;
  std::uint64_t remaining_ = 0;
  std::string line_;  // the chunk-size or trailer line being read, without its CR LF
  bool line_cr_ = false;
  std::size_t trailers_ = 0;
  bool chunked_ = false;
};

}  // namespace marvolt::session::ssh::tunnel
