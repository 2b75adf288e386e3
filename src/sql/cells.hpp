#pragma once
// Result cells: every value the SQL client shows travels as its text (or null) with a type
// label. The text forms here are shared by the three engines and by array elements; the
// readers of each engine's values (postgres_cells, mysql_cells, the SQLite runner) build on
// them.

#include "models/sql.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::sql {

using models::SqlCell;

// What one cell and one result may hold. A cell's text is cut to `cell_bytes` (whole
// characters, its full length kept in `truncatedBytes`); a result keeps rows while their
// texts together stay within `result_bytes`.
inline constexpr std::size_t kCellTextLimit = 256 * 1024;
inline constexpr std::size_t kResultTextLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kRowCap = 1000;

// ---- text forms ---------------------------------------------------------------------------

std::string integer_text(std::int64_t v);
std::string integer_text(std::uint64_t v);
// The shortest decimal that reads back as the same value, in plain notation (3, 0.1,
// 1000000000000000000000, -0, NaN, inf, -inf).
std::string double_text(double v);
std::string single_text(float v);

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};
CivilDate civil_from_days(std::int64_t days_since_1970);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
bool valid_civil(std::int64_t year, unsigned month, unsigned day);

// 2024-03-05; a year outside 0000..9999 with its sign and at least four digits.
std::string date_text(const CivilDate& d);
// 08:30:00, 08:30:00.500, 08:30:00.123456 (`micros` below one second).
std::string time_text(unsigned hour, unsigned minute, unsigned second, std::uint32_t micros);
// 2024-03-05 08:30:00 from microseconds since 1970-01-01 00:00:00.
std::string datetime_text(std::int64_t micros_since_1970);
// 2024-03-05T08:30:00+00:00 (UTC).
std::string instant_text(std::int64_t micros_since_1970);
std::string uuid_text(std::span<const unsigned char, 16> bytes);

// One JSON document written again compactly: no white space, object keys in ascending byte
// order (a repeated key keeps its last value). Nothing when the text is not one document.
std::optional<std::string> compact_json(std::string_view text);

// ---- cells --------------------------------------------------------------------------------

SqlCell text_cell(std::string value, std::string_view label);
SqlCell null_cell();
// The text when the bytes are UTF-8 without control characters other than tab, line feed and
// carriage return; otherwise "[BLOB n bytes]". `full_size` is the value's length when
// `bytes` holds only its beginning (a value longer than the cell limit).
SqlCell cell_from_bytes(std::string_view bytes, std::string_view label, std::optional<std::uint64_t> full_size = {});
std::string blob_marker(std::uint64_t size);
SqlCell unsupported_cell(std::string_view label);
// "[a, b c]" from element texts.
std::string array_text(std::span<const std::string> elements);

// The beginning of `bytes` of at most `limit` bytes without a character cut in two at its end.
std::string_view text_prefix(std::string_view bytes, std::size_t limit);

// Cuts the cell's text to `limit` bytes at a character boundary, recording its full length.
void cut_cell(SqlCell& cell, std::size_t limit = kCellTextLimit);

}  // namespace marvolt::sql
