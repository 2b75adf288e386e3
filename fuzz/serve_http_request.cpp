// The serve back-end's side of a connection: request heads through the limited parser, then
// the bodies their heads do not refuse, one request after another as on a kept-alive
// connection, each routed by its Host, the token, the Origin and the path. The first byte chooses how the stream is cut into reads.
// Checks: the cut stream gives the requests of the whole one, routed alike; the bridge opens
// only for its path, with the token in the target, from the served page's origin; the page's
// path for the asset server is made without fault.
#include "context/page_assets.hpp"
#include "shell/serve/request.hpp"

#include "cuts.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace marvolt::shell::serve;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint16_t kPort = 4321;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every %XX decoded (also '+' left alone): where a token may hide in a query.
std::string decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

RouteDecision judge(const Request& req) {
  const RouteDecision d = route_request(req, kToken, kPort);
  if (d.route == Route::Bridge) {
    if (decoded(req.target()).find(kToken) == std::string::npos) __builtin_trap();
    std::string origin(req[http::field::origin]);
    for (char& c : origin) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (origin != "http://127.0.0.1:4321" && origin != "http://localhost:4321") __builtin_trap();
    if (path_of(req.target()) != kBridgePath || d.close) __builtin_trap();
  }
  if ((d.route == Route::Forbidden || d.route == Route::Misdirected || d.route == Route::NotFound) != d.close) {
    __builtin_trap();
  }
  if (d.route == Route::Page) {
    const std::string path = marvolt::context::request_path_of(req.target());
    const std::string key = marvolt::context::asset_key_of(path);
    if (key.empty() || key.front() != '/') __builtin_trap();
  }
  return d;
}

// The requests read from the stream, one line each: method, target, route; the last line
// says how the stream ended.
std::vector<std::string> serve(std::span<const std::uint8_t> stream, unsigned seed, bool whole) {
  std::vector<std::string> out;
  fuzzing::Cuts cuts(stream, seed, whole);
  std::string buffer;
  // As the server reads a request: its head alone, then (unless the head is refused) its body.
  std::unique_ptr<HeadParser> head;
  std::unique_ptr<RequestParser> parser;
  auto next_request = [&] {
    head = std::make_unique<HeadParser>();
    head->header_limit(kRequestHeaderLimit);
    head->body_limit(boost::none);
    parser.reset();
  };
  next_request();
  // Feeds what was read to `p`: none while it waits for more, true once `done(p)`, false once
  // it refused the stream.
  auto feed = [&](auto& p, auto done) -> std::optional<bool> {
    for (;;) {
      if (buffer.empty()) return std::nullopt;
      boost::beast::error_code ec;
      const std::size_t used = p.put(boost::asio::buffer(buffer), ec);
      buffer.erase(0, used);
      if (ec == http::error::need_more) return std::nullopt;
      if (ec) {
        out.push_back("error " + ec.message());
        return false;
      }
      if (done(p)) return true;
      if (used == 0) return std::nullopt;
    }
  };
  auto drain = [&]() -> bool {  // false once the connection ends
    for (;;) {
      if (!parser) {
        const auto head_read = feed(*head, [](const HeadParser& p) { return p.is_header_done(); });
        if (!head_read) return true;  // the head's end is still to come
        if (!*head_read) return false;
        if (needs_length(*head)) {
          out.push_back("length required");
          return false;
        }
        if (const auto length = head->content_length(); length && *length > kRequestBodyLimit) {
          out.push_back("body too long");
          return false;
        }
        parser = std::make_unique<RequestParser>(std::move(*head));
        limit_request(*parser);
      }
      if (!parser->is_done()) {
        const auto body_read = feed(*parser, [](const RequestParser& p) { return p.is_done(); });
        if (!body_read) return true;
        if (!*body_read) return false;
      }
      Request req = parser->release();
      const RouteDecision d = judge(req);
      out.push_back(std::string(req.method_string()) + " " + std::string(req.target()) + " " +
                    std::to_string(static_cast<int>(d.route)) + " " + std::to_string(req.body().size()));
      if (d.route == Route::Bridge || d.close || !req.keep_alive()) return false;
      next_request();
    }
  };
  while (auto piece = cuts.next()) {
    buffer.append(reinterpret_cast<const char*>(piece->data()), piece->size());
    if (!drain()) return out;
  }
  out.push_back("end of stream");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  auto whole = serve(stream, data[0], true);
  auto cut = serve(stream, data[0], false);
  // The parser looks at a request line whole only once it has it in one read; cut up, it
  // waits for the end of the head, so a bad line may be refused later (or, at the end of
  // the stream, not yet). The requests read are the same either way.
  if (whole.back().starts_with("error ") && cut.back() == "end of stream") whole.back() = cut.back();
  // Which fault of a refused request is seen first may depend on the cut too: refused either way.
  if (whole.back().starts_with("error ") && cut.back().starts_with("error ")) whole.back() = cut.back();
  if (whole != cut) __builtin_trap();
  return 0;
}
