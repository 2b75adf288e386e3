#pragma once
// What keeps the program's local endpoints to the page: per-endpoint random tokens that
// travel in the URL's query (`token`, compared in constant time), and the origins the page
// is served from, which the shell names once its back-end is up (the window's scheme, or the
// serve back-end's own address). An endpoint checks both before it does anything.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::runtime {

inline constexpr std::string_view kTokenParam = "token";

// 256 random bits from the system's generator, as 64 lower-case hex digits.
std::expected<std::string, std::string> new_token();

// Constant-time comparison of a presented token with the expected one.
bool token_matches(std::string_view expected, std::string_view presented);

// The value of `token` in a request target's query ("/x?a=1&token=..."), decoded.
std::optional<std::string> query_token(std::string_view target);

// The shell tells which Origin header values are the page's. Until it has, none is.
void set_page_origin_check(std::function<bool(std::string_view)> check);
bool is_page_origin(std::string_view origin);

}  // namespace marvolt::runtime
