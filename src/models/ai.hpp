#pragma once
// Records of the assistant's chat commands: one chat message, and the requests of the one-shot
// and the streamed chat (object or array form; keys other than the fields are skipped).

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::models {

// One message of a conversation; `role` ("system", "user", "assistant") is passed on unchecked.
struct ChatMessage {
  std::string role;
  std::string content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The `request` of `ai_openai_compatible_chat`.
struct OpenAiCompatibleChatRequest {
  std::string base_url;
  std::string api_key;
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;  // any JSON number, narrowed to 32 bits
  std::optional<std::uint32_t> max_tokens;
  friend bool operator==(const OpenAiCompatibleChatRequest&, const OpenAiCompatibleChatRequest&) = default;
};

// The `request` of `ai_openai_compatible_stream`: the page's identifier of the request first.
struct OpenAiCompatibleStreamRequest {
  std::string request_id;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  friend bool operator==(const OpenAiCompatibleStreamRequest&, const OpenAiCompatibleStreamRequest&) = default;
};

MARVOLT_RECORD_FIELDS(ChatMessage, field("role", &R::role), field("content", &R::content))

MARVOLT_RECORD_FIELDS(OpenAiCompatibleChatRequest, field("baseUrl", &R::base_url), field("apiKey", &R::api_key),
                      field("model", &R::model), field("messages", &R::messages),
                      field("temperature", &R::temperature), field("maxTokens", &R::max_tokens))

MARVOLT_RECORD_FIELDS(OpenAiCompatibleStreamRequest, field("requestId", &R::request_id),
                      field("baseUrl", &R::base_url), field("apiKey", &R::api_key), field("model", &R::model),
                      field("messages", &R::messages), field("temperature", &R::temperature),
                      field("maxTokens", &R::max_tokens))

}  // namespace marvolt::models
