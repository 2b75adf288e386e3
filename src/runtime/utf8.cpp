#include "runtime/utf8.hpp"

#include <cstdint>

namespace marvolt::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Length of the sequence a lead byte opens and the range its second byte must fall in
// (the narrower ranges exclude overlong forms, surrogates and values above U+10FFFF).
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char c) {
  if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
  if (c == 0xe0) return {3, 0xa0, 0xbf};
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return {3, 0x80, 0xbf};
  if (c == 0xed) return {3, 0x80, 0x9f};
  if (c == 0xf0) return {4, 0x90, 0xbf};
  if (c >= 0xf1 && c <= 0xf3) return {4, 0x80, 0xbf};
  if (c == 0xf4) return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

// Bytes of the longest well-formed prefix of the sequence at `i` (its full length when valid).
std::size_t valid_prefix(const unsigned char* p, std::size_t n, std::size_t i, const Lead& lead) {
  std::size_t k = 1;
  while (k < lead.length && i + k < n) {
    const unsigned char t = p[i + k];
    const bool ok = k == 1 ? (t >= lead.low && t <= lead.high) : (t >= 0x80 && t <= 0xbf);
    if (!ok) break;
    ++k;
  }
  return k;
}

// Decodes the scalar value at s[i]; sets len to its byte length (1 for an invalid byte).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::uint32_t cp = c;
  len = 1;
  if (c >= 0xC0 && c < 0xE0) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c < 0xF0) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0) {
    len = 4;
    cp = c & 0x07;
  }
  if (i + len > s.size()) {
    len = 1;
    return c;
  }
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool white(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Byte length of the white-space scalar that ends at s[end - 1], or 0.
std::size_t trailing_space(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto c = static_cast<unsigned char>(s[start]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t got = 0;
    const std::uint32_t cp = decode_at(s, start, got);
    return (got == len && white(cp)) ? len : 0;
  }
  return 0;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(p[i]);
    if (lead.length == 0 || valid_prefix(p, n, i, lead) != lead.length) return false;
    i += lead.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    const Lead lead = lead_of(p[i]);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A broken sequence becomes one U+FFFD and the byte that broke it starts over.
    const std::size_t k = valid_prefix(p, n, i, lead);
    if (k == lead.length) {
      out.append(bytes.substr(i, k));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

bool is_white_space(char32_t cp) { return white(cp); }

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    const std::uint32_t cp = decode_at(s, begin, len);
    if (!white(cp)) break;
    begin += len;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t len = trailing_space(s, end);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(0, end);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::u32string code_points(std::string_view bytes) {
  const std::string valid = is_valid(bytes) ? std::string(bytes) : lossy(bytes);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1f) : len == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append(out, c);
  return out;
}

}  // namespace marvolt::utf8
