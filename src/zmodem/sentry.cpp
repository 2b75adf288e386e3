#include "zmodem/sentry.hpp"

#include "zmodem/trace.hpp"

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
  for (std::uint8_t b : bytes) {
    switch (s.state) {
      case S::Idle:
        if (b == ZPAD) {
          move_to(s, S::SawZpad1, b);
        } else if (b == 'r') {
          s.has_rz_prefix = false;
          move_to(s, S::SawR, b);
        }
        break;
      case S::SawR:
        if (b == ZPAD) move_to(s, S::SawZpad1, b);
        else if (b == 'r') move_to(s, S::SawR, b);
        else if (b == 'z') move_to(s, S::SawRz, b);
        else move_to(s, S::Idle, b);
        break;
      case S::SawRz:
        if (b == 0x0D || b == 0x0A) {
          s.has_rz_prefix = true;
          move_to(s, S::SawRzCr, b);
        } else if (b == ZPAD) {
          move_to(s, S::SawZpad1, b);
        } else if (b == 'r') {
          move_to(s, S::SawR, b);
        } else {
          move_to(s, S::Idle, b);
        }
        break;
      case S::SawRzCr:
        if (b == 0x0A) move_to(s, S::SawRzCr, b);
        else if (b == ZPAD) move_to(s, S::SawZpad1, b);
        else if (b == 'r') move_to(s, S::SawR, b);
        else move_to(s, S::Idle, b);
        break;
      case S::SawZpad1:
        if (b == ZPAD) {
          move_to(s, S::SawZpad2, b);
        } else if (b == 'r') {
          s.has_rz_prefix = false;
          move_to(s, S::SawR, b);
        } else {
          move_to(s, S::Idle, b);
        }
        break;
      case S::SawZpad2:
        if (b == ZDLE) {
          move_to(s, S::SawZdle, b);
        } else if (b == ZPAD) {
          move_to(s, S::SawZpad2, b);
        } else if (b == 'r') {
          s.has_rz_prefix = false;
          move_to(s, S::SawR, b);
        } else {
          move_to(s, S::Idle, b);
        }
        break;
      case S::SawZdle:
        if (b == ZBIN || b == ZHEX || b == ZBIN32) {
          s.encoding = b == ZBIN ? HeaderEncoding::Bin16 : b == ZHEX ? HeaderEncoding::Hex : HeaderEncoding::Bin32;
          debug("检测到头部编码类型: {}", encoding_name(*s.encoding));
          s.buffer.clear();
          move_to(s, S::ParsingHeader, b);
        } else {
          debug("未知编码类型: 0x{:02X}", b);
          move_to(s, S::Idle, b);
        }
        break;
      case S::ParsingHeader:
        if (auto match = parse_byte(s, b)) return match;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace marvolt::zmodem
