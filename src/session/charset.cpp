#include "session/charset.hpp"

#include "session/encoding_indexes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace marvolt::session {
namespace {

using indexes::kGb18030Ranges;
using indexes::kGb18030RangesSize;

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint32_t kInvalid = kIllFormed;

// ---- labels --------------------------------------------------------------------------------

struct Label {
  std::string_view label;
  Charset charset;
};

// The standard's labels of the sets provided here.
constexpr std::array kLabels{
    Label{"unicode-1-1-utf-8", Charset::Utf8}, Label{"unicode11utf8", Charset::Utf8},
    Label{"unicode20utf8", Charset::Utf8},     Label{"utf-8", Charset::Utf8},
    Label{"utf8", Charset::Utf8},              Label{"x-unicode20utf8", Charset::Utf8},
    Label{"chinese", Charset::Gbk},            Label{"csgb2312", Charset::Gbk},
    Label{"csiso58gb231280", Charset::Gbk},    Label{"gb2312", Charset::Gbk},
    Label{"gb_2312", Charset::Gbk},            Label{"gb_2312-80", Charset::Gbk},
    Label{"gbk", Charset::Gbk},                Label{"iso-ir-58", Charset::Gbk},
    Label{"x-gbk", Charset::Gbk},              Label{"gb18030", Charset::Gb18030},
    Label{"big5", Charset::Big5},              Label{"big5-hkscs", Charset::Big5},
    Label{"cn-big5", Charset::Big5},           Label{"csbig5", Charset::Big5},
    Label{"x-x-big5", Charset::Big5},          Label{"cseucpkdfmtjapanese", Charset::EucJp},
    Label{"euc-jp", Charset::EucJp},           Label{"x-euc-jp", Charset::EucJp},
    Label{"csshiftjis", Charset::ShiftJis},    Label{"ms932", Charset::ShiftJis},
    Label{"ms_kanji", Charset::ShiftJis},      Label{"shift-jis", Charset::ShiftJis},
    Label{"shift_jis", Charset::ShiftJis},     Label{"sjis", Charset::ShiftJis},
    Label{"windows-31j", Charset::ShiftJis},   Label{"x-sjis", Charset::ShiftJis},
    Label{"cseuckr", Charset::EucKr},          Label{"csksc56011987", Charset::EucKr},
    Label{"euc-kr", Charset::EucKr},           Label{"iso-ir-149", Charset::EucKr},
    Label{"korean", Charset::EucKr},           Label{"ks_c_5601-1987", Charset::EucKr},
    Label{"ks_c_5601-1989", Charset::EucKr},   Label{"ksc5601", Charset::EucKr},
    Label{"ksc_5601", Charset::EucKr},         Label{"windows-949", Charset::EucKr},
};

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// ---- UTF-8 ---------------------------------------------------------------------------------

// What a UTF-8 lead byte opens: the sequence length and the range its second byte must fall
// in (narrower than 80..BF where overlong forms, surrogates or values above U+10FFFF would
// otherwise get through). Length 0: not a lead byte.
struct Utf8Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr std::array<Utf8Lead, 256> make_utf8_leads() {
  std::array<Utf8Lead, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x80) t[c] = {1, 0, 0};
    else if (c >= 0xC2 && c <= 0xDF) t[c] = {2, 0x80, 0xBF};
    else if (c == 0xE0) t[c] = {3, 0xA0, 0xBF};
    else if (c == 0xED) t[c] = {3, 0x80, 0x9F};
    else if (c >= 0xE1 && c <= 0xEF) t[c] = {3, 0x80, 0xBF};
    else if (c == 0xF0) t[c] = {4, 0x90, 0xBF};
    else if (c >= 0xF1 && c <= 0xF3) t[c] = {4, 0x80, 0xBF};
    else if (c == 0xF4) t[c] = {4, 0x80, 0x8F};
    else t[c] = {0, 0, 0};
  }
  return t;
}
constexpr auto kUtf8Leads = make_utf8_leads();

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the longest prefix of in[0, n) made of complete, well-formed sequences.
std::size_t utf8_valid_prefix(const unsigned char* in, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, in + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = in[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Utf8Lead lead = kUtf8Leads[c];
    if (lead.length == 0 || i + lead.length > n) return i;
    const unsigned char c1 = in[i + 1];
    if (c1 < lead.low || c1 > lead.high) return i;
    if (lead.length >= 3 && !is_continuation(in[i + 2])) return i;
    if (lead.length == 4 && !is_continuation(in[i + 3])) return i;
    i += lead.length;
  }
  return n;
}

char* put_code_point(std::uint32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char* put_replacement(char* out) { return put_code_point(kReplacement, out); }

// Copies the ASCII bytes at the front of in[i, n) and advances i past them.
char* copy_ascii(const unsigned char* in, std::size_t n, std::size_t& i, char* out) {
  const std::size_t start = i;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, in + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && in[i] < 0x80) ++i;
  std::memcpy(out, in + start, i - start);
  return out + (i - start);
}

// ---- index look-ups ------------------------------------------------------------------------

template <class T>
std::uint32_t index_code_point(const T* table, std::size_t size, std::uint32_t pointer) {
  return pointer < size ? table[pointer] : 0;
}

// The UTF-8 form of every code point of an index, ready to store: its bytes in memory order
// (the unused ones 0), 0 for a pointer without a code point.
template <class T>
std::vector<std::uint32_t> pack_utf8(const T* table, std::size_t size) {
  std::vector<std::uint32_t> packed(size, 0);
  for (std::size_t p = 0; p < size; ++p) {
    if (table[p] == 0) continue;
    char b[4] = {};
    put_code_point(table[p], b);
    std::memcpy(&packed[p], b, 4);
  }
  return packed;
}

const std::vector<std::uint32_t>& packed_gb18030() {
  static const auto t = pack_utf8(indexes::kIndexGb18030, indexes::kIndexGb18030Size);
  return t;
}
const std::vector<std::uint32_t>& packed_jis0208() {
  static const auto t = pack_utf8(indexes::kIndexJis0208, indexes::kIndexJis0208Size);
  return t;
}
const std::vector<std::uint32_t>& packed_big5() {
  static const auto t = pack_utf8(indexes::kIndexBig5, indexes::kIndexBig5Size);
  return t;
}
const std::vector<std::uint32_t>& packed_euc_kr() {
  static const auto t = pack_utf8(indexes::kIndexEucKr, indexes::kIndexEucKrSize);
  return t;
}

// Stores a packed character: four bytes are written, its length in UTF-8 is kept.
char* put_packed(std::uint32_t v, char* out) {
  std::memcpy(out, &v, 4);
  const auto lead = static_cast<unsigned char>(out[0]);
  return out + 1 + (lead >= 0xC0) + (lead >= 0xE0) + (lead >= 0xF0);
}

// The gb18030 ranges code point for a pointer, or 0 for none.
std::uint32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  // The last range starting at or before the pointer.
  const auto* end = kGb18030Ranges + kGb18030RangesSize;
  const auto* it = std::upper_bound(kGb18030Ranges, end, pointer,
                                    [](std::uint32_t p, const indexes::Gb18030Range& r) { return p < r.pointer; });
  const auto& range = *(it - 1);  // the first range starts at pointer 0
  return range.code_point + (pointer - range.pointer);
}

std::uint32_t gb18030_ranges_pointer(std::uint32_t cp) {
  if (cp == 0xE7C7) return 7457;
  const auto* end = kGb18030Ranges + kGb18030RangesSize;
  const auto* it = std::upper_bound(kGb18030Ranges, end, cp,
                                    [](std::uint32_t c, const indexes::Gb18030Range& r) { return c < r.code_point; });
  const auto& range = *(it - 1);  // the first range starts at U+0080, below every caller's
  return range.pointer + (cp - range.code_point);
}

// Code point → pointer of one encoder, sorted by code point.
struct Reverse {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;

  std::optional<std::uint32_t> find(std::uint32_t cp) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), cp,
                               [](const auto& e, std::uint32_t c) { return e.first < c; });
    if (it == entries.end() || it->first != cp) return std::nullopt;
    return it->second;
  }
};

// Builds the reverse of `table` over the pointers `keep` accepts. A code point at several
// pointers takes the first one, or the last where `last_wins` says so.
template <class T, class Keep, class LastWins>
Reverse build_reverse(const T* table, std::size_t size, Keep keep, LastWins last_wins) {
  Reverse r;
  r.entries.reserve(size);
  for (std::size_t p = 0; p < size; ++p) {
    if (table[p] != 0 && keep(p)) r.entries.emplace_back(table[p], static_cast<std::uint16_t>(p));
  }
  std::stable_sort(r.entries.begin(), r.entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::uint32_t, std::uint16_t>> unique;
  unique.reserve(r.entries.size());
  for (std::size_t i = 0; i < r.entries.size();) {
    std::size_t j = i;
    while (j < r.entries.size() && r.entries[j].first == r.entries[i].first) ++j;
    unique.push_back(last_wins(r.entries[i].first) ? r.entries[j - 1] : r.entries[i]);
    i = j;
  }
  r.entries = std::move(unique);
  return r;
}

const auto kAll = [](std::size_t) { return true; };
const auto kFirstWins = [](std::uint32_t) { return false; };

const Reverse& gb18030_reverse() {
  static const Reverse r = build_reverse(indexes::kIndexGb18030, indexes::kIndexGb18030Size, kAll, kFirstWins);
  return r;
}

const Reverse& big5_reverse() {
  // Without the HKSCS extension (pointers below (0xA1 - 0x81) × 157); six code points that
  // sit twice in the rest take their last pointer.
  static const Reverse r = build_reverse(
      indexes::kIndexBig5, indexes::kIndexBig5Size, [](std::size_t p) { return p >= (0xA1 - 0x81) * 157; },
      [](std::uint32_t cp) {
        return cp == 0x2550 || cp == 0x255E || cp == 0x2561 || cp == 0x256A || cp == 0x5341 || cp == 0x5345;
      });
  return r;
}

const Reverse& jis0208_reverse() {
  static const Reverse r = build_reverse(indexes::kIndexJis0208, indexes::kIndexJis0208Size, kAll, kFirstWins);
  return r;
}

const Reverse& shift_jis_reverse() {
  // Without the pointers 8272 to 8835 (the NEC-selected IBM extensions).
  static const Reverse r = build_reverse(
      indexes::kIndexJis0208, indexes::kIndexJis0208Size, [](std::size_t p) { return p < 8272 || p > 8835; },
      kFirstWins);
  return r;
}

const Reverse& euc_kr_reverse() {
  static const Reverse r = build_reverse(indexes::kIndexEucKr, indexes::kIndexEucKrSize, kAll, kFirstWins);
  return r;
}

// ---- encoders ------------------------------------------------------------------------------

// Appends the bytes of one code point (never ASCII, never kInvalid); false when unmappable.
bool encode_gb(std::uint32_t cp, bool gbk, std::string& out) {
  if (cp == 0xE5E5) return false;
  if (gbk && cp == 0x20AC) {
    out.push_back(static_cast<char>(0x80));
    return true;
  }
  if (auto pointer = gb18030_reverse().find(cp)) {
    const std::uint32_t lead = *pointer / 190 + 0x81;
    const std::uint32_t trail = *pointer % 190;
    const std::uint32_t offset = trail < 0x3F ? 0x40 : 0x41;
    out.push_back(static_cast<char>(lead));
    out.push_back(static_cast<char>(trail + offset));
    return true;
  }
  if (gbk) return false;
  std::uint32_t pointer = gb18030_ranges_pointer(cp);
  const std::uint32_t b1 = pointer / (10 * 126 * 10);
  pointer -= b1 * 10 * 126 * 10;
  const std::uint32_t b2 = pointer / (10 * 126);
  pointer -= b2 * 10 * 126;
  const std::uint32_t b3 = pointer / 10;
  const std::uint32_t b4 = pointer - b3 * 10;
  out.push_back(static_cast<char>(b1 + 0x81));
  out.push_back(static_cast<char>(b2 + 0x30));
  out.push_back(static_cast<char>(b3 + 0x81));
  out.push_back(static_cast<char>(b4 + 0x30));
  return true;
}

bool encode_big5(std::uint32_t cp, std::string& out) {
  const auto pointer = big5_reverse().find(cp);
  if (!pointer) return false;
  const std::uint32_t lead = *pointer / 157 + 0x81;
  const std::uint32_t trail = *pointer % 157;
  const std::uint32_t offset = trail < 0x3F ? 0x40 : 0x62;
  out.push_back(static_cast<char>(lead));
  out.push_back(static_cast<char>(trail + offset));
  return true;
}

bool encode_euc_jp(std::uint32_t cp, std::string& out) {
  if (cp == 0xA5) {
    out.push_back(0x5C);
    return true;
  }
  if (cp == 0x203E) {
    out.push_back(0x7E);
    return true;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    out.push_back(static_cast<char>(0x8E));
    out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
    return true;
  }
  if (cp == 0x2212) cp = 0xFF0D;
  const auto pointer = jis0208_reverse().find(cp);
  // Two bytes reach pointers below 94 × 94 only.
  if (!pointer || *pointer >= 94 * 94) return false;
  out.push_back(static_cast<char>(*pointer / 94 + 0xA1));
  out.push_back(static_cast<char>(*pointer % 94 + 0xA1));
  return true;
}

bool encode_shift_jis(std::uint32_t cp, std::string& out) {
  if (cp == 0x80) {
    out.push_back(static_cast<char>(0x80));
    return true;
  }
  if (cp == 0xA5) {
    out.push_back(0x5C);
    return true;
  }
  if (cp == 0x203E) {
    out.push_back(0x7E);
    return true;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
    return true;
  }
  if (cp == 0x2212) cp = 0xFF0D;
  const auto pointer = shift_jis_reverse().find(cp);
  if (!pointer) return false;
  const std::uint32_t lead = *pointer / 188;
  const std::uint32_t lead_offset = lead < 0x1F ? 0x81 : 0xC1;
  const std::uint32_t trail = *pointer % 188;
  const std::uint32_t offset = trail < 0x3F ? 0x40 : 0x41;
  out.push_back(static_cast<char>(lead + lead_offset));
  out.push_back(static_cast<char>(trail + offset));
  return true;
}

bool encode_euc_kr(std::uint32_t cp, std::string& out) {
  const auto pointer = euc_kr_reverse().find(cp);
  if (!pointer) return false;
  out.push_back(static_cast<char>(*pointer / 190 + 0x81));
  out.push_back(static_cast<char>(*pointer % 190 + 0x41));
  return true;
}

// The double-byte sets with a single lead-byte state (Big5, Shift_JIS, EUC-KR). Each set
// gives, per byte, the first pointer of the row a lead byte opens and the column of a trail
// byte (-1 for bytes that are neither), the text of a pointer (none when it has no
// character), and the text of a byte that stands alone.
using ByteTable = std::array<std::int32_t, 256>;

template <class F>
constexpr ByteTable byte_table(F f) {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) t[b] = f(b);
  return t;
}

// Rows and columns of the two-byte codes of gb18030 and of euc-jp's JIS X 0208.
constexpr ByteTable kGbRows = byte_table([](int b) { return b >= 0x81 && b <= 0xFE ? (b - 0x81) * 190 : -1; });
constexpr ByteTable kGbColumns = byte_table([](int t) {
  return t >= 0x40 && t <= 0x7E ? t - 0x40 : (t >= 0x80 && t <= 0xFE ? t - 0x41 : -1);
});
constexpr ByteTable kEucJpRows = byte_table([](int b) { return b >= 0xA1 && b <= 0xFE ? (b - 0xA1) * 94 : -1; });
constexpr ByteTable kEucJpColumns = byte_table([](int t) { return t >= 0xA1 && t <= 0xFE ? t - 0xA1 : -1; });

// The two-byte code at in[i] when the chunk holds it whole and the index has its character:
// stores the character, moves i past the code and answers true.
inline bool take_indexed_pair(const ByteTable& rows, const ByteTable& columns, const std::uint32_t* packed,
                              const unsigned char* in, std::size_t n, std::size_t& i, char*& out) {
  const std::int32_t row = rows[in[i]];
  if (row < 0 || i + 1 >= n) return false;
  const std::int32_t column = columns[in[i + 1]];
  if (column < 0) return false;
  const std::uint32_t v = packed[row + column];
  if (v == 0) return false;
  out = put_packed(v, out);
  i += 2;
  return true;
}

struct Big5Set {
  static constexpr ByteTable rows = byte_table([](int b) { return b >= 0x81 && b <= 0xFE ? (b - 0x81) * 157 : -1; });
  static constexpr ByteTable columns = byte_table([](int t) {
    return t >= 0x40 && t <= 0x7E ? t - 0x40 : (t >= 0xA1 && t <= 0xFE ? t - 0x62 : -1);
  });
  const std::uint32_t* packed = packed_big5().data();
  // Four pointers stand for a letter with a combining mark.
  char* put(std::uint32_t p, char* out) const {
    switch (p) {
      case 1133: return put_code_point(0x0304, put_code_point(0x00CA, out));
      case 1135: return put_code_point(0x030C, put_code_point(0x00CA, out));
      case 1164: return put_code_point(0x0304, put_code_point(0x00EA, out));
      case 1166: return put_code_point(0x030C, put_code_point(0x00EA, out));
    }
    return packed[p] != 0 ? put_packed(packed[p], out) : nullptr;
  }
  static char* single(unsigned char, char* out) { return put_replacement(out); }
};

struct ShiftJisSet {
  static constexpr ByteTable rows = byte_table([](int b) {
    return b >= 0x81 && b <= 0x9F ? (b - 0x81) * 188 : (b >= 0xE0 && b <= 0xFC ? (b - 0xC1) * 188 : -1);
  });
  static constexpr ByteTable columns = byte_table([](int t) {
    return t >= 0x40 && t <= 0x7E ? t - 0x40 : (t >= 0x80 && t <= 0xFC ? t - 0x41 : -1);
  });
  const std::uint32_t* packed = packed_jis0208().data();
  // User-defined characters map to the private use area.
  char* put(std::uint32_t p, char* out) const {
    if (p >= 8836 && p <= 10715) return put_code_point(0xE000 - 8836 + p, out);
    return packed[p] != 0 ? put_packed(packed[p], out) : nullptr;
  }
  static char* single(unsigned char b, char* out) {
    if (b == 0x80) return put_code_point(0x80, out);
    if (b >= 0xA1 && b <= 0xDF) return put_code_point(0xFF61 - 0xA1 + b, out);
    return put_replacement(out);
  }
};

struct EucKrSet {
  static constexpr ByteTable rows = byte_table([](int b) { return b >= 0x81 && b <= 0xFE ? (b - 0x81) * 190 : -1; });
  static constexpr ByteTable columns = byte_table([](int t) { return t >= 0x41 && t <= 0xFE ? t - 0x41 : -1; });
  const std::uint32_t* packed = packed_euc_kr().data();
  char* put(std::uint32_t p, char* out) const { return packed[p] != 0 ? put_packed(packed[p], out) : nullptr; }
  static char* single(unsigned char, char* out) { return put_replacement(out); }
};

template <class Set>
char* run_double_byte(const Set& set, std::uint8_t& held_lead, const unsigned char* in, std::size_t n, bool last,
                      char* out) {
  // Locals: stores through `out` could otherwise alias them.
  const std::uint32_t* packed = set.packed;
  std::uint8_t lead_state = held_lead;
  std::size_t i = 0;
  while (i < n) {
    // The common case at once: a code of the index inside the chunk (the pointers with
    // special meanings have no index entry, so they take the longer way below).
    if (lead_state == 0 && take_indexed_pair(Set::rows, Set::columns, packed, in, n, i, out)) continue;
    const unsigned char b = in[i];
    const std::int32_t row = Set::rows[b];
    if (lead_state != 0 || (row >= 0 && i + 1 < n)) {
      // A lead held from the last chunk, or one whose trail is in this chunk.
      std::size_t t_at = i;
      std::int32_t lead_row = Set::rows[lead_state];
      if (lead_state == 0) {
        lead_row = row;
        t_at = i + 1;
      }
      lead_state = 0;
      const unsigned char t = in[t_at];
      const std::int32_t column = Set::columns[t];
      char* done = column >= 0 ? set.put(static_cast<std::uint32_t>(lead_row + column), out) : nullptr;
      if (done != nullptr) {
        out = done;
        i = t_at + 1;
      } else {
        // No character: U+FFFD, and an ASCII trail is read again.
        out = put_replacement(out);
        i = t < 0x80 ? t_at : t_at + 1;
      }
      continue;
    }
    if (b < 0x80) {
      out = copy_ascii(in, n, i, out);
      continue;
    }
    ++i;
    if (row >= 0) lead_state = b;  // the chunk's last byte
    else out = Set::single(b, out);
  }
  if (last && lead_state != 0) {
    lead_state = 0;
    out = put_replacement(out);
  }
  held_lead = lead_state;
  return out;
}

}  // namespace

std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  const Utf8Lead lead = kUtf8Leads[c];
  if (lead.length == 0) {
    ++i;
    return kInvalid;
  }
  std::uint32_t cp = c & (0xFF >> (lead.length + 1));
  std::size_t k = 1;
  for (; k < lead.length && i + k < n; ++k) {
    const unsigned char t = p[i + k];
    const bool ok = k == 1 ? (t >= lead.low && t <= lead.high) : is_continuation(t);
    if (!ok) break;
    cp = (cp << 6) | (t & 0x3F);
  }
  i += k;
  return k == lead.length ? cp : kInvalid;
}

void append_code_point(std::string& out, std::uint32_t cp) {
  char buf[4];
  out.append(buf, put_code_point(cp, buf));
}

std::optional<Charset> charset_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  for (const auto& l : kLabels) {
    if (l.label.size() != label.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < label.size() && same; ++i) {
      char c = label[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == l.label[i];
    }
    if (same) return l.charset;
  }
  return std::nullopt;
}

std::string_view charset_name(Charset charset) {
  switch (charset) {
    case Charset::Utf8: return "UTF-8";
    case Charset::Gbk: return "GBK";
    case Charset::Gb18030: return "gb18030";
    case Charset::Big5: return "Big5";
    case Charset::EucJp: return "EUC-JP";
    case Charset::ShiftJis: return "Shift_JIS";
    case Charset::EucKr: return "EUC-KR";
  }
  return "";
}

// ---- decoder -------------------------------------------------------------------------------

std::optional<std::size_t> CharsetDecoder::max_utf8_length(std::size_t more) const {
  // Every byte, held or new, gives at most three bytes of text (a U+FFFD, or part of a
  // character that is never longer in UTF-8 than three times its input bytes); 16 covers the
  // held bytes and the flush.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (more > (kMax - 16) / 3) return std::nullopt;
  return more * 3 + 16;
}

bool CharsetDecoder::holds_bytes() const { return held_count_ != 0 || lead_ != 0 || second_ != 0 || third_ != 0; }

void CharsetDecoder::decode(std::string_view bytes, bool last, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  auto room = max_utf8_length(n);
  if (!room) {
    // Only reachable with inputs near the address space's size: decode in halves.
    decode(bytes.substr(0, n / 2), false, out);
    decode(bytes.substr(n / 2), last, out);
    return;
  }
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + *room, [&](char* buf, std::size_t) {
    char* end = run(in, n, last, buf + old);
    return static_cast<std::size_t>(end - buf);
  });
}

char* CharsetDecoder::run(const unsigned char* in, std::size_t n, bool last, char* out) {
  switch (charset_) {
    case Charset::Utf8: return run_utf8(in, n, last, out);
    case Charset::Gbk:
    case Charset::Gb18030: return run_gb18030(in, n, last, out);
    case Charset::Big5: return run_double_byte(Big5Set{}, lead_, in, n, last, out);
    case Charset::EucJp: return run_euc_jp(in, n, last, out);
    case Charset::ShiftJis: return run_double_byte(ShiftJisSet{}, lead_, in, n, last, out);
    case Charset::EucKr: return run_double_byte(EucKrSet{}, lead_, in, n, last, out);
  }
  return out;
}

char* CharsetDecoder::run_utf8(const unsigned char* in, std::size_t n, bool last, char* out) {
  std::size_t i = 0;
  while (i < n) {
    if (held_count_ == 0) {
      // Whole well-formed sequences are copied as they are.
      const std::size_t valid = utf8_valid_prefix(in + i, n - i);
      std::memcpy(out, in + i, valid);
      out += valid;
      i += valid;
      if (i >= n) break;
      const unsigned char c = in[i++];
      if (kUtf8Leads[c].length == 0) {
        out = put_replacement(out);
      } else {
        held_[0] = c;  // a lead whose sequence the chunk cuts off or breaks
        held_count_ = 1;
      }
      continue;
    }
    const Utf8Lead lead = kUtf8Leads[held_[0]];
    const unsigned char c = in[i];
    const bool ok = held_count_ == 1 ? (c >= lead.low && c <= lead.high) : is_continuation(c);
    if (!ok) {
      // The begun character is broken: one U+FFFD, and the byte is read again on its own.
      out = put_replacement(out);
      held_count_ = 0;
      continue;
    }
    ++i;
    if (held_count_ + 1 == lead.length) {
      std::memcpy(out, held_, held_count_);
      out += held_count_;
      *out++ = static_cast<char>(c);
      held_count_ = 0;
    } else {
      held_[held_count_++] = c;
    }
  }
  if (last && held_count_ != 0) {
    held_count_ = 0;
    out = put_replacement(out);
  }
  return out;
}

char* CharsetDecoder::run_gb18030(const unsigned char* in, std::size_t n, bool last, char* out) {
  const std::uint32_t* packed = packed_gb18030().data();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = in[i];
    // The common case at once: a two-byte code inside the chunk.
    if (lead_ == 0 && take_indexed_pair(kGbRows, kGbColumns, packed, in, n, i, out)) continue;
    if (third_ != 0) {
      std::uint32_t cp = 0;
      if (b >= 0x30 && b <= 0x39) {
        cp = gb18030_ranges_code_point((((lead_ - 0x81) * 10 + second_ - 0x30) * 126 + third_ - 0x81) * 10 + b - 0x30);
      }
      if (cp == 0) {
        // The second, third and this byte are read again: the second is an ASCII digit, the
        // third a new first byte.
        out = put_replacement(out);
        *out++ = static_cast<char>(second_);
        lead_ = third_;
        second_ = third_ = 0;
        continue;
      }
      lead_ = second_ = third_ = 0;
      ++i;
      out = put_code_point(cp, out);
      continue;
    }
    if (second_ != 0) {
      if (b >= 0x81 && b <= 0xFE) {
        third_ = b;
        ++i;
        continue;
      }
      // The second byte and this one are read again.
      out = put_replacement(out);
      *out++ = static_cast<char>(second_);
      lead_ = second_ = 0;
      continue;
    }
    if (lead_ != 0) {
      if (b >= 0x30 && b <= 0x39) {
        second_ = b;
        ++i;
        continue;
      }
      const std::uint32_t lead = lead_;
      lead_ = 0;
      std::uint32_t cp = 0;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
        const std::uint32_t offset = b < 0x7F ? 0x40 : 0x41;
        cp = index_code_point(indexes::kIndexGb18030, indexes::kIndexGb18030Size, (lead - 0x81) * 190 + (b - offset));
      }
      if (cp != 0) {
        ++i;
        out = put_code_point(cp, out);
      } else {
        out = put_replacement(out);
        if (b >= 0x80) ++i;  // an ASCII byte is read again
      }
      continue;
    }
    if (b < 0x80) {
      out = copy_ascii(in, n, i, out);
    } else if (b == 0x80) {
      ++i;
      out = put_code_point(0x20AC, out);
    } else if (b <= 0xFE) {
      ++i;
      lead_ = b;
    } else {
      ++i;
      out = put_replacement(out);
    }
  }
  if (last && (lead_ != 0 || second_ != 0 || third_ != 0)) {
    lead_ = second_ = third_ = 0;
    out = put_replacement(out);
  }
  return out;
}

char* CharsetDecoder::run_euc_jp(const unsigned char* in, std::size_t n, bool last, char* out) {
  const std::uint32_t* packed = packed_jis0208().data();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = in[i];
    // A JIS X 0208 code inside the chunk.
    if (lead_ == 0 && take_indexed_pair(kEucJpRows, kEucJpColumns, packed, in, n, i, out)) continue;
    if (lead_ == 0x8E && b >= 0xA1 && b <= 0xDF) {
      lead_ = 0;
      ++i;
      out = put_code_point(0xFF61 - 0xA1 + b, out);
      continue;
    }
    if (lead_ == 0x8F && b >= 0xA1 && b <= 0xFE) {
      jis0212_ = true;
      lead_ = b;
      ++i;
      continue;
    }
    if (lead_ != 0) {
      const std::uint32_t lead = lead_;
      lead_ = 0;
      std::uint32_t cp = 0;
      const bool in_range = b >= 0xA1 && b <= 0xFE;
      if (lead >= 0xA1 && lead <= 0xFE && in_range) {
        const std::uint32_t pointer = (lead - 0xA1) * 94 + (b - 0xA1);
        cp = jis0212_ ? index_code_point(indexes::kIndexJis0212, indexes::kIndexJis0212Size, pointer)
                      : index_code_point(indexes::kIndexJis0208, indexes::kIndexJis0208Size, pointer);
      }
      jis0212_ = false;
      if (in_range) ++i;  // any other byte is read again
      out = cp != 0 ? put_code_point(cp, out) : put_replacement(out);
      continue;
    }
    if (b < 0x80) {
      out = copy_ascii(in, n, i, out);
    } else {
      ++i;
      if (b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE)) lead_ = b;
      else out = put_replacement(out);
    }
  }
  if (last && lead_ != 0) {
    lead_ = 0;
    jis0212_ = false;
    out = put_replacement(out);
  }
  return out;
}

// ---- encoder -------------------------------------------------------------------------------

CharsetEncoding encode_charset(Charset charset, std::string_view text) {
  CharsetEncoding result;
  if (charset == Charset::Utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (utf8_valid_prefix(p, text.size()) == text.size()) {
      result.bytes.assign(text);
      return result;
    }
    // Ill-formed input is sent as U+FFFD, one per maximal ill-formed part.
    result.bytes.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      const std::uint32_t cp = next_code_point(text, i);
      if (cp == kInvalid) append_code_point(result.bytes, kReplacement);
      else result.bytes.append(text.substr(start, i - start));
    }
    return result;
  }
  result.bytes.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t cp = next_code_point(text, i);
    if (cp < 0x80) {
      result.bytes.push_back(static_cast<char>(cp));
      continue;
    }
    bool ok = false;
    if (cp != kInvalid) {
      switch (charset) {
        case Charset::Gbk: ok = encode_gb(cp, true, result.bytes); break;
        case Charset::Gb18030: ok = encode_gb(cp, false, result.bytes); break;
        case Charset::Big5: ok = encode_big5(cp, result.bytes); break;
        case Charset::EucJp: ok = encode_euc_jp(cp, result.bytes); break;
        case Charset::ShiftJis: ok = encode_shift_jis(cp, result.bytes); break;
        case Charset::EucKr: ok = encode_euc_kr(cp, result.bytes); break;
        case Charset::Utf8: break;
      }
    }
    if (!ok) result.unmappable = true;
  }
  return result;
}

}  // namespace marvolt::session
