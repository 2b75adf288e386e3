/*
 * Parses JSON text by recursive descent in one forward pass and builds a tree of TextValue nodes
 * that own their strings. parse_text creates a Parser, whose run reads one value; value picks a
 * reader by the first byte, and array and object call value again for their contents. The readers
 * share one cursor and one error string: a reader that fails stores its message and returns false,
 * and callers pass the false up without touching the message, so the first failure is the one
 * reported. Positions are worked out on demand from a list of newline offsets built before parsing
 * starts.
 */
#include "models/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>

namespace marvolt::models {

namespace {

// Limits the recursion of value, array and object, and with it the stack they use. Depth 128
// itself is refused, so 127 nested containers are the most that parse.
constexpr int kMaxDepth = 128;

// Serves a single run: the cursor, depth and error are not reset afterwards. It holds only a view,
// so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    // Collects newline offsets in ascending order, which the binary search in pos depends on. The
    // length given to memchr is recomputed from p on each round, so it shrinks to 0 at the end of
    // the text and the loop stops.
    for (const char* p = s_.data(); (p = static_cast<const char*>(std::memchr(p, '\n', s_.data() + s_.size() - p)));
         ++p) {
      newlines_.push_back(static_cast<std::size_t>(p - s_.data()));
    }
  }

  std::expected<TextValue, std::string> run() {
    TextValue root;
    if (!value(root)) return std::unexpected(std::move(error_));
    skip_ws();
    // A document is one value with optional white space around it; "[1] x" parses its array and
    // then fails here at column 5.
    if (i_ < s_.size()) {
      fail_here("trailing characters");
      return std::unexpected(std::move(error_));
    }
    return root;
  }

 private:
  // Line and column after the first `index` bytes.
  TextPos pos(std::size_t index) const {
    index = std::min(index, s_.size());
    auto it = std::lower_bound(newlines_.begin(), newlines_.end(), index);
    const auto line = static_cast<std::uint32_t>(it - newlines_.begin()) + 1;
    const std::size_t line_start = it == newlines_.begin() ? 0 : *(it - 1) + 1;
    return TextPos{line, static_cast<std::uint32_t>(index - line_start)};
  }

  // Returns false on every call, so a reader can report and leave in a single return statement.
  bool fail_at(std::size_t index, std::string_view message) {
    const TextPos p = pos(index);
    error_ = fmt::format("{} at line {} column {}", message, p.line, p.column);
    return false;
  }
  // At the byte under the cursor (counted in the column), or at the end.
  bool fail_here(std::string_view message) { return fail_at(i_ + 1, message); }
  // Puts the error after the last byte, wherever the unfinished value began: "[1,2" reports column
  // 4.
  bool fail_eof(std::string_view message) { return fail_at(s_.size(), message); }

  bool eof() const { return i_ >= s_.size(); }
  // Reads without a bounds check, so callers must have ruled out eof first.
  char peek() const { return s_[i_]; }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Fills only the fields that belong to the kind found, and containers append to what is there,
  // so out must be a fresh TextValue. After a failure it may be half filled, and run discards the
  // whole tree.
  bool value(TextValue& out) {
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing a value");
    // The index is one past the first byte so that the column counts that byte. In "[1, 70000]"
    // the second element starts at column 5 and, with pos(i_) below, ends at column 9.
    out.start = pos(i_ + 1);
    bool ok = false;
    switch (peek()) {
      case 'n': ok = literal("null"); out.kind = ValueKind::Null; break;
      case 't': ok = literal("true"); out.kind = ValueKind::Bool; out.boolean = true; break;
      case 'f': ok = literal("false"); out.kind = ValueKind::Bool; out.boolean = false; break;
      case '"':
        out.kind = ValueKind::String;
        ok = string(out.text);
        break;
      case '[': ok = array(out); break;
      case '{': ok = object(out); break;
      default:
        // A leading plus sign or decimal point is not JSON and falls through to "expected value".
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          ok = number(out);
        } else {
          return fail_here("expected value");
        }
    }
    if (!ok) return false;
    out.end = pos(i_);
    return true;
  }

  bool literal(std::string_view word) {
    // The first letter was already matched by the switch in value. Whatever follows the word is
    // left for the caller: "truex" passes here and fails later on the x.
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (eof()) return fail_eof("EOF while parsing a value");
      if (peek() != word[k]) return fail_here("expected ident");
      ++i_;
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the grammar by hand and only then converts, because strtod alone would accept forms
  // JSON forbids, such as hexadecimal or "inf".
  bool number(TextValue& out) {
    const std::size_t begin = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    if (eof()) return fail_eof("EOF while parsing a value");
    if (!is_digit(peek())) return fail_here("invalid number");
    // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 fails at column 2.
    if (peek() == '0') {
      ++i_;
      if (!eof() && is_digit(peek())) return fail_here("invalid number");
    } else {
      while (!eof() && is_digit(peek())) ++i_;
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      if (eof()) return fail_eof("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!eof() && is_digit(peek())) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) return fail_eof("EOF while parsing a value");
      if (!is_digit(peek())) return fail_here("invalid number");
      while (!eof() && is_digit(peek())) ++i_;
    }
    // strtod needs a terminating null, which a view into the middle of the text does not have.
    const std::string text(s_.substr(begin, i_ - begin));
    if (!is_float) {
      const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. For
        // 18446744073709551616 the magnitude is 1844674407370955161 when the last digit 6 arrives;
        // the limit is (max - 6) / 10 = 1844674407370955160, so it overflows. With a last digit of
        // 5 the limit is one higher and the number fits.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + d;
      }
      if (!overflow) {
        // Every non-negative integer that fits is Uint64, small ones included; Int64 therefore
        // means a negative number.
        if (!negative) {
          out.kind = ValueKind::Uint64;
          out.uint64 = magnitude;
          return true;
        }
        // "-0" is a floating-point negative zero, as is any integer below the i64 range.
        if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.kind = ValueKind::Int64;
          // The magnitude 2^63 has no positive i64 counterpart to negate, so the minimum is named
          // directly.
          out.int64 = magnitude == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                          ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(magnitude);
          return true;
        }
      }
    }
    errno = 0;
    // Reached by numbers with a fraction or exponent, by -0, and by integers too large for 64
    // bits, which lose precision here instead of failing.
    const double d = std::strtod(text.c_str(), nullptr);
    // Only overflow is refused; a number too small for a double is kept as whatever strtod gives.
    // The cursor is already past the digits, so i_ puts the column on the last one: 5 for 1e400.
    if (std::isinf(d)) return fail_at(i_, "number out of range");
    out.kind = ValueKind::Double;
    out.number = d;
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail_eof("EOF while parsing a string");
      const int h = hex_value(peek());
      if (h < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return true;
  }

  // Expects a code point that is not a surrogate; string joins pairs before calling. U+00E9 gives
  // 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the valid UTF-8 sequence at i_, or 0.
  std::size_t utf8_length() const {
    const auto b0 = static_cast<unsigned char>(s_[i_]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 would pass U+10FFFF, so
    // the ranges leave them out.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      cp = b0 & 0x07;
    } else {
      return 0;
    }
    // Must come before the loop, which reads the continuation bytes without checking the end.
    if (i_ + n > s_.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s_[i_ + k]);
      if ((b & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Lead and continuation bytes alone do not rule these out: E0 80 80 is an overlong zero, ED A0
    // 80 is a surrogate, and F4 90 80 80 lies above U+10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return 0;
    }
    return n;
  }

  // Reads both string values and object keys. It starts on the opening quote, appends decoded
  // UTF-8 to out, which must be empty, and leaves the cursor after the closing quote.
  bool string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      if (eof()) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (eof()) return fail_eof("EOF while parsing a string");
        const char e = peek();
        ++i_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            // hex4 has already moved past the digits, so i_ itself, not i_ + 1, puts the column on
            // the last digit.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(i_, "lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (eof()) return fail_eof("EOF while parsing a string");
              if (peek() != '\\') return fail_here("unexpected end of hex escape");
              ++i_;
              if (eof()) return fail_eof("EOF while parsing a string");
              if (peek() != 'u') return fail_here("unexpected end of hex escape");
              ++i_;
              std::uint32_t low = 0;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return fail_at(i_, "lone leading surrogate in hex escape");
              // Each half carries ten bits: D83D gives 0x3D << 10 = 0xF400, DE00 gives 0x200, and
              // with 0x10000 added the result is U+1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: return fail_at(i_, "invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        // A run of plain ASCII goes in whole (a backup's ciphertext is one long run).
        const std::size_t end = i_ + 1 + plain_ascii_run(s_.substr(i_ + 1));
        // The byte at i_ has passed the checks above, so the run holds at least one byte and the
        // loop moves forward.
        out.append(s_.data() + i_, end - i_);
        i_ = end;
        continue;
      }
      const std::size_t n = utf8_length();
      if (n == 0) return fail_here("invalid unicode code point");
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // Each container that closes lowers the depth again. Failing paths skip that, since the parser
  // is not used after an error.
  bool enter() {
    if (++depth_ >= kMaxDepth) return fail_here("recursion limit exceeded");
    return true;
  }

  // The members or elements of the array or object open at one depth, gathered here and moved
  // into it at its end in lists of their exact size: a value's lists are not grown (allocated
  // and moved again) element by element, and each depth's room serves all its containers.
  struct Level {
    std::vector<TextValue> items;
    std::vector<std::string> keys;
    std::vector<TextPos> key_ends;
    std::size_t used = 0;  // items holds values of earlier containers past this, cleared

    // The reference lasts until the next call on the same level, which may reallocate items.
    // Filling it is fine meanwhile, because nested containers take their slots from deeper levels.
    TextValue& next() {
      if (used == items.size()) items.emplace_back();
      return items[used++];
    }
    void move_into(TextValue& out) {
      out.items.reserve(used);
      for (std::size_t k = 0; k < used; ++k) {
        out.items.push_back(std::move(items[k]));
        // A moved-from slot still has its kind, flags and numbers. Since value sets only some
        // fields, they would leak into the next value stored here.
        items[k] = TextValue();
      }
      used = 0;
      out.keys.reserve(keys.size());
      std::move(keys.begin(), keys.end(), std::back_inserter(out.keys));
      keys.clear();
      out.key_ends.assign(key_ends.begin(), key_ends.end());
      key_ends.clear();
    }
  };
  // The level of the container just entered, empty.
  Level& level() {
    // enter has run by now, so depth_ is at least 1 and the outermost container uses index 0.
    if (levels_.size() < static_cast<std::size_t>(depth_)) levels_.resize(depth_);
    Level& l = levels_[depth_ - 1];
    l.used = 0;
    l.keys.clear();
    l.key_ends.clear();
    return l;
  }

  bool array(TextValue& out) {
    if (!enter()) return false;
    out.kind = ValueKind::Array;
    ++i_;
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing a list");
    // An empty container needs no level, but it must still give its depth back, or a long list of
    // empty ones would hit the recursion limit.
    if (peek() == ']') {
      ++i_;
      --depth_;
      return true;
    }
    Level& level = this->level();
    for (;;) {
      if (!value(level.next())) return false;
      skip_ws();
      if (eof()) return fail_eof("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        level.move_into(out);
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (eof()) return fail_eof("EOF while parsing a list");
      // Caught here because value would call the bracket an unexpected value rather than name the
      // comma.
      if (peek() == ']') return fail_here("trailing comma");
    }
  }

  // Keys, key ends and values are added in step, so the same index in the three lists describes
  // one member. Repeated keys are not looked for; both stay, in text order.
  bool object(TextValue& out) {
    if (!enter()) return false;
    out.kind = ValueKind::Object;
    ++i_;
    skip_ws();
    if (eof()) return fail_eof("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      --depth_;
      return true;
    }
    Level& level = this->level();
    for (;;) {
      // Safe to peek: both ways into the loop head have just skipped white space and checked for
      // the end.
      if (peek() != '"') return fail_here("key must be a string");
      std::string& key = level.keys.emplace_back();
      if (!string(key)) return false;
      level.key_ends.push_back(pos(i_));
      skip_ws();
      if (eof()) return fail_eof("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++i_;
      if (!value(level.next())) return false;
      skip_ws();
      if (eof()) return fail_eof("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        level.move_into(out);
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (eof()) return fail_eof("EOF while parsing a value");
      if (peek() == '}') return fail_here("trailing comma");
    }
  }

  std::string_view s_;
  // Offset of the next unread byte.
  std::size_t i_ = 0;
  // Number of containers open at the cursor.
  int depth_ = 0;
  std::vector<std::size_t> newlines_;
  std::deque<Level> levels_;  // by depth; a deque, so that a level stays where it is while deeper ones are added
  std::string error_;
};

}  // namespace

// The returned tree holds copies of its strings, so it may outlive the text.
std::expected<TextValue, std::string> parse_text(std::string_view text) { return Parser(text).run(); }

}  // namespace marvolt::models
