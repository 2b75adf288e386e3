// The SFTP reply path as the server feeds it: framing (escape sequences, lengths, the
// non-protocol bound), then every reply type's decoding and each request family's check.
// The first input byte chooses how the rest is cut into reads.

#include "ssh_protocol/sftp/codec.hpp"

#include <cstddef>
#include <cstdint>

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
    for (const auto& e : (*n)->entries) (void)kind_from_attrs(e.attrs);
  if (auto d = expect_data(*r, 65'536); d && *d) (void)(*d)->data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  ByteView rest(data + 1, size - 1);
  PacketFramer framer;
  bool failed = false;
  while (!rest.empty() && !failed) {
    const auto n = std::min(piece, rest.size());
    framer.feed(rest.first(n));
    rest = rest.subspan(n);
    for (;;) {
      auto ev = framer.next();
      if (!ev) {
        (void)framer.head(20);
        failed = true;
        break;
      }
      if (!*ev) break;
      if (auto* p = std::get_if<Packet>(&**ev)) judge(p->payload);
    }
  }
  // The same bytes as one payload, and as an attributes block.
  judge(Bytes(data + 1, data + size));
  PayloadReader attrs(ByteView(data, size), 0);
  (void)attrs.attrs();
  (void)decode_text_lossy(ByteView(data, size));
  return 0;
}
