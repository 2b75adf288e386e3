#pragma once
// The Telnet byte layer (RFC 854 framing; options TRANSMIT-BINARY, ECHO, SUPPRESS-GO-AHEAD,
// TERMINAL-TYPE and NAWS), without I/O: bytes from the server in, terminal data and the
// answers to send back out; and the byte forms of what the client sends.
//
// Every request is answered by a fixed policy, option by option, whatever was negotiated
// before. Two bounds keep a peer from growing our memory or looping us: a subnegotiation
// payload is kept up to kMaxSubnegotiation bytes (a longer one is dropped whole, up to its
// IAC SE), and each option gets at most kMaxAnswersPerOption answers per session (a peer
// that acknowledges every acknowledgement is answered that often, then ignored).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionTerminalType = 24;
inline constexpr std::uint8_t kOptionNaws = 31;

// Sent unasked at the start of a session: WILL NAWS, WILL TERMINAL-TYPE, DO ECHO, DO SGA.
inline constexpr std::array<std::uint8_t, 12> kOpeningOffer{255, 251, 31, 255, 251, 24, 255, 253, 1, 255, 253, 3};

inline constexpr std::size_t kMaxSubnegotiation = 4096;
inline constexpr std::uint8_t kMaxAnswersPerOption = 32;

enum class NegotiationState : std::uint8_t { Data, Iac, Will, Wont, Do, Dont, Sb, SbData, SbIac };

// One per session, owned by the session's reader; no lock.
struct TelnetNegotiator {
  explicit TelnetNegotiator(std::string terminal_type) : terminal_type(std::move(terminal_type)) {}

  std::vector<std::uint8_t> sb_buffer;  // payload of the subnegotiation being received
  std::string terminal_type;            // sent unchanged in TERMINAL-TYPE IS
  NegotiationState state = NegotiationState::Data;
  std::uint8_t sb_option = 0;
  bool sb_overflow = false;  // the payload passed the bound: drop it at its end
  std::array<std::uint8_t, 256> answers{};  // answers sent, by option
};

struct TelnetInput {
  std::vector<std::uint8_t> data;     // terminal data, in order
  std::vector<std::uint8_t> replies;  // answers, in the order of their requests
};

// Consumes the whole chunk; state carries over, so a command split between chunks is
// completed by the next call. Never fails.
TelnetInput process_telnet_input(TelnetNegotiator& negotiator, std::span<const std::uint8_t> chunk);

// IAC SB NAWS, width and height high byte first (each 255 doubled), IAC SE.
std::vector<std::uint8_t> build_naws(std::uint16_t cols, std::uint16_t rows);

// The bytes with each 255 doubled.
std::vector<std::uint8_t> escape_iac(std::span<const std::uint8_t> bytes);

// What a line break typed by the user becomes on the wire.
enum class TelnetLineEnding { Cr, CrLf, Lf };

// Absent, "CRLF" and anything unknown give CrLf; "CR" and "LF" (trimmed, any letter case)
// give Cr and Lf.
TelnetLineEnding parse_line_ending(std::optional<std::string_view> text);

// CR LF, a lone CR and a lone LF each become one line ending; everything else is copied.
std::string apply_line_ending(std::string_view text, TelnetLineEnding ending);

// Text (UTF-8) in ISO-8859-1: a character up to U+00FF is its own byte; one above it goes
// out as "&#" decimal code point ";", as for every encoding that cannot represent a
// character (its low byte alone would send a different character, or a control: U+0103
// would be Ctrl+C). Ill-formed UTF-8 counts as U+FFFD.
std::vector<std::uint8_t> encode_iso_8859_1(std::string_view text);

}  // namespace marvolt::session::telnet
