/*
 * Turns PostgreSQL values in binary form into display cells. A PgType, made from the built-in
 * table or from catalogue data, tells postgres_cell how to read the bytes: as a scalar through
 * read_scalar, or as an array whose elements go through that same function. The readers check
 * lengths and ranges and return nothing when the bytes do not fit. postgres_cell then falls back
 * to showing the raw bytes, so an unreadable value still gives a cell.
 */
#include "sql/postgres_cells.hpp"

#include "runtime/utf8.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace marvolt::sql {

namespace {

enum Oid : std::uint32_t {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kJson = 114, kPoint = 600, kLseg = 601, kPath = 602, kBox = 603, kPolygon = 604, kLine = 628, kCidr = 650,
  kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kCircle = 718, kMacaddr8 = 774, kMoney = 790, kMacaddr = 829,
  kInet = 869, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
  kTimestamptz = 1184, kInterval = 1186, kTimetz = 1266, kBit = 1560, kVarbit = 1562, kNumeric = 1700,
  kRecord = 2249, kVoid = 2278, kUuid = 2950, kJsonb = 3802, kInt4range = 3904, kNumrange = 3906,
  kTsrange = 3908, kTstzrange = 3910, kDaterange = 3912, kInt8range = 3926, kJsonpath = 4072,
};

// One row describes a type and its array type together: 23 and 1007 share the name INT4 and give
// the labels "INT4" and "INT4[]".
struct Builtin {
  std::uint32_t oid;
  std::uint32_t array;  // 0: no array type
  std::string_view name;
};

// Two entries look alike: the quoted "CHAR" is the one-byte type with oid 18, while plain CHAR is
// the padded bpchar with oid 1042.
constexpr Builtin kBuiltins[] = {
    {kBool, 1000, "BOOL"},        {kBytea, 1001, "BYTEA"},         {kChar, 1002, "\"CHAR\""},
    {kName, 1003, "NAME"},        {kInt8, 1016, "INT8"},           {kInt2, 1005, "INT2"},
    {kInt4, 1007, "INT4"},        {kText, 1009, "TEXT"},           {kOid, 1028, "OID"},
    {kJson, 199, "JSON"},         {kPoint, 1017, "POINT"},         {kLseg, 1018, "LSEG"},
    {kPath, 1019, "PATH"},        {kBox, 1020, "BOX"},             {kPolygon, 1027, "POLYGON"},
    {kLine, 629, "LINE"},         {kCidr, 651, "CIDR"},            {kFloat4, 1021, "FLOAT4"},
    {kFloat8, 1022, "FLOAT8"},    {kUnknown, 0, "UNKNOWN"},        {kCircle, 719, "CIRCLE"},
    {kMacaddr8, 775, "MACADDR8"}, {kMacaddr, 1040, "MACADDR"},     {kInet, 1041, "INET"},
    {kBpchar, 1014, "CHAR"},      {kVarchar, 1015, "VARCHAR"},     {kDate, 1182, "DATE"},
    {kTime, 1183, "TIME"},        {kTimestamp, 1115, "TIMESTAMP"}, {kTimestamptz, 1185, "TIMESTAMPTZ"},
    {kInterval, 1187, "INTERVAL"}, {kTimetz, 1270, "TIMETZ"},      {kBit, 1561, "BIT"},
    {kVarbit, 1563, "VARBIT"},    {kNumeric, 1231, "NUMERIC"},     {kRecord, 2287, "RECORD"},
    {kUuid, 2951, "UUID"},        {kJsonb, 3807, "JSONB"},         {kInt4range, 3905, "INT4RANGE"},
    {kNumrange, 3907, "NUMRANGE"}, {kTsrange, 3909, "TSRANGE"},    {kTstzrange, 3911, "TSTZRANGE"},
    {kDaterange, 3913, "DATERANGE"}, {kInt8range, 3927, "INT8RANGE"}, {kJsonpath, 4073, "JSONPATH"},
    {kMoney, 791, "MONEY"},       {kVoid, 0, "VOID"},
};

bool is_text_oid(std::uint32_t oid) {
  return oid == kText || oid == kVarchar || oid == kBpchar || oid == kName || oid == kUnknown;
}

// ---- big-endian reading -------------------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  // at_ never passes the end, so this subtraction cannot wrap. Testing at_ + n against the size
  // could overflow for a huge n.
  bool has(std::size_t n) const { return b_.size() - at_ >= n; }
  std::size_t left() const { return b_.size() - at_; }
  template <class T>
  std::optional<T> take() {
    if (!has(sizeof(T))) return std::nullopt;
    // Gathered in an unsigned type so that shifting is well defined, then cast back: bytes FF FE
    // read as int16 become 0xFFFE, which is -2. When too few bytes are left, nothing is consumed.
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<decltype(v)>((v << 8) | static_cast<unsigned char>(b_[at_ + i]));
    at_ += sizeof(T);
    return static_cast<T>(v);
  }
  std::optional<std::string_view> bytes(std::size_t n) {
    if (!has(n)) return std::nullopt;
    auto s = b_.substr(at_, n);
    at_ += n;
    return s;
  }

 private:
  std::string_view b_;
  std::size_t at_ = 0;
};

// Reads a fixed-width value and insists on its exact length, so surplus bytes are refused as well
// as missing ones.
template <class T>
std::optional<T> exact(std::string_view b) {
  if (b.size() != sizeof(T)) return std::nullopt;
  Reader r(b);
  return r.take<T>();
}

// ---- the kinds ----------------------------------------------------------------------------

// Microseconds between 1970-01-01 and 2000-01-01, PostgreSQL's epoch.
constexpr std::int64_t kPgEpochMicros = 946'684'800'000'000LL;
// 30 years of 365 days plus the 7 leap days from 1972 to 1996.
constexpr std::int64_t kPgEpochDays = 10957;
// The years our date type holds.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

bool year_in_range(std::int64_t year) { return year >= kMinYear && year <= kMaxYear; }

std::optional<std::string> read_timestamp(std::string_view b, bool instant) {
  auto v = exact<std::int64_t>(b);
  // PostgreSQL uses the two extreme values for infinity and -infinity, which have no date to show.
  if (!v || *v == std::numeric_limits<std::int64_t>::max() || *v == std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  // Years beyond our range are left to the raw reading; this also keeps the sum in range.
  if (*v > 8'210'266'876'800'000'000LL || *v < -8'334'632'851'200'000'000LL) return std::nullopt;
  const std::int64_t micros = *v + kPgEpochMicros;
  // This date serves the year check alone; the text is made from the full microsecond count.
  const auto date = civil_from_days(micros / 86'400'000'000LL);
  if (!year_in_range(date.year)) return std::nullopt;
  return instant ? instant_text(micros) : datetime_text(micros);
}

std::optional<std::string> read_date(std::string_view b) {
  auto v = exact<std::int32_t>(b);
  if (!v || *v == std::numeric_limits<std::int32_t>::max() || *v == std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  // Widened to 64 bits before the addition, so a day count near the 32-bit limit cannot overflow.
  // A stored 0 becomes day 10957, which is 2000-01-01.
  const auto date = civil_from_days(static_cast<std::int64_t>(*v) + kPgEpochDays);
  if (!year_in_range(date.year)) return std::nullopt;
  return date_text(date);
}

// Splits microseconds since midnight: 3,723,000,004 is 3723 seconds and 4 microseconds, so
// 01:02:03 with a fraction of 4. A full day, PostgreSQL's 24:00:00, is out of range here and stays
// raw.
std::optional<std::string> read_time(std::string_view b) {
  auto v = exact<std::int64_t>(b);
  if (!v || *v < 0 || *v >= 86'400'000'000LL) return std::nullopt;
  const auto secs = *v / 1'000'000;
  return time_text(static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                   static_cast<unsigned>(secs % 60), static_cast<std::uint32_t>(*v % 1'000'000));
}

// The bytes are first read as a big-endian integer and then reinterpreted, which gives the right
// double whatever the host's byte order.
std::optional<std::string> read_float8(std::string_view b) {
  auto v = exact<std::uint64_t>(b);
  if (!v) return std::nullopt;
  return double_text(std::bit_cast<double>(*v));
}

std::optional<std::string> read_float4(std::string_view b) {
  auto v = exact<std::uint32_t>(b);
  if (!v) return std::nullopt;
  return single_text(std::bit_cast<float>(*v));
}

std::optional<std::string> read_utf8(std::string_view b) {
  if (!utf8::is_valid(b)) return std::nullopt;
  return std::string(b);
}

std::optional<std::string> read_json(std::string_view b, bool jsonb) {
  if (jsonb) {
    // Binary jsonb starts with a version byte, and version 1 is the one understood. Plain json has
    // no such prefix.
    if (b.empty() || b[0] != 1) return std::nullopt;
    b.remove_prefix(1);
  }
  if (!utf8::is_valid(b)) return std::nullopt;
  return compact_json(b);
}

std::optional<std::string> read_uuid(std::string_view b) {
  if (b.size() != 16) return std::nullopt;
  std::array<unsigned char, 16> bytes;
  std::memcpy(bytes.data(), b.data(), 16);
  return uuid_text(bytes);
}

std::optional<std::string> read_bool(std::string_view b) {
  if (b.size() != 1) return std::nullopt;
  return std::string(b[0] != 0 ? "true" : "false");
}

// The text of one value of a scalar type, or nothing when the type has no reading here or
// the bytes do not decode.
std::optional<std::string> read_scalar(std::uint32_t oid, bool text_like, std::string_view b) {
  // Tested before the oid, because citext comes from an extension and its oid differs between
  // databases, so it cannot be a case below.
  if (text_like) return read_utf8(b);
  switch (oid) {
    case kJson: return read_json(b, false);
    case kJsonb: return read_json(b, true);
    case kInt8: {
      auto v = exact<std::int64_t>(b);
      return v ? std::optional(integer_text(*v)) : std::nullopt;
    }
    case kInt4: {
      auto v = exact<std::int32_t>(b);
      return v ? std::optional(integer_text(static_cast<std::int64_t>(*v))) : std::nullopt;
    }
    case kInt2: {
      auto v = exact<std::int16_t>(b);
      return v ? std::optional(integer_text(static_cast<std::int64_t>(*v))) : std::nullopt;
    }
    // The one-byte type is shown as a signed number: 'A' gives 65.
    case kChar: {
      auto v = exact<std::int8_t>(b);
      return v ? std::optional(integer_text(static_cast<std::int64_t>(*v))) : std::nullopt;
    }
    case kFloat8: return read_float8(b);
    case kFloat4: return read_float4(b);
    case kNumeric: return pg_numeric_text(b);
    case kBool: return read_bool(b);
    case kTimestamp: return read_timestamp(b, false);
    case kTimestamptz: return read_timestamp(b, true);
    case kDate: return read_date(b);
    case kTime: return read_time(b);
    case kUuid: return read_uuid(b);
    default: return std::nullopt;
  }
}

// Names the element types read_array is tried for. It must stay within what read_scalar can read.
// "CHAR" is readable as a scalar but not listed, so its arrays are shown as bytes.
bool has_array_reading(std::uint32_t element, bool text_like) {
  if (text_like) return true;
  switch (element) {
    case kJson: case kJsonb: case kInt8: case kInt4: case kInt2: case kFloat8: case kFloat4: case kNumeric:
    case kBool: case kTimestamp: case kTimestamptz: case kDate: case kTime: case kUuid:
      return true;
    default: return false;
  }
}

// A one-dimensional array from index 1 without null elements, every element read.
std::optional<std::string> read_array(const PgType& type, std::string_view b) {
  Reader r(b);
  auto ndim = r.take<std::int32_t>();
  auto flags = r.take<std::int32_t>();
  auto element = r.take<std::uint32_t>();
  if (!ndim || !flags || !element || *element != type.element) return std::nullopt;
  // PostgreSQL sends an empty array with zero dimensions and no bounds after the header.
  if (*ndim == 0) return std::string("[]");
  if (*ndim != 1) return std::nullopt;
  auto count = r.take<std::int32_t>();
  auto lower = r.take<std::int32_t>();
  if (!count || !lower || *lower != 1 || *count < 0) return std::nullopt;
  // Each element needs at least its length word.
  if (static_cast<std::size_t>(*count) > r.left() / 4) return std::nullopt;
  std::vector<std::string> texts;
  // The count has been checked against the bytes received, so a corrupt one cannot cause a huge
  // allocation.
  texts.reserve(static_cast<std::size_t>(*count));
  for (std::int32_t i = 0; i < *count; ++i) {
    auto len = r.take<std::int32_t>();
    if (!len || *len < 0) return std::nullopt;  // a null element
    auto bytes = r.bytes(static_cast<std::size_t>(*len));
    if (!bytes) return std::nullopt;
    auto text = read_scalar(type.element, type.text_like, *bytes);
    // One unreadable element gives up the whole array, so a partial list is not mistaken for the
    // value.
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  if (r.left() != 0) return std::nullopt;
  return array_text(texts);
}

}  // namespace

// Decodes base-10000 digits. weight is the power of 10000 of the first digit and dscale the number
// of decimals to show. 12345.67 arrives as digits 1, 2345, 6700 with weight 1 and dscale 2, and
// comes out as "1", "2345", "." and "67". No floating point is involved, so precision is kept.
std::optional<std::string> pg_numeric_text(std::string_view b) {
  Reader r(b);
  auto ndigits = r.take<std::int16_t>();
  auto weight = r.take<std::int16_t>();
  auto sign = r.take<std::uint16_t>();
  auto dscale = r.take<std::int16_t>();
  if (!ndigits || !weight || !sign || !dscale || *ndigits < 0 || *dscale < 0) return std::nullopt;
  if (*sign != 0x0000 && *sign != 0x4000) return std::nullopt;  // NaN, the infinities, garbage
  if (r.left() != static_cast<std::size_t>(*ndigits) * 2) return std::nullopt;
  std::vector<int> digits(static_cast<std::size_t>(*ndigits));
  for (auto& d : digits) {
    auto v = r.take<std::int16_t>();
    // The range also keeps the "%04d" output within its five-byte buffers.
    if (!v || *v < 0 || *v > 9999) return std::nullopt;
    d = *v;
  }
  // Digits outside the stored ones count as zero. 10000 is sent as the single digit 1 with weight
  // 1, so its second group, 0000, comes from here. Negative indexes serve small fractions:
  // 0.00001234 has weight -2, and its first group is digit(-1).
  auto digit = [&](int i) { return i >= 0 && i < static_cast<int>(digits.size()) ? digits[static_cast<std::size_t>(i)] : 0; };
  std::string out;
  if (*sign == 0x4000) out += '-';
  if (*weight < 0) {
    out += '0';
  } else {
    for (int i = 0; i <= *weight; ++i) {
      const int d = digit(i);
      // The leading group is printed without padding; later ones need all four places, or 10005
      // would read as 15.
      if (i == 0) out += std::to_string(d);
      else {
        char buf[5];
        std::snprintf(buf, sizeof buf, "%04d", d);
        out += buf;
      }
    }
  }
  if (*dscale > 0) {
    out += '.';
    int produced = 0;
    // Starts at the first group after the point and stops at dscale, even within a group: 6700
    // with two decimals left gives "67".
    for (int i = *weight + 1; produced < *dscale; ++i) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "%04d", digit(i));
      for (int k = 0; k < 4 && produced < *dscale; ++k, ++produced) out += buf[k];
    }
  }
  return out;
}

std::optional<PgType> builtin_pg_type(std::uint32_t oid) {
  for (const auto& b : kBuiltins) {
    if (b.oid == oid) return PgType{oid, std::string(b.name), 0, is_text_oid(oid)};
    // The array takes its element's oid and text reading. The test for 0 keeps types without an
    // array from matching oid 0.
    if (b.array != 0 && b.array == oid) return PgType{oid, std::string(b.name) + "[]", b.oid, is_text_oid(b.oid)};
  }
  return std::nullopt;
}

// Describes a type from its catalogue row when its oid alone does not tell how to read it. citext
// is recognised by name and read as text, alone or as an array element.
PgType catalogue_pg_type(std::uint32_t oid, std::string_view name, std::uint32_t element, std::string_view element_name) {
  PgType t{oid, std::string(name), 0, false};
  // An array type names its element; other types with an element (such as point) are not arrays.
  if (element != 0 && name.starts_with('_')) {
    t.element = element;
    t.text_like = element_name == "citext" || is_text_oid(element);
  } else {
    t.text_like = name == "citext";
  }
  return t;
}

PgType unknown_pg_type(std::uint32_t oid) { return PgType{oid, "?", 0, false}; }

// Chooses how a value is shown: NULL, text or raw bytes. The size is tested before decoding, so an
// oversized value is not parsed in full.
SqlCell postgres_cell(const PgType& type, std::optional<std::string_view> value) {
  if (!value) return null_cell();
  const std::string_view b = *value;
  if (b.size() > kCellTextLimit) {
    const std::string_view head = text_prefix(b, kCellTextLimit);
    // Just scalar text still makes sense when cut. The beginning of an array, a number or a JSON
    // document cannot be decoded, so those show their first bytes.
    if (type.text_like && type.element == 0 && utf8::is_valid(head)) {
      SqlCell cell = text_cell(std::string(head), type.label);
      // Records the full size, so the cell tells how much there was before the cut.
      cell.truncated_bytes = b.size();
      return cell;
    }
    return cell_from_bytes(head, type.label, b.size());
  }
  std::optional<std::string> text;
  if (type.element != 0) {
    if (has_array_reading(type.element, type.text_like)) text = read_array(type, b);
  } else if (type.oid == kBytea) {
    return cell_from_bytes(b, type.label);
  } else {
    text = read_scalar(type.oid, type.text_like, b);
  }
  if (text) {
    SqlCell cell = text_cell(std::move(*text), type.label);
    // Text can be longer than its binary form, a numeric with a large weight for example, so a
    // value that passed the size test may still need cutting.
    cut_cell(cell);
    return cell;
  }
  return cell_from_bytes(b, type.label);
}

}  // namespace marvolt::sql
