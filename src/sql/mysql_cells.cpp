/*
 * Gives a MySQL column its type label and turns one value of it into a result cell. The readings
 * are tried in a fixed order, and each applies only when the column type and the kind of value
 * held both fit; one that fails lets control run on to the next. Order therefore decides the
 * outcome for values that several readings accept. What none accepts becomes an unsupported-value
 * cell.
 */
#include "sql/mysql_cells.hpp"

#include "runtime/utf8.hpp"

#include <array>
#include <cstring>
#include <optional>

namespace marvolt::sql {

namespace {

enum Code : unsigned {
  kDecimal = 0, kTiny = 1, kShort = 2, kLong = 3, kFloat = 4, kDouble = 5, kNull = 6, kTimestamp = 7,
  kLongLong = 8, kInt24 = 9, kDate = 10, kTime = 11, kDateTime = 12, kYear = 13, kVarchar = 15, kBit = 16,
  kJson = 245, kNewDecimal = 246, kEnum = 247, kSet = 248, kTinyBlob = 249, kMediumBlob = 250,
  kLongBlob = 251, kBlob = 252, kVarString = 253, kString = 254, kGeometry = 255,
};

// The range takes in the blob and string codes 249 to 254. JSON and GEOMETRY lie outside it, so
// JSON skips the plain text reading and GEOMETRY bytes reach the unsupported cell.
bool is_string_code(unsigned t) {
  return t == kVarchar || t == kEnum || (t >= kTinyBlob && t <= kString);
}
bool is_int_code(unsigned t) { return t == kTiny || t == kShort || t == kLong || t == kLongLong || t == kInt24; }

// The JSON mark overrides the wire type, so a column sent as a blob with that mark is labelled and
// read as JSON.
unsigned effective_type(const MysqlColumn& c) { return c.json ? kJson : c.type; }

std::optional<std::int64_t> signed_of(const MysqlValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // A value above INT64_MAX gives nothing instead of wrapping to a negative number.
  if (auto* u = std::get_if<std::uint64_t>(&v); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_of(const MysqlValue& v) {
  if (auto* u = std::get_if<std::uint64_t>(&v)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&v); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  // A BIT value: its bytes as one big-endian number.
  if (auto* b = std::get_if<MysqlBytes>(&v); b && b->bytes.size() <= 8 && b->full_size <= 8 && !b->bytes.empty()) {
    // Bytes 01 02 give 1 * 256 + 2 = 258; the limit of eight bytes above keeps the shift from
    // losing high bits.
    std::uint64_t n = 0;
    for (unsigned char c : b->bytes) n = (n << 8) | c;
    return n;
  }
  return std::nullopt;
}

bool whole_value(const MysqlBytes& b) { return b.full_size <= b.bytes.size(); }

bool valid_date(const MysqlTime& t) { return valid_civil(t.year, t.month, t.day); }
// MySQL's TIME can be negative or exceed a day; such values fail here and have no clock text.
bool valid_clock(const MysqlTime& t) {
  return !t.negative && t.hour < 24 && t.minute < 60 && t.second < 60 && t.micros < 1'000'000;
}

std::string date_of(const MysqlTime& t) { return date_text(CivilDate{t.year, t.month, t.day}); }
std::string clock_of(const MysqlTime& t) {
  return time_text(t.hour, t.minute, t.second, static_cast<std::uint32_t>(t.micros));
}

// Accepts a leading minus, at most one point and at least one digit: "-12.50" passes, while "-.",
// "+1" and "1e5" do not.
bool is_decimal_text(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  return digits;
}

}  // namespace

std::string mysql_type_label(const MysqlColumn& c) {
  const bool is_unsigned = c.flags & kMysqlUnsignedFlag;
  const bool binary = c.flags & kMysqlBinaryFlag;
  switch (effective_type(c)) {
    case kTiny:
      // Length 1 is tested before the unsigned flag, so such a column is BOOLEAN either way.
      if (c.length == 1) return "BOOLEAN";
      return is_unsigned ? "TINYINT UNSIGNED" : "TINYINT";
    case kShort: return is_unsigned ? "SMALLINT UNSIGNED" : "SMALLINT";
    case kInt24: return is_unsigned ? "MEDIUMINT UNSIGNED" : "MEDIUMINT";
    case kLong: return is_unsigned ? "INT UNSIGNED" : "INT";
    case kLongLong: return is_unsigned ? "BIGINT UNSIGNED" : "BIGINT";
    case kFloat: return "FLOAT";
    case kDouble: return "DOUBLE";
    case kDecimal:
    case kNewDecimal: return "DECIMAL";
    case kNull: return "NULL";
    case kTimestamp: return "TIMESTAMP";
    case kDate: return "DATE";
    case kTime: return "TIME";
    case kDateTime: return "DATETIME";
    case kYear: return "YEAR";
    case kBit: return "BIT";
    case kJson: return "JSON";
    case kEnum: return "ENUM";
    case kSet: return "SET";
    case kGeometry: return "GEOMETRY";
    case kString:
      if (binary) return "BINARY";
      if (c.flags & kMysqlEnumFlag) return "ENUM";
      return "CHAR";
    case kVarchar:
    case kVarString: return binary ? "VARBINARY" : "VARCHAR";
    case kTinyBlob: return binary ? "TINYBLOB" : "TINYTEXT";
    case kBlob: return binary ? "BLOB" : "TEXT";
    case kMediumBlob: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case kLongBlob: return binary ? "LONGBLOB" : "LONGTEXT";
    default: return "UNKNOWN";
  }
}

SqlCell mysql_cell(const MysqlColumn& c, const MysqlValue& v) {
  // Handled before the label is made, so a null in any column is labelled "null".
  if (std::holds_alternative<MysqlNull>(v)) return null_cell();
  const std::string label = mysql_type_label(c);
  const unsigned t = effective_type(c);
  const bool is_unsigned = c.flags & kMysqlUnsignedFlag;
  const bool binary = c.flags & kMysqlBinaryFlag;
  auto done = [&](std::string text) {
    SqlCell cell = text_cell(std::move(text), label);
    cut_cell(cell);
    return cell;
  };
  const auto* bytes = std::get_if<MysqlBytes>(&v);

  // 1: text
  if (is_string_code(t) && !binary && bytes) {
    if (whole_value(*bytes)) {
      // Bytes that are not valid UTF-8 run on to the later readings and may end as a UUID or a
      // blob marker.
      if (utf8::is_valid(bytes->bytes)) return done(bytes->bytes);
    } else if (const auto head = text_prefix(bytes->bytes, kCellTextLimit); utf8::is_valid(head)) {
      SqlCell cell = text_cell(std::string(head), label);
      // The full size comes from the value, since only its beginning is held; the prefix is
      // already within the limit, so no further cut is needed.
      cell.truncated_bytes = bytes->full_size;
      return cell;
    }
  }
  // 2: JSON document
  if ((t == kJson || is_string_code(t)) && bytes && whole_value(*bytes) && utf8::is_valid(bytes->bytes)) {
    // Binary strings come here too, so a BLOB holding a JSON document shows with sorted keys. A
    // value held only in part is left out because its beginning is not a whole document.
    if (auto json = compact_json(bytes->bytes)) return done(std::move(*json));
  }
  // 3-6: signed integers
  if (is_int_code(t) && !is_unsigned) {
    if (auto i = signed_of(v)) return done(integer_text(*i));
  }
  // 7-10: unsigned integers (BIT read as a big-endian number)
  if ((is_int_code(t) || t == kYear || t == kBit) && is_unsigned) {
    if (auto u = unsigned_of(v)) return done(integer_text(*u));
  }
  // 11: double (a FLOAT arrives widened)
  if (t == kFloat || t == kDouble) {
    if (auto* d = std::get_if<double>(&v)) return done(double_text(*d));
  }
  // 13: decimal
  if ((t == kDecimal || t == kNewDecimal) && bytes && whole_value(*bytes) && is_decimal_text(bytes->bytes)) {
    // The server's digits are kept as sent, so the trailing zero of 12.50 survives.
    return done(bytes->bytes);
  }
  // 14: boolean
  if (is_int_code(t) || t == kBit) {
    // Plain signed integers were answered above, so this mainly serves BIT without the unsigned
    // flag: byte 01 gives true, while 258 is out of range and falls through.
    std::optional<std::int64_t> i = signed_of(v);
    if (!i && t == kBit) {
      if (auto u = unsigned_of(v); u && *u <= 127) i = static_cast<std::int64_t>(*u);
    }
    if (i && *i >= -128 && *i <= 127) return done(*i != 0 ? "true" : "false");
  }
  // Date parts and clock parts are checked before formatting, so a zero date such as 0000-00-00
  // runs on to the unsupported cell. A TIME must also have a day count of 0.
  if (const auto* tm = std::get_if<MysqlTime>(&v)) {
    // 15: date-time; 16: instant in UTC
    if ((t == kDateTime || t == kTimestamp) && valid_date(*tm) && valid_clock(*tm)) {
      return done(date_of(*tm) + (t == kDateTime ? " " : "T") + clock_of(*tm) + (t == kDateTime ? "" : "+00:00"));
    }
    // 18: date
    if (t == kDate && valid_date(*tm)) return done(date_of(*tm));
    // 19: time of day
    if (t == kTime && tm->day == 0 && valid_clock(*tm)) return done(clock_of(*tm));
  }
  if (is_string_code(t) && bytes) {
    // 20: UUID
    if (whole_value(*bytes) && bytes->bytes.size() == 16) {
      // Sixteen bytes count as a UUID only after the text and JSON readings have passed them over;
      // sixteen ASCII digits in a BINARY column, for example, are a JSON number and were answered
      // earlier.
      std::array<unsigned char, 16> b;
      std::memcpy(b.data(), bytes->bytes.data(), 16);
      return done(uuid_text(b));
    }
    // 21: byte string
    return cell_from_bytes(bytes->bytes, label,
                           whole_value(*bytes) ? std::nullopt : std::optional<std::uint64_t>(bytes->full_size));
  }
  return unsupported_cell(label);
}

}  // namespace marvolt::sql
