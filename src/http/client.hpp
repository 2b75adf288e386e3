#pragma once
// HTTP requests over libcurl, driven by one curl multi handle on an Asio executor, so that
// many requests run at once on the shared runtime without a thread each.
//
//   http::Client client(runtime::io().get_executor());
//   http::Request r{.method = "PUT", .url = u, .body = text};
//   auto reply = co_await client.fetch(std::move(r));            // buffered body
//   auto head = co_await client.stream(std::move(r), sink);      // body chunk by chunk
//   auto reply = http::perform(std::move(r));                     // blocking, for the pool
//
// What every request gets: only http and https, TLS checked against the system's certificate
// store (unless `verify_tls` is off), proxies from the environment (http_proxy, https_proxy,
// no_proxy, as libcurl reads them), no redirect followed unless asked, libcurl's verbose
// output off. Bodies are bounded: a 2xx body past `max_body` fails with "reply larger than N
// MiB"; of any other status only the first `max_error_body` bytes are read. Limits: the
// connect limit (libcurl's), the time until the response head, the longest gap without a byte
// moving, and the whole request; each one's failure names it. Cancelling (the awaiting
// operation's cancellation slot, or Transfer::cancel from any thread) removes the transfer at
// once and closes its connection unless other live transfers share it (HTTP/2).
//
// Nothing here logs a request's body or a header marked sensitive.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::http {

inline constexpr std::size_t kMiB = 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // an Authorization header, a key: never logged
};

struct Limits {
  std::chrono::milliseconds connect{15'000};  // TCP and TLS set-up
  // 0 means no limit for the three below.
  std::chrono::milliseconds head{0};   // from the start until the response head is complete
  // The longest gap without a byte sent or received. While a head limit is set, it governs the
  // wait for the head and the stall limit applies from the head on.
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds total{0};  // the whole request, body included
};

enum class Redirects {
  None,       // a 3xx answer is the response
  HttpsOnly,  // followed, at most 5, and only to https
};

// A piece of a request body: owned bytes, or a view of bytes its owner keeps.
using BodyPart = std::variant<std::string, std::string_view>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent with a Content-Length when given
  // A body sent as these pieces one after another, never joined into one text first (a large
  // upload made of a head, a long part and a tail). Used instead of `body` when not empty. A
  // piece is owned text, or a view of bytes the caller keeps alive until the request is answered.
  std::vector<BodyPart> body_parts;
  std::string user_agent;
  bool verify_tls = true;
  bool accept_encoding = false;  // ask for gzip, deflate, brotli and zstd, decoded on arrival
  Redirects redirects = Redirects::None;
  Limits limits;
  std::size_t max_body = 64 * kMiB;    // a 2xx body larger than this fails the request
  bool keep_body = true;               // false: a 2xx body is read and dropped unstored
  std::size_t max_error_body = 64 * 1024;  // other statuses: the rest is not read
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // names in lower case, of the final response

  // The first header of that name (compared without case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The announced body length when it is a plain number no larger than `max`, or none.
  std::optional<std::size_t> content_length(std::size_t max) const;
};

struct Response : ResponseHead {
  std::string body;
  bool body_cut = false;  // more followed than was read (an error body past its bound)
};

enum class ErrorKind {
  Setup,        // the request could not be set up (bad URL for libcurl, no memory)
  Connect,      // name resolution, TCP, proxy or the connect limit
  Tls,          // handshake or certificate check
  HeadTimeout,  // no complete response head within the head limit
  Stall,        // no byte moved within the stall limit
  Timeout,      // the whole-request limit
  TooLarge,     // a 2xx body past max_body
  Cancelled,
  Aborted,      // a sink callback refused
  Transfer,     // anything else libcurl reports (connection cut, protocol errors)
};

struct Error {
  ErrorKind kind;
  std::string text;  // English, for the end of a user-facing message
};

using Result = std::expected<Response, Error>;

// A streamed response. Only a 2xx body is handed to `on_body`; another status's body is kept
// in the response (within max_error_body) for its error text. A callback that answers an error
// ends the transfer with ErrorKind::Aborted and that text. Callbacks run on the client's strand.
//
// Push-back (optional): `has_room` is asked before each piece of a 2xx body goes to on_body.
// Answering false pauses the transfer: nothing more is read from the connection (the server
// waits) and the stall limit does not run, until `resume` is called (once, from any thread);
// the piece then comes again, perhaps with more after it. The other limits and cancelling
// still apply while paused.
struct Sink {
  std::function<std::expected<void, std::string>(const ResponseHead&)> on_head;
  std::function<std::expected<void, std::string>(std::string_view)> on_body;
  std::function<bool(std::function<void()> resume)> has_room;
};

// One running request.
class Transfer {
 public:
  virtual ~Transfer() = default;
  // Ends the transfer with ErrorKind::Cancelled unless it has ended already. Any thread.
  virtual void cancel() = 0;
};

class Client {
 public:
  // The multi handle and every callback run on a strand of `executor`.
  explicit Client(boost::asio::any_io_executor executor);
  ~Client();  // cancels what still runs
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts `request`; `done` is called exactly once, on the client's strand.
  std::shared_ptr<Transfer> start(Request request, Sink sink, std::function<void(Result)> done);

  // The request's response; cancelling the awaiting operation cancels the transfer.
  boost::asio::awaitable<Result> fetch(Request request);
  boost::asio::awaitable<Result> stream(Request request, Sink sink);

  struct State;  // the multi handle, its sockets and timer, the running transfers

 private:
  std::shared_ptr<State> state_;
};

// The request on a private event loop in the calling thread (for work on the blocking pool).
Result perform(Request request, Sink sink = {});

// "reply larger than 64 MiB"
std::string too_large_text(std::size_t max_body);

}  // namespace marvolt::http
