#pragma once
// The JSON convention layer every record crosses the command boundary through.
//
//   read_value<T>(json)  -> T or the reader's error text
//   read_text<T>(text)   -> the same from JSON text, errors suffixed " at line L column C"
//   write_value(x)       -> the value's written form (a record: its object, keys in field order)
//   serialize(json)      -> compact JSON text with the escapes and number forms our peers expect
//
// Readers are strict: integers only from JSON integers within range, texts only from strings,
// null only where a value is optional. Object members are visited in ascending byte order of
// their keys when read from a value tree and in text order when read from JSON text.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace marvolt::models {

namespace json = boost::json;

enum class ValueKind { Null, Bool, Int64, Uint64, Double, String, Array, Object };

// A place in a JSON text: 1-based line, column counted in bytes from the line start.
struct TextPos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

struct TextValue;  // a value parsed from JSON text, with order, repeats and positions kept

// A read-only view of one value a reader looks at: a node of a Boost.JSON tree, or of a
// tree parsed from JSON text. Errors made at a text node carry its position.
class Node {
 public:
  explicit Node(const json::value& v) : tree_(&v) {}
  explicit Node(const TextValue& v) : text_(&v) {}

  ValueKind kind() const;
  bool as_bool() const;
  std::int64_t as_int64() const;
  std::uint64_t as_uint64() const;
  double as_double() const;
  std::string_view as_string() const;

  std::size_t size() const;  // arrays: number of elements
  Node element(std::size_t i) const;

  struct Member;
  // Object members in reading order: ascending byte order of keys for a tree (which holds each
  // key once), text order with repeats for a text node.
  std::vector<Member> members() const;

  // The value as a Boost.JSON tree (a repeated key keeps its later value).
  json::value to_value() const;

  bool from_text() const { return text_ != nullptr; }
  // `message` with " at line L column C" for a text node (where the value ends), unchanged otherwise.
  std::string located(std::string message) const;
  std::string located_at_start(std::string message) const;
  static std::string located_at(const TextPos* pos, std::string message);

 private:
  const json::value* tree_ = nullptr;
  const TextValue* text_ = nullptr;
};

struct Node::Member {
  std::string_view key;
  Node value;
  const TextPos* key_end;  // text nodes only
};

// ---- error texts -------------------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `22.0`", "string \"abc\"",
// "sequence", "map".
std::string describe(const Node& value);
std::string describe_float(double d);  // shortest round-trip digits, ".0" after a whole value
std::string invalid_type(const Node& value, std::string_view expected);
std::string invalid_value(const Node& value, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected ..." with the one/two/many shapes of the variant list.
std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& variants);

// ---- codecs --------------------------------------------------------------------------------

// Codec<T> holds `static std::expected<T, std::string> read(const Node&)` and
// `static json::value write(const T&)`. Primitives are below; records and enumerations get
// theirs from their tables (record.hpp).
template <class T, class = void>
struct Codec;

template <class T>
std::expected<T, std::string> read_value(const json::value& value) {
  return Codec<T>::read(Node(value));
}

template <class T>
std::expected<T, std::string> read_node(const Node& value) {
  return Codec<T>::read(value);
}

template <class T>
json::value write_value(const T& value) {
  return Codec<T>::write(value);
}

// Parses JSON text (one value, white space around it allowed). Syntax errors use the fixed
// messages ("EOF while parsing a value", "trailing characters", ...) with the position suffix.
std::expected<TextValue, std::string> parse_text(std::string_view text);

template <class T>
std::expected<T, std::string> read_text(std::string_view text);  // defined in json_text.hpp

// Compact JSON text of a value in the order it holds its members. Strings escape only '"', '\\'
// and control characters (\b \t \n \f \r by name, others as \u00xx); numbers are plain decimal
// integers or the shortest round-trip float form ("22.0", "0.1", "1e300"); non-finite -> null.
std::string serialize(const json::value& value);
// Appends `text` as a JSON string in serialize's form (for writers of large results).
void append_json_string(std::string& out, std::string_view text);
// True when append_json_string writes `text` between its quotes unchanged (no byte needs an
// escape), so that a large text can be sent or passed on as it is.
bool is_plain_json_string(std::string_view text);
// The length of the run of ASCII bytes at the start of `text` that a JSON string holds
// unescaped (none below 0x20, no '"' nor '\\'): a string's plain stretch, as a backup's
// ciphertext is from end to end.
std::size_t plain_ascii_run(std::string_view text);

// The same with every member and element on a line of its own, indented by two spaces per
// level, ": " after each key; empty arrays and objects stay "[]" and "{}"; no final line break.
std::string serialize_pretty(const json::value& value);

// The compact text of a value's written form, serialize(write_value(value)), written straight
// from the value where its kind allows (records, lists, texts, numbers, value trees), without
// the intermediate tree: a large answer is not copied twice. Defined below.
template <class T>
std::string write_text(const T& value);

// Appends serialize(sorted_keys(value)) without making the sorted copy.
void append_sorted(std::string& out, const json::value& value);

// A copy with every object's keys in ascending byte order (the written form of a value tree).
json::value sorted_keys(const json::value& value);

namespace detail {
// True when one of the 8 bytes of `w` is one a JSON string escapes: below 0x20, '"' or '\\'.
// (Exact as a whole; which bit is set says nothing.)
inline bool has_json_special(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0;
}

template <class T>
inline constexpr bool is_unsigned_int =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;
template <class T>
inline constexpr bool is_signed_int =
    std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

// Reads any integer kind into [lo, hi]; the name is the expectation of the error texts.
std::expected<std::uint64_t, std::string> read_unsigned(const Node& v, std::uint64_t hi, std::string_view name);
std::expected<std::int64_t, std::string> read_signed(const Node& v, std::int64_t lo, std::int64_t hi,
                                                     std::string_view name);
// A float as the double whose shortest form equals the float's shortest form, so 0.1f is
// written 0.1 and not 0.10000000149011612.
json::value float_to_value(float f);
json::value double_to_value(double d);
}  // namespace detail

template <>
struct Codec<std::string> {
  static std::expected<std::string, std::string> read(const Node& v);
  static json::value write(const std::string& s) { return json::value(json::string(s)); }
};

// A string read in place: the view points into the tree, which must outlive it. Text nodes are
// refused, as their strings may not outlive the reader.
template <>
struct Codec<std::string_view> {
  static std::expected<std::string_view, std::string> read(const Node& v);
  static json::value write(std::string_view s) { return json::value(json::string(s)); }
};

template <>
struct Codec<bool> {
  static std::expected<bool, std::string> read(const Node& v);
  static json::value write(bool b) { return json::value(b); }
};

template <class T>
struct Codec<T, std::enable_if_t<detail::is_unsigned_int<T>>> {
  static std::expected<T, std::string> read(const Node& v) {
    auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::int_name<T>());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
  }
  static json::value write(T x) { return json::value(static_cast<std::uint64_t>(x)); }
};

template <class T>
struct Codec<T, std::enable_if_t<detail::is_signed_int<T>>> {
  static std::expected<T, std::string> read(const Node& v) {
    auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                 detail::int_name<T>());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
  }
  static json::value write(T x) { return json::value(static_cast<std::int64_t>(x)); }
};

template <>
struct Codec<float> {
  static std::expected<float, std::string> read(const Node& v);
  static json::value write(float f) { return detail::float_to_value(f); }
};

template <>
struct Codec<double> {
  static std::expected<double, std::string> read(const Node& v);
  static json::value write(double d) { return detail::double_to_value(d); }
};

// Any JSON value, kept as it came; written as a value tree (keys in ascending byte order).
template <>
struct Codec<json::value> {
  static std::expected<json::value, std::string> read(const Node& v) { return v.to_value(); }
  static json::value write(const json::value& v) { return sorted_keys(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const Node& v) {
    if (v.kind() == ValueKind::Null) return std::optional<T>();
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static json::value write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : json::value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Node& v) {
    if (v.kind() != ValueKind::Array) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    const std::size_t n = v.size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto r = Codec<T>::read(v.element(i));
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static json::value write(const std::vector<T>& list) {
    json::array a;
    a.reserve(list.size());
    for (const auto& x : list) a.push_back(Codec<T>::write(x));
    return json::value(std::move(a));
  }
};

// A JSON object with values of one type (for example column name -> value); a key repeated in
// JSON text keeps its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> read(const Node& v) {
    if (v.kind() != ValueKind::Object) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& m : v.members()) {
      auto r = Codec<T>::read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(std::string(m.key), std::move(*r));
    }
    return out;
  }
  static json::value write(const std::map<std::string, T>& map) {
    json::object o;
    o.reserve(map.size());
    for (const auto& [k, x] : map) o.emplace(k, Codec<T>::write(x));
    return o;
  }
};

// ---- the text writer -------------------------------------------------------------------------

// TextWriter<T>::append(out, value) appends write_text(value). Kinds without one of their own
// go through their codec's tree; records get theirs in record.hpp.
template <class T, class = void>
struct TextWriter {
  static void append(std::string& out, const T& value) { out += models::serialize(Codec<T>::write(value)); }
};

template <>
struct TextWriter<std::string> {
  static void append(std::string& out, const std::string& s) { append_json_string(out, s); }
};

template <>
struct TextWriter<bool> {
  static void append(std::string& out, bool b) { out += b ? "true" : "false"; }
};

template <class T>
struct TextWriter<T, std::enable_if_t<detail::is_unsigned_int<T> || detail::is_signed_int<T>>> {
  static void append(std::string& out, T x) { out += std::to_string(x); }
};

template <>
struct TextWriter<json::value> {
  static void append(std::string& out, const json::value& v) { append_sorted(out, v); }
};

template <class T>
struct TextWriter<std::vector<T>> {
  static void append(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      TextWriter<T>::append(out, list[i]);
    }
    out += ']';
  }
};

template <class T>
struct TextWriter<std::optional<T>> {
  static void append(std::string& out, const std::optional<T>& o) {
    if (o) TextWriter<T>::append(out, *o);
    else out += "null";
  }
};

template <class T>
std::string write_text(const T& value) {
  std::string out;
  TextWriter<T>::append(out, value);
  return out;
}

}  // namespace marvolt::models

#include "models/json_text.hpp"
