#pragma once
// ZMODEM frame headers in their three encodings (hex, binary with CRC-16, binary with
// CRC-32) and the ZDLE escaping of binary headers and data subpackets. Pure functions over
// byte buffers; the parsers start right behind a header's lead-in ("**" ZDLE "B", or
// ZDLE "A" / ZDLE "C"), which the callers find.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace marvolt::zmodem {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t ZPAD = '*';
inline constexpr std::uint8_t ZDLE = 0x18;
inline constexpr std::uint8_t ZBIN = 'A';
inline constexpr std::uint8_t ZHEX = 'B';
inline constexpr std::uint8_t ZBIN32 = 'C';
inline constexpr std::uint8_t XON = 0x11;

enum class ZmodemFrameType : std::uint8_t {
  ZrqInit = 0,
  ZrInit = 1,
  ZsInit = 2,
  Zack = 3,
  Zfile = 4,
  Zskip = 5,
  Znak = 6,
  Zabort = 7,
  Zfin = 8,
  Zrpos = 9,
  Zdata = 10,
  Zeof = 11,
  Zferr = 12,
  Zcrc = 13,
  Zchallenge = 14,
  Zcompl = 15,
  Zcan = 16,
  Zfreecnt = 17,
  Zcommand = 18,
  Zstderr = 19,
};
inline constexpr std::uint8_t kFrameTypeCount = 20;
std::string_view frame_type_name(ZmodemFrameType type);

enum class HeaderEncoding : std::uint8_t { Hex = 0, Bin16 = 1, Bin32 = 2 };
std::string_view encoding_name(HeaderEncoding encoding);

// The capability bits this engine reads or writes.
inline constexpr std::uint8_t CANFDX = 0x01;
inline constexpr std::uint8_t CANOVIO = 0x02;
inline constexpr std::uint8_t CANFC32 = 0x20;
inline constexpr std::uint8_t ESCCTL = 0x40;   // in ZRINIT's ZF0
inline constexpr std::uint8_t TESCCTL = 0x40;  // in ZSINIT's ZF0
inline constexpr std::uint8_t ZCBIN = 0x01;
inline constexpr std::uint8_t ZMCLOB = 0x04;

struct ZmodemHeader {
  ZmodemFrameType frame_type = ZmodemFrameType::ZrqInit;
  // Wire order: as a position, least significant byte first; as capabilities, index 3 is
  // ZF0, 2 ZF1, 1 ZF2, 0 ZF3.
  std::array<std::uint8_t, 4> flags{};

  // A header carrying a position: the low 32 bits of `position`.
  static ZmodemHeader at(ZmodemFrameType type, std::uint64_t position);
  std::uint32_t position() const;
  std::uint8_t zf0() const { return flags[3]; }
  friend bool operator==(const ZmodemHeader&, const ZmodemHeader&) = default;
};

struct HeaderParseResult {
  enum class Kind { Ok, NeedMore, CrcError, InvalidFormat } kind = Kind::NeedMore;
  ZmodemHeader header{};
  HeaderEncoding encoding = HeaderEncoding::Hex;
  std::size_t consumed = 0;  // input bytes taken, from the first byte handed to the parser
};
std::string_view result_name(HeaderParseResult::Kind kind);

Bytes encode_header(const ZmodemHeader& header, HeaderEncoding encoding, bool escape_ctrl);
Bytes encode_hex_header(const ZmodemHeader& header);
Bytes encode_bin16_header(const ZmodemHeader& header, bool escape_ctrl);
Bytes encode_bin32_header(const ZmodemHeader& header, bool escape_ctrl);

HeaderParseResult parse_hex_header(std::span<const std::uint8_t> input);
HeaderParseResult parse_bin16_header(std::span<const std::uint8_t> input);
HeaderParseResult parse_bin32_header(std::span<const std::uint8_t> input);

// Whether `b` goes out as ZDLE, b XOR 0x40: 0x10, 0x11, 0x13, 0x18 and their high-bit
// twins always; with `escape_ctrl` every byte of 0x00-0x1F and 0x80-0x9F.
bool zdle_escaped(bool escape_ctrl, std::uint8_t b);
void zdle_escape_byte(bool escape_ctrl, std::uint8_t b, Bytes& out);

struct ZdleDecoded {
  Bytes bytes;
  std::size_t consumed = 0;
};
// The `n` bytes decoded from `start` on, or none when the input holds fewer.
std::optional<ZdleDecoded> zdle_decode(std::span<const std::uint8_t> input, std::size_t start, std::size_t n);

}  // namespace marvolt::zmodem
