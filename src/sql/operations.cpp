/*
 * Carries out the page commands on MySQL, PostgreSQL and SQLite. Each public operation moves its
 * arguments into a *_here coroutine on its own strand, which picks the engine from the
 * configuration and branches. The two servers share templates over the session type: connect, run
 * one statement under kStatementLimit, turn a RunError into text. SQLite work is packed into a
 * callable that owns its inputs and goes through run_limited with a stop flag. Failures of either
 * kind end up as the error string of an Answer, so callers see one shape whatever the engine.
 */
#include "sql/operations.hpp"

#include "runtime/text.hpp"
#include "sql/config.hpp"
#include "sql/mysql_session.hpp"
#include "sql/net.hpp"
#include "sql/postgres_session.hpp"
#include "sql/result_builder.hpp"
#include "sql/sqlite_work.hpp"

#include <charconv>

namespace marvolt::sql {

namespace asio = boost::asio;

namespace {

// ---- the engines' words and texts ---------------------------------------------------------

template <class Session>
struct EngineOf;
// Maps a session type to what the shared templates need: the name used in error texts and the
// function that derives a connection target. The primary template has no body, so a session type
// without a specialisation fails to compile.
template <>
struct EngineOf<MysqlSession> {
  static constexpr std::string_view word = "MySQL";
  using Param = MysqlParam;
  static auto target(const SqlConnectionConfig& c) { return mysql_target(c); }
};
template <>
struct EngineOf<PgSession> {
  static constexpr std::string_view word = "PostgreSQL";
  using Param = PgParam;
  static auto target(const SqlConnectionConfig& c) { return postgres_target(c); }
};

// Gives the text for a failed server statement. Errors other than a timeout keep their own text. A
// timeout is worded by has_columns: a MySQL statement that returns columns gives "MySQL 查询超时（30
// 秒）", one without gives "MySQL 执行超时（30 秒）". The 30 seconds are written into the texts, so they
// have to be changed together with kStatementLimit.
template <class Session>
std::string run_error_text(const RunError& e) {
  if (!e.timeout) return e.text;
  return std::string(EngineOf<Session>::word) + (e.has_columns ? " 查询超时（30 秒）" : " 执行超时（30 秒）");
}

constexpr std::string_view kSqliteTimeout = "SQLite 查询超时（30 秒）";

// Whole milliseconds, rounded down: 1.9 ms gives 1. The clock is steady, so the difference cannot
// be negative before the cast to unsigned.
std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Flattens two layers of failure into one. The outer one means the work itself ended with an
// exception; the inner one is an ordinary SQLite error returned by it. The value or error text is
// moved out, so `limited` must not be read afterwards.
template <class T>
Answer<T> sqlite_answer(Limited<SqliteResult<T>>& limited) {
  if (!limited.outcome) return std::unexpected("SQLite 查询线程异常: " + limited.outcome.error());
  auto& r = *limited.outcome;
  if (r) {
    // Answer<void> has no value to move, so the void case needs a branch of its own to compile.
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  // Both conditions are needed. A statement that failed for a reason of its own just as time ran
  // out keeps its own error text instead of being reported as a timeout.
  if (limited.timed_out && r.error().interrupted) return std::unexpected(std::string(kSqliteTimeout));
  return std::unexpected(std::move(r.error().text));
}

// The common path for SQLite work: runs the callable under the statement limit and maps what comes
// back with sqlite_answer. `work` is moved in, so it should own whatever it uses.
template <class T, class Work>
asio::awaitable<Answer<T>> sqlite_limited(Work work) {
  auto limited = co_await run_limited<SqliteResult<T>>(std::move(work), kStatementLimit);
  co_return sqlite_answer<T>(limited);
}

// Derives the target first, so a configuration that yields none is refused before a connection is
// tried. `config` is a reference held across a suspension: callers must await this at once, while
// their own copy is alive.
template <class Session>
asio::awaitable<std::expected<Session, std::string>> connect_server(const SqlConnectionConfig& config) {
  auto target = EngineOf<Session>::target(config);
  if (!target) co_return std::unexpected(target.error());
  co_return co_await Session::connect(std::move(*target));
}

// ---- statements -----------------------------------------------------------------------------

template <class Session>
asio::awaitable<Answer<SqlQueryResult>> server_statement(SqlConnectionConfig config, std::string sql) {
  auto session = co_await connect_server<Session>(config);
  if (!session) co_return std::unexpected(session.error());
  // The clock starts after connecting, so neither the statement's deadline nor the reported time
  // includes the connection phase.
  const auto start = Clock::now();
  ResultBuilder out;
  // Cells are collected in `out` as the statement runs; `r` carries just the outcome, namely
  // whether there were columns and how many rows were affected.
  auto r = co_await session->run_cells(std::move(sql), start + kStatementLimit, out);
  if (!r) co_return std::unexpected(run_error_text<Session>(r.error()));
  SqlQueryResult result = out.take();
  // The affected count is set for statements without a result set. For a query the field stays as
  // the builder left it.
  if (!r->has_columns) result.affected_rows = r->affected;
  result.elapsed_ms = elapsed_ms(start);
  co_return result;
}

asio::awaitable<Answer<SqlQueryResult>> sqlite_statement(SqlConnectionConfig config, std::string sql) {
  // The callable owns the configuration and the SQL text, so it does not depend on this
  // coroutine's parameters while it runs elsewhere.
  auto work = [config = std::move(config), sql = std::move(sql)](const std::atomic<bool>& stop) {
    return run_sqlite_statement(config, sql, stop);
  };
  co_return co_await sqlite_limited<SqlQueryResult>(std::move(work));
}

// Sends SQL text to the chosen engine. SQLite leaves the switch and is handled by the last
// statement, which gives every path a return.
asio::awaitable<Answer<SqlQueryResult>> run_statement(Engine engine, SqlConnectionConfig config, std::string sql) {
  switch (engine) {
    case Engine::MySql: co_return co_await server_statement<MysqlSession>(std::move(config), std::move(sql));
    case Engine::Postgres: co_return co_await server_statement<PgSession>(std::move(config), std::move(sql));
    case Engine::Sqlite: break;
  }
  co_return co_await sqlite_statement(std::move(config), std::move(sql));
}

asio::awaitable<Answer<SqlQueryResult>> execute_query_here(SqlConnectionConfig config, std::string sql) {
  const std::string trimmed(text::trim_unicode(sql));
  // Tested before the engine is chosen: blank input gets this message even when the configuration
  // is unusable too.
  if (trimmed.empty()) co_return std::unexpected(std::string("请输入 SQL"));
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  co_return co_await run_statement(*engine, std::move(config), trimmed);
}

// Cuts a page that was read with one row too many and sets its flags. With size 500, 501 rows
// become 500 and has_more is true; exactly 500 rows leave it false unless the result was already
// truncated while being read. Both flags end up equal.
void page_result(SqlQueryResult& result, std::uint32_t size) {
  bool more = result.truncated;
  if (result.rows.size() > size) {
    result.rows.resize(size);
    more = true;
  }
  result.has_more = more;
  result.truncated = more;
}

asio::awaitable<Answer<SqlQueryResult>> read_table_here(SqlConnectionConfig config, std::string table,
                                                        std::optional<std::uint32_t> limit,
                                                        std::optional<std::uint32_t> offset) {
  const std::uint32_t size = page_size(limit);
  // One row more than the page is asked for, so page_result can tell whether another page follows
  // without a separate count. A limit of 100 fetches 101 rows.
  const std::uint64_t fetch = std::uint64_t(size) + 1;
  const std::uint64_t skip = offset.value_or(0);
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  Answer<SqlQueryResult> read;
  switch (*engine) {
    case Engine::MySql:
      // Table names cannot be bound as parameters, so the name is put into the text, quoted by the
      // rules of the engine at hand.
      read = co_await server_statement<MysqlSession>(std::move(config), read_page_text(quote_mysql_identifier(table), fetch, skip));
      break;
    case Engine::Postgres:
      read = co_await server_statement<PgSession>(std::move(config), read_page_text(quote_postgres_identifier(table), fetch, skip));
      break;
    case Engine::Sqlite: {
      const std::string quoted = quote_sqlite_identifier(table);
      // The configuration is copied here and moved in the second read, because the first attempt
      // may fail. Any failure leads to that second read, so the error a caller sees is the one
      // from the read without rowid.
      read = co_await sqlite_statement(config, read_page_text(quoted, fetch, skip, true));
      // A view or a table without rowid: read again without it.
      if (!read) read = co_await sqlite_statement(std::move(config), read_page_text(quoted, fetch, skip));
      break;
    }
  }
  // Errors leave before page_result, which dereferences the answer.
  if (!read) co_return read;
  page_result(*read, size);
  co_return read;
}

// ---- the catalogue --------------------------------------------------------------------------

constexpr const char* kMysqlDatabases =
    "SELECT schema_name, 'database' AS object_type FROM information_schema.schemata WHERE schema_name NOT IN "
    "('information_schema', 'mysql', 'performance_schema', 'sys') ORDER BY schema_name";
// Takes the database name as its single parameter, while kMysqlDatabases takes none.
// list_tables_here must keep the parameter list in step with its choice between the two.
constexpr const char* kMysqlTables =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = ? ORDER BY table_type, "
    "table_name";
// Template databases and those that accept no connections are left out, as they are no use to
// choose from.
constexpr const char* kPostgresDatabases =
    "SELECT datname AS name, 'database' AS object_type FROM pg_database WHERE datallowconn = true AND "
    "datistemplate = false ORDER BY datname";
// Needs no database parameter, since PostgreSQL's information_schema describes the connected
// database. Names come back qualified, such as "public.users", which is a form describe_table_here
// splits again.
constexpr const char* kPostgresTables =
    "SELECT table_schema || '.' || table_name AS name, table_type FROM information_schema.tables WHERE "
    "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";
constexpr const char* kSqliteObjects =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY "
    "type, name";
// The column order is a contract with describe_table_here, which reads by index: 0 name, 1 type, 2
// nullable, 3 key, 4 default.
constexpr const char* kMysqlColumns =
    "SELECT column_name, column_type, is_nullable, column_key, column_default FROM information_schema.columns "
    "WHERE table_schema = ? AND table_name = ? ORDER BY ordinal_position";
// Here index 3 is the default and index 4 the primary key flag, the reverse of the MySQL query.
// The EXISTS part is evaluated per column, so with a key over two columns both are marked.
constexpr const char* kPostgresColumns =
    "SELECT c.column_name, c.data_type, c.is_nullable, c.column_default, EXISTS ( SELECT 1 FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON tc.constraint_name = "
    "kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = c.table_schema AND tc.table_name = c.table_name AND kcu.column_name = c.column_name ) AS "
    "is_primary FROM information_schema.columns c WHERE c.table_schema = $1 AND c.table_name = $2 ORDER BY "
    "c.ordinal_position";

// Reads a column as text; NULL and an index past the row's end both give an empty string. Use
// optional_at where NULL must stay distinct from empty, as for column defaults.
std::string text_at(const TextRow& row, std::size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); }
std::optional<std::string> optional_at(const TextRow& row, std::size_t i) {
  return i < row.size() ? row[i] : std::nullopt;
}

// Builds the object list from rows whose first column is the name and second the type. `lower`
// evens out the servers' spelling, for example "BASE TABLE" to "base table"; sqlite_master already
// stores "table" and "view" in lower case.
std::vector<SqlObjectInfo> object_rows(const TextRows& rows, bool lower) {
  std::vector<SqlObjectInfo> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::string type = text_at(row, 1);
    out.push_back(SqlObjectInfo{text_at(row, 0), lower ? lower_text(type) : type});
  }
  return out;
}

// Runs one parameterised statement and returns its rows as text. The deadline is counted from this
// call, so time spent connecting does not shorten it. The session is borrowed and must outlive the
// await.
template <class Session, class Param>
asio::awaitable<Answer<TextRows>> server_texts(Session& session, std::string sql, std::vector<Param> params) {
  auto r = co_await session.run_texts(std::move(sql), std::move(params), Clock::now() + kStatementLimit);
  if (!r) co_return std::unexpected(run_error_text<Session>(r.error()));
  co_return std::move(*r);
}

asio::awaitable<Answer<TextRows>> sqlite_texts(SqlConnectionConfig config, std::string sql) {
  auto work = [config = std::move(config), sql = std::move(sql)](const std::atomic<bool>& stop) {
    return sqlite_text_rows(config, sql, stop);
  };
  co_return co_await sqlite_limited<TextRows>(std::move(work));
}

// Lists one level of the catalogue. On a server without a chosen database the answer is the list
// of databases; with one chosen it is the tables in it. SQLite has no such upper level and lists
// its tables and views at once.
asio::awaitable<Answer<std::vector<SqlObjectInfo>>> list_tables_here(SqlConnectionConfig config) {
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  // Read up front, because the SQLite branch moves `config` away.
  const std::string database = chosen_database(config);
  Answer<TextRows> rows;
  bool lower = true;
  if (*engine == Engine::MySql) {
    auto session = co_await connect_server<MysqlSession>(config);
    if (!session) co_return std::unexpected(session.error());
    std::vector<MysqlParam> params;
    // Bound exactly when kMysqlTables is used, which has one placeholder. With no database the
    // vector stays empty to suit kMysqlDatabases.
    if (!database.empty()) params.push_back(bind_mysql_value(json::value(json::string(database))));
    rows = co_await server_texts(*session, database.empty() ? kMysqlDatabases : kMysqlTables, std::move(params));
  } else if (*engine == Engine::Postgres) {
    auto session = co_await connect_server<PgSession>(config);
    if (!session) co_return std::unexpected(session.error());
    std::vector<PgParam> none;
    rows = co_await server_texts(*session, database.empty() ? kPostgresDatabases : kPostgresTables, std::move(none));
  } else {
    lower = false;
    rows = co_await sqlite_texts(std::move(config), kSqliteObjects);
  }
  if (!rows) co_return std::unexpected(rows.error());
  co_return object_rows(*rows, lower);
}

// Describes a table's columns in one shape for all engines: name, type, whether NULL is refused,
// whether it belongs to the primary key, and the default. Each branch maps its own query's column
// positions, so a change to a query's SELECT list must be repeated in the matching push_back.
asio::awaitable<Answer<std::vector<SqlColumnInfo>>> describe_table_here(SqlConnectionConfig config, std::string table) {
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  std::vector<SqlColumnInfo> out;
  if (*engine == Engine::MySql) {
    auto session = co_await connect_server<MysqlSession>(config);
    if (!session) co_return std::unexpected(session.error());
    auto split = split_qualified_name(table);
    std::string schema;
    // A schema in the table name takes precedence over the chosen database. With neither there is
    // nothing to search in, and the request is refused, although the connection has been made by
    // then.
    if (split.schema) {
      schema = *split.schema;
      table = split.name;
    } else {
      schema = chosen_database(config);
      if (schema.empty()) co_return std::unexpected(std::string("请先选择 MySQL 数据库"));
    }
    std::vector<MysqlParam> params{bind_mysql_value(json::value(json::string(schema))),
                                   bind_mysql_value(json::value(json::string(table)))};
    auto rows = co_await server_texts(*session, kMysqlColumns, std::move(params));
    if (!rows) co_return std::unexpected(rows.error());
    for (const auto& row : *rows)
      out.push_back({text_at(row, 0), text_at(row, 1), text_at(row, 2) == "NO", text_at(row, 3) == "PRI",
                     optional_at(row, 4)});
  } else if (*engine == Engine::Postgres) {
    auto session = co_await connect_server<PgSession>(config);
    if (!session) co_return std::unexpected(session.error());
    auto split = split_qualified_name(table);
    // An unqualified name is looked up in "public" alone; the server's search_path is not
    // consulted.
    std::vector<PgParam> params{PgParam{0, split.schema.value_or("public")}, PgParam{0, split.name}};
    auto rows = co_await server_texts(*session, kPostgresColumns, std::move(params));
    if (!rows) co_return std::unexpected(rows.error());
    // Boolean results arrive as the texts "t" and "f", hence the comparison for the key flag.
    for (const auto& row : *rows)
      out.push_back({text_at(row, 0), text_at(row, 1), text_at(row, 2) == "NO", text_at(row, 4) == "t",
                     optional_at(row, 3)});
  } else {
    auto rows = co_await sqlite_texts(std::move(config), "PRAGMA table_info(" + quote_sqlite_identifier(table) + ")");
    if (!rows) co_return std::unexpected(rows.error());
    for (const auto& row : *rows) {
      long long pk = 0;
      const std::string pk_text = text_at(row, 5);
      // pk is the column's 1-based place in the primary key, 0 outside it. For PRIMARY KEY (a, b)
      // the values are 1 and 2, and both count as key columns. An empty text does not parse and
      // leaves the initial 0.
      std::from_chars(pk_text.data(), pk_text.data() + pk_text.size(), pk);
      out.push_back({text_at(row, 1), text_at(row, 2), text_at(row, 3) == "1", pk > 0, optional_at(row, 4)});
    }
  }
  co_return out;
}

// ---- rows -----------------------------------------------------------------------------------

template <class Session, class Build>
asio::awaitable<Answer<std::uint64_t>> server_row_command(SqlConnectionConfig config, Build build) {
  // Connects before building, so a connection error is reported ahead of a complaint about the
  // values. `build` may capture by reference: the calling coroutine stays suspended here with its
  // locals alive.
  auto session = co_await connect_server<Session>(config);
  if (!session) co_return std::unexpected(session.error());
  auto statement = build();
  if (!statement) co_return std::unexpected(statement.error());
  auto r = co_await session->run_command(std::move(statement->text), std::move(statement->params),
                                         Clock::now() + kStatementLimit);
  if (!r) co_return std::unexpected(run_error_text<Session>(r.error()));
  // The number of rows affected. Zero is a normal answer, not an error, for instance when no row
  // matches the key.
  co_return *r;
}

// Takes a std::function rather than a template parameter, and passes it on uncalled:
// sqlite_command decides when the statement is built. The function should own its captures, as it
// travels with the work.
asio::awaitable<Answer<std::uint64_t>> sqlite_row_command(SqlConnectionConfig config,
                                                          std::function<std::expected<SqliteStatement, std::string>()> build) {
  auto work = [config = std::move(config), build = std::move(build)](const std::atomic<bool>& stop) {
    return sqlite_command(config, build, stop);
  };
  co_return co_await sqlite_limited<std::uint64_t>(std::move(work));
}

// Collects a map into a field list and hands it to `make`. An error from collecting is passed on
// and `make` is not called. The list lives in this function, so `make` must not keep a reference
// to it.
template <class Stmt>
std::expected<Stmt, std::string> with_fields(const JsonMap& values, auto make) {
  auto fields = collect_sorted_fields(values);
  if (!fields) return std::unexpected(fields.error());
  return make(*fields);
}

// The SET list, then the key list; an empty one is refused in that order.
template <class Stmt, class Make>
std::expected<Stmt, std::string> with_two_lists(const std::string& table, const JsonMap& values, const JsonMap& keys,
                                                Make make) {
  auto set = collect_sorted_fields(values);
  if (!set) return std::unexpected(set.error());
  auto where = collect_sorted_fields(keys);
  if (!where) return std::unexpected(where.error());
  return make(table, *set, *where);
}

// Updates one row. SQLite addresses it by rowid and ignores key_values; the servers address it by
// key_values and ignore rowid. The answer is the affected row count.
asio::awaitable<Answer<std::uint64_t>> update_row_here(SqlConnectionConfig config, std::string table,
                                                       std::optional<std::int64_t> rowid,
                                                       std::optional<JsonMap> key_values, JsonMap values) {
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  // A missing key map becomes an empty one, so it goes through the same check in with_two_lists as
  // a key map given empty.
  const JsonMap keys = key_values.value_or(JsonMap{});
  if (*engine == Engine::Sqlite) {
    if (!rowid) co_return std::unexpected(std::string("缺少 rowid，无法更新 SQLite 行"));
    // Captures copies, since the function leaves this coroutine with the SQLite work. The server
    // branches below capture by reference because they are called while this frame waits.
    std::function<std::expected<SqliteStatement, std::string>()> build = [table, values, id = *rowid] {
      return with_fields<SqliteStatement>(values, [&](const FieldList& f) { return sqlite_update(table, f, id); });
    };
    co_return co_await sqlite_row_command(std::move(config), std::move(build));
  }
  if (*engine == Engine::MySql) {
    auto build = [&] { return with_two_lists<MysqlStatement>(table, values, keys, mysql_update); };
    co_return co_await server_row_command<MysqlSession>(std::move(config), build);
  }
  auto build = [&] { return with_two_lists<PgStatement>(table, values, keys, postgres_update); };
  co_return co_await server_row_command<PgSession>(std::move(config), build);
}

// Deletes one row, addressed as in update_row_here: rowid for SQLite, the key map for the servers.
// The keys pass through collect_sorted_fields before a DELETE text is made, and its refusal stops
// the command.
asio::awaitable<Answer<std::uint64_t>> delete_row_here(SqlConnectionConfig config, std::string table,
                                                       std::optional<std::int64_t> rowid,
                                                       std::optional<JsonMap> key_values) {
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  const JsonMap keys = key_values.value_or(JsonMap{});
  if (*engine == Engine::Sqlite) {
    if (!rowid) co_return std::unexpected(std::string("缺少 rowid，无法删除 SQLite 行"));
    std::function<std::expected<SqliteStatement, std::string>()> build = [table, id = *rowid] {
      // sqlite_delete needs no field list, so its result is wrapped by hand to match the type the
      // other builders return.
      return std::expected<SqliteStatement, std::string>(sqlite_delete(table, id));
    };
    co_return co_await sqlite_row_command(std::move(config), std::move(build));
  }
  if (*engine == Engine::MySql) {
    auto build = [&] {
      return with_fields<MysqlStatement>(keys, [&](const FieldList& f) { return mysql_delete(table, f); });
    };
    co_return co_await server_row_command<MysqlSession>(std::move(config), build);
  }
  auto build = [&] {
    return with_fields<PgStatement>(keys, [&](const FieldList& f) { return postgres_delete(table, f); });
  };
  co_return co_await server_row_command<PgSession>(std::move(config), build);
}

// Inserts one row from a map of values. No key is involved, so the three engines differ just in
// their statement builder and, for SQLite, in capturing copies instead of references.
asio::awaitable<Answer<std::uint64_t>> insert_row_here(SqlConnectionConfig config, std::string table, JsonMap values) {
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  if (*engine == Engine::Sqlite) {
    std::function<std::expected<SqliteStatement, std::string>()> build = [table, values] {
      return with_fields<SqliteStatement>(values, [&](const FieldList& f) { return sqlite_insert(table, f); });
    };
    co_return co_await sqlite_row_command(std::move(config), std::move(build));
  }
  if (*engine == Engine::MySql) {
    auto build = [&] {
      return with_fields<MysqlStatement>(values, [&](const FieldList& f) { return mysql_insert(table, f); });
    };
    co_return co_await server_row_command<MysqlSession>(std::move(config), build);
  }
  auto build = [&] {
    return with_fields<PgStatement>(values, [&](const FieldList& f) { return postgres_insert(table, f); });
  };
  co_return co_await server_row_command<PgSession>(std::move(config), build);
}

// Proves that a connection can be used, not merely opened: the servers must also answer a trivial
// query within the statement limit. Its rows are dropped and success carries no value.
asio::awaitable<Answer<void>> test_connection_here(SqlConnectionConfig config) {
  auto engine = select_engine(config);
  if (!engine) co_return std::unexpected(engine.error());
  if (*engine == Engine::Sqlite) {
    auto work = [config = std::move(config)](const std::atomic<bool>& stop) { return sqlite_test(config, stop); };
    co_return co_await sqlite_limited<void>(std::move(work));
  }
  Answer<TextRows> rows;
  if (*engine == Engine::MySql) {
    auto session = co_await connect_server<MysqlSession>(config);
    if (!session) co_return std::unexpected(session.error());
    std::vector<MysqlParam> none;
    rows = co_await server_texts(*session, "SELECT 1", std::move(none));
  } else {
    auto session = co_await connect_server<PgSession>(config);
    if (!session) co_return std::unexpected(session.error());
    std::vector<PgParam> none;
    rows = co_await server_texts(*session, "SELECT 1", std::move(none));
  }
  if (!rows) co_return std::unexpected(rows.error());
  co_return Answer<void>{};
}

}  // namespace

// The upper bound also caps what read_table_here requests, at 5001 rows with its extra one.
std::uint32_t page_size(std::optional<std::uint32_t> limit) {
  const std::uint32_t size = limit.value_or(500);
  return std::clamp<std::uint32_t>(size, 1, 5000);
}

// Each operation runs on a strand of its own: its socket waits and the timers that end them
// take turns there.
asio::awaitable<Answer<SqlQueryResult>> execute_query(SqlConnectionConfig config, std::string sql) {
  // The inner coroutine takes its arguments by value, so they are moved into its own frame before
  // on_strand starts it. A new operation should keep to this pattern.
  co_return co_await on_strand(execute_query_here(std::move(config), std::move(sql)));
}
asio::awaitable<Answer<SqlQueryResult>> read_table(SqlConnectionConfig config, std::string table,
                                                  std::optional<std::uint32_t> limit,
                                                  std::optional<std::uint32_t> offset) {
  co_return co_await on_strand(read_table_here(std::move(config), std::move(table), limit, offset));
}
asio::awaitable<Answer<std::vector<SqlObjectInfo>>> list_tables(SqlConnectionConfig config) {
  co_return co_await on_strand(list_tables_here(std::move(config)));
}
asio::awaitable<Answer<std::vector<SqlColumnInfo>>> describe_table(SqlConnectionConfig config, std::string table) {
  co_return co_await on_strand(describe_table_here(std::move(config), std::move(table)));
}
asio::awaitable<Answer<std::uint64_t>> update_row(SqlConnectionConfig config, std::string table,
                                                 std::optional<std::int64_t> rowid, std::optional<JsonMap> key_values,
                                                 JsonMap values) {
  co_return co_await on_strand(
      update_row_here(std::move(config), std::move(table), rowid, std::move(key_values), std::move(values)));
}
asio::awaitable<Answer<std::uint64_t>> delete_row(SqlConnectionConfig config, std::string table,
                                                 std::optional<std::int64_t> rowid, std::optional<JsonMap> key_values) {
  co_return co_await on_strand(delete_row_here(std::move(config), std::move(table), rowid, std::move(key_values)));
}
asio::awaitable<Answer<std::uint64_t>> insert_row(SqlConnectionConfig config, std::string table, JsonMap values) {
  co_return co_await on_strand(insert_row_here(std::move(config), std::move(table), std::move(values)));
}
asio::awaitable<Answer<void>> test_connection(SqlConnectionConfig config) {
  co_return co_await on_strand(test_connection_here(std::move(config)));
}

}  // namespace marvolt::sql
