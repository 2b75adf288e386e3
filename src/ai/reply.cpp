/*
 * Turns a conversation into the JSON body of a chat request, and a finished HTTP answer into its
 * reply text or one error string. An answer passes through read_chat_reply: status check, UTF-8
 * repair, parsing, then the search for content, where the first step that fails decides the error.
 * Nothing here keeps state between calls.
 */
#include "ai/reply.hpp"

#include "models/json_text.hpp"
#include "runtime/utf8.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace marvolt::ai {
namespace json = boost::json;

namespace {
// Counted in UTF-8 characters, so the text kept may be longer than 1600 bytes.
constexpr std::size_t kErrorTextChars = 1600;
}  // namespace

json::value build_chat_body(const ChatBody& body, bool stream) {
  json::object o;
  o["model"] = body.model;
  json::array messages;
  messages.reserve(body.messages.size());
  for (const auto& m : body.messages) messages.push_back(json::object{{"role", m.role}, {"content", m.content}});
  o["messages"] = std::move(messages);
  // Keys are written in insertion order, and a test compares the whole body as text, so moving
  // these lines changes what is sent.
  o["stream"] = stream;
  // The 32-bit value widened as it is, not its shortest decimal form.
  if (body.temperature) o["temperature"] = static_cast<double>(*body.temperature);
  if (body.max_tokens && *body.max_tokens > 0) o["max_tokens"] = static_cast<std::uint64_t>(*body.max_tokens);
  return o;
}

std::string truncate_ai_error_text(std::string_view text) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested before the next character is taken: exactly 1600 characters come back whole, and the
    // 1601st brings the cut, which falls between characters.
    if (chars == kErrorTextChars) return std::string(text.substr(0, i)) + "...";
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length, so 0xE4 steps over three bytes. This relies on valid UTF-8,
    // hence the utf8::lossy in the callers here.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return std::string(text);
}

std::optional<std::string> content_to_text(const json::value& content) {
  if (const auto* s = content.if_string()) return std::string(*s);
  const auto* parts = content.if_array();
  if (!parts) return std::nullopt;
  std::string out;
  for (const auto& part : *parts) {
    const auto* o = part.if_object();
    if (!o) continue;
    if (const auto* text = o->if_contains("text"); text && text->is_string()) {
      out += text->as_string();
      continue;
    }
    const auto* type = o->if_contains("type");
    const auto* inner = o->if_contains("content");
    if (type && type->is_string() && type->as_string() == "text" && inner && inner->is_string()) out += inner->as_string();
  }
  // A list without text counts as no content, whereas an empty plain string is returned as an
  // empty reply.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> extract_message_content(const json::value& reply) {
  const auto* o = reply.if_object();
  if (!o) return std::nullopt;
  const auto* choices = o->if_contains("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
  const auto* first = choices->as_array().front().if_object();
  if (!first) return std::nullopt;
  // Content that yields no text, such as null, does not end the search: `delta` and then `text`
  // still get their turn.
  for (const char* key : {"message", "delta"}) {
    const auto* holder = first->if_contains(key);
    if (!holder || !holder->is_object()) continue;
    if (const auto* content = holder->as_object().if_contains("content")) {
      if (auto text = content_to_text(*content)) return text;
    }
  }
  if (const auto* text = first->if_contains("text"); text && text->is_string()) return std::string(text->as_string());
  return std::nullopt;
}

std::string api_error_text(long status, std::string_view body) {
  return fmt::format("API Error {}: {}", status, truncate_ai_error_text(utf8::lossy(body)));
}

std::expected<std::string, std::string> read_chat_reply(long status, std::string_view body) {
  // Redirects fail too: a 302 becomes "API Error 302: ...".
  if (status < 200 || status > 299) return std::unexpected(api_error_text(status, body));
  const std::string text = utf8::lossy(body);
  auto parsed = models::parse_text(text);
  if (!parsed) {
    return std::unexpected(
        fmt::format("AI response JSON parse failed: {}; raw: {}", parsed.error(), truncate_ai_error_text(text)));
  }
  const json::value reply = models::Node(*parsed).to_value();
  auto content = extract_message_content(reply);
  if (!content) {
    return std::unexpected(fmt::format("AI response does not contain message content: {}", truncate_ai_error_text(text)));
  }
  return std::move(*content);
}

}  // namespace marvolt::ai
