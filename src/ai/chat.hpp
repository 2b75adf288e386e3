#pragma once
// Chat completions with services that speak the OpenAI chat-completions interface: what the
// one-shot and the streamed command share (endpoint rules, the request with its bearer header,
// the transport's failure texts) and the one-shot request itself. The body and the reply are
// reply.hpp's.
//
// Every failure is an English text that the page shows as it is. Nothing here logs: no key,
// header, body or address of a request reaches the log.

#include "ai/reply.hpp"
#include "http/client.hpp"
#include "models/ai.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::ai {

using namespace std::chrono_literals;

// The limits of the assistant's requests.
struct Timeouts {
  std::chrono::milliseconds connect = 15s;
  std::chrono::milliseconds head = 180s;   // from the start until the response head
  std::chrono::milliseconds stall = 180s;  // a stream: the longest gap without a byte
  std::chrono::milliseconds total = 180s;  // the one-shot request as a whole, body included
};

// The limits above, each replaced by MARVOLT_AI_CONNECT_MS, MARVOLT_AI_HEAD_MS,
// MARVOLT_AI_STALL_MS or MARVOLT_AI_TOTAL_MS when set to a positive number (tests shorten them).
Timeouts timeouts_from_environment();

// Replies are bounded: a one-shot body, and everything one stream delivers.
inline constexpr std::size_t kMaxOneShotReply = 16 * http::kMiB;
inline constexpr std::size_t kMaxStreamedReply = 64 * http::kMiB;
// Of a failed request's body only this much is read.
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;

// The one-shot endpoint, on text: the trimmed base without trailing "/", which must start with
// "https://" or "http://" exactly, with "/chat/completions" appended unless it ends so. The
// model is checked here too.
std::expected<std::string, std::string> one_shot_endpoint(std::string_view base_url, std::string_view model);

// The streamed endpoint, on the parsed URL: the path loses its trailing "/" and gains
// "/chat/completions" unless it ends so; everything else of the URL stays.
std::expected<std::string, std::string> chat_completions_url(std::string_view base_url);

// The POST of a chat body with the bearer header of the trimmed key (none for a blank key).
// A key that cannot be a header value fails as the request would.
std::expected<http::Request, std::string> chat_request(std::string endpoint, std::string_view api_key,
                                                       const ChatBody& body, bool stream);

// "AI request failed: ...", "AI response read failed: ...": a transport failure before and
// after the response head.
std::string request_failed_text(const http::Error& error, bool head_seen);

// One non-streamed chat completion on a client of its own; the reply text.
boost::asio::awaitable<std::expected<std::string, std::string>> openai_compatible_chat(
    models::OpenAiCompatibleChatRequest request, Timeouts timeouts);

}  // namespace marvolt::ai
