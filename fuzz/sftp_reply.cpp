// The SFTP reply path as the server feeds it: framing (escape sequences, lengths, the
// non-protocol bound), then every reply type's decoding and each request family's check.
// However the stream is cut into reads, the framer must give the same packets, skips and
// failure as for the stream in one piece. The first input byte chooses the cuts.

#include "ssh_protocol/sftp/codec.hpp"

#include "cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vaska::sftp;

namespace {

void judge(const Bytes& payload) {
  (void)reply_id(payload);
  auto r = decode_reply(payload);
  if (!r) {
    (void)r.error().text();
    return;
  }
  (void)reply_type(*r);
  (void)expect_handle(*r);
  (void)expect_attrs(*r);
  (void)expect_ok(*r);
  if (auto n = expect_name(*r); n && *n)
    for (const auto& e : (*n)->entries) {
      (void)kind_from_attrs(e.attrs);
      if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos ||
          e.name.find('\0') != std::string::npos)
        __builtin_trap();  // an unsafe name must never come through
    }
  if (auto d = expect_data(*r, 65'536); d && *d)
    if ((*d)->data().size() > 65'536) __builtin_trap();
}

// Every event of the framer, in order, as text; ends with the failure when there is one.
std::vector<std::string> frame(ByteView stream, unsigned seed, bool whole) {
  PacketFramer framer;
  std::vector<std::string> events;
  fuzzing::Cuts cuts(stream, seed, whole);
  while (auto piece = cuts.next()) {
    framer.feed(*piece);
    for (;;) {
      auto ev = framer.next();
      if (!ev) {
        events.push_back("E" + std::to_string(static_cast<int>(ev.error().kind)));
        return events;
      }
      if (!*ev) break;
      if (auto* p = std::get_if<Packet>(&**ev)) {
        if (p->payload.size() > kMaxPacketLength) __builtin_trap();
        if (whole) judge(p->payload);
        events.push_back("P" + std::string(p->payload.begin(), p->payload.end()));
      } else {
        events.push_back("S" + std::to_string(std::get<SkippedSequence>(**ev).length));
      }
    }
    if (framer.buffered() > 4 + kMaxPacketLength + 64 && !whole) __builtin_trap();
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView stream(data + 1, size - 1);
  if (frame(stream, data[0], true) != frame(stream, data[0], false)) __builtin_trap();
  // The same bytes as one payload, and as an attributes block.
  judge(Bytes(stream.begin(), stream.end()));
  PayloadReader attrs(ByteView(data, size), 0);
  (void)attrs.attrs();
  (void)decode_text_lossy(stream);
  return 0;
}
