// scan_for_zmodem: terminal output cut into any pieces finds the same first start as the
// whole stream in one call, and the detector's buffer never passes its bound.
#include "zmodem/sentry.hpp"

#include "cuts.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt::zmodem;

namespace {

std::optional<SentryMatch> first_start(std::span<const std::uint8_t> stream, unsigned seed, bool whole) {
  ZmodemSentry sentry;
  fuzzing::Cuts cuts(stream, seed, whole);
  while (auto piece = cuts.next()) {
    auto m = scan_for_zmodem(sentry, *piece);
    if (sentry.buffer.size() > kSentryBufferBytes) std::abort();
    if (m) {
      if (sentry.state != SentryState::Idle || !sentry.buffer.empty()) std::abort();  // reset after a match
      return m;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const auto a = first_start(stream, data[0], true);
  const auto b = first_start(stream, data[0], false);
  if (a.has_value() != b.has_value()) std::abort();
  if (a && (a->kind != b->kind || a->header != b->header)) std::abort();
  if (a) {
    const auto t = a->header.frame_type;
    if (t != ZmodemFrameType::ZrqInit && t != ZmodemFrameType::ZrInit) std::abort();
    if ((t == ZmodemFrameType::ZrqInit) != (a->kind == ZmodemDetection::SzSend)) std::abort();
  }
  return 0;
}
