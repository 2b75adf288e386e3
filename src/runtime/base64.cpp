/*
 * Turns bytes into padded base64 text and back, with two strict decoders that differ in how they
 * word and order their refusals. For texts of two or more whole groups, decode sends all but the
 * last through a lookup table and leaves the rest to decode_carefully, which looks for foreign
 * symbols in the whole text before judging length and padding. decode_reporting_offsets works from
 * left to right and treats the final stretch of up to eight characters separately. Both demand
 * padding and refuse a last symbol with spare bits set; an empty text decodes to no bytes.
 */
#include "runtime/base64.hpp"

#include <fmt/format.h>

namespace marvolt::base64 {
namespace {

// A symbol's position is its 6-bit value; b64_value spells out the same mapping in reverse, so the
// two must agree.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, which includes '='; callers deal with padding
// themselves.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> in) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The string is sized
  // once and filled through the pointer, so the branches below must write exactly this many.
  std::string out((in.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes from the top: "Man" is
    // 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kB64[(n >> 18) & 63];
    *o++ = kB64[(n >> 12) & 63];
    *o++ = kB64[(n >> 6) & 63];
    *o++ = kB64[n & 63];
  }
  if (const std::size_t rest = in.size() - i; rest == 1) {
    // One byte fills the first symbol and two bits of the second, with zeros after it: "M" becomes
    // "TQ==".
    const std::uint32_t n = in[i] << 16;
    *o++ = kB64[(n >> 18) & 63];
    *o++ = kB64[(n >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    // Two bytes need three symbols, the last with two zero bits at its end: "Ma" becomes "TWE=".
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    *o++ = kB64[(n >> 18) & 63];
    *o++ = kB64[(n >> 12) & 63];
    *o++ = kB64[(n >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

namespace {

// The value of each byte, 0xFF for any byte outside the alphabet ('=' included).
struct DecodeTable {
  std::uint8_t v[256];
  DecodeTable() {
    for (auto& x : v) x = 0xFF;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kB64[i])] = static_cast<std::uint8_t>(i);
  }
};
// Filled during static initialization and only read afterwards, so decoding calls can share it.
const DecodeTable kDecode;

// The whole groups of four before any padding, decoded in one pass; false when a byte is
// outside the alphabet (the careful reader below then finds and names it).
bool decode_groups(std::string_view s, std::size_t groups, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  std::uint8_t bad = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const std::uint8_t a = kDecode.v[in[0]], b = kDecode.v[in[1]], c = kDecode.v[in[2]], d = kDecode.v[in[3]];
    // The values are gathered and tested once after the loop, which keeps the loop free of
    // branches. On bad input out holds meaningless bytes, and decode discards them.
    bad |= a | b | c | d;
    const std::uint32_t n = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<std::uint8_t>(n >> 16);
    out[1] = static_cast<std::uint8_t>(n >> 8);
    out[2] = static_cast<std::uint8_t>(n);
  }
  // Valid values are at most 63 and leave the top two bits clear, while 0xFF sets both, so one
  // foreign byte anywhere shows up here.
  return (bad & 0xC0) == 0;
}

// Declared ahead because decode calls it and its body comes later.
std::expected<std::vector<std::uint8_t>, std::string> decode_carefully(std::string_view s);

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view s) {
  // The common case, a long text of whole groups, goes through the table in one pass; the
  // last group (padding, the unused bits) and every refusal through the careful reader.
  if (s.size() >= 8 && s.size() % 4 == 0) {
    // The last group is held back because only it may carry padding: 12 characters give 2 table
    // groups and one for the careful reader.
    const std::size_t groups = s.size() / 4 - 1;
    std::vector<std::uint8_t> out(groups * 3);
    if (decode_groups(s, groups, out.data())) {
      // A failure here isn't returned, since its offset would count from the start of the last
      // group. Falling through decodes the whole text again and reports the offset within it.
      auto last = decode_carefully(s.substr(groups * 4));
      if (last) {
        out.insert(out.end(), last->begin(), last->end());
        return out;
      }
    }
  }
  return decode_carefully(s);
}

namespace {

std::expected<std::vector<std::uint8_t>, std::string> decode_carefully(std::string_view s) {
  std::vector<std::uint8_t> out;
  // Characters outside the alphabet are reported first, wherever they stand.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '=') {
      ++pad;
      continue;
    }
    // Once a '=' has been seen, any other character is refused too, so after this loop all padding
    // stands at the end. In "ab=c" the c is reported, as symbol 99 at offset 3.
    if (b64_value(c) < 0 || pad > 0) {
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
  }
  if (s.size() % 4 == 1 && pad == 0) return std::unexpected(std::string("Invalid input length."));
  // The length must be a multiple of four with the padding counted: "TQ" is refused and "TQ=="
  // accepted. At most two '=' also means the padding lies wholly in the last group.
  if (s.size() % 4 != 0 || pad > 2) return std::unexpected(std::string("Invalid padding"));
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    const std::size_t group_pad = last ? pad : 0;
    int v[4] = {0, 0, 0, 0};
    // Padded places keep the value 0, so n can be put together the same way for every group.
    for (std::size_t k = 0; k < 4 - group_pad; ++k) v[k] = b64_value(static_cast<unsigned char>(s[i + k]));
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (group_pad == 2) {
      // With two '=' only the top two bits of the second symbol belong to the byte. "TQ==" has Q =
      // 16 with its low four bits clear; "TR==" has R = 17 and is refused at offset 1, so a byte
      // string has just one accepted spelling.
      if ((v[1] & 0x0F) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(
                                                                                    static_cast<unsigned char>(s[i + 1])),
                                           i + 1));
      }
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (group_pad == 1) {
      // With one '=' the third symbol gives four bits to the second byte and its low two must be
      // zero: "TWE=" passes with E = 4, "TWF=" fails with F = 5.
      if ((v[2] & 0x03) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(
                                                                                    static_cast<unsigned char>(s[i + 2])),
                                           i + 2));
      }
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace

// Checks as it goes, so a bad byte in the earlier groups is reported before any fault in the last
// stretch. The one check made ahead is for a length that leaves a single character over.
std::expected<std::vector<std::uint8_t>, std::string> decode_reporting_offsets(std::string_view s) {
  auto invalid_byte = [](std::size_t at, unsigned char c) {
    return std::unexpected(fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned>(c), at));
  };
  const std::size_t len = s.size();
  const std::size_t rest = len % 8;
  if (rest == 1 || rest == 5) {
    // A stray character at the very end (often white space) is the likelier fault.
    const auto last = static_cast<unsigned char>(s.back());
    // "TWFu" followed by a newline has length 5, so the newline is named: byte 10, offset 4.
    if (last != '=' && b64_value(last) < 0) return invalid_byte(len - 1, last);
    return std::unexpected(std::string("Encoded text cannot have a 6-bit remainder."));
  }
  // A length divisible by eight still keeps its last eight characters back, since they may hold
  // padding. Length 16 gives tail 8 and start 8; length 12 gives tail 4 and start 8. So start is a
  // multiple of eight, and the loop below sees whole groups.
  const std::size_t tail = rest == 0 ? std::min<std::size_t>(8, len) : rest;
  const std::size_t start = len - tail;
  std::vector<std::uint8_t> out;
  out.reserve(len / 4 * 3);
  for (std::size_t i = 0; i < start; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      const int v = b64_value(c);
      // A '=' this early has no value either and is reported as an invalid byte at its own place.
      if (v < 0) return invalid_byte(i + k, c);
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  // The last group: up to eight symbols packed from the top of 48 bits, then its padding.
  std::uint64_t bits = 0;
  std::size_t symbols = 0, pad = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = 0; i < tail; ++i) {
    const auto c = static_cast<unsigned char>(s[start + i]);
    if (c == '=') {
      // Padding can stand only in the third or fourth place of a group. When earlier padding led
      // here, the first '=' is blamed: "TQ======" fails at i = 4 but reports offset 2.
      if (i % 4 < 2) return invalid_byte(start + (pad > 0 ? first_pad : i), c);
      if (pad == 0) first_pad = i;
      ++pad;
      continue;
    }
    // A symbol after padding is blamed on the padding: "TQ==TWFu" reports byte 61 at offset 2.
    if (pad > 0) return invalid_byte(start + first_pad, '=');
    const int v = b64_value(c);
    if (v < 0) return invalid_byte(start + i, c);
    last_symbol = c;
    // The first symbol is shifted by 58 and the eighth by 16, so the bits sit at the top of the
    // word without gaps and the low 16 stay zero.
    bits |= static_cast<std::uint64_t>(v) << (64 - (symbols + 1) * 6);
    ++symbols;
  }
  if ((pad + symbols) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  std::size_t used_bits = 0;
  // Whole bytes held by the symbols, in bits: 3 symbols carry 18 bits, of which 16 count. One or
  // five symbols would leave six bits over, too few for another byte.
  switch (symbols) {
    case 0: used_bits = 0; break;
    case 2: used_bits = 8; break;
    case 3: used_bits = 16; break;
    case 4: used_bits = 24; break;
    case 6: used_bits = 32; break;
    case 7: used_bits = 40; break;
    case 8: used_bits = 48; break;
    default: return std::unexpected(std::string("Invalid padding"));
  }
  // Masks everything below the used bits. "TR==" uses 8 bits and has a 1 further down, so its R is
  // reported at offset 1.
  const std::uint64_t unused = used_bits == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} >> used_bits;
  if ((bits & unused) != 0)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(last_symbol),
                                       start + symbols - 1));
  // Takes the bytes from the top down, with shifts of 56, 48, 40 and so on, until used_bits are
  // spent.
  for (std::size_t b = 0; b < used_bits; b += 8) out.push_back(static_cast<std::uint8_t>(bits >> (56 - b)));
  return out;
}

}  // namespace marvolt::base64
