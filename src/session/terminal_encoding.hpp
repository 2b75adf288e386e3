#pragma once
// The terminal encodings of sessions: name normalisation, input encoding and the streaming
// decoder of session output. Nine encodings, by canonical name: "utf-8", "gbk", "gb2312",
// "gb18030", "big5", "euc-jp", "shift_jis", "euc-kr", "iso-8859-1".
//
// Errors are the texts the page shows.

#include "session/charset.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace marvolt::session {

// The canonical name for a name from the page, a host record or a locale ("zh_CN.GB18030",
// "en_US.UTF-8//TRANSLIT"), or the error text listing the encodings available.
std::expected<std::string, std::string> normalize_encoding_name(std::string_view name);

// The bytes that send `text` in `encoding` (any accepted form of the name). Fails when a
// character cannot be sent in that encoding; nothing is sent then.
std::expected<std::string, std::string> encode_terminal_input(std::string_view text, std::string_view encoding);

// ISO-8859-1: code points up to U+00FF as one byte each; the first one above fails.
std::expected<std::string, std::string> encode_latin1(std::string_view text);
// Every byte as the code point of its value (0x80 to 0x9F stay control characters).
std::string decode_latin1(std::string_view bytes);

// Decodes one session's output stream. An incomplete character at the end of a chunk waits
// for the next chunk; the encoding can change in the middle of the stream.
class TerminalDecoder {
 public:
  static std::expected<TerminalDecoder, std::string> create(std::string_view encoding);

  const std::string& encoding() const { return encoding_; }

  // The text of `bytes`; malformed input becomes U+FFFD. With `last` held bytes are flushed
  // (as one U+FFFD) and the stream is over.
  std::string decode(std::string_view bytes, bool last);

  // Switches to `encoding`: gives the text the old converter still held (U+FFFD for an
  // incomplete character, else empty), to be shown before anything decoded afterwards. The
  // same encoding keeps the converter and what it holds. On error nothing changes.
  std::expected<std::string, std::string> set_encoding(std::string_view encoding);

 private:
  TerminalDecoder(std::string encoding, std::optional<CharsetDecoder> converter)
      : encoding_(std::move(encoding)), converter_(std::move(converter)) {}

  std::string encoding_;
  std::optional<CharsetDecoder> converter_;  // none: ISO-8859-1, which holds nothing
};

}  // namespace marvolt::session
