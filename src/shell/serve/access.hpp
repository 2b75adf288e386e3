#pragma once
// Who may use the serve back-end. The page's files hold no secret and are served to any
// request that names this server (the Host check keeps other names, such as a rebound DNS
// name, out). The bridge's WebSocket runs programs and reads files, so it also needs the
// launch's random token in its URL (the `token` query parameter, compared in constant time)
// and the Origin of the served page. The token never travels in a cookie: a cookie reaches
// every port of 127.0.0.1, and so every other local server the browser visits.

#include "runtime/page_access.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::serve {

// The launch's token: made, presented and compared as every local endpoint's is.
using runtime::kTokenParam;
using runtime::new_token;
using runtime::query_token;
using runtime::token_matches;

// True when a Host header names this server: "127.0.0.1:<port>" or "localhost:<port>"
// (the name in any case).
bool host_is_ours(std::string_view host, std::uint16_t port);

// True when an Origin header is one of the served page's: "http://127.0.0.1:<port>" or
// "http://localhost:<port>".
bool origin_is_ours(std::string_view origin, std::uint16_t port);

// The Content-Security-Policy of the page: its own files only (the inline scripts of the
// entry document by their hashes, `inline_script_hashes`), its bridge socket and the VNC
// viewer's sockets to the program's own proxies on 127.0.0.1 (any port: each session's
// proxy listens on a port of its own, behind a token), no framing.
// Requests may also go to https services and to loopback http: the assistant calls the AI
// services the user configured (a local Ollama among them) from the page, as the window does.
// `service_origin`, when given, may also be fetched from and show images (the About tab's
// lists of the maker's web service).
std::string content_security_policy(std::uint16_t port, const std::vector<std::string>& inline_script_hashes,
                                    std::string_view service_origin = {});

// The origin ("http(s)://host[:port]") of the maker's web service the About tab reads: none
// in this build; tests name one on loopback in MARVOLT_ABOUT_API_BASE. Anything but an
// http(s) address is no origin.
std::optional<std::string> about_service_origin(std::string_view base);

// "'sha256-<base64>'" of every inline <script> element's text in an HTML document.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace marvolt::shell::serve
