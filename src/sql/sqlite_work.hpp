#pragma once
// The SQLite side of the SQL client: blocking work on a user's database file, run on the
// runtime's pool for blocking work under the statement limit (run_limited). A stop request
// interrupts the statement where it runs.

#include "sql/config.hpp"
#include "sql/net.hpp"
#include "sql/server_session.hpp"
#include "sql/statements.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;

namespace marvolt::sql {

struct SqliteError {
  bool interrupted = false;  // stopped by the limit
  std::string text;
};
template <class T>
using SqliteResult = std::expected<T, SqliteError>;

class SqliteDb {
 public:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  SqliteDb(SqliteDb&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  SqliteDb& operator=(SqliteDb&&) = delete;
  ~SqliteDb();
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

// Opens (creating when missing) the file of `config`, busy timeout 5 s; `stop` interrupts its
// statements. Errors: "请填写 SQLite 数据库文件", "打开 SQLite 数据库失败: ...".
std::expected<SqliteDb, std::string> open_sqlite_database(const SqlConnectionConfig& config,
                                                          const std::atomic<bool>* stop = nullptr);

// The statement as the user wrote it: rows become cells (at most 1000, `truncated` when
// there were more), or a statement without result columns runs for its count.
SqliteResult<models::SqlQueryResult> run_sqlite_statement(const SqlConnectionConfig& config, const std::string& sql,
                                                          const std::atomic<bool>& stop);
// A statement of ours: every row's values as text.
SqliteResult<TextRows> sqlite_text_rows(const SqlConnectionConfig& config, const std::string& sql,
                                        const std::atomic<bool>& stop);
// A statement of ours with bound values, run for its count (sqlite3_changes). `build` makes
// it once the file is open; its failure is the command's.
SqliteResult<std::uint64_t> sqlite_command(const SqlConnectionConfig& config,
                                           const std::function<std::expected<SqliteStatement, std::string>()>& build,
                                           const std::atomic<bool>& stop);
// `SELECT 1` read once; its failure is "测试连接失败: " and SQLite's text.
SqliteResult<void> sqlite_test(const SqlConnectionConfig& config, const std::atomic<bool>& stop);

// What a limited run ended with: the work's result, or the limit.
template <class T>
struct Limited {
  bool timed_out = false;
  std::expected<T, std::string> outcome;  // the work's value, or a failure of the worker itself
};

namespace detail {
struct LimitState;
boost::asio::awaitable<bool> await_limited(std::shared_ptr<LimitState> state, Clock::duration limit);
std::shared_ptr<LimitState> make_limit_state(boost::asio::any_io_executor ex);
void post_blocking(std::shared_ptr<LimitState> state, std::function<void(const std::atomic<bool>&)> work);
}  // namespace detail

// Runs `work(stop)` on the pool for blocking work; once `limit` passes `stop` is set and the
// work is awaited to its end (SQLite ends an interrupted statement at once).
template <class T, class Work>
boost::asio::awaitable<Limited<T>> run_limited(Work work, Clock::duration limit);

}  // namespace marvolt::sql

#include <boost/asio/this_coro.hpp>
#include <functional>
#include <optional>

namespace marvolt::sql {
template <class T, class Work>
boost::asio::awaitable<Limited<T>> run_limited(Work work, Clock::duration limit) {
  auto state = detail::make_limit_state(co_await boost::asio::this_coro::executor);
  auto result = std::make_shared<std::optional<std::expected<T, std::string>>>();
  std::function<void(const std::atomic<bool>&)> job = [work = std::move(work), result](const std::atomic<bool>& stop) mutable {
    try {
      result->emplace(work(stop));
    } catch (const std::exception& e) {
      result->emplace(std::unexpected(std::string(e.what())));
    } catch (...) {
      result->emplace(std::unexpected(std::string("unknown exception")));
    }
  };
  detail::post_blocking(state, std::move(job));
  const bool timed_out = co_await detail::await_limited(state, limit);
  Limited<T> out{timed_out, std::unexpected(std::string("worker ended without a result"))};
  if (*result) out.outcome = std::move(**result);
  co_return out;
}
}  // namespace marvolt::sql
