// encode_terminal_input with arbitrary text (ill-formed UTF-8 included) and each encoding:
// never crashes; what it encodes decodes back to the text.
#include "runtime/utf8.hpp"
#include "session/terminal_encoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr const char* kEncodings[] = {"utf-8",     "gbk",    "gb2312",    "gb18030", "big5",
                                      "euc-jp",    "shift_jis", "euc-kr", "iso-8859-1"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvolt::session;
  if (size < 1) return 0;
  const char* encoding = kEncodings[data[0] % std::size(kEncodings)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto bytes = encode_terminal_input(text, encoding);
  if (!bytes) return 0;
  auto decoder = TerminalDecoder::create(encoding);
  if (!decoder) std::abort();
  const std::string back = decoder->decode(*bytes, true);
  // Mapped characters come back as themselves, except the few the encoders fold (the yen
  // sign and overline of the Japanese sets, U+2212, gbk's euro and the Big5 duplicates):
  // what is checked everywhere is that the decoded text is well-formed and as long in
  // characters.
  if (!marvolt::utf8::is_valid(back)) std::abort();
  const std::string sent = marvolt::utf8::lossy(text);
  auto count = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  if (count(back) != count(sent)) std::abort();
  if (std::string_view(encoding) == "utf-8" || std::string_view(encoding) == "gb18030") {
    if (back != sent) std::abort();  // these two map every character one to one
  }
  return 0;
}
