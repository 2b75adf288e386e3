#pragma once
// Who may use the serve back-end: the holder of the launch's random token, given as the
// `token` query parameter or the `marvolt_token` cookie, and for the bridge's WebSocket
// only from the served origin.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::serve {

inline constexpr std::string_view kTokenParam = "token";
inline constexpr std::string_view kTokenCookie = "marvolt_token";

// 256 random bits from the system's generator, as 64 lower-case hex digits.
std::expected<std::string, std::string> new_token();

// Constant-time comparison of a presented token with the launch's token.
bool token_matches(std::string_view expected, std::string_view presented);

// The value of `token` in a request target's query ("/x?a=1&token=..."), decoded.
std::optional<std::string> query_token(std::string_view target);

// The value of the `marvolt_token` cookie in one Cookie header's text.
std::optional<std::string> cookie_token(std::string_view cookie_header);

// The Set-Cookie value that lets the page's later requests carry the token.
std::string token_cookie(std::string_view token);

}  // namespace marvolt::shell::serve
