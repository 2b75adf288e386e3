#pragma once
// Spots the start of a ZMODEM transfer in terminal output: a ZRQINIT (the remote runs sz,
// the user downloads) or a ZRINIT (the remote runs rz, the user uploads) led in by two
// ZPADs, with a correct CRC. Keeps its state between chunks, so a start split anywhere is
// still found.

#include "zmodem/header.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace marvolt::zmodem {

enum class SentryState : std::uint8_t { Idle, SawR, SawRz, SawRzCr, SawZpad1, SawZpad2, SawZdle, ParsingHeader };
std::string_view sentry_state_name(SentryState state);

enum class ZmodemDetection : std::uint8_t { SzSend, RzReceive };
std::string_view detection_name(ZmodemDetection kind);

inline constexpr std::size_t kSentryBufferBytes = 128;

struct ZmodemSentry {
  Bytes buffer;  // the bytes after the encoding letter, at most kSentryBufferBytes
  bool has_rz_prefix = false;
  std::optional<HeaderEncoding> encoding;
  SentryState state = SentryState::Idle;

  void reset();
};

struct SentryMatch {
  ZmodemHeader header;
  ZmodemDetection kind = ZmodemDetection::SzSend;
};

// Feeds `bytes` in order; stops at the byte that completes a start header (the detector is
// reset by then) and gives the match, or none when the bytes are used up.
std::optional<SentryMatch> scan_for_zmodem(ZmodemSentry& sentry, std::span<const std::uint8_t> bytes);

}  // namespace marvolt::zmodem
