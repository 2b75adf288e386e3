#include "session/diagnostic_capture.hpp"

#include "models/json.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace marvolt::session {
namespace {

// Fixed room an event takes besides its texts: keys, the number, punctuation.
constexpr std::size_t kEventOverhead = 64;

}  // namespace


std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  if (d.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint64_t>(ms);  // a signed 64-bit count of milliseconds never saturates an unsigned one
}

bool is_warn_or_error(std::string_view level) {
  auto equals = [&](std::string_view word) {
    if (level.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = level[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  return equals("warn") || equals("error");
}

std::string bounded_text(std::string_view text, std::size_t limit) {
  std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::lossy(text);
  if (valid.size() <= limit) return valid;
  std::size_t keep = limit > kCutMarker.size() ? limit - kCutMarker.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(valid[keep]) & 0xC0) == 0x80) --keep;
  valid.resize(keep);
  valid += kCutMarker;
  return valid;
}

std::uint64_t EventList::append_at(std::uint64_t elapsed_ms, std::string_view level, std::string_view phase,
                                   std::string_view message, std::optional<boost::json::value> details) {
  DiagnosticEvent e;
  e.ts = utc_now_rfc3339();
  e.elapsed_ms = elapsed_ms;
  e.level = bounded_text(level, std::numeric_limits<std::size_t>::max());
  e.phase = bounded_text(phase, std::numeric_limits<std::size_t>::max());
  e.message = bounded_text(message, kMaxEventMessageBytes);
  std::size_t details_bytes = 4;  // "null"
  if (details) {
    std::string text = models::serialize(*details);
    if (text.size() > kMaxEventDetailsBytes) {
      // The JSON text itself, cut, stands in for a value too large to keep; cut further
      // until its own JSON form (quotes and escapes added) fits.
      std::size_t limit = kMaxEventDetailsBytes;
      for (;;) {
        boost::json::value cut = boost::json::string(bounded_text(text, limit));
        std::string written = models::serialize(cut);
        if (written.size() <= kMaxEventDetailsBytes) {
          details = std::move(cut);
          text = std::move(written);
          break;
        }
        limit -= std::min(limit, written.size() - kMaxEventDetailsBytes);
      }
    }
    details_bytes = text.size();
  }
  e.details = std::move(details);
  const std::size_t bytes =
      kEventOverhead + e.ts.size() + e.level.size() + e.phase.size() + e.message.size() + details_bytes;
  events_.push_back(std::move(e));
  sizes_.push_back(bytes);
  bytes_ += bytes;
  std::uint64_t dropped = 0;
  while (events_.size() > 1 && (events_.size() > max_events_ || bytes_ > kMaxCaptureEventBytes)) {
    bytes_ -= sizes_.front();
    events_.pop_front();
    sizes_.pop_front();
    ++dropped;
  }
  return dropped;
}

}  // namespace marvolt::session
