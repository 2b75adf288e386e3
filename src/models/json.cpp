/*
 * Gives record readers one view, Node, over two sources: JSON text that was parsed with positions,
 * and a Boost.JSON value tree. Codecs and the integer readers check a node's kind, then its range,
 * and return either the value or an error text; the text ends with a line and column when the node
 * came from JSON text. The other half turns value trees into JSON: compact, key-sorted or
 * indented, all sharing one string escaper and one number formatter. Fast scans tell callers how
 * much of a string needs no escaping.
 */
#include "models/json.hpp"

#include "runtime/large_buffers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace marvolt::models {

// ---- Node ----------------------------------------------------------------------------------

ValueKind Node::kind() const {
  // A node refers to either parsed text or a tree. The text side is tested first, and without it
  // tree_ is dereferenced unchecked, so one of the two must be set.
  if (text_) return text_->kind;
  switch (tree_->kind()) {
    case json::kind::null: return ValueKind::Null;
    case json::kind::bool_: return ValueKind::Bool;
    case json::kind::int64: return ValueKind::Int64;
    case json::kind::uint64: return ValueKind::Uint64;
    case json::kind::double_: return ValueKind::Double;
    case json::kind::string: return ValueKind::String;
    case json::kind::array: return ValueKind::Array;
    case json::kind::object: return ValueKind::Object;
  }
  return ValueKind::Null;
}

// These getters do not check the kind. The caller must have looked at kind() first: the tree
// getters require a matching kind, and the text side would return an unrelated field.
bool Node::as_bool() const { return text_ ? text_->boolean : tree_->get_bool(); }
std::int64_t Node::as_int64() const { return text_ ? text_->int64 : tree_->get_int64(); }
std::uint64_t Node::as_uint64() const { return text_ ? text_->uint64 : tree_->get_uint64(); }
double Node::as_double() const { return text_ ? text_->number : tree_->get_double(); }

// The view points into the node's source and is valid only as long as that source lives unchanged.
std::string_view Node::as_string() const {
  if (text_) return text_->text;
  const auto& s = tree_->get_string();
  return {s.data(), s.size()};
}

std::size_t Node::size() const { return text_ ? text_->items.size() : tree_->get_array().size(); }

// No bounds check on either side: i must be below size().
Node Node::element(std::size_t i) const {
  if (text_) return Node(text_->items[i]);
  return Node(tree_->get_array()[i]);
}

// The two sources differ in order and in repeats. Text {"b":1,"a":2} yields b then a, keeps
// repeated keys, and gives each member the position where its key ends, which lets a duplicate be
// reported in place. A tree yields a then b, holds one value per key, and gives a null position.
std::vector<Node::Member> Node::members() const {
  std::vector<Member> out;
  if (text_) {
    out.reserve(text_->keys.size());
    // keys, items and key_ends are parallel: index i describes the same member in all three.
    for (std::size_t i = 0; i < text_->keys.size(); ++i) {
      out.push_back(Member{text_->keys[i], Node(text_->items[i]), &text_->key_ends[i]});
    }
    return out;
  }
  const auto& obj = tree_->get_object();
  out.reserve(obj.size());
  for (const auto& kv : obj) {
    out.push_back(Member{std::string_view(kv.key().data(), kv.key().size()), Node(kv.value()), nullptr});
  }
  // char_traits<char> compares as unsigned bytes, which is the order a value tree hands over.
  std::stable_sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  return out;
}

namespace {
// Recurses once per nesting level, so the depth of the input decides the stack used.
json::value text_to_value(const TextValue& t) {
  switch (t.kind) {
    case ValueKind::Null: return nullptr;
    case ValueKind::Bool: return t.boolean;
    case ValueKind::Int64: return t.int64;
    case ValueKind::Uint64: return t.uint64;
    case ValueKind::Double: return t.number;
    case ValueKind::String: return json::string(t.text);
    case ValueKind::Array: {
      json::array a;
      a.reserve(t.items.size());
      for (const auto& e : t.items) a.push_back(text_to_value(e));
      return a;
    }
    case ValueKind::Object: {
      json::object o;
      o.reserve(t.keys.size());
      // Assignment through o[key] lets a repeated key overwrite the earlier value, which matches
      // how a tree parsed by Boost.JSON treats repeats.
      for (std::size_t i = 0; i < t.keys.size(); ++i) o[t.keys[i]] = text_to_value(t.items[i]);
      return o;
    }
  }
  return nullptr;
}
}  // namespace

// Returns a full copy in both cases, so the result may outlive the node.
json::value Node::to_value() const { return text_ ? text_to_value(*text_) : *tree_; }

std::string Node::located_at(const TextPos* pos, std::string message) {
  if (!pos) return message;
  return fmt::format("{} at line {} column {}", message, pos->line, pos->column);
}

// Points at the end of the value, where a reader stands once it has consumed it; located_at_start
// gives the other end.
std::string Node::located(std::string message) const {
  return located_at(text_ ? &text_->end : nullptr, std::move(message));
}

std::string Node::located_at_start(std::string message) const {
  return located_at(text_ ? &text_->start : nullptr, std::move(message));
}

// ---- error texts ---------------------------------------------------------------------------

namespace {
// The shortest decimal digits that read back as |d| and the power of ten of the first digit.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exp10 = 0;  // |d| = 0.digits * 10^(exp10 + 1)
};

// Needs a finite number, which both callers ensure first. For 1500, to_chars gives "1.5e+03";
// dropping the point leaves digits "15", and exp10 is 3. Negative zero gives digits "0" with the
// sign kept.
ShortestDigits shortest_digits(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  ShortestDigits out;
  if (!sci.empty() && sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  for (char c : sci.substr(0, epos)) {
    if (c != '.') out.digits += c;
  }
  out.exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  return out;
}
}  // namespace

std::string describe_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Plain decimal, never an exponent: 1e21 is 1000000000000000000000.0.
  const ShortestDigits sd = shortest_digits(d);
  const int length = static_cast<int>(sd.digits.size());
  // Decides where the point goes among the digits. 0.00015 has digits "15" and kk -3, giving "0."
  // + "000" + "15"; 1500 has kk 4, giving "15" + "00" + ".0"; 12.5 has digits "125" and kk 2,
  // giving "12" + "." + "5".
  const int kk = sd.exp10 + 1;  // digits before the decimal point
  std::string out = sd.negative ? "-" : "";
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += sd.digits;
  } else if (kk >= length) {
    out += sd.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    // The added ".0" keeps a whole double distinguishable from an integer in messages, as in
    // "floating point `1.0`".
    out += ".0";
  } else {
    out += sd.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += sd.digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

namespace {
// Texts inside descriptions are quoted the way a debug print quotes them.
std::string quote_for_description(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace

// Both integer kinds read as "integer", so a message does not reveal how the number was stored.
// Containers are named without their content, which keeps messages short.
std::string describe(const Node& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case ValueKind::Int64: return fmt::format("integer `{}`", v.as_int64());
    case ValueKind::Uint64: return fmt::format("integer `{}`", v.as_uint64());
    case ValueKind::Double: return fmt::format("floating point `{}`", describe_float(v.as_double()));
    case ValueKind::String: return "string " + quote_for_description(v.as_string());
    case ValueKind::Array: return "sequence";
    case ValueKind::Object: return "map";
  }
  return "null";
}

// For a value of the wrong kind; invalid_value is for the right kind outside its range. For an
// i32, 1.5 takes this one and 2147483648 the other.
std::string invalid_type(const Node& v, std::string_view expected) {
  return v.located(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

std::string invalid_value(const Node& v, std::string_view expected) {
  return v.located(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

// Has no node to ask, so the text carries no position; the same goes for the field and variant
// messages below.
std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// The wording depends on the count: two variants give "`KEY` or `PASSWORD`", three give "one of
// `a`, `b`, `c`".
std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", given);
  std::string list;
  if (variants.size() == 1) {
    list = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    list = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", variants[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", given, list);
}

// ---- primitives ----------------------------------------------------------------------------

namespace detail {

// hi is the largest value of the target type and name its label in errors. Doubles fall to the
// default case, so 1.0 is a type error even though it is whole.
std::expected<std::uint64_t, std::string> read_unsigned(const Node& v, std::uint64_t hi, std::string_view name) {
  switch (v.kind()) {
    case ValueKind::Uint64:
      if (v.as_uint64() > hi) return std::unexpected(invalid_value(v, name));
      return v.as_uint64();
    case ValueKind::Int64:
      // The sign test must come before the cast: -1 cast to unsigned would be 18446744073709551615
      // and could pass when hi is the 64-bit maximum.
      if (v.as_int64() < 0 || static_cast<std::uint64_t>(v.as_int64()) > hi) {
        return std::unexpected(invalid_value(v, name));
      }
      return static_cast<std::uint64_t>(v.as_int64());
    default: return std::unexpected(invalid_type(v, name));
  }
}

// hi must not be negative, because the unsigned branch casts it to uint64 and a negative limit
// would turn into a huge one.
std::expected<std::int64_t, std::string> read_signed(const Node& v, std::int64_t lo, std::int64_t hi,
                                                     std::string_view name) {
  switch (v.kind()) {
    case ValueKind::Uint64:
      if (v.as_uint64() > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(v, name));
      // Cannot overflow, since the value was just shown to be at most hi.
      return static_cast<std::int64_t>(v.as_uint64());
    case ValueKind::Int64:
      if (v.as_int64() < lo || v.as_int64() > hi) return std::unexpected(invalid_value(v, name));
      return v.as_int64();
    default: return std::unexpected(invalid_type(v, name));
  }
}

// JSON has no NaN or infinity, so they become null; a reader expecting a number will then refuse
// the value.
json::value double_to_value(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

// Goes through the shortest decimal that identifies the float, so 0.1f becomes 0.1. A direct
// widening would give 0.10000000149011612 and print those digits.
json::value float_to_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  // One byte is held back for the terminator that strtod needs, as to_chars does not write one.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, f);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace detail

std::expected<std::string, std::string> Codec<std::string>::read(const Node& v) {
  if (v.kind() != ValueKind::String) return std::unexpected(invalid_type(v, "a string"));
  const std::string_view text = v.as_string();
  std::string out;
  runtime::reserve_large(out, text.size());  // a backup's content is most of a call
  out.append(text);
  return out;
}

// Borrows from the tree, which must outlive the result. A node from JSON text is refused even when
// it is a string, and the error says so.
std::expected<std::string_view, std::string> Codec<std::string_view>::read(const Node& v) {
  if (v.kind() != ValueKind::String) return std::unexpected(invalid_type(v, "a string"));
  if (v.from_text()) return std::unexpected(v.located("a string borrowed from JSON text"));
  return v.as_string();
}

// Takes true and false alone; 0, 1 and "true" are type errors.
std::expected<bool, std::string> Codec<bool>::read(const Node& v) {
  if (v.kind() != ValueKind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

namespace {
// Accepts integers where a float is wanted. Beyond 2^53 a double cannot hold each integer, so
// 9007199254740993 becomes 9007199254740992.
std::optional<double> number_of(const Node& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.as_int64());
    case ValueKind::Uint64: return static_cast<double>(v.as_uint64());
    case ValueKind::Double: return v.as_double();
    default: return std::nullopt;
  }
}
}  // namespace

std::expected<float, std::string> Codec<float>::read(const Node& v) {
  auto d = number_of(v);
  if (!d) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(*d);
}

std::expected<double, std::string> Codec<double>::read(const Node& v) {
  auto d = number_of(v);
  if (!d) return std::unexpected(invalid_type(v, "f64"));
  return *d;
}

// ---- writer --------------------------------------------------------------------------------

namespace {

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // A long text (a backup's ciphertext) gets its room at once instead of growing into it.
  if (s.size() > 4096) out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Runs that need no escape go in whole, eight bytes looked at a time: long texts (a
  // backup's ciphertext, a terminal's output) are mostly that; in a word that holds one, the
  // bytes before it are stepped over one at a time.
  const auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
  // The bytes from run up to i are known to need no escape and are not yet copied. Keeping that
  // true at each step is what prevents text from being lost or written twice.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
      // memcpy reads the word without requiring s to be aligned.
      std::memcpy(&w, s.data() + i, 8);
      if (detail::has_json_special(w)) break;
    }
    while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
    // The tail is not copied here; the append after the loop takes it, including the case where
    // nothing needed an escape.
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    // Steps past the escaped byte so that it is not copied raw as well. For a"b this writes a,
    // then the escaped quote, and leaves run at b.
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// The shortest digits that read back as `d`, laid out as plain decimal for magnitudes from
// 1e-5 up to 1e16 and in exponent form ("1e300", "1.5e-7") outside.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  const ShortestDigits sd = shortest_digits(d);
  const bool negative = sd.negative;
  const std::string& digits = sd.digits;
  const int exp10 = sd.exp10;
  // value = 0.digits * 10^kk, i.e. digits * 10^(kk - length)
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  const int k = kk - length;
  if (negative) out += '-';
  // A whole number up to sixteen digits gets ".0" so it reads back as a double. 1e15 has kk 16 and
  // is written in full; 1e16 has kk 17 and falls through to "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // The lower edge: 1e-5 has kk -4 and becomes 0.00001, while 1e-6 has kk -5 and becomes "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit takes no point, hence "1e300" and not "1.e300".
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    // For 1.5e-7 the digits are "15" and kk is -6, so the exponent printed is kk - 1 = -7.
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
}

// Object members come out in the order the tree stores them; append_sorted is the variant that
// orders them.
void write_json(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += fmt::format("{}", v.get_int64()); break;
    case json::kind::uint64: out += fmt::format("{}", v.get_uint64()); break;
    case json::kind::double_: write_double(out, v.get_double()); break;
    case json::kind::string: write_string(out, std::string_view(v.get_string().data(), v.get_string().size())); break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write_json(out, e);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, std::string_view(kv.key().data(), kv.key().size()));
        out += ':';
        write_json(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }

namespace {

// The bytes at the start of `text` in whole 64-byte blocks (looked at in 16-byte lanes) holding
// no byte a JSON string escapes, nor, with `stop_high`, one of 0x80 and above.
template <bool stop_high>
std::size_t clear_blocks(std::string_view text) {
  using Lane = unsigned char __attribute__((vector_size(16)));
  // A vector comparison fills each matching byte with ones and the rest with zeros, so the masks
  // can be joined with OR. The lanes are unsigned, so bytes from 0x80 up do not count as below
  // 0x20.
  const auto stops = [](Lane x) {
    auto m = (x < 0x20) | (x == '"') | (x == '\\');
    if constexpr (stop_high) m |= (x >= 0x80);
    return m;
  };
  std::size_t i = 0;
  // Stops before the first block containing a stop byte, so the result is a multiple of 64 and may
  // fall short of the real run. For 200 clear bytes it returns 192 and the caller checks the last
  // 8.
  for (; i + 64 <= text.size(); i += 64) {
    Lane v[4];
    std::memcpy(v, text.data() + i, sizeof v);
    const auto any = stops(v[0]) | stops(v[1]) | stops(v[2]) | stops(v[3]);
    // Reads the 16-byte mask as two words so that a single test tells whether any byte matched.
    std::uint64_t half[2];
    std::memcpy(half, &any, sizeof half);
    if ((half[0] | half[1]) != 0) break;
  }
  return i;
}

}  // namespace

// True means the text can be placed between quotes unchanged. Bytes from 0x80 up count as plain,
// and whether they form valid UTF-8 is not examined.
bool is_plain_json_string(std::string_view text) {
  std::size_t i = clear_blocks<false>(text);
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (detail::has_json_special(w)) return false;
  }
  // Covers the last bytes, at most seven, that do not fill a word.
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Returns the exact length of the leading part that is ASCII and needs no escape: 3 for abc"def,
// and the full size when nothing stops it.
std::size_t plain_ascii_run(std::string_view text) {
  std::size_t i = clear_blocks<true>(text);
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // The mask tests the top bit of all eight bytes at once. A hit only says that the word holds a
    // stop byte; the loop below starts at that word and finds which one.
    if ((w & 0x8080808080808080ULL) != 0 || detail::has_json_special(w)) break;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return i;
}

std::string serialize(const json::value& value) {
  std::string out;
  write_json(out, value);
  return out;
}

// Sorts at each level, so equal trees give the same text however their keys were inserted:
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}. Array order carries meaning and is
// kept.
void append_sorted(std::string& out, const json::value& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.get_array()) {
      if (!first) out += ',';
      first = false;
      append_sorted(out, e);
    }
    out += ']';
  } else if (v.is_object()) {
    const auto& obj = v.get_object();
    // Sorting pointers leaves the tree untouched and copies no values. Keys within an object are
    // unique, so an unstable sort still gives one fixed order.
    std::vector<const json::key_value_pair*> entries;
    entries.reserve(obj.size());
    for (const auto& kv : obj) entries.push_back(&kv);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) {
      return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
    });
    out += '{';
    bool first = true;
    for (auto* kv : entries) {
      if (!first) out += ',';
      first = false;
      write_string(out, std::string_view(kv->key().data(), kv->key().size()));
      out += ':';
      append_sorted(out, kv->value());
    }
    out += '}';
  } else {
    write_json(out, v);
  }
}

namespace {
// depth is the level of the value itself. The opening bracket is not indented, because the caller
// has already placed it after a key or an indent. Empty containers take the last branch and stay
// on one line as [] or {}.
void write_pretty(std::string& out, const json::value& v, int depth) {
  const auto indent = [&out](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
  if (v.is_array() && !v.get_array().empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v.get_array()) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      write_pretty(out, e, depth + 1);
    }
    out += '\n';
    // The closing bracket lines up with the line that opened the container, one level left of its
    // content.
    indent(depth);
    out += ']';
  } else if (v.is_object() && !v.get_object().empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& kv : v.get_object()) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      write_string(out, std::string_view(kv.key().data(), kv.key().size()));
      out += ": ";
      write_pretty(out, kv.value(), depth + 1);
    }
    out += '\n';
    indent(depth);
    out += '}';
  } else {
    write_json(out, v);
  }
}
}  // namespace

std::string serialize_pretty(const json::value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

// Builds a reordered copy and leaves the input as it is; use append_sorted when only the text is
// needed.
json::value sorted_keys(const json::value& value) {
  switch (value.kind()) {
    case json::kind::array: {
      json::array a;
      a.reserve(value.get_array().size());
      for (const auto& e : value.get_array()) a.push_back(sorted_keys(e));
      return a;
    }
    case json::kind::object: {
      const auto& obj = value.get_object();
      std::vector<const json::key_value_pair*> entries;
      entries.reserve(obj.size());
      for (const auto& kv : obj) entries.push_back(&kv);
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) {
        return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
      });
      json::object o;
      o.reserve(entries.size());
      // A Boost.JSON object keeps insertion order, so inserting in sorted order is what makes the
      // copy serialize sorted.
      for (auto* kv : entries) o.emplace(kv->key(), sorted_keys(kv->value()));
      return o;
    }
    default: return value;
  }
}

}  // namespace marvolt::models
