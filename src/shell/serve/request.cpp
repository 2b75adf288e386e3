#include "shell/serve/request.hpp"

#include "shell/serve/access.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

namespace marvolt::shell::serve {

namespace http = boost::beast::http;

void limit_request(RequestParser& parser) {
  parser.body_limit(kRequestBodyLimit);
  parser.header_limit(kRequestHeaderLimit);
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

namespace {

// True when the request carries the launch's token; `from_query` tells whether the query
// held it.
bool has_token(const Request& req, std::string_view token, bool& from_query) {
  from_query = false;
  if (auto q = query_token(req.target()); q && token_matches(token, *q)) {
    from_query = true;
    return true;
  }
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
    if (auto c = cookie_token(it->value()); c && token_matches(token, *c)) return true;
  }
  return false;
}

}  // namespace

RouteDecision route_request(const Request& req, std::string_view token, std::string_view origin) {
  RouteDecision d;
  bool from_query = false;
  const bool allowed = has_token(req, token, from_query);
  if (boost::beast::websocket::is_upgrade(req)) {
    d.close = true;
    if (!allowed) {
      d.refusal = "no valid token";
    } else if (req[http::field::origin] != origin) {
      d.refusal = "foreign origin";
    } else {
      d.route = path_of(req.target()) == kBridgePath ? Route::Bridge : Route::NotFound;
    }
    return d;
  }
  if (!allowed) return d;
  if (req.method() != http::verb::get) {
    d.route = Route::MethodNotAllowed;
  } else if (path_of(req.target()) == kBridgePath) {
    d.route = Route::UpgradeRequired;
  } else {
    d.route = Route::Page;
    d.set_cookie = from_query;
  }
  return d;
}

}  // namespace marvolt::shell::serve
