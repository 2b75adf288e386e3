/*
 * Checks the SQL layer by comparing generated text and parameters with expected values; the
 * statements are not run. Quoting, binding and TLS error recognition are driven by tables of
 * cases, while row statements are checked one by one. The fields helper passes JSON through
 * collect_sorted_fields, so expected texts list columns in byte order and not in the order written
 * in the test.
 */
#include "sql/statements.hpp"

#include "sql/mysql_session.hpp"
#include "sql/operations.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace marvolt::sql {
namespace {

TEST(SqlQuoting, NamesStayOneIdentifierOrOneDottedPath) {
  struct Case {
    std::string name, mysql, postgres, sqlite;
  };
  // The rows cover empty parts, a quote character at the end of a name, and a quote that matters
  // to one database only: a double quote is doubled for PostgreSQL and SQLite but left single
  // inside MySQL backticks.
  const std::vector<Case> cases = {
      {"orders", "`orders`", "\"orders\"", "\"orders\""},
      {"a.b.c", "`a`.`b`.`c`", "\"a\".\"b\".\"c\"", "\"a.b.c\""},
      {"ends`", "`ends```", "\"ends`\"", "\"ends`\""},
      {"a..b", "`a`.``.`b`", "\"a\".\"\".\"b\"", "\"a..b\""},
      {"", "``", "\"\"", "\"\""},
      {".", "``.``", "\"\".\"\"", "\".\""},
      {"public.Orders", "`public`.`Orders`", "\"public\".\"Orders\"", "\"public.Orders\""},
      {"say \"hi\"", "`say \"hi\"`", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"x\"; DROP TABLE canary; --", "`x\"; DROP TABLE canary; --`", "\"x\"\"; DROP TABLE canary; --\"",
       "\"x\"\"; DROP TABLE canary; --\""},
  };
  for (const auto& c : cases) {
    // The same three expectations run for each row, so the trace tells which name failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_mysql_identifier(c.name), c.mysql);
    EXPECT_EQ(quote_postgres_identifier(c.name), c.postgres);
    EXPECT_EQ(quote_sqlite_identifier(c.name), c.sqlite);
  }
  EXPECT_EQ(split_qualified_name("a.b.c").schema, "a");
  EXPECT_EQ(split_qualified_name("a.b.c").name, "b.c");
  // A leading dot gives an empty schema that is present, unlike the name without a dot below.
  EXPECT_EQ(split_qualified_name(".orders").schema, "");
  EXPECT_FALSE(split_qualified_name("orders").schema);
}

TEST(SqlBinding, EachJsonKindBecomesOneTypedParameter) {
  struct Case {
    std::string json;
    MysqlParam::Type mysql;
    std::uint32_t pg_oid;
    std::optional<std::string> pg_text;
    SqliteValue sqlite;
  };
  using T = MysqlParam::Type;
  // The integer rows sit on both sides of the signed 64-bit limit. 9223372036854775808 is 2^63,
  // which a double holds exactly, so its text still shows every digit. 1.0 stays a double even
  // though its PostgreSQL text is just "1".
  const std::vector<Case> cases = {
      {"null", T::VarString, 0, std::nullopt, SqliteNull{}},
      {"true", T::Tiny, 16, "true", std::int64_t(1)},
      {"false", T::Tiny, 16, "false", std::int64_t(0)},
      {"9223372036854775807", T::LongLong, 20, "9223372036854775807", std::int64_t(INT64_MAX)},
      {"9223372036854775808", T::Double, 701, "9223372036854775808", 9223372036854775808.0},
      {"-9223372036854775808", T::LongLong, 20, "-9223372036854775808", std::int64_t(INT64_MIN)},
      {"1.0", T::Double, 701, "1", 1.0},
      {"1e3", T::Double, 701, "1000", 1000.0},
      {"\"\"", T::VarString, 0, "", std::string()},
      {"\"2024-01-02\"", T::VarString, 0, "2024-01-02", std::string("2024-01-02")},
      {"{\"b\": 1, \"a\": [1, 2]}", T::VarString, 0, "{\"a\":[1,2],\"b\":1}", std::string("{\"a\":[1,2],\"b\":1}")},
      {"[ 1 , \"x\" ]", T::VarString, 0, "[1,\"x\"]", std::string("[1,\"x\"]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto v = boost::json::parse(c.json);
    const MysqlParam m = bind_mysql_value(v);
    EXPECT_EQ(m.type, c.mysql);
    // Booleans are the one kind bound with the unsigned flag.
    EXPECT_EQ(m.is_unsigned, v.is_bool());
    // The empty string must stay a string here; only JSON null may become SQL NULL.
    EXPECT_EQ(std::holds_alternative<std::monostate>(m.value), v.is_null());
    const PgParam p = bind_postgres_value(v);
    EXPECT_EQ(p.oid, c.pg_oid);
    EXPECT_EQ(p.text, c.pg_text);
    EXPECT_EQ(json_to_sqlite_value(v), c.sqlite);
  }
}

// Copies the parsed members into a JsonMap, which sorts them, before collecting. EXPECT_TRUE does
// not stop the test, so a failed collection falls back to an empty list instead of throwing.
FieldList fields(const std::string& json) {
  JsonMap map;
  const auto parsed = boost::json::parse(json);
  for (const auto& [k, v] : parsed.as_object()) map.emplace(std::string(k), v);
  auto f = collect_sorted_fields(map);
  EXPECT_TRUE(f);
  return f.value_or(FieldList{});
}

TEST(SqlRowStatements, FormsAndParameterOrder) {
  EXPECT_EQ(collect_sorted_fields({}).error(), "没有可提交的字段");
  // Byte order puts capitals before small letters, so "Zeta" comes before "alpha", and "id" comes
  // before the longer "id2".
  EXPECT_EQ(fields(R"({"alpha":1,"Zeta":2,"id2":3,"id":4})").names,
            (std::vector<std::string>{"Zeta", "alpha", "id", "id2"}));

  auto pg = postgres_update("public.orders", fields(R"({"y":2,"x":1})"), fields(R"({"tenant":"t","id":7})"));
  EXPECT_EQ(pg.text, R"(UPDATE "public"."orders" SET "x" = $1, "y" = $2 WHERE "id" = $3 AND "tenant" = $4)");
  // ASSERT ends the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(pg.params.size(), 4u);
  // Positions 0 and 1 hold the SET values x and y, so the keys begin at 2, with id sorted before
  // tenant.
  EXPECT_EQ(pg.params[2].text, "7");
  EXPECT_EQ(pg.params[3].text, "t");

  auto my = mysql_update("shop.items", fields(R"({"name":"n"})"), fields(R"({"id":5})"));
  EXPECT_EQ(my.text, "UPDATE `shop`.`items` SET `name` = ? WHERE `id` = ?");
  // Dots in SQLite names stay inside a single pair of quotes, for the table and the column alike.
  auto lite = sqlite_update("main.t", fields(R"({"a.b":1,"c\"d":2})"), 42);
  EXPECT_EQ(lite.text, R"(UPDATE "main.t" SET "a.b" = ?, "c""d" = ? WHERE rowid = ?)");
  EXPECT_EQ(lite.params.back(), SqliteValue(std::int64_t(42)));

  EXPECT_EQ(postgres_delete("public.orders", fields(R"({"order_id":1,"line":2})")).text,
            R"(DELETE FROM "public"."orders" WHERE "line" = $1 AND "order_id" = $2)");
  EXPECT_EQ(mysql_delete("t", fields(R"({"id":1})")).text, "DELETE FROM `t` WHERE `id` = ?");
  EXPECT_EQ(sqlite_delete("t", 3).text, R"(DELETE FROM "t" WHERE rowid = ?)");

  EXPECT_EQ(mysql_insert("shop.items", fields(R"({"qty":1,"name":"x"})")).text,
            "INSERT INTO `shop`.`items` (`name`, `qty`) VALUES (?, ?)");
  EXPECT_EQ(postgres_insert("t", fields(R"({"c":1,"b":2,"a":3})")).text,
            R"(INSERT INTO "t" ("a", "b", "c") VALUES ($1, $2, $3))");
  EXPECT_EQ(sqlite_insert("t.x", fields(R"({"a.b":1})")).text, R"(INSERT INTO "t.x" ("a.b") VALUES (?))");

  EXPECT_EQ(read_page_text("\"t\"", 501, 0, true), "SELECT rowid AS __rowid__, * FROM \"t\" LIMIT 501 OFFSET 0");
  // No requested size gives 500, while 0 is raised to 1 and 9000 is cut to 5000.
  EXPECT_EQ(page_size(std::nullopt), 500u);
  EXPECT_EQ(page_size(0), 1u);
  EXPECT_EQ(page_size(9000), 5000u);
}

TEST(SqlTls, HandshakeFailuresAreRecognised) {
  struct Case {
    unsigned number;
    std::string text;
    bool expect;
  };
  // The rows for 2013 spell the failure in different ways, "HandshakeFailure" and "handshake
  // failure" among them, and all must match. A refused login or an unreachable server must not
  // count as a TLS failure.
  const std::vector<Case> cases = {
      {2026, "SSL connection error: anything", true},
      {2013, "tls: Received Fatal Alert: HandshakeFailure", true},
      {2013, "received fatal alert: handshake failure", true},
      {2013, "error:0A000410:SSL routines::sslv3 alert handshake failure", true},
      {1045, "Access denied for user", false},
      {2002, "Can't connect to server", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tls_handshake_error(c.number, c.text), c.expect) << c.text;
}

}  // namespace
}  // namespace marvolt::sql
