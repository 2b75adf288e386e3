#include "session/terminal_encoding.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>
#include <optional>

namespace marvolt::session {
namespace {

struct TerminalEncoding {
  std::string_view canonical;
  std::string_view display;
  std::array<std::string_view, 5> names;  // accepted after clean-up; empty slots unused
};

// In the order the error text lists them.
constexpr std::array<TerminalEncoding, 9> kEncodings{{
    {"utf-8", "UTF-8", {"utf-8", "utf8"}},
    {"gbk", "GBK", {"gbk", "cp936", "ms936", "x-gbk", "windows-936"}},
    {"gb2312", "GB2312", {"gb2312"}},
    {"gb18030", "GB18030", {"gb18030", "gb-18030", "gb18030-2022"}},
    {"big5", "BIG5", {"big5", "cp950"}},
    {"euc-jp", "EUC-JP", {"euc-jp", "eucjp"}},
    {"shift_jis", "Shift_JIS", {"shift_jis", "shift-jis", "sjis", "cp932"}},
    {"euc-kr", "EUC-KR", {"euc-kr", "euckr"}},
    {"iso-8859-1", "ISO-8859-1", {"iso-8859-1", "latin1"}},
}};

constexpr std::string_view kLatin1 = "iso-8859-1";

const TerminalEncoding* find_canonical(std::string_view canonical) {
  for (const auto& e : kEncodings) {
    if (e.canonical == canonical) return &e;
  }
  return nullptr;
}

std::string unsupported_name(std::string_view given) {
  std::string list;
  for (const auto& e : kEncodings) {
    if (!list.empty()) list += ", ";
    list += e.display;
  }
  return fmt::format("不支持的终端编码：{}。可用编码：{}", given, list);
}

std::string not_available(std::string_view name) { return fmt::format("当前运行环境不支持终端编码：{}", name); }

// The canonical encoding a name stands for, or the unsupported-name error. The label facility
// is not asked here.
std::expected<const TerminalEncoding*, std::string> match_name(std::string_view given) {
  std::string_view name = utf8::trim(given);
  if (auto cut = name.find("//"); cut != std::string_view::npos) name = name.substr(0, cut);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  if (name.empty()) return &kEncodings[0];
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& e : kEncodings) {
    for (auto accepted : e.names) {
      if (!accepted.empty() && accepted == lower) return &e;
    }
  }
  return std::unexpected(unsupported_name(given));
}

// A code point as a character literal: between single quotes, itself when printable, else
// (and for marks that extend the character before them) as \u{hex}.
std::string char_literal(std::uint32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  const auto type = static_cast<UCharCategory>(u_charType(c));
  const bool unprintable = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                           type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                           type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && cp != 0x20);
  if (unprintable || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return fmt::format("'\\u{{{:x}}}'", cp);
  std::string literal = "'";
  append_code_point(literal, cp);
  literal += '\'';
  return literal;
}

std::expected<CharsetDecoder, std::string> make_converter(std::string_view canonical) {
  auto charset = charset_for_label(canonical);
  if (!charset) return std::unexpected(not_available(canonical));
  return CharsetDecoder(*charset);
}

}  // namespace

std::expected<std::string, std::string> normalize_encoding_name(std::string_view name) {
  auto e = match_name(name);
  if (!e) return std::unexpected(std::move(e.error()));
  if ((*e)->canonical != kLatin1 && !charset_for_label((*e)->canonical)) return std::unexpected(not_available(name));
  return std::string((*e)->canonical);
}

std::expected<std::string, std::string> encode_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = next_code_point(text, i);
    if (cp == kIllFormed) cp = 0xFFFD;
    if (cp > 0xFF) return std::unexpected(fmt::format("字符 {} 无法使用 ISO-8859-1 编码发送", char_literal(cp)));
    out.push_back(static_cast<char>(cp));
  }
  return out;
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.resize_and_overwrite(bytes.size() * 2, [&](char* buf, std::size_t) {
    char* o = buf;
    for (unsigned char c : bytes) {
      if (c < 0x80) {
        *o++ = static_cast<char>(c);
      } else {
        *o++ = static_cast<char>(0xC0 | (c >> 6));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return static_cast<std::size_t>(o - buf);
  });
  return out;
}

std::expected<std::string, std::string> encode_terminal_input(std::string_view text, std::string_view encoding) {
  auto canonical = normalize_encoding_name(encoding);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (*canonical == kLatin1) return encode_latin1(text);
  auto charset = charset_for_label(*canonical);
  if (!charset) return std::unexpected(not_available(encoding));
  auto encoded = encode_charset(*charset, text);
  if (encoded.unmappable) {
    return std::unexpected(
        fmt::format("输入内容包含无法使用 {} 编码发送的字符", find_canonical(*canonical)->display));
  }
  return std::move(encoded.bytes);
}

std::expected<TerminalDecoder, std::string> TerminalDecoder::create(std::string_view encoding) {
  auto canonical = normalize_encoding_name(encoding);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (*canonical == kLatin1) return TerminalDecoder(std::move(*canonical), std::nullopt);
  auto converter = make_converter(*canonical);
  if (!converter) return std::unexpected(std::move(converter.error()));
  return TerminalDecoder(std::move(*canonical), std::move(*converter));
}

std::string TerminalDecoder::decode(std::string_view bytes, bool last) {
  if (!converter_) return decode_latin1(bytes);
  std::string out;
  converter_->decode(bytes, last, out);
  return out;
}

std::expected<std::string, std::string> TerminalDecoder::set_encoding(std::string_view encoding) {
  auto canonical = normalize_encoding_name(encoding);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (*canonical == encoding_) return std::string();
  std::optional<CharsetDecoder> next;
  if (*canonical != kLatin1) {
    auto converter = make_converter(*canonical);
    if (!converter) return std::unexpected(std::move(converter.error()));
    next = std::move(*converter);
  }
  std::string flushed = decode({}, true);
  encoding_ = std::move(*canonical);
  converter_ = std::move(next);
  return flushed;
}

}  // namespace marvolt::session
