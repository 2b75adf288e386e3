// The two chat requests the page sends (object or array form, as JSON text): what reads is
// written back and reads as the same request, and its chat body is JSON text that reads again.
#include "ai/reply.hpp"
#include "models/ai.hpp"
#include "models/json_text.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

using namespace marvolt;

namespace {

template <class Request>
void check(std::string_view text, bool stream) {
  auto request = models::read_text<Request>(text);
  if (!request) {
    if (request.error().empty()) std::abort();
    return;
  }
  // A temperature past the 32-bit range is infinite and goes as null: nothing to compare.
  if (request->temperature && !std::isfinite(*request->temperature)) return;
  auto again = models::read_text<Request>(models::write_text(*request));
  if (!again || !(*again == *request)) std::abort();
  auto body = models::parse_text(models::serialize(ai::build_chat_body(ai::chat_body_of(*request), stream)));
  if (!body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<models::OpenAiCompatibleChatRequest>(text, false);
  check<models::OpenAiCompatibleStreamRequest>(text, true);
  return 0;
}
