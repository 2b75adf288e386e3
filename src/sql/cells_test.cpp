/*
 * Checks the text forms, the cell builders, the PostgreSQL and MySQL value readers and the JSON
 * writer for results. Most tests run a table of inputs beside the exact text expected, including
 * malformed values that must end as a marker instead of a reading. The result writer is instead
 * compared with the models' own writer, so the two outputs have to stay identical byte for byte.
 */
#include "sql/cells.hpp"

#include "sql/mysql_cells.hpp"
#include "sql/postgres_cells.hpp"
#include "sql/result_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marvolt::sql {
namespace {

TEST(SqlTextForms, NumbersDatesAndTimes) {
  EXPECT_EQ(double_text(3.0), "3");
  EXPECT_EQ(double_text(1e21), "1000000000000000000000");
  EXPECT_EQ(double_text(-0.0), "-0");
  EXPECT_EQ(double_text(0.1), "0.1");
  EXPECT_EQ(double_text(std::nan("")), "NaN");
  EXPECT_EQ(double_text(-INFINITY), "-inf");
  // The widened float keeps its rounding error as a double, while the next line formats the float
  // at its own width.
  EXPECT_EQ(double_text(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(single_text(0.1f), "0.1");
  EXPECT_EQ(date_text({2024, 3, 5}), "2024-03-05");
  EXPECT_EQ(date_text({10000, 1, 1}), "+10000-01-01");
  EXPECT_EQ(date_text({-1, 1, 1}), "-0001-01-01");
  EXPECT_EQ(time_text(8, 30, 0, 0), "08:30:00");
  EXPECT_EQ(time_text(8, 30, 0, 500000), "08:30:00.500");
  EXPECT_EQ(time_text(8, 30, 0, 123456), "08:30:00.123456");
  EXPECT_EQ(instant_text(0), "1970-01-01T00:00:00+00:00");
  // One microsecond before 1970 must borrow a whole day instead of giving a negative time of day.
  EXPECT_EQ(datetime_text(-1), "1969-12-31 23:59:59.999999");
  // Round trips at the edges of the day arithmetic: -719468 is 0000-03-01, where the shifted count
  // is zero, -1 and 0 straddle 1970, 19787 is 2024-03-05 and 2932896 is 9999-12-31.
  for (std::int64_t days : {-719468LL, -1LL, 0LL, 19787LL, 2932896LL}) {
    const auto d = civil_from_days(days);
    EXPECT_EQ(days_from_civil(d.year, d.month, d.day), days);
  }
  EXPECT_FALSE(valid_civil(2023, 2, 29));
  EXPECT_TRUE(valid_civil(2024, 2, 29));
  EXPECT_FALSE(valid_civil(0, 0, 0));
}

TEST(SqlTextForms, CompactJson) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Number spelling matters here: 100 stays an integer while 1e2 is a floating value and comes
  // back as 100.0. An integer too large for 64 bits turns into a double, but 1e400 exceeds a
  // double and gives nothing, as do 200 nested arrays.
  const std::vector<Case> cases = {
      {R"( {"b": 1, "a": 2} )", R"({"a":2,"b":1})"},
      {R"({"a": 1, "a": 2})", R"({"a":2})"},
      {R"(["\u0001", "\b\f\n\r\t", "/", "\u007f", "é"])", "[\"\\u0001\",\"\\b\\f\\n\\r\\t\",\"/\",\"\x7f\",\"é\"]"},
      {"[1e16, 1.5e-7, 100, 1e2, 0.00001, 12345678901234567890123]", "[1e16,1.5e-7,100,100.0,0.00001,1.2345678901234568e22]"},
      {"18446744073709551615", "18446744073709551615"},
      {"1e400", std::nullopt},
      {"[1,]", std::nullopt},
      {"1 2", std::nullopt},
      {std::string(200, '[') + std::string(200, ']'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(c.in), c.out) << c.in;
}

TEST(SqlCellsOf, BytesAndCuts) {
  struct Case {
    std::string bytes;
    std::string expect;
  };
  // C2 85 is a control character and makes the value a blob, while C2 A0, a no-break space, stays
  // text. Sixteen printable bytes stay text too; this function has no UUID reading.
  const std::vector<Case> cases = {
      {"hello", "hello"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("\0\1\2", 3), "[BLOB 3 bytes]"},
      {"esc\x1b", "[BLOB 4 bytes]"},
      {"del\x7f", "[BLOB 4 bytes]"},
      {"c1\xc2\x85", "[BLOB 4 bytes]"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"\xff\xfe", "[BLOB 2 bytes]"},
      {std::string(16, 'x'), std::string(16, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_from_bytes(c.bytes, "X").value, c.expect);

  // Cut at the limit between whole characters, the full length kept.
  std::string wide;
  for (int i = 0; i < 5; ++i) wide += "\xe4\xb8\xad";  // 3 bytes each
  SqlCell cell = text_cell(wide, "TEXT");
  // Byte 7 lies inside the third character, which starts at byte 6, so the cut steps back to 6
  // bytes.
  cut_cell(cell, 7);
  EXPECT_EQ(cell.value, "\xe4\xb8\xad\xe4\xb8\xad");
  EXPECT_EQ(cell.truncated_bytes, 15u);
  // A beginning of a longer value whose last character is cut off.
  const SqlCell head = cell_from_bytes(wide.substr(0, 8), "BLOB", 1000);
  // Eight bytes hold two characters and two thirds of a third; the incomplete one is dropped
  // before the text check, which would otherwise reject the whole value.
  EXPECT_EQ(head.value, "\xe4\xb8\xad\xe4\xb8\xad");
  EXPECT_EQ(head.truncated_bytes, 1000u);
  // The marker gives the declared size of 1000, not the three bytes at hand.
  EXPECT_EQ(cell_from_bytes(std::string("ab\x01", 3), "BLOB", 1000).value, "[BLOB 1000 bytes]");
  EXPECT_EQ(unsupported_cell("GEOMETRY").value, "[unsupported value: GEOMETRY]");
}

// Builds a byte string from numbers, since a plain literal converted to std::string would stop at
// its first zero byte.
std::string be(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(SqlCellsOf, PostgresBinaryValues) {
  const PgType numeric = *builtin_pg_type(1700), int4s = *builtin_pg_type(1007), texts = *builtin_pg_type(1009);
  struct Case {
    PgType type;
    std::string bytes;
    std::string expect;
  };
  // A binary numeric starts with four big-endian 16-bit fields (group count, weight, sign, scale),
  // then groups of four decimal digits: 0x04d2 is 1234, and with weight -1 and sign 0x4000 it
  // reads -0.1234. An array starts with its dimension count, null flag and element type, then a
  // length and lower bound per dimension; each element follows its own byte length. The 0x7fffffff
  // case claims that many elements but carries none, so it must become a marker.
  const std::vector<Case> cases = {
      // 12.50: one digit group 12, weight 0, scale 2, then 5000 after the point
      {numeric, be({0, 2, 0, 0, 0, 0, 0, 2, 0, 12, 0x13, 0x88}), "12.50"},
      {numeric, be({0, 0, 0, 0, 0, 0, 0, 0}), "0"},
      {numeric, be({0, 1, 0xff, 0xff, 0x40, 0, 0, 4, 0x04, 0xd2}), "-0.1234"},
      {numeric, be({0, 0, 0, 0, 0xc0, 0, 0, 0}), "[BLOB 8 bytes]"},  // NaN
      {numeric, be({0, 5, 0, 0, 0, 0, 0, 0}), "[BLOB 8 bytes]"},     // digits missing
      {int4s, be({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 23, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff}),
       "[7, -1]"},
      {int4s, be({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 23, 0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 1}), "[BLOB 20 bytes]"},
      {int4s, be({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 1}), "[BLOB 20 bytes]"},  // wrong element type
      {texts, be({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25}), "[]"},
      {*builtin_pg_type(16), be({1}), "true"},
      {*builtin_pg_type(23), be({0, 0, 1}), "[BLOB 3 bytes]"},
      {*builtin_pg_type(25), "\xff", "[BLOB 1 bytes]"},
      {catalogue_pg_type(90000, "mood", 0, ""), "happy", "happy"},
  };
  for (const auto& c : cases) EXPECT_EQ(postgres_cell(c.type, c.bytes).value, c.expect) << c.type.label;
  EXPECT_EQ(postgres_cell(numeric, std::nullopt), null_cell());
  EXPECT_EQ(catalogue_pg_type(90001, "_citext", 90002, "citext").text_like, true);
  EXPECT_EQ(unknown_pg_type(5).label, "?");
  EXPECT_EQ(builtin_pg_type(18)->label, "\"CHAR\"");
  EXPECT_EQ(builtin_pg_type(1014)->label, "CHAR[]");
}

TEST(SqlCellsOf, MysqlLabelsAndReadings) {
  struct Case {
    MysqlColumn column;
    MysqlValue value;
    std::string expect;  // "value|label"
  };
  // Each column is type, flags, length and the JSON mark; flag 32 is unsigned, 128 binary and 256
  // enum. The same BIT bytes 01 02 read as 258 with the unsigned flag, but without it only the
  // boolean reading is left, and 258 is out of its range. A zero date, hour 25 and a negative time
  // have no text form here.
  const std::vector<Case> cases = {
      {{1, 0, 1, false}, std::int64_t(1), "1|BOOLEAN"},
      {{1, 32, 3, false}, std::uint64_t(200), "200|TINYINT UNSIGNED"},
      {{8, 32, 20, false}, std::uint64_t(UINT64_MAX), "18446744073709551615|BIGINT UNSIGNED"},
      {{16, 32, 8, false}, MysqlBytes{"\x01\x02", 2}, "258|BIT"},
      {{16, 0, 1, false}, MysqlBytes{"\x01", 1}, "true|BIT"},
      {{16, 0, 16, false}, MysqlBytes{"\x01\x02", 2}, "[unsupported value: BIT]|BIT"},
      {{254, 256, 1, false}, MysqlBytes{"b", 1}, "b|ENUM"},
      {{254, 0, 3, false}, MysqlBytes{"x,y", 3}, "x,y|CHAR"},
      {{254, 128, 2, false}, MysqlBytes{"42", 2}, "42|BINARY"},
      {{252, 0, 10, true}, MysqlBytes{"{\"b\":1, \"a\":2}", 14}, "{\"a\":2,\"b\":1}|JSON"},
      {{252, 0, 10, false}, MysqlBytes{"{\"b\":1, \"a\":2}", 14}, "{\"b\":1, \"a\":2}|TEXT"},
      {{246, 0, 10, false}, MysqlBytes{"12.50", 5}, "12.50|DECIMAL"},
      {{10, 0, 10, false}, MysqlTime{0, 0, 0}, "[unsupported value: DATE]|DATE"},
      {{11, 0, 10, false}, MysqlTime{0, 0, 0, 25, 0, 0}, "[unsupported value: TIME]|TIME"},
      {{11, 0, 10, false}, MysqlTime{0, 0, 0, 8, 30, 0, 0, true}, "[unsupported value: TIME]|TIME"},
      {{7, 0, 19, false}, MysqlTime{2024, 3, 5, 8, 30, 0, 500000}, "2024-03-05T08:30:00.500+00:00|TIMESTAMP"},
      {{255, 128, 0, false}, MysqlBytes{"\x01", 1}, "[unsupported value: GEOMETRY]|GEOMETRY"},
      {{6, 0, 0, false}, MysqlNull{}, "NULL|null"},
  };
  for (const auto& c : cases) {
    const SqlCell cell = mysql_cell(c.column, c.value);
    // A null value carries the label "null" from null_cell, not the column's own label.
    EXPECT_EQ(cell.value.value_or("NULL") + "|" + cell.value_type, c.expect);
  }
}

TEST(SqlResultText, WritesWhatTheRecordWriterWrites) {
  models::SqlQueryResult r;
  r.columns = {"a", "q\"uote"};
  // The texts cover a line feed, a control character, a backslash, a non-ASCII letter, an empty
  // string, a null and a cell with a recorded full length.
  r.rows = {{text_cell("x\n\x01\\é", "TEXT"), null_cell()},
            {SqlCell{std::string(3, 'y'), "TEXT", 300000}, text_cell("", "VARCHAR")}};
  r.affected_rows = 0;
  r.elapsed_ms = 12;
  r.truncated = true;
  for (bool more : {false, true}) {
    r.has_more = more;
    EXPECT_EQ(result_json(r), models::write_text(r));
  }
  EXPECT_EQ(result_json(models::SqlQueryResult{}), models::write_text(models::SqlQueryResult{}));
}

}  // namespace
}  // namespace marvolt::sql
