/*
 * Turns raw byte counts into a progress payload whose count and percentage agree.
 */
#include "models/events.hpp"

#include <algorithm>
#include <cstdint>

namespace marvolt::models {

ZmodemProgressPayload make_zmodem_progress(std::string id, std::string filename, std::uint64_t done,
                                           std::uint64_t total) {
  ZmodemProgressPayload p;
  p.id = std::move(id);
  p.filename = std::move(filename);
  p.total = total;
  // Clamped before the percentage is taken: done 150 of total 100 gives 100 bytes and 100 percent.
  p.transferred = std::min(done, total);
  // Guards the division; a zero total leaves `percent` at its initial 0.
  if (total != 0) {
    // 128-bit product: the multiplication cannot overflow for any file size.
    const auto pct = static_cast<std::uint64_t>(static_cast<unsigned __int128>(p.transferred) * 100 / total);
    p.percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, pct));
  }
  return p;
}

}  // namespace marvolt::models
