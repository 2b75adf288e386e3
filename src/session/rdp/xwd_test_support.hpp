#pragma once
// What an Xvfb screen shows, read from the XWD image Xvfb keeps of it with `-fbdir`: a
// big-endian header, the colour table, then the pixels at 32 bits each on a 24-bit screen.
// The RDP tests and the launch bench look for a magenta marker window there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace marvolt::session::rdp::testing_support {

inline std::uint32_t xwd_be32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

// How many pixels of the image are magenta, allowing for the colour shifts of the session's
// video codec. 0 for a file that is not such an image (yet).
inline std::size_t magenta_pixels(const std::filesystem::path& xwd) {
  std::ifstream in(xwd, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 100) return 0;
  const std::uint32_t header = xwd_be32(b, 0), width = xwd_be32(b, 16), height = xwd_be32(b, 20);
  const bool lsb_first = xwd_be32(b, 28) == 0;
  const std::uint32_t bpp = xwd_be32(b, 44), line = xwd_be32(b, 48), red_mask = xwd_be32(b, 56);
  const std::uint32_t colours = xwd_be32(b, 76);
  if (bpp != 32) return 0;
  const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
  if (b.size() < start + std::size_t(line) * height) return 0;
  const int red_shift = red_mask == 0xff0000 ? 16 : 0, blue_shift = red_mask == 0xff0000 ? 0 : 16;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + start + std::size_t(y) * line + x * 4);
      const std::uint32_t v = lsb_first ? (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24)
                                        : (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      const unsigned r = (v >> red_shift) & 0xff, g = (v >> 8) & 0xff, bl = (v >> blue_shift) & 0xff;
      if (r > 200 && g < 80 && bl > 200) ++n;
    }
  return n;
}

// The marker fills more than this many pixels once it is drawn.
inline constexpr std::size_t kMarkerPixels = 10000;

}  // namespace marvolt::session::rdp::testing_support
