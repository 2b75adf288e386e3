/*
 * Builds the address and the HTTP request of a chat completion and performs the one-shot form of
 * it. openai_compatible_chat checks the endpoint, builds the request, sends it and passes status
 * and body to read_chat_reply, returning the first error text it meets. The streamed address has a
 * separate rule that works on the parsed URL rather than on text, so the two can differ for the
 * same base.
 */
#include "ai/chat.hpp"

#include "http/url.hpp"
#include "models/json.hpp"
#include "runtime/text.hpp"
#include "runtime/utf8.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

namespace marvolt::ai {
namespace json = boost::json;

namespace {

constexpr std::string_view kCompletionsPath = "/chat/completions";

// Unset, empty, non-positive, overflowing or partly numeric values give the fallback: "1500" means
// 1500 ms, while "15s" leaves the "s" unread and is ignored.
std::chrono::milliseconds from_environment(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  long long ms = 0;
  const std::string_view text(value);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

Timeouts timeouts_from_environment() {
  Timeouts t;
  t.connect = from_environment("MARVOLT_AI_CONNECT_MS", t.connect);
  t.head = from_environment("MARVOLT_AI_HEAD_MS", t.head);
  t.stall = from_environment("MARVOLT_AI_STALL_MS", t.stall);
  t.total = from_environment("MARVOLT_AI_TOTAL_MS", t.total);
  return t;
}

std::expected<std::string, std::string> one_shot_endpoint(std::string_view base_url, std::string_view model) {
  // A base of slashes alone, such as "//", is empty after this and reported as such.
  const std::string_view base = trim_trailing_slashes(text::trim_unicode(base_url));
  if (base.empty()) return std::unexpected("API base URL is empty");
  if (!base.starts_with("https://") && !base.starts_with("http://")) {
    return std::unexpected("API base URL must start with http:// or https://");
  }
  if (text::trim_unicode(model).empty()) return std::unexpected("Model is empty");
  if (base.ends_with(kCompletionsPath)) return std::string(base);
  return std::string(base) + std::string(kCompletionsPath);
}

std::expected<std::string, std::string> chat_completions_url(std::string_view base_url) {
  auto url = http::parse_url(text::trim_unicode(base_url));
  if (!url) return std::unexpected(fmt::format("Invalid API base URL: {}", http::url_error_text(url.error())));
  if (url->scheme != "http" && url->scheme != "https") {
    return std::unexpected("API base URL must start with http:// or https://");
  }
  // A trailing "/" parses as an empty last segment. "/v1//" loses both of its empty ones, leaving
  // "v1" for the check below.
  auto& segments = url->path;
  while (!segments.empty() && segments.back().empty()) segments.pop_back();
  const bool ends_in_completions =
      segments.size() >= 2 && segments[segments.size() - 2] == "chat" && segments.back() == "completions";
  if (!ends_in_completions) {
    segments.push_back("chat");
    segments.push_back("completions");
  }
  return url->href();
}

std::expected<http::Request, std::string> chat_request(std::string endpoint, std::string_view api_key,
                                                       const ChatBody& body, bool stream) {
  http::Request r;
  r.method = "POST";
  r.url = std::move(endpoint);
  r.headers.push_back({"Content-Type", "application/json"});
  // Trimming comes first, so a line break around a pasted key is dropped, while one inside it
  // fails the request.
  const std::string_view key = text::trim_unicode(api_key);
  if (!key.empty()) {
    for (const char c : key) {
      const auto b = static_cast<unsigned char>(c);
      // A line break would end the header and start another: never sent.
      if (b < 0x20 || b == 0x7f) return std::unexpected("AI request failed: the API key cannot be sent in an HTTP header");
    }
    // The last field marks the header as sensitive.
    r.headers.push_back({"Authorization", fmt::format("Bearer {}", key), true});
  }
  r.body = models::serialize(build_chat_body(body, stream));
  // A redirect is not followed: a 301 comes back as the reply and read_chat_reply turns it into an
  // error text.
  r.redirects = http::Redirects::None;
  r.max_error_body = kMaxErrorBody;
  return r;
}

std::string request_failed_text(const http::Error& error, bool head_seen) {
  return fmt::format("{}: {}", head_seen ? "AI response read failed" : "AI request failed", error.text);
}

boost::asio::awaitable<std::expected<std::string, std::string>> openai_compatible_chat(
    models::OpenAiCompatibleChatRequest request, Timeouts timeouts) {
  auto endpoint = one_shot_endpoint(request.base_url, request.model);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  auto http_request = chat_request(std::move(*endpoint), request.api_key, chat_body_of(request), false);
  if (!http_request) co_return std::unexpected(std::move(http_request.error()));
  // The total limit covers the call including its body, so the configured head and stall limits
  // are not used here.
  http_request->limits = http::Limits{.connect = timeouts.connect, .head = 0ms, .stall = 0ms, .total = timeouts.total};
  http_request->max_body = kMaxOneShotReply;

  // A client of its own, dropped with the call.
  http::Client client(co_await boost::asio::this_coro::executor);
  // Lives in the coroutine's frame, so the reference in the sink stays valid while stream() is
  // awaited. It decides which of the two failure texts is used.
  bool head_seen = false;
  http::Sink sink;
  sink.on_head = [&head_seen](const http::ResponseHead&) -> std::expected<void, std::string> {
    head_seen = true;
    return {};
  };
  auto reply = co_await client.stream(std::move(*http_request), std::move(sink));
  if (!reply) co_return std::unexpected(request_failed_text(reply.error(), head_seen));
  co_return read_chat_reply(reply->status, reply->body);
}

}  // namespace marvolt::ai
