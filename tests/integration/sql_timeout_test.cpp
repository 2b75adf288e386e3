// The statement limit: at 30 seconds a statement is cancelled where it runs (libpq's cancel,
// KILL QUERY from a second connection, an interrupted SQLite statement), answers the time-out
// text and has not happened; the server's process list is clear of it within 2 seconds. Row
// commands waiting on a lock get the same limit.

#include "sql_support.hpp"

#include <thread>

namespace marvolt::sql::testing {
namespace {

using Server = SqlServer::Engine;
using std::chrono::seconds;

// Waits until `count_sql` answers 0, at most `limit`; the time it took.
std::optional<std::chrono::milliseconds> cleared(const SqlServer& s, const std::string& count_sql,
                                                 std::chrono::milliseconds limit) {
  // Asks before it looks at the limit, so a condition that already holds succeeds at once. Each
  // poll starts a client process, so the total can exceed the limit by one poll. The query must
  // leave out its own session, whose text contains the very pattern it searches for.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (s.cli(count_sql) == "0")
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (std::chrono::steady_clock::now() - start > limit) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Futures of operations that run side by side, so one wait of 30 seconds covers them all. The row
// future stays empty for SQLite, and get() on an empty one is not allowed, hence the flag with_row
// below.
struct Timed {
  std::future<Answer<SqlQueryResult>> query, statement;
  std::future<Answer<std::uint64_t>> row;
};

void expect_timeout_texts(Timed& t, const std::string& word, bool with_row) {
  const auto start = std::chrono::steady_clock::now();
  auto q = t.query.get();
  auto s = t.statement.get();
  ASSERT_FALSE(q);
  ASSERT_FALSE(s);
  EXPECT_EQ(q.error(), word + " 查询超时（30 秒）");
  // The servers word the time-out differently for a query and for a statement that writes; SQLite
  // uses the query text for both.
  EXPECT_EQ(s.error(), word + (word == "SQLite" ? " 查询超时（30 秒）" : " 执行超时（30 秒）"));
  if (with_row) {
    auto r = t.row.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), word + " 执行超时（30 秒）");
  }
  (void)start;
}

TEST(SqlTimeout, PostgresCancelsAtThirtySeconds) {
  SqlServer pg(Server::Postgres);
  ASSERT_TRUE(pg.ok());
  pg.cli("CREATE TABLE locked (id INT PRIMARY KEY, v INT); INSERT INTO locked VALUES (1, 1)");
  // Another session holds the row for longer than the limit.
  const std::string holder = "PGPASSWORD=" + shell_quote(pg.password()) +
                             " psql -X -q -h 127.0.0.1 -p " + std::to_string(pg.port()) +
                             " -U marvolt -d marvolt -c 'BEGIN; SELECT v FROM locked WHERE id = 1 FOR UPDATE; SELECT pg_sleep(45)' > /dev/null 2>&1 & echo $!";
  std::string holder_pid;
  // The holder runs in the background with its output redirected, so this returns at once with the
  // process id. Without the redirection the open pipe would block the test until the holder ended.
  run_shell(holder, &holder_pid);
  // Here cleared waits for something to appear: 1 - count(*) is 1 without the lock and 0 once the
  // holder has it. RowShareLock is the table lock that FOR UPDATE takes. Starting the update
  // earlier could let it win the row and succeed.
  ASSERT_TRUE(cleared(pg, "SELECT 1 - count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'locked' AND l.mode = 'RowShareLock'",
                      std::chrono::milliseconds(10000)));
  runtime::start();
  const auto start = std::chrono::steady_clock::now();
  Timed t;
  // 39 seconds lies past the limit of 30, so without a cancel the statement would succeed and the
  // test fail. It also differs from the holder's 45, so each can be found by its text in the
  // process list.
  t.query = asio::co_spawn(runtime::io(), execute_query(pg.config(), "SELECT pg_sleep(39)"), asio::use_future);
  t.statement = asio::co_spawn(runtime::io(), execute_query(pg.config(), "CREATE TABLE marker AS SELECT 1 AS x FROM pg_sleep(39)"),
                               asio::use_future);
  JsonMap key{{"id", boost::json::value(1)}}, values{{"v", boost::json::value(2)}};
  // The holder keeps the row for 45 seconds, so this update is still waiting when its limit comes.
  t.row = asio::co_spawn(runtime::io(), update_row(pg.config(), "locked", std::nullopt, key, values), asio::use_future);
  expect_timeout_texts(t, "PostgreSQL", true);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, seconds(30));
  EXPECT_LT(took, seconds(40));
  // pg_stat_activity also shows the last statement of idle sessions, so 0 means that the sessions
  // have closed or moved on, not just that the sleep has stopped.
  EXPECT_TRUE(cleared(pg, "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(39)%' AND pid <> pg_backend_pid()",
                      std::chrono::milliseconds(2000)));
  // Cancelled means not done.
  EXPECT_EQ(pg.cli("SELECT to_regclass('marker') IS NULL"), "t");
  // Ends the holder on the server first: killing only its client would leave the session asleep
  // with the row locked.
  pg.cli("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(45)%' AND pid <> pg_backend_pid()");
  run_shell("kill " + holder_pid);
  EXPECT_TRUE(cleared(pg, "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(45)%' AND pid <> pg_backend_pid()",
                      std::chrono::milliseconds(5000)));
  // The update that timed out must not take effect after the lock is released.
  EXPECT_EQ(pg.cli("SELECT v FROM locked"), "1");
}

TEST(SqlTimeout, MariaDbKillsTheQueryAtThirtySeconds) {
  SqlServer my(Server::MariaDb);
  ASSERT_TRUE(my.ok());
  // InnoDB is named because the test needs its row locks for the waiting update and its rollback
  // for the cancelled insert.
  my.cli("CREATE TABLE marker (x INT) ENGINE=InnoDB; CREATE TABLE locked (id INT PRIMARY KEY, v INT) ENGINE=InnoDB; INSERT INTO locked VALUES (1, 1)");
  const std::string holder = "mariadb --no-defaults -h 127.0.0.1 -P " + std::to_string(my.port()) + " -u marvolt -p" +
                             shell_quote(my.password()) +
                             " marvolt -e 'BEGIN; SELECT v FROM locked WHERE id = 1 FOR UPDATE; SELECT SLEEP(45)' > /dev/null 2>&1 & echo $!";
  std::string holder_pid;
  run_shell(holder, &holder_pid);
  // The client sends the statements one after another, so once SLEEP(45) is in the process list
  // the SELECT before it already holds the row lock.
  ASSERT_TRUE(cleared(my, "SELECT 1 - COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(45)%' AND ID <> CONNECTION_ID()",
                      std::chrono::milliseconds(10000)));
  runtime::start();
  const auto start = std::chrono::steady_clock::now();
  Timed t;
  // Each statement would run well past the limit: with only a second to spare, a stop that
  // reached a loaded server late found the statement done (and rightly reported it done).
  t.query = asio::co_spawn(runtime::io(), execute_query(my.config(), "SELECT SLEEP(39)"), asio::use_future);
  t.statement = asio::co_spawn(runtime::io(), execute_query(my.config(), "INSERT INTO marker SELECT SLEEP(39)"), asio::use_future);
  JsonMap key{{"id", boost::json::value(1)}}, values{{"v", boost::json::value(2)}};
  t.row = asio::co_spawn(runtime::io(), update_row(my.config(), "locked", std::nullopt, key, values), asio::use_future);
  expect_timeout_texts(t, "MySQL", true);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, seconds(30));
  EXPECT_LT(took, seconds(40));
  EXPECT_TRUE(cleared(my, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(39)%' AND ID <> CONNECTION_ID()",
                      std::chrono::milliseconds(2000)));
  // The INSERT was cut off while its SELECT slept, so no row may remain.
  EXPECT_EQ(my.cli("SELECT COUNT(*) FROM marker"), "0");
  // Builds the KILL statement from the process list. If the holder is already gone, GROUP_CONCAT
  // gives NULL and the harmless DO 0 runs instead.
  my.cli("SELECT GROUP_CONCAT(CONCAT('KILL ', ID) SEPARATOR ';') FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(45)%' AND ID <> CONNECTION_ID() INTO @k; EXECUTE IMMEDIATE IFNULL(@k, 'DO 0')", true);
  run_shell("kill " + holder_pid);
  EXPECT_EQ(my.cli("SELECT v FROM locked"), "1");
}

TEST(SqlTimeout, SqliteInterruptsAtThirtySeconds) {
  TempDir dir;
  const auto config = sqlite_config(dir.file("long.db"));
  ASSERT_TRUE(run(execute_query(config, "CREATE TABLE t (x INT)")));
  runtime::start();
  const auto start = std::chrono::steady_clock::now();
  // The recursion has no end condition, so neither statement can finish by itself and only an
  // interrupt brings an answer.
  const std::string forever = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  Timed t;
  t.query = asio::co_spawn(runtime::io(), execute_query(config, forever + "SELECT count(*) FROM c"), asio::use_future);
  // Rows are being written when the interrupt comes; the count of 0 below shows that they were
  // rolled back.
  t.statement = asio::co_spawn(runtime::io(), execute_query(config, "INSERT INTO t " + forever + "SELECT x FROM c"), asio::use_future);
  expect_timeout_texts(t, "SQLite", false);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, seconds(30));
  EXPECT_LT(took, seconds(36));
  // Also shows that the database can be opened and read again after the interrupts.
  auto left = run(execute_query(config, "SELECT count(*) FROM t"));
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->rows[0][0].value, "0");
}

}  // namespace
}  // namespace marvolt::sql::testing
