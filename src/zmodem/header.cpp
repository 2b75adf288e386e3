/*
 * Turns a frame type and four flag bytes into the three ZMODEM header forms (hex, binary with
 * CRC-16, binary with CRC-32) and back. Encoders compute the CRC over the five raw body bytes and
 * only then apply hex digits or ZDLE escaping, so parsers undo that coding before they check.
 * Parsers expect input that starts just after the encoding letter. They keep no state between
 * calls: on NeedMore the same bytes must be offered again with more behind them. An Ok result
 * gives in consumed how many wire bytes the header took.
 */
#include "zmodem/header.hpp"

#include "runtime/crc.hpp"
#include "zmodem/trace.hpp"

namespace marvolt::zmodem {
namespace {

// Indexed by the numeric frame type, so the order must match the values of ZmodemFrameType.
constexpr std::array<std::string_view, kFrameTypeCount> kFrameNames = {
    "ZrqInit", "ZrInit", "ZsInit", "Zack", "Zfile",      "Zskip",  "Znak", "Zabort",   "Zfin",     "Zrpos",
    "Zdata",   "Zeof",   "Zferr",  "Zcrc", "Zchallenge", "Zcompl", "Zcan", "Zfreecnt", "Zcommand", "Zstderr"};

constexpr char kHexDigits[] = "0123456789abcdef";

// One flag per byte value: plain holds the few bytes escaped in either mode, ctrl the larger set
// used when escape_ctrl is on.
struct EscapeTables {
  std::array<bool, 256> plain{};
  std::array<bool, 256> ctrl{};
};

constexpr EscapeTables make_escape_tables() {
  EscapeTables t;
  for (unsigned b = 0; b < 256; ++b) {
    // Bits 5 and 6 both clear means 0x00-0x1F or 0x80-0x9F, so control characters with the high
    // bit set count too.
    const bool control = (b & 0x60) == 0;
    // 0x18 is ZDLE itself and has to be here, or a data byte of that value would be read as the
    // start of an escape. 0x10, 0x11 and 0x13 are DLE, XON and XOFF, which a link may act on;
    // 0x90, 0x91 and 0x93 are the same with the high bit set.
    const bool always = b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93;
    t.plain[b] = control && always;
    t.ctrl[b] = control;
  }
  return t;
}
constexpr EscapeTables kEscape = make_escape_tables();

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two digits without a bounds check, so the caller must ensure that at + 1 lies inside the
// input.
std::optional<std::uint8_t> hex_byte(std::span<const std::uint8_t> in, std::size_t at) {
  const int hi = hex_value(in[at]);
  const int lo = hex_value(in[at + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi << 4 | lo);
}

void put_hex(Bytes& out, std::uint8_t b) {
  out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 0x0F]));
}

// These five bytes, in this order, are both what goes on the wire and what the CRC covers.
std::array<std::uint8_t, 5> body_of(const ZmodemHeader& h) {
  return {static_cast<std::uint8_t>(h.frame_type), h.flags[0], h.flags[1], h.flags[2], h.flags[3]};
}

// ZPAD ZDLE and the encoding letter, then the escaped body and its CRC: CRC-16 high byte
// first, CRC-32 low byte first.
Bytes encode_binary_header(const ZmodemHeader& header, bool escape_ctrl, bool crc32) {
  const auto body = body_of(header);
  const std::uint32_t crc = crc32 ? crc::crc32_ieee(body) : crc::crc16_xmodem(body);
  Bytes out;
  // Three lead bytes, five of body and four or two of CRC; each escaped byte adds one more, so the
  // output can outgrow this.
  out.reserve(crc32 ? 12 : 10);
  out.insert(out.end(), {ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN});
  for (auto b : body) zdle_escape_byte(escape_ctrl, b, out);
  if (crc32) {
    for (int i = 0; i < 4; ++i) zdle_escape_byte(escape_ctrl, static_cast<std::uint8_t>(crc >> (8 * i)), out);
  } else {
    zdle_escape_byte(escape_ctrl, static_cast<std::uint8_t>(crc >> 8), out);
    zdle_escape_byte(escape_ctrl, static_cast<std::uint8_t>(crc), out);
  }
  debug("编码 {} 头部: {}, flags={}, crc={:0{}X}", crc32 ? "Bin32" : "Bin16", frame_type_name(header.frame_type),
        hex_list(header.flags), crc, crc32 ? 8 : 4);
  return out;
}

HeaderParseResult fail(HeaderParseResult::Kind kind) {
  HeaderParseResult r;
  r.kind = kind;
  return r;
}

HeaderParseResult parse_binary(std::span<const std::uint8_t> input, bool crc32) {
  using K = HeaderParseResult::Kind;
  auto body = zdle_decode(input, 0, 5);
  if (!body) return fail(K::NeedMore);
  // The body was decoded from offset 0, so its consumed count is also the offset where the CRC
  // starts. It exceeds 5 when body bytes were escaped.
  auto check = zdle_decode(input, body->consumed, crc32 ? 4 : 2);
  if (!check) return fail(K::NeedMore);
  const auto& b = body->bytes;
  // The type is checked before the CRC, so a damaged type byte of 20 or more gives InvalidFormat
  // rather than CrcError.
  if (b[0] >= kFrameTypeCount) {
    debug("未知帧类型: 0x{:02X}", b[0]);
    return fail(K::InvalidFormat);
  }
  const auto& c = check->bytes;
  if (crc32) {
    // The top byte is widened to unsigned first; as an int, a value of 0x80 or more shifted by 24
    // would reach the sign bit.
    const std::uint32_t got = c[0] | c[1] << 8 | c[2] << 16 | static_cast<std::uint32_t>(c[3]) << 24;
    const std::uint32_t want = crc::crc32_ieee(b);
    if (got != want) {
      debug("Bin32 头部 CRC 错误: 收到 {:08X}, 计算 {:08X}", got, want);
      return fail(K::CrcError);
    }
  } else {
    const std::uint16_t got = static_cast<std::uint16_t>(c[0] << 8 | c[1]);
    const std::uint16_t want = crc::crc16_xmodem(b);
    if (got != want) {
      debug("Bin16 头部 CRC 错误: 收到 {:04X}, 计算 {:04X}", got, want);
      return fail(K::CrcError);
    }
  }
  HeaderParseResult r;
  r.kind = K::Ok;
  r.header.frame_type = static_cast<ZmodemFrameType>(b[0]);
  r.header.flags = {b[1], b[2], b[3], b[4]};
  r.encoding = crc32 ? HeaderEncoding::Bin32 : HeaderEncoding::Bin16;
  r.consumed = body->consumed + check->consumed;
  debug("解析 {} 头部成功: {}, flags={}", crc32 ? "Bin32" : "Bin16", frame_type_name(r.header.frame_type),
        hex_list(r.header.flags));
  return r;
}

}  // namespace

std::string_view frame_type_name(ZmodemFrameType type) {
  const auto i = static_cast<std::uint8_t>(type);
  return i < kFrameTypeCount ? kFrameNames[i] : std::string_view("Unknown");
}

std::string_view encoding_name(HeaderEncoding encoding) {
  switch (encoding) {
    case HeaderEncoding::Hex: return "Hex";
    case HeaderEncoding::Bin16: return "Bin16";
    case HeaderEncoding::Bin32: return "Bin32";
  }
  return "Hex";
}

std::string_view result_name(HeaderParseResult::Kind kind) {
  switch (kind) {
    case HeaderParseResult::Kind::Ok: return "Ok";
    case HeaderParseResult::Kind::NeedMore: return "NeedMore";
    case HeaderParseResult::Kind::CrcError: return "CrcError";
    case HeaderParseResult::Kind::InvalidFormat: return "InvalidFormat";
  }
  return "InvalidFormat";
}

// Stores the position low byte first: 1000 (0x3E8) becomes E8 03 00 00. Only the low 32 bits fit,
// so a position of 4 GiB or more wraps.
ZmodemHeader ZmodemHeader::at(ZmodemFrameType type, std::uint64_t position) {
  ZmodemHeader h;
  h.frame_type = type;
  for (int i = 0; i < 4; ++i) h.flags[i] = static_cast<std::uint8_t>(position >> (8 * i));
  return h;
}

std::uint32_t ZmodemHeader::position() const {
  return flags[0] | flags[1] << 8 | flags[2] << 16 | static_cast<std::uint32_t>(flags[3]) << 24;
}

bool zdle_escaped(bool escape_ctrl, std::uint8_t b) { return escape_ctrl ? kEscape.ctrl[b] : kEscape.plain[b]; }

// Every byte in either table has bit 6 clear, so the XOR sets it and moves the byte out of the
// control range: 0x11 goes out as ZDLE 0x51.
void zdle_escape_byte(bool escape_ctrl, std::uint8_t b, Bytes& out) {
  if (zdle_escaped(escape_ctrl, b)) {
    out.push_back(ZDLE);
    out.push_back(b ^ 0x40);
  } else {
    out.push_back(b);
  }
}

// Decodes exactly n bytes beginning at start, or returns nothing if the input runs out first,
// including right after a ZDLE. The result's consumed is counted from start and includes the ZDLE
// bytes.
std::optional<ZdleDecoded> zdle_decode(std::span<const std::uint8_t> input, std::size_t start, std::size_t n) {
  ZdleDecoded d;
  d.bytes.reserve(n);
  std::size_t i = start;
  while (d.bytes.size() < n) {
    if (i >= input.size()) return std::nullopt;
    if (input[i] == ZDLE) {
      if (i + 1 >= input.size()) return std::nullopt;
      d.bytes.push_back(input[i + 1] ^ 0x40);
      i += 2;
    } else {
      d.bytes.push_back(input[i]);
      ++i;
    }
  }
  d.consumed = i - start;
  return d;
}

// Hex headers contain only digits between their lead and line end, so escape_ctrl has no effect on
// them.
Bytes encode_header(const ZmodemHeader& header, HeaderEncoding encoding, bool escape_ctrl) {
  switch (encoding) {
    case HeaderEncoding::Hex: return encode_hex_header(header);
    case HeaderEncoding::Bin16: return encode_bin16_header(header, escape_ctrl);
    case HeaderEncoding::Bin32: return encode_bin32_header(header, escape_ctrl);
  }
  return encode_hex_header(header);
}

Bytes encode_hex_header(const ZmodemHeader& header) {
  const auto body = body_of(header);
  const std::uint16_t crc = crc::crc16_xmodem(body);
  Bytes out;
  // Exact size: 4 lead bytes, 10 digits of body, 4 of CRC and 3 of line end.
  out.reserve(21);
  out.insert(out.end(), {ZPAD, ZPAD, ZDLE, ZHEX});
  for (auto b : body) put_hex(out, b);
  put_hex(out, static_cast<std::uint8_t>(crc >> 8));
  put_hex(out, static_cast<std::uint8_t>(crc));
  out.insert(out.end(), {0x0D, 0x0A, XON});
  debug("编码 Hex 头部: {}, flags={}, crc={:04X}", frame_type_name(header.frame_type), hex_list(header.flags), crc);
  return out;
}

Bytes encode_bin16_header(const ZmodemHeader& header, bool escape_ctrl) {
  return encode_binary_header(header, escape_ctrl, false);
}

Bytes encode_bin32_header(const ZmodemHeader& header, bool escape_ctrl) {
  return encode_binary_header(header, escape_ctrl, true);
}

HeaderParseResult parse_hex_header(std::span<const std::uint8_t> input) {
  using K = HeaderParseResult::Kind;
  // 14 digits plus two bytes of line end. This also keeps every hex_byte call below and the first
  // look at the line end in bounds.
  if (input.size() < 16) return fail(K::NeedMore);
  const auto type = hex_byte(input, 0);
  if (!type) return fail(K::InvalidFormat);
  if (*type >= kFrameTypeCount) {
    debug("未知帧类型: 0x{:02X}", *type);
    return fail(K::InvalidFormat);
  }
  std::array<std::uint8_t, 6> rest{};  // four flag bytes, then the CRC high and low
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto b = hex_byte(input, 2 + 2 * i);
    if (!b) return fail(K::InvalidFormat);
    rest[i] = *b;
  }
  HeaderParseResult r;
  r.header.frame_type = static_cast<ZmodemFrameType>(*type);
  r.header.flags = {rest[0], rest[1], rest[2], rest[3]};
  const std::uint16_t got = static_cast<std::uint16_t>(rest[4] << 8 | rest[5]);
  // The CRC is taken over the rebuilt header, so type and flags must be filled in first. On a
  // mismatch fail returns a fresh result without them.
  const std::uint16_t want = crc::crc16_xmodem(body_of(r.header));
  if (got != want) {
    debug("Hex 头部 CRC 错误: 收到 {:04X}, 计算 {:04X}", got, want);
    return fail(K::CrcError);
  }
  r.kind = K::Ok;
  r.encoding = HeaderEncoding::Hex;
  // The line end is optional piece by piece: CR, then LF, then XON only after an LF. With exactly
  // 16 bytes ending in CR LF, the header is accepted with consumed 16, and an XON arriving later
  // stays in the stream for the caller.
  std::size_t at = 14;
  if (input[at] == 0x0D) ++at;
  if (at < input.size() && input[at] == 0x0A) {
    ++at;
    if (at < input.size() && input[at] == XON) ++at;
  }
  r.consumed = at;
  debug("解析 Hex 头部成功: {}, flags={}", frame_type_name(r.header.frame_type), hex_list(r.header.flags));
  return r;
}

HeaderParseResult parse_bin16_header(std::span<const std::uint8_t> input) { return parse_binary(input, false); }
HeaderParseResult parse_bin32_header(std::span<const std::uint8_t> input) { return parse_binary(input, true); }

}  // namespace marvolt::zmodem
