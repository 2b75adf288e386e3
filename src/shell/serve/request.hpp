#pragma once
// What the serve back-end does with one request, decided from its head alone: the limits its
// parser works under, and the route a parsed request takes (a page file, the bridge's
// WebSocket, or a refusal). See access.hpp for who may use what.

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <string_view>

namespace marvolt::shell::serve {

inline constexpr std::string_view kBridgePath = "/__bridge";

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
// Reads a request's head alone; its body is read by a parser chosen once the route is known.
using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Page requests carry no body worth the name (page messages are capped by the bridge).
inline constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;
inline constexpr std::uint32_t kRequestHeaderLimit = 16 * 1024;

// Sets the limits on a parser before the first byte reaches it.
void limit_request(RequestParser& parser);

// Whether a request is refused from its head, before any of its body is read: every body this
// server takes comes with its length (the page's requests always announce it), so one sent in
// chunks is answered "Length Required" and its connection closed. (Beast 1.81's parser also
// asserts on a last chunk whose trailer comes a byte at a time; no chunked body reaches it.)
bool needs_length(const HeadParser& head);

enum class Route {
  Page,              // a file of the page (GET or HEAD), answered by the asset server
  MethodNotAllowed,  // a page request of another method
  UpgradeRequired,   // the bridge's path without a WebSocket upgrade
  Bridge,            // the bridge's WebSocket
  NotFound,          // a WebSocket upgrade to another path
  Forbidden,         // a bridge upgrade without the token or from a foreign origin
  Misdirected,       // a Host header that names another server (a rebound DNS name)
};

struct RouteDecision {
  Route route = Route::Page;
  bool close = false;         // the connection ends after the answer
  std::string_view refusal;   // why the request was refused, for the log
};

// `token` is the launch's token, `port` the server's own.
RouteDecision route_request(const Request& request, std::string_view token, std::uint16_t port);

// The target's path: everything before the query or fragment.
std::string_view path_of(std::string_view target);

}  // namespace marvolt::shell::serve
