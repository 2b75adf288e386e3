/*
 * Turns payloads into ZMODEM data subpackets and back, and builds and reads the file-information
 * payload. The encoders escape the bytes, then append an end marker and a CRC over the unescaped
 * payload plus the end letter. The scanner reverses this with a running payload and CRC, so it can
 * test a possible end wherever it meets one and read on if the CRC disagrees. Its state survives
 * an incomplete read, which lets a caller pass the same buffer again once it has grown.
 */
#include "zmodem/subpacket.hpp"

#include "runtime/crc.hpp"
#include "runtime/utf8.hpp"
#include "zmodem/trace.hpp"

#include <charconv>
#include <chrono>
#include <cstring>

namespace marvolt::zmodem {
namespace {

Bytes encode_subpacket(std::span<const std::uint8_t> payload, SubpacketEnd end, bool escape_ctrl, bool crc32) {
  Bytes out;
  // Room for the worst case: two bytes per payload byte, two for the marker and eight for a fully
  // escaped CRC-32.
  out.reserve(payload.size() * 2 + (crc32 ? 12 : 10));
  for (std::uint8_t b : payload) zdle_escape_byte(escape_ctrl, b, out);
  const std::uint8_t letter = end_letter(end);
  out.push_back(ZDLE);
  out.push_back(letter);
  if (crc32) {
    // The CRC takes in the raw payload and then the letter, but not the ZDLE between them. CRC-32
    // goes out low byte first, CRC-16 high byte first.
    const std::uint32_t crc = crc::crc32_ieee_byte(crc::crc32_ieee(payload), letter);
    for (int i = 0; i < 4; ++i) zdle_escape_byte(escape_ctrl, static_cast<std::uint8_t>(crc >> (8 * i)), out);
  } else {
    const std::uint16_t crc = crc::crc16_xmodem_byte(crc::crc16_xmodem(payload), letter);
    zdle_escape_byte(escape_ctrl, static_cast<std::uint8_t>(crc >> 8), out);
    zdle_escape_byte(escape_ctrl, static_cast<std::uint8_t>(crc), out);
  }
  return out;
}

// These letters are 0x68 to 0x6B. After a ZDLE they could also stand for the data bytes 0x28 to
// 0x2B, so the scanner lets the CRC decide.
bool is_frame_end(std::uint8_t c) { return c >= 'h' && c <= 'k'; }

// An unsigned number in `base`, an optional leading "+"; none for anything else.
std::optional<std::uint64_t> read_number(std::string_view s, int base) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Overflow sets ec, and a leftover character, such as the 8 in octal "18", leaves end short of
  // the text.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Bytes encode_subpacket_crc16(std::span<const std::uint8_t> payload, SubpacketEnd end, bool escape_ctrl) {
  return encode_subpacket(payload, end, escape_ctrl, false);
}

Bytes encode_subpacket_crc32(std::span<const std::uint8_t> payload, SubpacketEnd end, bool escape_ctrl) {
  return encode_subpacket(payload, end, escape_ctrl, true);
}

void SubpacketScanner::reset(bool use_crc32) {
  use_crc32_ = use_crc32;
  pos_ = 0;
  payload_.clear();
  crc_ = 0;
  rejected_ = false;
  first_rejected_at_ = 0;
}

// pos_ marks how far buf has been decoded into payload_ and crc_. Stopping at an unfinished marker
// leaves pos_ on its ZDLE, so the next call reads the letter and check bytes afresh. Found resets
// the state to offset 0, so the caller must drop the consumed bytes before scanning again.
SubpacketParseResult SubpacketScanner::scan(std::span<const std::uint8_t> buf) {
  using K = SubpacketParseResult::Kind;
  const std::size_t k = use_crc32_ ? 4 : 2;
  const auto feed = [&](std::uint8_t b) {
    payload_.push_back(b);
    crc_ = use_crc32_ ? crc::crc32_ieee_byte(crc_, b) : crc::crc16_xmodem_byte(static_cast<std::uint16_t>(crc_), b);
  };
  while (pos_ < buf.size()) {
    const void* hit = std::memchr(buf.data() + pos_, ZDLE, buf.size() - pos_);
    const std::size_t z = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf.data()) : buf.size();
    for (std::size_t i = pos_; i < z; ++i) feed(buf[i]);
    pos_ = z;
    if (z == buf.size()) break;
    if (z + 1 >= buf.size()) return {K::Incomplete, {}};
    const std::uint8_t c = buf[z + 1];
    if (!is_frame_end(c)) {
      feed(c ^ 0x40);
      pos_ = z + 2;
      continue;
    }
    // A frame-end candidate: its check bytes, ZDLE x standing for x XOR 0x40.
    std::array<std::uint8_t, 4> check{};
    std::size_t j = z + 2;
    for (std::size_t n = 0; n < k; ++n) {
      if (j >= buf.size()) return {K::Incomplete, {}};
      if (buf[j] == ZDLE) {
        if (j + 1 >= buf.size()) return {K::Incomplete, {}};
        check[n] = buf[j + 1] ^ 0x40;
        j += 2;
      } else {
        check[n] = buf[j];
        ++j;
      }
    }
    bool match;
    if (use_crc32_) {
      // Kept apart from crc_, which must not take in the letter in case this candidate proves
      // false.
      const std::uint32_t want = crc::crc32_ieee_byte(crc_, c);
      // Low byte first, as encoded. The cast keeps the top byte from being shifted into the sign
      // bit of an int.
      const std::uint32_t got = check[0] | check[1] << 8 | check[2] << 16 | static_cast<std::uint32_t>(check[3]) << 24;
      match = got == want;
      if (!match) {
        debug("Subpacket CRC32 candidate rejected: calculated={:08X}, received={:08X}, payload_len={}, marker_at={}", want,
              got, payload_.size(), z);
      }
    } else {
      const std::uint16_t want = crc::crc16_xmodem_byte(static_cast<std::uint16_t>(crc_), c);
      const std::uint16_t be = static_cast<std::uint16_t>(check[0] << 8 | check[1]);
      const std::uint16_t le = static_cast<std::uint16_t>(check[1] << 8 | check[0]);
      match = want == be || want == le;
      if (!match) {
        debug("Subpacket CRC16 candidate rejected: calculated={:04X}, received_be={:04X}, received_le={:04X}, "
              "payload_len={}, marker_at={}",
              want, be, le, payload_.size(), z);
      }
    }
    if (match) {
      if (rejected_) debug("Subpacket parser skipped false frame-end candidates before marker_at={}", z);
      // The letter "j" (0x6A) gives 2, Zcrcq. The offset j is now just past the last check byte,
      // so it is the consumed count.
      SubpacketParseResult r{K::Found, {std::move(payload_), static_cast<SubpacketEnd>(c - 0x68), j}};
      reset();
      return r;
    }
    if (!rejected_) first_rejected_at_ = z;
    rejected_ = true;
    // Only the marker pair becomes data. The supposed check bytes are scanned again, because the
    // true end's ZDLE may be among them.
    feed(c ^ 0x40);
    pos_ = z + 2;
  }
  // Corrupt leaves the state as it is, so rejected() and first_rejected_at() still answer
  // afterwards; Found clears both.
  if (buf.size() > kSubpacketGiveUpBytes && rejected_) return {K::Corrupt, {}};
  return {K::Incomplete, {}};
}

SubpacketParseResult parse_subpacket(bool use_crc32, std::span<const std::uint8_t> buffer) {
  SubpacketScanner scanner(use_crc32);
  return scanner.scan(buffer);
}

std::optional<FileInfo> parse_file_info(std::span<const std::uint8_t> payload) {
  const std::string_view all(reinterpret_cast<const char*>(payload.data()), payload.size());
  const auto nul = all.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  FileInfo info;
  info.filename = utf8::lossy(all.substr(0, nul));
  std::string_view rest = all.substr(nul + 1);
  rest = rest.substr(0, rest.find('\0'));
  // Splitting works on code points, not bytes, so that blanks such as U+3000 also separate fields.
  const std::u32string text = utf8::code_points(rest);
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t cp : text) {
    if (utf8::is_white_space(cp)) {
      if (!piece.empty()) pieces.push_back(utf8::from_code_points(piece));
      piece.clear();
    } else {
      piece.push_back(cp);
    }
  }
  if (!piece.empty()) pieces.push_back(utf8::from_code_points(piece));
  // An unreadable size becomes 0, while an unreadable time stays absent. Octal "14567" reads as
  // 6519.
  if (!pieces.empty()) info.size = read_number(pieces[0], 10).value_or(0);
  if (pieces.size() > 1) info.mtime = read_number(pieces[1], 8);
  debug("解析文件信息: filename={}, size={}, mtime={}", info.filename, info.size,
        info.mtime ? fmt::format("Some({})", *info.mtime) : std::string("None"));
  return info;
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    // Unsigned, because with a signed char the bytes of a multi-byte UTF-8 character would be
    // negative and pass the below-0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? '_' : ch);
  }
  return out;
}

FileInfoSubpacket build_file_info_subpacket(std::string_view name, std::uint64_t size,
                                            std::optional<std::uint64_t> mtime) {
  std::string_view last = name;
  if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) last = name.substr(sep + 1);
  // A name ending in a separator has no last component, so the whole name is used: "dir/" becomes
  // "dir_".
  if (last.empty() || !utf8::is_valid(last)) last = name;
  const std::string clean = sanitize_file_name(last);
  std::uint64_t when = mtime.value_or(0);
  // A time of 0 counts as missing and is replaced by the present, which is held to at least 1.
  if (when == 0) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    when = secs > 0 ? static_cast<std::uint64_t>(secs) : 1;
  }
  // The NUL is passed as an argument because one inside the format literal would be taken for its
  // end.
  const std::string info = fmt::format("{}{}{} {:o} 100644 0", clean, '\0', size, when);
  FileInfoSubpacket out;
  out.payload.assign(info.begin(), info.end());
  out.payload.push_back(0);
  if (clean != name) {
    debug("创建文件信息子包: 原始文件名={}, 清理后={}, size={}", name, clean, size);
  } else {
    debug("创建文件信息子包: filename={}, size={}", clean, size);
  }
  return out;
}

}  // namespace marvolt::zmodem
