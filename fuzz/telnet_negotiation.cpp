// process_telnet_input: whatever the server sends, and however it is cut into chunks, the
// terminal data and the answers are those of the stream fed in one piece, and the
// negotiator's memory stays within its bounds.
#include "session/telnet/negotiation.hpp"

#include <cstdlib>
#include <span>
#include <vector>

using namespace marvolt::session::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the cuts; the rest is the stream.
  const unsigned seed = data[0];
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  TelnetNegotiator whole("xterm-256color");
  const TelnetInput expected = process_telnet_input(whole, stream);

  TelnetNegotiator pieces("xterm-256color");
  TelnetInput got;
  std::size_t at = 0;
  unsigned state = seed * 2654435761u + 1;
  while (at < stream.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t len = std::min<std::size_t>(stream.size() - at, (state >> 16) % 64);
    const auto r = process_telnet_input(pieces, stream.subspan(at, len));
    got.data.insert(got.data.end(), r.data.begin(), r.data.end());
    got.replies.insert(got.replies.end(), r.replies.begin(), r.replies.end());
    if (pieces.sb_buffer.size() > kMaxSubnegotiation) std::abort();
    at += len;
  }
  if (got.data != expected.data || got.replies != expected.replies) std::abort();
  if (pieces.state != whole.state || pieces.answers != whole.answers) std::abort();
  // Answers per option are bounded: at most 32 negotiation or terminal-type answers each.
  const std::size_t bound = 256u * kMaxAnswersPerOption * 3 + kMaxAnswersPerOption * (6 + whole.terminal_type.size());
  if (expected.replies.size() > bound || expected.data.size() > stream.size()) std::abort();
  return 0;
}
