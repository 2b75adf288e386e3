// The catalogue and the row commands on all three engines: listings and columns, updates,
// deletes and inserts addressed by rowid or key, names that try to leave their identifier
// (only their own table is touched), every JSON kind bound and read back by the server's own
// client, and text keys matching integer, UUID and date columns.

#include "sql_support.hpp"

namespace marvolt::sql::testing {
namespace {

using Server = SqlServer::Engine;
namespace json = boost::json;

// Boost.JSON keys are string views, so each is copied into a std::string. Text that is not a JSON
// object makes as_object throw, which ends the test as failed.
JsonMap object(const std::string& text) {
  JsonMap m;
  const auto parsed = json::parse(text);
  for (const auto& [k, v] : parsed.as_object()) m.emplace(std::string(k), v);
  return m;
}

// Folds names, types and order into one string, so a single comparison covers all three. A view a
// in schema public gives "public.a|view;".
std::string names(const std::vector<models::SqlObjectInfo>& list) {
  std::string out;
  for (const auto& o : list) out += o.name + "|" + o.object_type + ";";
  return out;
}

TEST(SqlCatalogue, ListingsAndColumns) {
  SqlServer pg(Server::Postgres), my(Server::MariaDb);
  // A fatal check: without both servers the statements below would only add failures that hide the
  // cause.
  ASSERT_TRUE(pg.ok() && my.ok());
  // View a is created after table b but is expected before it, so the listing has to sort and not
  // keep the order of creation. The two-column key checks that both columns are marked as primary
  // key.
  pg.cli("CREATE SCHEMA sales; CREATE TABLE sales.orders (id int, line int, note text DEFAULT 'x', PRIMARY KEY (id, line)); "
         "CREATE TABLE public.b (v int NOT NULL); CREATE VIEW public.a AS SELECT 1 AS one");
  // The client connects to marvolt, so zeta and alpha land there, while other_db.orders can be
  // reached only by its qualified name.
  my.cli("CREATE DATABASE other_db; CREATE TABLE other_db.orders (id INT PRIMARY KEY, qty INT NOT NULL DEFAULT 1); "
         "CREATE TABLE zeta (a TINYINT(1)); CREATE VIEW alpha AS SELECT 1 AS one");
  TempDir dir;
  const auto lite = sqlite_config(dir.file("c.db"));
  // Column b has no type, and the doubled quotes make the last column's name say "hi" with its
  // quotes included.
  ASSERT_TRUE(run(execute_query(lite, "CREATE TABLE t (a INTEGER PRIMARY KEY, b, \"say \"\"hi\"\"\" TEXT NOT NULL DEFAULT 'x')")));
  // Missing from the listing expected below: a name beginning with sqlite is left out even when no
  // underscore follows.
  ASSERT_TRUE(run(execute_query(lite, "CREATE TABLE sqlite1 (x)")));
  // The dot is part of this table's name. Because table t exists as well, a description that split
  // the name into schema main and table t would return the columns a, b and say "hi" instead of k
  // and v.
  ASSERT_TRUE(run(execute_query(lite, "CREATE TABLE \"main.t\" (k TEXT, v, PRIMARY KEY (k, v))")));
  ASSERT_TRUE(run(execute_query(lite, "CREATE VIEW w AS SELECT 1")));

  // Takes the config by value, so the caller's copy keeps its database.
  auto with_db = [](SqlConnectionConfig c, std::optional<std::string> db) {
    c.database = std::move(db);
    return c;
  };
  struct Listing {
    SqlConnectionConfig config;
    std::string expect;
  };
  // The database setting decides what is listed. " marvolt " is trimmed and gives tables, while
  // blanks alone count as no database and give the databases, as nullopt does. MariaDB's zeta
  // comes before alpha because tables precede views there; PostgreSQL sorts by schema and name, so
  // view public.a precedes table public.b.
  const std::vector<Listing> listings = {
      {with_db(my.config(), " marvolt "), "zeta|base table;alpha|view;"},
      {with_db(my.config(), "  "), "marvolt|database;other_db|database;"},
      {with_db(pg.config(), std::nullopt), "marvolt|database;postgres|database;"},
      {pg.config(), "public.a|view;public.b|base table;sales.orders|base table;"},
      {lite, "main.t|table;t|table;w|view;"},
  };
  for (const auto& l : listings) {
    auto r = run(list_tables(l.config));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), l.expect) << l.config.kind;
  }

  // Writes each column as name:type with optional :NN, :PK and =default, for example
  // "qty:int(11):NN=1;". An error becomes part of the text too, so failing cases fit the same
  // table of expectations.
  auto columns = [](const Answer<std::vector<models::SqlColumnInfo>>& r) {
    std::string out;
    if (!r) return "error: " + r.error();
    for (const auto& c : *r)
      out += c.name + ":" + c.data_type + (c.not_null ? ":NN" : "") + (c.primary_key ? ":PK" : "") + (c.default_value ? "=" + *c.default_value : "") + ";";
    return out;
  };
  struct Describe {
    SqlConnectionConfig config;
    std::string table, expect;
  };
  // An unknown table is an empty list, not an error, and so is a name with an empty schema part.
  // An unqualified name needs a chosen database on MySQL, but falls to public on PostgreSQL.
  // Defaults come as the engine writes them: MariaDB gives the text NULL for a nullable column
  // without one, PostgreSQL the expression 'x'::text.
  const std::vector<Describe> describes = {
      {my.config(), "other_db.orders", "id:int(11):NN:PK;qty:int(11):NN=1;"},
      {my.config(), "zeta", "a:tinyint(1)=NULL;"},
      {my.config(), ".orders", ""},
      {with_db(my.config(), std::nullopt), "orders", "error: 请先选择 MySQL 数据库"},
      {pg.config(), "sales.orders", "id:integer:NN:PK;line:integer:NN:PK;note:text='x'::text;"},
      {pg.config(), "b", "v:integer:NN;"},
      {pg.config(), "missing", ""},
      {lite, "t", "a:INTEGER:PK;b:;say \"hi\":TEXT:NN='x';"},
      {lite, "main.t", "k:TEXT:PK;v::PK;"},
      {lite, "missing", ""},
  };
  for (const auto& d : describes) EXPECT_EQ(columns(run(describe_table(d.config, d.table))), d.expect) << d.config.kind << " " << d.table;
}

TEST(SqlRows, HostileNamesTouchOnlyTheirTable) {
  SqlServer pg(Server::Postgres), my(Server::MariaDb);
  ASSERT_TRUE(pg.ok() && my.ok());
  TempDir dir;
  const auto lite = sqlite_config(dir.file("h.db"));
  // Table and column names with quotes, backticks, dots, spaces, ";" and "--".
  const std::string table = "x\"; DROP TABLE canary; --";
  const std::string col = "c`o\"l. ;--";
  // The quoted names serve only the test's own setup and counting SQL. The row commands get the
  // raw names, so it is their quoting that is put to the test.
  struct Engine {
    SqlConnectionConfig config;
    std::function<void(const std::string&)> exec;
    std::function<std::string(const std::string&)> query;
    std::string quoted_table, quoted_col;
  };
  // The returned function holds its own copy of the config. Its fatal assertion leaves only that
  // function, not the test, so the test goes on after a failed setup statement.
  auto via = [](const SqlConnectionConfig& c) {
    return [c](const std::string& sql) {
      auto r = run(execute_query(c, sql));
      ASSERT_TRUE(r) << sql << ": " << r.error();
    };
  };
  // Joins the cells with ";", so a count of one row reads "1;". An error comes back as text and
  // shows up in the failed comparison.
  auto read = [](const SqlConnectionConfig& c) {
    return [c](const std::string& sql) {
      auto r = run(execute_query(c, sql));
      if (!r) return "error: " + r.error();
      std::string out;
      for (const auto& row : r->rows)
        for (const auto& cell : row) out += cell.value.value_or("NULL") + ";";
      return out;
    };
  };
  // MySQL and PostgreSQL split names at dots: the hostile table lives in a schema named by
  // its first part on those two.
  std::vector<Engine> engines = {
      {pg.config(), via(pg.config()), read(pg.config()), quote_postgres_identifier(table), quote_postgres_identifier(col)},
      {my.config(), via(my.config()), read(my.config()), quote_mysql_identifier(table), quote_mysql_identifier(col)},
      {lite, via(lite), read(lite), quote_sqlite_identifier(table), quote_sqlite_identifier(col)},
  };
  for (auto& e : engines) {
    SCOPED_TRACE(e.config.kind);
    // The bait: if the table name broke out of its quotes, its first quote would end the
    // identifier, DROP TABLE canary would run and "--" would hide the rest of the statement.
    e.exec("CREATE TABLE canary (id INT PRIMARY KEY)");
    e.exec("INSERT INTO canary VALUES (1)");
    // The column name holds a dot: one identifier for SQLite, a path for the servers, so the
    // servers' edits name a column that does not exist and fail there, touching nothing.
    const bool dotted = e.config.kind != "sqlite";
    e.exec("CREATE TABLE " + e.quoted_table + " (id INT PRIMARY KEY, " + (dotted ? std::string("v") : e.quoted_col) + " TEXT)");
    const std::string column = dotted ? "v" : col;
    // The column name goes through json::serialize because its double quote would otherwise end
    // the JSON key early.
    auto inserted = run(insert_row(e.config, table, object("{\"id\": 1, " + json::serialize(json::value(json::string(column))) + ": \"a\"}")));
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(*inserted, 1u);
    // SQLite rows are addressed by rowid, server rows by key columns. INT PRIMARY KEY is not an
    // alias of the rowid (only INTEGER is), but the first row of an empty table gets rowid 1
    // anyway.
    std::optional<std::int64_t> rowid;
    std::optional<JsonMap> keys = object("{\"id\": 1}");
    if (!dotted) {
      rowid = 1;
      keys.reset();
    }
    auto updated = run(update_row(e.config, table, rowid, keys, object("{" + json::serialize(json::value(json::string(column))) + ": \"b\"}")));
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(*updated, 1u);
    if (dotted) {
      // The key matches the row that was just updated, so the column name is the one thing that
      // can make this call fail.
      auto bad = run(update_row(e.config, table, std::nullopt, keys, object("{" + json::serialize(json::value(json::string(col))) + ": \"b\"}")));
      EXPECT_FALSE(bad);
    }
    // A dropped canary would give an error text here and an emptied one "0;", so "1;" rules out
    // both.
    EXPECT_EQ(e.query("SELECT count(*) FROM canary"), "1;");
    auto deleted = run(delete_row(e.config, table, rowid, keys));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, 1u);
    EXPECT_EQ(e.query("SELECT count(*) FROM " + e.quoted_table), "0;");
    EXPECT_EQ(e.query("SELECT count(*) FROM canary"), "1;");
  }
}

TEST(SqlRows, ValuesAreBoundAndReadBackByEachServer) {
  SqlServer pg(Server::Postgres), my(Server::MariaDb);
  ASSERT_TRUE(pg.ok() && my.ok());
  TempDir dir;
  const auto lite = sqlite_config(dir.file("b.db"));
  // The json type keeps the text it was sent, unlike jsonb, so the key order read back is the
  // order the client wrote.
  pg.cli("CREATE TABLE b (id int PRIMARY KEY, flag bool, big bigint, real_v double precision, num numeric(30,0), "
         "txt text, doc json, day date, u uuid, n int)");
  my.cli("CREATE TABLE b (id INT PRIMARY KEY, flag TINYINT(1), big BIGINT, real_v DOUBLE, num DECIMAL(30,0), "
         "txt TEXT, doc TEXT, day DATE, u CHAR(36), n INT)");
  // Columns without a declared type convert nothing, so typeof below shows the type that was
  // really bound.
  ASSERT_TRUE(run(execute_query(lite, "CREATE TABLE b (id INTEGER PRIMARY KEY, flag, big, real_v, num, txt, doc, day, u, n)")));
  // The page's values: a typed number a double cannot hold travels as its text; dates and
  // UUIDs as texts; nulls and booleans as themselves.
  const std::string values =
      R"({"id": 1, "flag": true, "big": 9223372036854775807, "real_v": 1.5, "num": "123456789012345678901234567890",
          "txt": "", "doc": {"b": 1, "a": [1, 2]}, "day": "2024-02-29", "u": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "n": null})";
  for (const auto& c : {pg.config(), my.config(), lite}) {
    auto r = run(insert_row(c, "b", object(values)));
    ASSERT_TRUE(r) << c.kind << ": " << r.error();
    EXPECT_EQ(*r, 1u);
  }
  // psql prints a null as nothing, just like the empty txt, so n is asked for as IS NULL.
  const std::string select = "SELECT flag, big, real_v, num, txt, doc, day, u, n IS NULL FROM b";
  EXPECT_EQ(pg.cli(select), "t|9223372036854775807|1.5|123456789012345678901234567890||{\"a\":[1,2],\"b\":1}|2024-02-29|a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11|t");
  EXPECT_EQ(my.cli(select), "1\t9223372036854775807\t1.5\t123456789012345678901234567890\t\t{\"a\":[1,2],\"b\":1}\t2024-02-29\ta0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\t1");
  auto back = run(execute_query(lite, "SELECT typeof(flag), big, real_v, num, typeof(txt), doc, day, n IS NULL FROM b"));
  ASSERT_TRUE(back);
  // The part before the bar is the value, the part after it the cell's own type: "integer|text" is
  // the text answer of typeof(flag), showing that true was bound as an integer.
  EXPECT_EQ(cell_texts(back->rows[0]),
            (std::vector<std::string>{"integer|text", "9223372036854775807|integer", "1.5|real", "123456789012345678901234567890|text",
                                      "text|text", "{\"a\":[1,2],\"b\":1}|text", "2024-02-29|text", "1|integer"}));
  // Beyond 2^63 - 1 an integer binds as the nearest double.
  ASSERT_TRUE(run(insert_row(lite, "b", object(R"({"id": 2, "big": 9223372036854775808})"))));
  auto big = run(execute_query(lite, "SELECT typeof(big) FROM b WHERE id = 2"));
  EXPECT_EQ(big->rows[0][0].value, "real");
}

TEST(SqlRows, TextKeysMatchIntegerUuidAndDateColumns) {
  SqlServer pg(Server::Postgres), my(Server::MariaDb);
  ASSERT_TRUE(pg.ok() && my.ok());
  // Table nk has no primary key; its row is found by whatever columns the caller names as keys.
  pg.cli("CREATE TABLE k (i int, u uuid, d date, v text, PRIMARY KEY (i, u, d)); "
         "INSERT INTO k VALUES (7, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '2024-03-05', 'old'); "
         "CREATE TABLE nk (id bigint, v text); INSERT INTO nk VALUES (5, 'x')");
  my.cli("CREATE TABLE k (i INT, d DATE, v TEXT, PRIMARY KEY (i, d)); INSERT INTO k VALUES (7, '2024-03-05', 'old')");
  // The grid's key values are the cells' texts; the new values its conversions.
  const JsonMap pg_keys = object(R"({"i": "7", "u": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "d": "2024-03-05"})");
  struct Case {
    SqlConnectionConfig config;
    JsonMap keys, values;
    std::uint64_t expect;
  };
  // The cases run in order and build on each other: the first moves d to 2024-03-06, so the
  // second, with the same keys, finds no row. MySQL by default counts changed rows, so the 1 for
  // writing "old" over "old" needs the count of rows found.
  const std::vector<Case> cases = {
      {pg.config(), pg_keys, object(R"({"v": "new", "d": "2024-03-06"})"), 1},
      {pg.config(), pg_keys, object(R"({"v": "again"})"), 0},  // the date moved: 0 rows
      {pg.config(), object(R"({"id": "5"})"), object(R"({"v": null})"), 1},
      {my.config(), object(R"({"i": "7", "d": "2024-03-05"})"), object(R"({"v": "old"})"), 1},  // found, unchanged: counted
      {my.config(), object(R"({"i": "8", "d": "2024-03-05"})"), object(R"({"v": "x"})"), 0},
  };
  for (const auto& c : cases) {
    // Only the nk case has a key column named id, which is how the table is chosen.
    auto r = run(update_row(c.config, c.config.kind == "postgres" && c.keys.contains("id") ? "nk" : "k", std::nullopt, c.keys, c.values));
    ASSERT_TRUE(r) << c.config.kind << ": " << r.error();
    EXPECT_EQ(*r, c.expect) << c.config.kind;
  }
  // The value "again" must not appear, as its update matched no row.
  EXPECT_EQ(pg.cli("SELECT v, d FROM k"), "new|2024-03-06");
  EXPECT_EQ(pg.cli("SELECT v IS NULL FROM nk"), "t");
  // A null key matches nothing; no key at all is refused after connecting.
  EXPECT_EQ(*run(delete_row(my.config(), "k", std::nullopt, object(R"({"i": null, "d": "2024-03-05"})"))), 0u);
  // A rowid does not address a row on a server: with 3 given but no key columns, the delete is
  // refused.
  EXPECT_EQ(run(delete_row(my.config(), "k", 3, std::nullopt)).error(), "没有可提交的字段");
  // The date in these keys has moved on, so they match no row; the refusal rather than a count of
  // 0 shows that the empty value set is what decides.
  EXPECT_EQ(run(update_row(pg.config(), "k", std::nullopt, pg_keys, JsonMap{})).error(), "没有可提交的字段");
  // An unreachable server reports the connection before an empty value set.
  SqlConnectionConfig gone = my.config();
  // The port was free a moment ago, so no server is expected to answer there.
  gone.port = free_port();
  EXPECT_EQ(run(insert_row(gone, "k", JsonMap{})).error(), "连接 MySQL 超时（8 秒）");
  TempDir dir;
  // The file is opened before the values are looked at, which is why new.db exists on the next
  // line although the insert was refused.
  EXPECT_EQ(run(insert_row(sqlite_config(dir.file("new.db")), "t", JsonMap{})).error(), "没有可提交的字段");
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.db")));
  EXPECT_EQ(run(delete_row(sqlite_config(dir.file("new.db")), "t", 42, std::nullopt)).error(), "no such table: t");
  // The kind is trimmed and compared without regard to case. No path is set, and the answer is
  // still the missing rowid, so that check comes before the file is needed.
  SqlConnectionConfig spaced;
  spaced.kind = " SQLite ";
  EXPECT_EQ(run(update_row(spaced, "t", std::nullopt, pg_keys, object(R"({"a":1})"))).error(), "缺少 rowid，无法更新 SQLite 行");
}

}  // namespace
}  // namespace marvolt::sql::testing
