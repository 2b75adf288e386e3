#pragma once
// Character sets of terminal streams, converted as the WHATWG Encoding Standard defines them:
// label lookup, streaming decoders (no byte-order-mark handling, malformed input replaced by
// U+FFFD, an incomplete trailing sequence held for the next call) and encoders that report
// unmappable characters. The legacy sets work over the standard's index tables, generated at
// build time (encoding_indexes.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session {

// gb2312 has no set of its own: the standard serves its labels with gbk.
enum class Charset { Utf8, Gbk, Gb18030, Big5, EucJp, ShiftJis, EucKr };

// The set a label names (ASCII white space around it ignored, ASCII letters in any case), or
// none for a label of a set not provided here.
std::optional<Charset> charset_for_label(std::string_view label);

// The standard's name of the set ("UTF-8", "GBK", "gb18030", "Big5", "EUC-JP", "Shift_JIS",
// "EUC-KR").
std::string_view charset_name(Charset charset);

// Decodes one byte stream into UTF-8 text, chunk by chunk.
class CharsetDecoder {
 public:
  explicit CharsetDecoder(Charset charset) : charset_(charset) {}

  Charset charset() const { return charset_; }

  // The most UTF-8 bytes that decoding `more` further bytes can give, the bytes this decoder
  // holds included; none when that does not fit in a size_t.
  std::optional<std::size_t> max_utf8_length(std::size_t more) const;

  // Appends the text of `bytes` to `out`. Bytes of a character cut off at the end are held
  // for the next call; with `last` set they become one U+FFFD and the decoder starts afresh.
  void decode(std::string_view bytes, bool last, std::string& out);

  // True while bytes of an incomplete character are held.
  bool holds_bytes() const;

  // UTF-8 only: the bytes of the character begun and not yet complete.
  std::string_view held() const { return {reinterpret_cast<const char*>(held_), held_count_}; }

 private:
  char* run(const unsigned char* in, std::size_t n, bool last, char* out);
  char* run_utf8(const unsigned char* in, std::size_t n, bool last, char* out);
  char* run_gb18030(const unsigned char* in, std::size_t n, bool last, char* out);
  char* run_euc_jp(const unsigned char* in, std::size_t n, bool last, char* out);

  Charset charset_;
  // UTF-8: the bytes of the character begun so far.
  unsigned char held_[3] = {};
  std::uint8_t held_count_ = 0;
  // The legacy sets: the lead byte (gb18030: its first byte), gb18030's second and third
  // bytes, and whether an euc-jp lead came after 0x8F.
  std::uint8_t lead_ = 0;
  std::uint8_t second_ = 0;
  std::uint8_t third_ = 0;
  bool jis0212_ = false;
};

// The code point at text[i], moving i past it; kIllFormed for an ill-formed sequence, which
// i then moves past (one maximal ill-formed part, as U+FFFD substitution counts them).
inline constexpr std::uint32_t kIllFormed = 0xFFFFFFFF;
std::uint32_t next_code_point(std::string_view text, std::size_t& i);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_code_point(std::string& out, std::uint32_t cp);

// `text` (UTF-8; an ill-formed sequence counts as one unmappable character) in the set.
// `bytes` holds what could be encoded; `unmappable` tells whether anything could not.
struct CharsetEncoding {
  std::string bytes;
  bool unmappable = false;
};
CharsetEncoding encode_charset(Charset charset, std::string_view text);

}  // namespace marvolt::session
