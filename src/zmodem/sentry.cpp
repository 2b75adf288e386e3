#include "zmodem/sentry.hpp"

#include "zmodem/trace.hpp"

#include <algorithm>
#include <cstring>

namespace marvolt::zmodem {
namespace {

using S = SentryState;

void move_to(ZmodemSentry& s, SentryState next, std::uint8_t byte) {
  if (next != s.state && next != S::Idle) {
    debug("哨兵状态: {} -> {} (byte=0x{:02X})", sentry_state_name(s.state), sentry_state_name(next), byte);
  }
  s.state = next;
}

// One byte in ParsingHeader; the match when it completes a start header.
std::optional<SentryMatch> parse_byte(ZmodemSentry& s, std::uint8_t byte) {
  if (s.buffer.size() >= kSentryBufferBytes) {
    debug("哨兵缓冲区溢出，重置状态");
    s.reset();
    return std::nullopt;
  }
  s.buffer.push_back(byte);
  const auto encoding = *s.encoding;
  const std::size_t shortest = encoding == HeaderEncoding::Hex ? 16 : encoding == HeaderEncoding::Bin16 ? 7 : 9;
  if (s.buffer.size() < shortest) return std::nullopt;
  const auto r = encoding == HeaderEncoding::Hex     ? parse_hex_header(s.buffer)
                 : encoding == HeaderEncoding::Bin16 ? parse_bin16_header(s.buffer)
                                                     : parse_bin32_header(s.buffer);
  using K = HeaderParseResult::Kind;
  if (r.kind == K::NeedMore) return std::nullopt;
  if (r.kind != K::Ok) {
    debug("头部解析失败: {}, 重置哨兵", result_name(r.kind));
    s.reset();
    return std::nullopt;
  }
  const auto type = r.header.frame_type;
  if (type != ZmodemFrameType::ZrqInit && type != ZmodemFrameType::ZrInit) {
    debug("哨兵忽略非启动帧: {}", frame_type_name(type));
    s.reset();
    return std::nullopt;
  }
  const auto kind = type == ZmodemFrameType::ZrqInit ? ZmodemDetection::SzSend : ZmodemDetection::RzReceive;
  debug("哨兵检测到 ZMODEM 信号: {}, 类型={}, has_rz_prefix={}", frame_type_name(type), detection_name(kind),
        s.has_rz_prefix);
  s.reset();
  return SentryMatch{r.header, kind};
}

// One byte through the detector; the match when it completes a start header. A ZPAD or
// an 'r' begins a lead-in from any state before the encoding letter; an 'r' outside an
// "rz" line clears the mark that the start followed one.
std::optional<SentryMatch> step(ZmodemSentry& s, std::uint8_t b) {
  const SentryState at = s.state;
  if (at == S::ParsingHeader) return parse_byte(s, b);
  if (at == S::SawZdle) {
    if (b == ZBIN || b == ZHEX || b == ZBIN32) {
      s.encoding = b == ZBIN ? HeaderEncoding::Bin16 : b == ZHEX ? HeaderEncoding::Hex : HeaderEncoding::Bin32;
      debug("检测到头部编码类型: {}", encoding_name(*s.encoding));
      s.buffer.clear();
      move_to(s, S::ParsingHeader, b);
    } else {
      debug("未知编码类型: 0x{:02X}", b);
      move_to(s, S::Idle, b);
    }
    return std::nullopt;
  }
  const bool after_zpad = at == S::SawZpad1 || at == S::SawZpad2;
  SentryState next = S::Idle;
  if (b == ZPAD) {
    next = after_zpad ? S::SawZpad2 : S::SawZpad1;
  } else if (b == 'r') {
    if (at == S::Idle || after_zpad) s.has_rz_prefix = false;
    next = S::SawR;
  } else if (at == S::SawR && b == 'z') {
    next = S::SawRz;
  } else if (at == S::SawRz && (b == 0x0D || b == 0x0A)) {
    s.has_rz_prefix = true;
    next = S::SawRzCr;
  } else if (at == S::SawRzCr && b == 0x0A) {
    next = S::SawRzCr;
  } else if (at == S::SawZpad2 && b == ZDLE) {
    next = S::SawZdle;
  }
  move_to(s, next, b);
  return std::nullopt;
}

// The first `byte` in [from, end), or end.
std::size_t find_byte(std::span<const std::uint8_t> bytes, std::size_t from, std::uint8_t byte) {
  if (from >= bytes.size()) return bytes.size();
  const void* hit = std::memchr(bytes.data() + from, byte, bytes.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data()) : bytes.size();
}

}  // namespace

std::string_view sentry_state_name(SentryState state) {
  switch (state) {
    case S::Idle: return "Idle";
    case S::SawR: return "SawR";
    case S::SawRz: return "SawRz";
    case S::SawRzCr: return "SawRzCr";
    case S::SawZpad1: return "SawZpad1";
    case S::SawZpad2: return "SawZpad2";
    case S::SawZdle: return "SawZdle";
    case S::ParsingHeader: return "ParsingHeader";
  }
  return "Idle";
}

std::string_view detection_name(ZmodemDetection kind) {
  return kind == ZmodemDetection::SzSend ? "SzSend" : "RzReceive";
}

void ZmodemSentry::reset() {
  buffer.clear();
  has_rz_prefix = false;
  encoding.reset();
  state = S::Idle;
}

std::optional<SentryMatch> scan_for_zmodem(ZmodemSentry& s, std::span<const std::uint8_t> bytes) {
  // An idle detector moves only on a ZPAD or an 'r': it jumps to the nearer of the two.
  // Each search runs again only once the position has passed its last hit, so a chunk is
  // searched once for each byte, however many hits it holds.
  std::size_t at = 0;
  std::size_t next_zpad = find_byte(bytes, 0, ZPAD);
  std::size_t next_r = find_byte(bytes, 0, 'r');
  while (at < bytes.size()) {
    if (s.state == S::Idle) {
      if (next_zpad < at) next_zpad = find_byte(bytes, at, ZPAD);
      if (next_r < at) next_r = find_byte(bytes, at, 'r');
      at = std::min(next_zpad, next_r);
      if (at == bytes.size()) break;
    }
    if (auto match = step(s, bytes[at++])) return match;
  }
  return std::nullopt;
}

}  // namespace marvolt::zmodem
