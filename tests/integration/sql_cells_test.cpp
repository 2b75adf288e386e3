// Result cells of every type of both servers and SQLite's storage classes, read through
// statements as the page runs them.

#include "sql_support.hpp"

namespace marvolt::sql::testing {
namespace {

using Server = SqlServer::Engine;

struct CellCase {
  std::string sql;
  std::string expect;  // "value|type"
};

void expect_cells(const SqlConnectionConfig& config, const std::vector<CellCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = run(execute_query(config, c.sql));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->rows.size(), 1u);
    ASSERT_EQ(r->rows[0].size(), 1u);
    EXPECT_EQ(cell_texts(r->rows[0])[0], c.expect);
  }
}

TEST(SqlCells, EveryMariaDbType) {
  SqlServer my(Server::MariaDb);
  ASSERT_TRUE(my.ok());
  my.cli(
      "CREATE TABLE t (id INT PRIMARY KEY, b TINYINT(1), ti TINYINT, tiu TINYINT UNSIGNED, si SMALLINT, "
      "mi MEDIUMINT UNSIGNED, i INT, bi BIGINT, biu BIGINT UNSIGNED, f FLOAT, d DOUBLE, de DECIMAL(10,2), "
      "dt DATETIME(3), ts TIMESTAMP NULL, da DATE, tm TIME(6), y YEAR, bt BIT(8), c CHAR(3), vc VARCHAR(20), "
      "tx TEXT, e ENUM('a','b'), st SET('x','y'), j JSON, vb VARBINARY(16), bl BLOB, g GEOMETRY);"
      "INSERT INTO t VALUES (1, 1, -5, 250, -300, 16777215, 2147483647, -9223372036854775808, 18446744073709551615, "
      "0.1, 1e21, 12.5, '2024-03-05 08:30:00.5', '2024-03-05 08:30:00', '2024-03-05', '08:30:00.123456', 2024, "
      "b'101', 'abc', 'tab\\there', 'line\\nfeed', 'b', 'x,y', '{\"b\": 1, \"a\": [1, 2.50]}', "
      "UNHEX('00112233445566778899AABBCCDDEEFF'), CONCAT('esc', CHAR(27)), POINT(1, 2));"
      "INSERT INTO t (id, dt, da, tm, vb, bl) VALUES (2, '0000-00-00 00:00:00', '0000-00-00', '25:00:00', 'hello', 'printable');"
      "INSERT INTO t (id, vb, tm) VALUES (3, UNHEX('000102'), '00:00:00');"
      "INSERT INTO t (id, vb) VALUES (4, '42');");
  const std::vector<CellCase> cases = {
      {"SELECT b FROM t WHERE id = 1", "1|BOOLEAN"},
      {"SELECT ti FROM t WHERE id = 1", "-5|TINYINT"},
      {"SELECT tiu FROM t WHERE id = 1", "250|TINYINT UNSIGNED"},
      {"SELECT si FROM t WHERE id = 1", "-300|SMALLINT"},
      {"SELECT mi FROM t WHERE id = 1", "16777215|MEDIUMINT UNSIGNED"},
      {"SELECT i FROM t WHERE id = 1", "2147483647|INT"},
      {"SELECT bi FROM t WHERE id = 1", "-9223372036854775808|BIGINT"},
      {"SELECT biu FROM t WHERE id = 1", "18446744073709551615|BIGINT UNSIGNED"},
      {"SELECT f FROM t WHERE id = 1", "0.10000000149011612|FLOAT"},
      {"SELECT d FROM t WHERE id = 1", "1000000000000000000000|DOUBLE"},
      {"SELECT de FROM t WHERE id = 1", "12.50|DECIMAL"},
      {"SELECT dt FROM t WHERE id = 1", "2024-03-05 08:30:00.500|DATETIME"},
      {"SELECT ts FROM t WHERE id = 1", "2024-03-05T08:30:00+00:00|TIMESTAMP"},
      {"SELECT da FROM t WHERE id = 1", "2024-03-05|DATE"},
      {"SELECT tm FROM t WHERE id = 1", "08:30:00.123456|TIME"},
      {"SELECT tm FROM t WHERE id = 3", "00:00:00|TIME"},
      {"SELECT y FROM t WHERE id = 1", "2024|YEAR"},
      {"SELECT bt FROM t WHERE id = 1", "5|BIT"},
      {"SELECT c FROM t WHERE id = 1", "abc|CHAR"},
      {"SELECT vc FROM t WHERE id = 1", "tab\there|VARCHAR"},
      {"SELECT tx FROM t WHERE id = 1", "line\nfeed|TEXT"},
      {"SELECT e FROM t WHERE id = 1", "b|ENUM"},
      {"SELECT st FROM t WHERE id = 1", "x,y|CHAR"},
      {"SELECT j FROM t WHERE id = 1", "{\"a\":[1,2.5],\"b\":1}|JSON"},
      {"SELECT vb FROM t WHERE id = 1", "00112233-4455-6677-8899-aabbccddeeff|VARBINARY"},
      {"SELECT vb FROM t WHERE id = 2", "hello|VARBINARY"},
      {"SELECT vb FROM t WHERE id = 3", "[BLOB 3 bytes]|VARBINARY"},
      {"SELECT vb FROM t WHERE id = 4", "42|VARBINARY"},
      {"SELECT bl FROM t WHERE id = 1", "[BLOB 4 bytes]|BLOB"},
      {"SELECT bl FROM t WHERE id = 2", "printable|BLOB"},
      {"SELECT g FROM t WHERE id = 1", "[unsupported value: GEOMETRY]|GEOMETRY"},
      {"SELECT dt FROM t WHERE id = 2", "[unsupported value: DATETIME]|DATETIME"},
      {"SELECT da FROM t WHERE id = 2", "[unsupported value: DATE]|DATE"},
      {"SELECT tm FROM t WHERE id = 2", "[unsupported value: TIME]|TIME"},
      {"SELECT ti FROM t WHERE id = 2", "NULL|null"},
      {"SELECT j FROM t WHERE id = 2", "NULL|null"},
  };
  expect_cells(my.config(), cases);
}

TEST(SqlCells, EveryPostgresType) {
  SqlServer pg(Server::Postgres);
  ASSERT_TRUE(pg.ok());
  pg.cli("CREATE EXTENSION citext; CREATE TYPE mood AS ENUM ('sad', 'happy'); CREATE DOMAIN posint AS int4 CHECK (VALUE > 0)");
  const std::vector<CellCase> cases = {
      {"SELECT true", "true|BOOL"},
      {"SELECT 32767::int2", "32767|INT2"},
      {"SELECT (-2147483648)::int4", "-2147483648|INT4"},
      {"SELECT 9223372036854775807::int8", "9223372036854775807|INT8"},
      {"SELECT 'r'::\"char\"", "114|\"CHAR\""},
      {"SELECT 'NaN'::float8", "NaN|FLOAT8"},
      {"SELECT '-Infinity'::float8", "-inf|FLOAT8"},
      {"SELECT 0.1::float4", "0.1|FLOAT4"},
      {"SELECT 3::float8", "3|FLOAT8"},
      {"SELECT 12.50::numeric(10,2)", "12.50|NUMERIC"},
      {"SELECT -0.000123::numeric", "-0.000123|NUMERIC"},
      {"SELECT 123456789012345678901234567890.5::numeric", "123456789012345678901234567890.5|NUMERIC"},
      {"SELECT 'NaN'::numeric", "[BLOB 8 bytes]|NUMERIC"},
      {"SELECT '2024-03-05 08:30:00.5'::timestamp", "2024-03-05 08:30:00.500|TIMESTAMP"},
      {"SELECT '2024-03-05 08:30:00+02'::timestamptz", "2024-03-05T06:30:00+00:00|TIMESTAMPTZ"},
      {"SELECT '0044-03-15 BC'::date", "-0043-03-15|DATE"},
      {"SELECT '2024-03-05'::date", "2024-03-05|DATE"},
      {"SELECT '08:30:00.5'::time", "08:30:00.500|TIME"},
      {"SELECT 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11|UUID"},
      {"SELECT '{\"b\": 1, \"a\": [1, 2.50, \"x\"]}'::json", "{\"a\":[1,2.5,\"x\"],\"b\":1}|JSON"},
      {"SELECT '{\"b\": 1e2, \"a\": {\"d\": null, \"c\": true}, \"a\": 0}'::json", "{\"a\":0,\"b\":100.0}|JSON"},
      {"SELECT '{\"b\": 1, \"a\": {\"d\": null, \"c\": \"\\u0001/\"}}'::jsonb", "{\"a\":{\"c\":\"\\u0001/\",\"d\":null},\"b\":1}|JSONB"},
      {"SELECT ARRAY[1,2,3]::int4[]", "[1, 2, 3]|INT4[]"},
      {"SELECT '{}'::int4[]", "[]|INT4[]"},
      {"SELECT ARRAY['a','b c']::text[]", "[a, b c]|TEXT[]"},
      {"SELECT ARRAY['\"q\"'::json]", "[\"q\"]|JSON[]"},
      {"SELECT ARRAY[1.5, 2]::numeric[]", "[1.5, 2]|NUMERIC[]"},
      {"SELECT '{1,NULL}'::int4[]", "[BLOB 32 bytes]|INT4[]"},
      {"SELECT '{{1,2},{3,4}}'::int4[]", "[BLOB 60 bytes]|INT4[]"},
      {"SELECT 'happy'::mood", "happy|mood"},
      {"SELECT ARRAY['sad'::mood]", "[BLOB 27 bytes]|_mood"},
      // A domain's values arrive described by its base type.
      {"SELECT 5::posint", "5|INT4"},
      {"SELECT 'MiXeD'::citext", "MiXeD|citext"},
      {"SELECT ARRAY['x'::citext]", "[x]|_citext"},
      {"SELECT '1 day'::interval", "[BLOB 16 bytes]|INTERVAL"},
      {"SELECT '\\x000102'::bytea", "[BLOB 3 bytes]|BYTEA"},
      {"SELECT 'hello'::bytea", "hello|BYTEA"},
      {"SELECT 'ab'::char(3)", "ab |CHAR"},
      {"SELECT 'x'::varchar", "x|VARCHAR"},
      {"SELECT 'n'::name", "n|NAME"},
      {"SELECT '<a/>'::xml", "<a/>|xml"},
      {"SELECT 'infinity'::timestamp", "[BLOB 8 bytes]|TIMESTAMP"},
      {"SELECT NULL::int4", "NULL|null"},
  };
  expect_cells(pg.config(), cases);
}

TEST(SqlCells, SqliteStorageClasses) {
  TempDir dir;
  const auto config = sqlite_config(dir.file("classes.db"));
  const std::vector<CellCase> cases = {
      {"SELECT 42", "42|integer"},
      {"SELECT -9223372036854775808", "-9223372036854775808|integer"},
      {"SELECT 3.0", "3|real"},
      {"SELECT 0.1", "0.1|real"},
      {"SELECT 'text'", "text|text"},
      {"SELECT CAST(X'61FF62' AS TEXT)", "a\xEF\xBF\xBD" "b|text"},
      {"SELECT X'68656C6C6F'", "[BLOB 5 bytes]|blob"},
      {"SELECT NULL", "NULL|null"},
  };
  expect_cells(config, cases);
}

}  // namespace
}  // namespace marvolt::sql::testing
