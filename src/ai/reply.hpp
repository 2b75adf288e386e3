#pragma once
// What the chat commands make of the conversation and of the service's answers, without any
// network: the JSON body, the error texts, and the text of a one-shot reply.

#include "models/ai.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::ai {

// The fields a chat body is made of.
struct ChatBody {
  const std::string& model;
  const std::vector<models::ChatMessage>& messages;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
};

template <class Request>
ChatBody chat_body_of(const Request& r) {
  return ChatBody{r.model, r.messages, r.temperature, r.max_tokens};
}

// {"model", "messages": [{"role", "content"}...], "stream", "temperature" (the 32-bit value
// widened: 0.7 goes as 0.699999988079071), "max_tokens" (only above 0)}.
boost::json::value build_chat_body(const ChatBody& body, bool stream);

// More than 1600 characters: the first 1600 and "...".
std::string truncate_ai_error_text(std::string_view text);

// A text, or the concatenated text parts of a content list; nothing otherwise.
std::optional<std::string> content_to_text(const boost::json::value& content);
// The first choice's message content, else its delta content, else its `text`.
std::optional<std::string> extract_message_content(const boost::json::value& reply);

// "API Error <status>: <body>" of a failed status (the body read within its bound).
std::string api_error_text(long status, std::string_view body);

// The one-shot reply: an error status, a body that is no JSON, or no message content fail.
std::expected<std::string, std::string> read_chat_reply(long status, std::string_view body);

}  // namespace marvolt::ai
