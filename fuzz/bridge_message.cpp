// The bridge's decoding of one WebSocket text from a page: every text decodes to one of the
// message kinds without fault (deep nesting, huge numbers and broken UTF-8 included); an
// emit always names its event, a refused invoke answers with a JSON text, and an
// acknowledgement carries no more streams than its bound.
#include "shell/page_message.hpp"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

using namespace marvolt::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PageMessage message = decode_page_message(text);
  if (const auto* emit = std::get_if<PageEmit>(&message)) {
    if (emit->event.empty()) __builtin_trap();
  } else if (const auto* ack = std::get_if<PageAck>(&message)) {
    if (ack->streams.size() > kMaxAckStreams || (!ack->received && ack->streams.empty())) __builtin_trap();
  } else if (const auto* refused = std::get_if<PageInvokeRefused>(&message)) {
    boost::system::error_code ec;
    (void)boost::json::parse(refused->error, ec);
    if (ec) __builtin_trap();
  }
  return 0;
}
