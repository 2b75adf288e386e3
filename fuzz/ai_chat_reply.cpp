// A chat service's one-shot answer (read_chat_reply) for any status and body: the reply's text
// or one of the command's failure texts, bounded, and valid UTF-8 whatever the body was.
#include "ai/reply.hpp"
#include "runtime/utf8.hpp"

#include <cstdlib>
#include <string_view>

// fuzz-options: -max_len=65536

using namespace marvolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the status: mostly 200, else an error status.
  const long status = data[0] < 200 ? 200 : 300 + data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto reply = ai::read_chat_reply(status, body);
  if (reply) {
    if (status != 200 || !utf8::is_valid(*reply)) std::abort();
    return 0;
  }
  const std::string& text = reply.error();
  if (!utf8::is_valid(text)) std::abort();
  const bool known = text.starts_with("API Error ") || text.starts_with("AI response JSON parse failed: ") ||
                     text.starts_with("AI response does not contain message content: ");
  if (!known) std::abort();
  // The body inside is cut at 1600 characters (the parser's reason adds a short text).
  if (utf8::char_count(text) > 1600 + 3 + 200) std::abort();
  return 0;
}
