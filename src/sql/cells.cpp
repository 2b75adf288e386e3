/*
 * Turns numbers, dates, UUIDs, JSON and raw bytes into the text a result cell carries, and keeps
 * that text within a byte limit. Microsecond counts are split into days and a time of day, the
 * days become a calendar date, and the two texts are joined. Raw bytes pass a printable-text check
 * that picks between the text itself and a size marker. Cuts fall on character boundaries, and a
 * full length already recorded in the cell survives a later cut.
 */
#include "sql/cells.hpp"

#include "models/json.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace marvolt::sql {

std::string integer_text(std::int64_t v) { return fmt::format("{}", v); }
std::string integer_text(std::uint64_t v) { return fmt::format("{}", v); }

namespace {
// A template so that the digits are the shortest for the value's own width: 0.1f gives 0.1 as a
// float but 0.10000000149011612 once widened to double.
template <class F>
std::string shortest_plain(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of a double needs at most about 330 characters (309 digits for the largest,
  // some 324 decimals for the smallest), so the conversion fits and its error code is not read.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}
}  // namespace

std::string double_text(double v) { return shortest_plain(v); }
std::string single_text(float v) { return shortest_plain(v); }

// Days to and from the proleptic Gregorian calendar (the well-known era algorithm).
CivilDate civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. Years counted from March have the leap day last, so month lengths
  // need no leap test. 19787 becomes 739255: era 5, day 8770 of the era, year 24 of it, day 4 of
  // that year, hence 2024-03-05.
  z += 719468;
  // Division truncates toward zero, so a negative day is shifted first to round down; -1 falls in
  // era -1 as its day 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return {y + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool valid_civil(std::int64_t y, unsigned m, unsigned d) {
  // The month is checked before it indexes kDays; month 0 would otherwise read outside the table.
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const unsigned last = m == 2 && leap ? 29 : kDays[m - 1];
  return d <= last;
}

std::string date_text(const CivilDate& d) {
  if (d.year >= 0 && d.year <= 9999) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  return fmt::format("{}{:04}-{:02}-{:02}", d.year < 0 ? '-' : '+', d.year < 0 ? -d.year : d.year, d.month, d.day);
}

std::string time_text(unsigned hour, unsigned minute, unsigned second, std::uint32_t micros) {
  std::string out = fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
  if (micros == 0) return out;
  if (micros % 1000 == 0) return out + fmt::format(".{:03}", micros / 1000);
  return out + fmt::format(".{:06}", micros);
}

namespace {
constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

struct Split {
  CivilDate date;
  unsigned hour, minute, second;
  std::uint32_t micros;
};

Split split_micros(std::int64_t micros) {
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  // Before 1970 the remainder is negative, so one day is borrowed: -1 becomes day -1 with
  // 86399999999 microseconds, which is 1969-12-31 23:59:59.999999.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  const auto secs = rest / 1'000'000;
  return {civil_from_days(days), static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
          static_cast<unsigned>(secs % 60), static_cast<std::uint32_t>(rest % 1'000'000)};
}
}  // namespace

std::string datetime_text(std::int64_t micros) {
  const Split s = split_micros(micros);
  return date_text(s.date) + ' ' + time_text(s.hour, s.minute, s.second, s.micros);
}

std::string instant_text(std::int64_t micros) {
  const Split s = split_micros(micros);
  return date_text(s.date) + 'T' + time_text(s.hour, s.minute, s.second, s.micros) + "+00:00";
}

std::string uuid_text(std::span<const unsigned char, 16> b) {
  std::string out;
  out.reserve(36);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::optional<std::string> compact_json(std::string_view text) {
  auto parsed = models::parse_text(text);
  if (!parsed) return std::nullopt;
  return models::serialize(models::sorted_keys(models::Node(*parsed).to_value()));
}

SqlCell text_cell(std::string value, std::string_view label) {
  return SqlCell{std::move(value), std::string(label), std::nullopt};
}

SqlCell null_cell() { return SqlCell{std::nullopt, "null", std::nullopt}; }

std::string blob_marker(std::uint64_t size) { return fmt::format("[BLOB {} bytes]", size); }

namespace {
// UTF-8 text without control characters but tab, line feed and carriage return.
bool printable_text(std::string_view bytes) {
  // Validity comes first because the scan below relies on it: in valid UTF-8 a C2 byte is followed
  // by its one continuation byte.
  if (!utf8::is_valid(bytes)) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return false;
    } else if (c == 0x7f) {
      return false;
    } else if (c == 0xc2 && i + 1 < bytes.size()) {
      // U+0080..U+009F are C2 80..C2 9F.
      const auto n = static_cast<unsigned char>(bytes[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return false;
    }
  }
  return true;
}

// The length of `bytes` without a character cut off at its end.
std::size_t whole_characters(std::string_view bytes, std::size_t limit) {
  std::size_t n = std::min(limit, bytes.size());
  // Returning here also keeps bytes[n] below inside the text.
  if (n == bytes.size()) return n;
  // Step back over continuation bytes to the start of the character that crosses the limit.
  while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xc0) == 0x80) --n;
  return n;
}
// A beginning of a longer value without the character its end cuts in two.
std::string_view complete_prefix(std::string_view bytes) {
  // Looks back at most four bytes for the last character's first byte and compares its length with
  // the bytes present. With 8 bytes of three-byte characters, the lead at index 6 needs 3 but has
  // 2, so 6 bytes remain.
  std::size_t i = bytes.size();
  for (int back = 0; back < 4 && i > 0; ++back) {
    const auto c = static_cast<unsigned char>(bytes[i - 1]);
    if ((c & 0xc0) != 0x80) {
      const std::size_t need = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      return bytes.size() - (i - 1) >= need ? bytes : bytes.substr(0, i - 1);
    }
    --i;
  }
  // Empty input, or no lead byte within reach: the bytes are returned unchanged.
  return bytes;
}
}  // namespace

SqlCell cell_from_bytes(std::string_view bytes, std::string_view label, std::optional<std::uint64_t> full_size) {
  const std::uint64_t size = full_size.value_or(bytes.size());
  std::string_view checked = bytes;
  if (size > bytes.size()) checked = complete_prefix(bytes);
  if (!printable_text(checked)) return text_cell(blob_marker(size), label);
  SqlCell cell = text_cell(std::string(checked), label);
  // Set before cut_cell, which keeps a length already present; the cut would otherwise record only
  // the length of the piece held here.
  if (size > checked.size()) cell.truncated_bytes = size;
  cut_cell(cell);
  return cell;
}

std::string_view text_prefix(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes;
  return complete_prefix(bytes.substr(0, limit));
}

SqlCell unsupported_cell(std::string_view label) {
  return text_cell(fmt::format("[unsupported value: {}]", label), label);
}

std::string array_text(std::span<const std::string> elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ", ";
    out += elements[i];
  }
  out += ']';
  return out;
}

void cut_cell(SqlCell& cell, std::size_t limit) {
  if (!cell.value || cell.value->size() <= limit) return;
  const std::size_t full = cell.value->size();
  cell.value->resize(whole_characters(*cell.value, limit));
  if (!cell.truncated_bytes) cell.truncated_bytes = full;
}

}  // namespace marvolt::sql
