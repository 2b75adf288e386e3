#pragma once
// Records and enumerations declared once, as tables, and read and written from those tables.
//
// A record R gets its reader (object form and array form) and its writer from
//
//   template <> struct RecordTraits<R> {
//     static constexpr std::string_view name = "R";
//     static const auto& fields() {
//       static const auto table = std::tuple{
//           field("portName", &R::port_name),
//           field("baudRate", &R::baud_rate).def(115200u),
//           ...};
//       return table;
//     }
//   };
//
// Field order is the table's order: the order of writing, of the array form and of the
// missing-field check. A field whose type is std::optional<T> or Patch<T> may be missing from
// the object form; in the array form every element is required unless the field carries an
// array default. An enumeration E gets its value reader and writer from EnumTraits<E>::names,
// its spellings in declaration order (the enumerators are 0, 1, 2, ... in that order).

#include "models/json.hpp"

#include <boost/json/value_from.hpp>

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace marvolt::models {

// A field of an update record that can be left alone (absent), cleared (JSON null) or set.
template <class T>
class Patch {
 public:
  enum class State { Absent, Cleared, Set };

  Patch() = default;
  static Patch absent() { return Patch(); }
  static Patch cleared() {
    Patch p;
    p.state_ = State::Cleared;
    return p;
  }
  static Patch set(T value) {
    Patch p;
    p.state_ = State::Set;
    p.value_ = std::move(value);
    return p;
  }

  State state() const { return state_; }
  bool is_absent() const { return state_ == State::Absent; }
  bool is_cleared() const { return state_ == State::Cleared; }
  bool is_set() const { return state_ == State::Set; }
  const T& value() const { return *value_; }
  // The value to store when the field is given: none for a cleared field. Only for a given field.
  std::optional<T> given() const { return value_; }

  friend bool operator==(const Patch&, const Patch&) = default;

 private:
  State state_ = State::Absent;
  std::optional<T> value_;
};

template <class T>
struct Codec<Patch<T>> {
  static std::expected<Patch<T>, std::string> read(const Node& v) {
    if (v.kind() == ValueKind::Null) return Patch<T>::cleared();
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return Patch<T>::set(std::move(*r));
  }
  static json::value write(const Patch<T>& p) { return p.is_set() ? Codec<T>::write(p.value()) : json::value(); }
};

// A pair is a two-element array (for example a prompt text and its echo flag).
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::expected<std::pair<A, B>, std::string> read(const Node& v) {
    if (v.kind() != ValueKind::Array) return std::unexpected(invalid_type(v, "a tuple of size 2"));
    if (v.size() < 1) return std::unexpected(v.located(invalid_length(0, "a tuple of size 2")));
    auto a = Codec<A>::read(v.element(0));
    if (!a) return std::unexpected(std::move(a.error()));
    if (v.size() < 2) return std::unexpected(v.located(invalid_length(1, "a tuple of size 2")));
    auto b = Codec<B>::read(v.element(1));
    if (!b) return std::unexpected(std::move(b.error()));
    if (v.size() > 2) {
      if (v.from_text()) return std::unexpected(v.element(2).located_at_start("trailing characters"));
      return std::unexpected(v.located(invalid_length(v.size(), "fewer elements in array")));
    }
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
  static json::value write(const std::pair<A, B>& p) {
    json::array a;
    a.push_back(Codec<A>::write(p.first));
    a.push_back(Codec<B>::write(p.second));
    return a;
  }
};

namespace detail {
template <class T>
struct is_nullable : std::false_type {};
template <class T>
struct is_nullable<std::optional<T>> : std::true_type {};
template <class T>
struct is_nullable<Patch<T>> : std::true_type {};
}  // namespace detail

// ---- records -------------------------------------------------------------------------------

template <class R, class T>
struct Field {
  using record_type = R;
  using value_type = T;

  std::string_view key;
  T R::*member;
  std::string_view alias{};
  std::optional<T> object_default{};  // taken when the key is missing
  std::optional<T> array_default{};   // taken when the array ends before this element

  // A second key that names the same field.
  Field also(std::string_view second_key) const {
    Field f = *this;
    f.alias = second_key;
    return f;
  }
  // The value a missing key and a missing element take.
  Field def(T value) const {
    Field f = *this;
    f.object_default = value;
    f.array_default = std::move(value);
    return f;
  }
  Field object_def(T value) const {
    Field f = *this;
    f.object_default = std::move(value);
    return f;
  }
  Field array_def(T value) const {
    Field f = *this;
    f.array_default = std::move(value);
    return f;
  }
};

template <class R, class T>
Field<R, T> field(std::string_view key, T R::*member) {
  return Field<R, T>{key, member};
}

template <class R>
struct RecordTraits;

namespace detail {
template <class R, class = void>
struct is_record : std::false_type {};
template <class R>
struct is_record<R, std::void_t<decltype(RecordTraits<R>::fields())>> : std::true_type {};

template <class Table, class F, std::size_t... I>
bool visit_fields_impl(const Table& table, F&& f, std::index_sequence<I...>) {
  // Stops at the first call that answers true.
  return (... || f(std::integral_constant<std::size_t, I>{}, std::get<I>(table)));
}

template <class R, class F>
bool visit_fields(F&& f) {
  const auto& table = RecordTraits<R>::fields();
  using Table = std::decay_t<decltype(table)>;
  return visit_fields_impl(table, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Table>>{});
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields())>>;
}
}  // namespace detail

template <class R>
inline constexpr bool is_record_v = detail::is_record<R>::value;

// "struct R" and "struct R with N elements", as the reader's errors quote them.
template <class R>
std::string record_name_text() {
  return fmt::format("struct {}", RecordTraits<R>::name);
}
template <class R>
std::string record_length_text() {
  return fmt::format("struct {} with {} elements", RecordTraits<R>::name, detail::field_count<R>());
}

// The index of the field a key names (its second key included), in field order.
template <class R>
std::optional<std::size_t> field_id(std::string_view key) {
  std::optional<std::size_t> found;
  detail::visit_fields<R>([&](auto index, const auto& f) {
    if (key == f.key || (!f.alias.empty() && key == f.alias)) {
      found = index.value;
      return true;
    }
    return false;
  });
  return found;
}

template <class R>
struct Codec<R, std::enable_if_t<detail::is_record<R>::value>> {
  static constexpr std::size_t N = detail::field_count<R>();

  static std::expected<R, std::string> read(const Node& v) {
    switch (v.kind()) {
      case ValueKind::Object: return read_object(v);
      case ValueKind::Array: return read_array(v);
      default: return std::unexpected(invalid_type(v, record_name_text<R>()));
    }
  }

  static json::value write(const R& r) {
    json::object o;
    o.reserve(N);
    detail::visit_fields<R>([&](auto, const auto& f) {
      using T = typename std::decay_t<decltype(f)>::value_type;
      o.emplace(f.key, Codec<T>::write(r.*(f.member)));
      return false;
    });
    return o;
  }

 private:
  static std::expected<R, std::string> read_object(const Node& v) {
    R out{};
    std::array<bool, N> seen{};
    std::optional<std::string> error;
    for (const auto& m : v.members()) {
      detail::visit_fields<R>([&](auto index, const auto& f) {
        if (m.key != f.key && (f.alias.empty() || m.key != f.alias)) return false;
        using T = typename std::decay_t<decltype(f)>::value_type;
        if (seen[index]) {
          error = Node::located_at(m.key_end, duplicate_field(f.key));
          return true;
        }
        auto r = Codec<T>::read(m.value);
        if (!r) {
          error = std::move(r.error());
          return true;
        }
        out.*(f.member) = std::move(*r);
        seen[index] = true;
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    detail::visit_fields<R>([&](auto index, const auto& f) {
      using T = typename std::decay_t<decltype(f)>::value_type;
      if (seen[index]) return false;
      if (f.object_default) {
        out.*(f.member) = *f.object_default;
        return false;
      }
      if constexpr (detail::is_nullable<T>::value) {
        out.*(f.member) = T{};
        return false;
      } else {
        error = v.located(missing_field(f.key));
        return true;
      }
    });
    if (error) return std::unexpected(std::move(*error));
    return out;
  }

  static std::expected<R, std::string> read_array(const Node& v) {
    R out{};
    const std::size_t n = v.size();
    std::optional<std::string> error;
    detail::visit_fields<R>([&](auto index, const auto& f) {
      using T = typename std::decay_t<decltype(f)>::value_type;
      if (index < n) {
        auto r = Codec<T>::read(v.element(index));
        if (!r) {
          error = std::move(r.error());
          return true;
        }
        out.*(f.member) = std::move(*r);
        return false;
      }
      if (f.array_default) {
        out.*(f.member) = *f.array_default;
        return false;
      }
      error = v.located(invalid_length(index, record_length_text<R>()));
      return true;
    });
    if (error) return std::unexpected(std::move(*error));
    if (n > N) {
      // From JSON text the reader stops at the first element it has no field for.
      if (v.from_text()) return std::unexpected(v.element(N).located_at_start("trailing characters"));
      return std::unexpected(v.located(invalid_length(n, "fewer elements in array")));
    }
    return out;
  }
};

// A record's text straight from its fields, in field order (what its codec's tree writes).
template <class R>
struct TextWriter<R, std::enable_if_t<detail::is_record<R>::value>> {
  static void append(std::string& out, const R& r) {
    out += '{';
    bool first = true;
    detail::visit_fields<R>([&](auto, const auto& f) {
      using T = typename std::decay_t<decltype(f)>::value_type;
      if (!first) out += ',';
      first = false;
      append_json_string(out, f.key);
      out += ':';
      TextWriter<T>::append(out, r.*(f.member));
      return false;
    });
    out += '}';
  }
};

// A record table in one line, for records without aliases or defaults to explain:
//   MARVOLT_RECORD_FIELDS(TerminalCwdPayload, field("id", &R::id), field("cwd", &R::cwd))
// (at namespace marvolt::models scope).
#define MARVOLT_RECORD_FIELDS(Record, ...)                 \
  template <>                                              \
  struct RecordTraits<Record> {                            \
    static constexpr std::string_view name = #Record;      \
    static const auto& fields() {                          \
      using R = Record;                                    \
      static const auto table = std::tuple{__VA_ARGS__};   \
      return table;                                        \
    }                                                      \
  };

// ---- enumerations --------------------------------------------------------------------------

template <class E>
struct EnumTraits;

namespace detail {
template <class E, class = void>
struct is_enum_table : std::false_type {};
template <class E>
struct is_enum_table<E, std::void_t<decltype(EnumTraits<E>::names)>> : std::true_type {};
}  // namespace detail

// The spelling of an enumeration value.
template <class E>
std::string_view enum_text(E value) {
  return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

// The value spelled exactly `text`, or none.
template <class E>
std::optional<E> enum_from_text(std::string_view text) {
  const auto& names = EnumTraits<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E>
std::string unknown_enum_variant(std::string_view given) {
  const auto& names = EnumTraits<E>::names;
  return unknown_variant(given, std::vector<std::string_view>(names.begin(), names.end()));
}

template <class E>
struct Codec<E, std::enable_if_t<detail::is_enum_table<E>::value>> {
  static std::expected<E, std::string> read(const Node& v) {
    if (v.kind() == ValueKind::String) {
      auto e = enum_from_text<E>(v.as_string());
      if (!e) return std::unexpected(v.located(unknown_enum_variant<E>(v.as_string())));
      return *e;
    }
    if (v.kind() == ValueKind::Object) {
      const auto members = v.members();
      if (members.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
      const auto& m = members.front();
      // The variant is matched before its content is looked at.
      auto e = enum_from_text<E>(m.key);
      if (!e) return std::unexpected(Node::located_at(m.key_end, unknown_enum_variant<E>(m.key)));
      if (m.value.kind() != ValueKind::Null) return std::unexpected(invalid_type(m.value, "unit"));
      return *e;
    }
    return std::unexpected(invalid_type(v, "string or map"));
  }
  static json::value write(E e) { return json::string(enum_text(e)); }
};

// boost::json::value_from(record) gives the record's written form too.
template <class R>
  requires(detail::is_record<R>::value || detail::is_enum_table<R>::value)
void tag_invoke(boost::json::value_from_tag, json::value& out, const R& value) {
  out = Codec<R>::write(value);
}

}  // namespace marvolt::models
