// The wire reader under any sequence of reads (the first byte gives how many of the next
// bytes are operations; the rest is the input). Checks: no read goes past the input; the
// position only moves forward and stays inside; a bounded string or mpint keeps its bound;
// an mpint comes without leading zeros; finish() succeeds exactly at the end; and what was
// read, written again with the writers, reads back the same.
#include "ssh_protocol/wire.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using namespace vaska;

namespace {

bool same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

void written_back(Bytes string_value, Bytes mpint_value) {
  SecureBuffer out;
  put_string(out, string_value);
  put_mpint(out, mpint_value);
  put_u32(out, static_cast<std::uint32_t>(string_value.size()));
  WireReader r(out.span());
  auto s = r.read_string();
  auto m = r.read_mpint(mpint_value.size());
  auto n = r.read_u32();
  if (!s || !same(*s, string_value) || !m || !same(*m, mpint_value) || !n || *n != string_value.size() || !r.finish())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t ops = std::min<std::size_t>(data[0] % 64, size - 1);
  const std::span<const std::uint8_t> program(data + 1, ops);
  const Bytes input(data + 1 + ops, size - 1 - ops);
  WireReader r(input);
  std::size_t last = 0;
  for (std::uint8_t op : program) {
    const std::size_t bound = op >> 4;  // a small bound for the bounded reads
    const std::size_t before = r.position();
    bool ok = true;
    switch (op % 12) {
      case 0: ok = r.read_u8().has_value(); break;
      case 1: ok = r.read_bool().has_value(); break;
      case 2: ok = r.read_u32().has_value(); break;
      case 3: ok = r.read_u64().has_value(); break;
      case 4: {
        auto s = r.read_string();
        if ((ok = s.has_value())) {
          if (s->data() != input.data() + before + 4 || r.position() != before + 4 + s->size()) __builtin_trap();
          written_back(*s, {});
        }
        break;
      }
      case 5: {
        auto s = r.read_string(bound);
        if ((ok = s.has_value()) && s->size() > bound) __builtin_trap();
        break;
      }
      case 6: {
        auto s = r.read_string_text(bound);
        if ((ok = s.has_value()) && s->size() > bound) __builtin_trap();
        break;
      }
      case 7:
      case 8: {
        auto m = op % 12 == 7 ? r.read_mpint(bound) : r.read_mpint();
        if ((ok = m.has_value())) {
          if (!m->empty() && (*m)[0] == 0) __builtin_trap();
          if (m->size() > (op % 12 == 7 ? bound : kMaxMpintBytes)) __builtin_trap();
          written_back({}, *m);
        } else if (r.position() != before) {
          __builtin_trap();  // a refused mpint is not consumed
        }
        break;
      }
      case 9: ok = r.read_name_list().has_value(); break;
      case 10: ok = r.read_bytes(bound).has_value(); break;
      case 11: {
        const bool at_end = r.remaining() == 0;
        if (r.finish().has_value() != at_end) __builtin_trap();
        break;
      }
    }
    if (r.position() < last || r.position() > input.size() || r.remaining() != input.size() - r.position())
      __builtin_trap();
    if (!ok && op % 12 != 3 && r.position() != before) __builtin_trap();  // only a u64 may stop halfway
    last = r.position();
  }
  return 0;
}
