/*
 * Picks a request's route from its head, with the checks in a fixed order. A foreign Host is
 * refused first, whatever else the request holds; a WebSocket upgrade must then pass path, token
 * and origin in turn. These refusals close the connection, while the answers to plain requests
 * leave it open.
 */
#include "shell/serve/request.hpp"

#include "shell/serve/access.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

namespace marvolt::shell::serve {

namespace http = boost::beast::http;

void limit_request(RequestParser& parser) {
  parser.body_limit(kRequestBodyLimit);
  parser.header_limit(kRequestHeaderLimit);
}

bool needs_length(const HeadParser& head) { return head.chunked(); }

// Without a query or fragment the search gives npos and the whole target is kept; "/__bridge?a=1"
// gives "/__bridge".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

RouteDecision route_request(const Request& req, std::string_view token, std::uint16_t port) {
  if (!host_is_ours(req[http::field::host], port)) return {Route::Misdirected, true, "foreign Host header"};
  if (boost::beast::websocket::is_upgrade(req)) {
    if (path_of(req.target()) != kBridgePath) return {Route::NotFound, true, "not the bridge"};
    auto presented = query_token(req.target());
    if (!presented || !token_matches(token, *presented)) return {Route::Forbidden, true, "no valid token"};
    if (!origin_is_ours(req[http::field::origin], port)) return {Route::Forbidden, true, "foreign origin"};
    return {Route::Bridge, false, {}};
  }
  // Tested before the path, so a POST to the bridge's path gets MethodNotAllowed, not
  // UpgradeRequired.
  if (req.method() != http::verb::get && req.method() != http::verb::head) return {Route::MethodNotAllowed};
  if (path_of(req.target()) == kBridgePath) return {Route::UpgradeRequired};
  return {Route::Page};
}

}  // namespace marvolt::shell::serve
