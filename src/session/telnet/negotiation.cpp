#include "session/telnet/negotiation.hpp"

#include "runtime/utf8.hpp"

#include <algorithm>

namespace marvolt::session::telnet {
namespace {

void answer(TelnetNegotiator& n, std::vector<std::uint8_t>& replies, std::uint8_t verb, std::uint8_t option) {
  if (n.answers[option] >= kMaxAnswersPerOption) return;
  ++n.answers[option];
  replies.insert(replies.end(), {kIac, verb, option});
}

void finish_subnegotiation(TelnetNegotiator& n, std::vector<std::uint8_t>& replies) {
  const bool send_requested = !n.sb_overflow && n.sb_option == kOptionTerminalType && !n.sb_buffer.empty() &&
                              n.sb_buffer.front() == 1;
  if (send_requested && n.answers[kOptionTerminalType] < kMaxAnswersPerOption) {
    ++n.answers[kOptionTerminalType];
    replies.insert(replies.end(), {kIac, kSb, kOptionTerminalType, 0});
    replies.insert(replies.end(), n.terminal_type.begin(), n.terminal_type.end());
    replies.insert(replies.end(), {kIac, kSe});
  }
  n.sb_buffer.clear();
  n.sb_overflow = false;
}

void keep_sb_byte(TelnetNegotiator& n, std::uint8_t b) {
  if (n.sb_overflow) return;
  if (n.sb_buffer.size() >= kMaxSubnegotiation) {
    n.sb_overflow = true;
    n.sb_buffer.clear();
    return;
  }
  n.sb_buffer.push_back(b);
}

}  // namespace

TelnetInput process_telnet_input(TelnetNegotiator& n, std::span<const std::uint8_t> chunk) {
  using S = NegotiationState;
  TelnetInput out;
  out.data.reserve(chunk.size());
  for (const std::uint8_t b : chunk) {
    switch (n.state) {
      case S::Data:
        if (b == kIac) {
          n.state = S::Iac;
        } else {
          out.data.push_back(b);
        }
        break;
      case S::Iac:
        switch (b) {
          case kSb: n.state = S::Sb; break;
          case kWill: n.state = S::Will; break;
          case kWont: n.state = S::Wont; break;
          case kDo: n.state = S::Do; break;
          case kDont: n.state = S::Dont; break;
          case kIac:
            out.data.push_back(kIac);
            n.state = S::Data;
            break;
          default: n.state = S::Data; break;  // NOP, GA, AYT, a stray SE ...: dropped
        }
        break;
      case S::Will: {
        const bool accept = b == kOptionBinary || b == kOptionEcho || b == kOptionSuppressGoAhead;
        answer(n, out.replies, accept ? kDo : kDont, b);
        n.state = S::Data;
        break;
      }
      case S::Wont:
        answer(n, out.replies, kDont, b);
        n.state = S::Data;
        break;
      case S::Do: {
        const bool accept = b == kOptionBinary || b == kOptionSuppressGoAhead || b == kOptionTerminalType ||
                            b == kOptionNaws;
        answer(n, out.replies, accept ? kWill : kWont, b);
        n.state = S::Data;
        break;
      }
      case S::Dont:
        answer(n, out.replies, kWont, b);
        n.state = S::Data;
        break;
      case S::Sb:
        n.sb_option = b;
        n.sb_buffer.clear();
        n.sb_overflow = false;
        n.state = S::SbData;
        break;
      case S::SbData:
        if (b == kIac) {
          n.state = S::SbIac;
        } else {
          keep_sb_byte(n, b);
        }
        break;
      case S::SbIac:
        if (b == kSe) {
          finish_subnegotiation(n, out.replies);
          n.state = S::Data;
        } else if (b == kIac) {
          keep_sb_byte(n, kIac);
          n.state = S::SbData;
        } else {
          n.sb_buffer.clear();  // malformed: the subnegotiation and this byte are dropped
          n.sb_overflow = false;
          n.state = S::Data;
        }
        break;
    }
  }
  return out;
}

std::vector<std::uint8_t> build_naws(std::uint16_t cols, std::uint16_t rows) {
  std::vector<std::uint8_t> out{kIac, kSb, kOptionNaws};
  for (const std::uint16_t v : {cols, rows}) {
    for (const auto b : {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)}) {
      out.push_back(b);
      if (b == kIac) out.push_back(kIac);
    }
  }
  out.insert(out.end(), {kIac, kSe});
  return out;
}

std::vector<std::uint8_t> escape_iac(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (const auto b : bytes) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  return out;
}

TelnetLineEnding parse_line_ending(std::optional<std::string_view> text) {
  if (!text) return TelnetLineEnding::CrLf;
  std::string_view t = *text;
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  std::string upper(t);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  if (upper == "CR") return TelnetLineEnding::Cr;
  if (upper == "LF") return TelnetLineEnding::Lf;
  return TelnetLineEnding::CrLf;
}

std::string apply_line_ending(std::string_view text, TelnetLineEnding ending) {
  const std::string_view eol = ending == TelnetLineEnding::Cr ? "\r" : ending == TelnetLineEnding::Lf ? "\n" : "\r\n";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += eol;
    } else if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_iso_8859_1(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (const char32_t cp : utf8::code_points(text)) {
    if (cp <= 0xFF) {
      out.push_back(static_cast<std::uint8_t>(cp));
    } else {
      const std::string ref = "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
      out.insert(out.end(), ref.begin(), ref.end());
    }
  }
  return out;
}

}  // namespace marvolt::session::telnet
