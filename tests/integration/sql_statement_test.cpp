// Statements as the user types them and table pages, on all three engines: the row cap,
// paging edges, views and tables without rowid, statements that do not prepare, rows of
// statements led by a comment or a parenthesis and of RETURNING, long cells and large results.

#include "sql_support.hpp"

namespace marvolt::sql::testing {
namespace {

using Server = SqlServer::Engine;

// One engine with a table `seq` of ids 1 to 1001 (and `v` = id), a view `v500` of its first
// 500 rows, and for SQLite a table without rowid.
class Engine {
 public:
  // Starts a server only for the two server kinds; any other kind gets a SQLite file in the
  // temporary folder. The table, its rows and the view are then created through execute_query
  // itself, so a broken execute_query already shows up here.
  explicit Engine(std::string kind) : kind_(std::move(kind)) {
    if (kind_ == "postgres") server_.emplace(Server::Postgres);
    if (kind_ == "mysql") server_.emplace(Server::MariaDb);
    if (server_) {
      // A constructor cannot use gtest's fatal assertions, so a failed start is only recorded and
      // the statements below fail after it.
      EXPECT_TRUE(server_->ok());
      config_ = server_->config();
    } else {
      config_ = sqlite_config(dir_.file("statements.db"));
    }
    // One row more than the cap of 1000, so that a capped result can be told from a complete one.
    // Each engine has its own row source: generate_series, MariaDB's sequence tables, or a
    // recursive query whose last step turns 1000 into 1001.
    const std::string fill = kind_ == "postgres"  ? "INSERT INTO seq SELECT g, g FROM generate_series(1, 1001) g"
                             : kind_ == "mysql" ? "INSERT INTO seq SELECT seq, seq FROM seq_1_to_1001"
                                                : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
                                                  "INSERT INTO seq SELECT i, i FROM n";
    // Order matters: the table must exist before it is filled and before the view selects from it.
    for (const std::string& sql :
         {std::string("CREATE TABLE seq (id INT PRIMARY KEY, v INT)"), fill,
          std::string("CREATE VIEW v500 AS SELECT * FROM seq WHERE id <= 500")}) {
      exec(sql);
    }
    if (kind_ == "sqlite") exec("CREATE TABLE norowid (k TEXT PRIMARY KEY, v INT) WITHOUT ROWID");
    if (kind_ == "sqlite") exec("INSERT INTO norowid VALUES ('a', 1)");
  }
  // The fatal assertion leaves only this function, so the caller carries on after a failure.
  void exec(const std::string& sql) {
    auto r = run(execute_query(config_, sql));
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  const SqlConnectionConfig& config() const { return config_; }
  const std::string& kind() const { return kind_; }
  bool server() const { return server_.has_value(); }

 private:
  std::string kind_;
  // Holds the SQLite file and must live as long as the engine, since the folder is removed with
  // this member.
  TempDir dir_;
  // Empty for SQLite. Destroying it stops the server.
  std::optional<SqlServer> server_;
  SqlConnectionConfig config_;
};

// The constructor is implicit so that a case can be written as {1000, true}. What is left out
// means a successful statement with no rows, not truncated and nothing affected.
struct Expect {
  Expect(std::size_t r = 0, bool t = false, std::uint64_t a = 0, std::string e = {})
      : rows(r), truncated(t), affected(a), error(std::move(e)) {}
  std::size_t rows;
  bool truncated;
  std::uint64_t affected;
  std::string error;  // a prefix of the error; empty: success
};

// With an expected error only its beginning is compared, since the rest of the text is the
// engine's own. On success has_more must be false, even for a truncated result: that flag is for
// table pages.
void check(const Answer<SqlQueryResult>& r, const Expect& e) {
  if (!e.error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(e.error)) << r.error();
    return;
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows.size(), e.rows);
  EXPECT_EQ(r->truncated, e.truncated);
  EXPECT_EQ(r->affected_rows, e.affected);
  EXPECT_FALSE(r->has_more);
}

class SqlStatements : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlStatements, RunAsTyped) {
  Engine engine(GetParam());
  const bool pg = engine.kind() == "postgres", my = engine.kind() == "mysql", lite = engine.kind() == "sqlite";
  struct Case {
    std::string sql;
    Expect expect;
  };
  // Run in order on one database. 1000 matching rows are complete, while 1001 come back as 1000
  // with truncated set. Row 5000 is inserted and deleted again so that later counts hold, and the
  // INSERT with RETURNING counts as a result of one row with 0 affected. The pair of deletes comes
  // last because on SQLite it really removes a row.
  std::vector<Case> cases = {
      {"  \n SELECT 1 \t", {1}},
      {"select id FROM seq WHERE id <= 1000", {1000}},
      {"SELECT id FROM seq", {1000, true}},
      {"WITH x AS (SELECT id FROM seq) SELECT * FROM x WHERE id >= 1", {1000, true}},
      {"SELECT id FROM seq WHERE id < 0", {0}},
      {"UPDATE seq SET v = v WHERE id <= 3", {0, false, 3}},
      {"-- a comment first\nSELECT 1", {1}},
      {"(SELECT 1)", lite ? Expect{0, false, 0, "near \"(\": syntax error"} : Expect{1, false, 0, ""}},
      {"VALUES (1), (2)", {2}},
      {"INSERT INTO seq (id, v) VALUES (5000, 1) RETURNING id", {1}},
      {"DELETE FROM seq WHERE id = 5000", {0, false, 1}},
      {"SELECT * FROM missing_table", {0, false, 0, lite ? "no such table" : pg ? "error returned from database: relation" : "error returned from database: 1146"}},
      {pg ? "SELECT $1" : "SELECT ?", {0, false, 0, lite ? "the statement takes 1 parameter(s), but 0 were given" : pg ? "error returned from database: bind message supplies 0 parameters" : "No data supplied for parameters"}},
      {"DELETE FROM seq WHERE id = 1; DELETE FROM seq WHERE id = 2",
       lite ? Expect{0, false, 1, ""} : Expect{0, false, 0, "error returned from database:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    check(run(execute_query(engine.config(), c.sql)), c.expect);
  }
  // Only the first of two statements ran on SQLite.
  auto left = run(execute_query(engine.config(), "SELECT count(*) FROM seq WHERE id IN (1, 2)"));
  ASSERT_TRUE(left);
  // SQLite lost id 1 and kept id 2, so one row is left; the servers refused the whole text and
  // keep both.
  EXPECT_EQ(left->rows[0][0].value, lite ? "1" : "2");
  // Columns of a statement without rows: the servers name none, SQLite names its own.
  auto none = run(execute_query(engine.config(), "SELECT id, v FROM seq WHERE id < 0"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->columns.size(), lite ? 2u : 0u);
  // With a kind that is not supported, blank SQL still answers with the request for SQL, so the
  // text is checked before the kind.
  SqlConnectionConfig oracle;
  oracle.kind = "oracle";
  auto blank = run(execute_query(oracle, " \n "));
  EXPECT_EQ(blank.error(), "请输入 SQL");
  EXPECT_EQ(run(execute_query(oracle, "SELECT 1")).error(), "不支持的数据库类型");
  (void)my;
}

TEST_P(SqlStatements, TablePages) {
  Engine engine(GetParam());
  const bool lite = engine.kind() == "sqlite";
  // An empty first_column means that the page is expected to have no columns at all.
  struct Case {
    std::string table;
    std::optional<std::uint32_t> limit, offset;
    std::size_t rows;
    bool more;
    std::string first_column;
  };
  // SQLite pages carry the rowid as an extra first column, which is what the row commands need to
  // address a row.
  const std::string id = lite ? "__rowid__" : "id";
  const std::string qualified = engine.kind() == "postgres" ? "public.seq" : engine.kind() == "mysql" ? "marvolt.seq" : "";
  // No limit means 500, 0 is raised to 1 and 9000 lowered to 1000. The view has exactly 500 rows
  // and must not report more, so a full page alone does not prove that rows remain. At offset 1000
  // only id 1001 is left; at 500 with limit 500 the page ends at id 1000 and one row is still to
  // come.
  std::vector<Case> cases = {
      {"seq", std::nullopt, std::nullopt, 500, true, id},
      // SQLite reads a view with a rowid column that holds NULL: the page then edits nothing.
      {"v500", std::nullopt, std::nullopt, 500, false, lite ? id : "id"},
      {"seq", 0, std::nullopt, 1, true, id},
      {"seq", 9000, std::nullopt, 1000, true, id},
      {"seq", 1000, 1000, 1, false, id},
      {"seq", 100, 1001, 0, false, lite ? id : ""},
      {"seq", 500, 500, 500, true, id},
  };
  if (!qualified.empty()) cases.push_back({qualified, 10, 0, 10, true, "id"});
  // Without a rowid there is no extra column, so the table's own k comes first.
  if (lite) cases.push_back({"norowid", std::nullopt, std::nullopt, 1, false, "k"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " limit " + (c.limit ? std::to_string(*c.limit) : "-") + " offset " +
                 (c.offset ? std::to_string(*c.offset) : "-"));
    auto r = run(read_table(engine.config(), c.table, c.limit, c.offset));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows.size(), c.rows);
    EXPECT_EQ(r->has_more, c.more);
    // For pages truncated repeats has_more, unlike for typed statements, where has_more stays
    // false.
    EXPECT_EQ(r->truncated, c.more);
    if (c.first_column.empty()) {
      EXPECT_TRUE(r->columns.empty());
    } else {
      ASSERT_FALSE(r->columns.empty());
      EXPECT_EQ(r->columns[0], c.first_column);
    }
  }
  // The second page starts where the first ended.
  auto page = run(read_table(engine.config(), "seq", 100, 200));
  ASSERT_TRUE(page);
  // Offset 200 skips ids 1 to 200. On SQLite cell 0 is the rowid, so the id is in cell 1.
  EXPECT_EQ(page->rows[0][lite ? 1 : 0].value, "201");
  // An unknown table is an error here, not an empty page.
  auto missing = run(read_table(engine.config(), "no_such_table", std::nullopt, std::nullopt));
  ASSERT_FALSE(missing);
}

TEST_P(SqlStatements, LongCellsAndLargeResults) {
  Engine engine(GetParam());
  const bool lite = engine.kind() == "sqlite", pg = engine.kind() == "postgres";
  // SQLite gets an expression of its own: zeroblob(n) in hex is n pairs "00", and each pair is
  // replaced by the wanted text.
  auto repeat = [&](const std::string& what, std::size_t n) {
    if (lite) return "replace(hex(zeroblob(" + std::to_string(n) + ")), '00', '" + what + "')";
    return "repeat('" + what + "', " + std::to_string(n) + ")";
  };
  // A 1 MiB cell is cut at 256 KiB, its length kept.
  auto one = run(execute_query(engine.config(), "SELECT " + repeat("x", 1 << 20)));
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->rows.size(), 1u);
  EXPECT_EQ(one->rows[0][0].value->size(), 256u * 1024);
  // truncated_bytes holds the full length of the original, 1048576, not the number of bytes cut
  // off.
  EXPECT_EQ(one->rows[0][0].truncated_bytes, 1u << 20);
  // Cut between whole characters.
  auto wide = run(execute_query(engine.config(), "SELECT " + repeat("\xC3\xA9", 200001)));
  ASSERT_TRUE(wide) << wide.error();
  // 200001 characters of two bytes make 400002 bytes; the 262144 that are kept hold 131072 whole
  // characters.
  EXPECT_EQ(wide->rows[0][0].value->size(), 256u * 1024);
  EXPECT_EQ(wide->rows[0][0].truncated_bytes, 400002u);
  // At most 16 MiB of text in one result: later rows dropped.
  auto big = run(execute_query(engine.config(), "SELECT " + repeat("y", 200000) + " FROM seq WHERE id <= 100"));
  ASSERT_TRUE(big) << big.error();
  // 16777216 / 200000 gives 83 whole rows. The 84th would bring the text to 16800000 bytes, over
  // the limit, so the result stops there although 100 rows match.
  EXPECT_EQ(big->rows.size(), (16u << 20) / 200000);
  EXPECT_TRUE(big->truncated);
  // A short cell has no cut length, through the page's command too.
  auto a = call("sql_execute_query", "{\"config\":" + config_json(engine.config()) + ",\"sql\":\"SELECT 'ab' AS x\"}");
  ASSERT_TRUE(a.ok) << a.text;
  // The text is compared only up to elapsedMs, whose value differs from run to run; the fields
  // after it are checked separately below. The closing brace directly after valueType shows that a
  // short cell carries no length field.
  EXPECT_EQ(a.text.substr(0, a.text.find("\"elapsedMs\"")),
            std::string("{\"columns\":[\"x\"],\"rows\":[[{\"value\":\"ab\",\"valueType\":\"") +
                (lite ? "text" : pg ? "TEXT" : "VARCHAR") + "\"}]],\"affectedRows\":0,");
  EXPECT_NE(a.text.find("\"truncated\":false,\"hasMore\":false}"), std::string::npos);
}

// Runs each SqlStatements test once per engine, and each run builds its own database.
INSTANTIATE_TEST_SUITE_P(Engines, SqlStatements, ::testing::Values("postgres", "mysql", "sqlite"));

TEST(SqlStatementArguments, ReadStrictly) {
  TempDir dir;
  const std::string config = config_json(sqlite_config(dir.file("a.db")));
  struct Case {
    std::string command, args, error;  // empty error: success
  };
  // Each fragment is appended to the config, hence its leading comma. A null limit reads like a
  // missing one, and 4294967296 is 2^32, one more than 32 bits hold. Table t does not exist, yet
  // the answers name the argument, so arguments are refused before any SQL runs. A null rowid
  // passes the reading and is refused later by the SQLite update.
  const std::vector<Case> cases = {
      {"sql_read_table", ",\"table\":\"sqlite_master\",\"limit\":null,\"offset\":null", ""},
      {"sql_read_table", ",\"table\":\"t\",\"limit\":-1", "invalid args `limit` for command `sql_read_table`"},
      {"sql_read_table", ",\"table\":\"t\",\"limit\":2.5", "invalid args `limit`"},
      {"sql_read_table", ",\"table\":\"t\",\"offset\":4294967296", "invalid args `offset`"},
      {"sql_read_table", "", "invalid args `table`"},
      {"sql_execute_query", ",\"sql\":5", "invalid args `sql`"},
      {"sql_update_row", ",\"table\":\"t\",\"rowid\":1.5,\"values\":{}", "invalid args `rowid`"},
      {"sql_update_row", ",\"table\":\"t\",\"rowid\":\"7\",\"values\":{}", "invalid args `rowid`"},
      {"sql_update_row", ",\"table\":\"t\",\"rowid\":null,\"values\":{\"a\":1}", "缺少 rowid，无法更新 SQLite 行"},
      {"sql_update_row", ",\"table\":\"t\",\"rowid\":1,\"keyValues\":[],\"values\":{}", "invalid args `keyValues`"},
      {"sql_update_row", ",\"table\":\"t\",\"rowid\":1", "invalid args `values`"},
      {"sql_insert_row", ",\"table\":\"t\",\"values\":[1]", "invalid args `values`"},
      {"sql_insert_row", ",\"table\":\"t\",\"values\":{}", "没有可提交的字段"},
      {"sql_delete_row", ",\"table\":\"t\",\"keyValues\":{\"id\":1}", "缺少 rowid，无法删除 SQLite 行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.args);
    auto a = call(c.command, "{\"config\":" + config + c.args + "}");
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << a.text;
    } else {
      ASSERT_FALSE(a.ok);
      // A failed command answers with a JSON string, so it is parsed before its beginning is
      // compared.
      EXPECT_TRUE(std::string(boost::json::parse(a.text).as_string()).starts_with(c.error)) << a.text;
    }
  }
}

}  // namespace
}  // namespace marvolt::sql::testing
