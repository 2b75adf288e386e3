/*
 * Does the SQL client's blocking work on SQLite files and limits how long it may take. Each call
 * opens its own connection, prepares, steps and closes again, with failures returned as
 * SqliteError. The functions in detail carry such work to the blocking pool and wait for it on the
 * caller's executor. When the limit passes they set the stop flag, which SQLite polls through
 * stop_requested, so the running statement ends with SQLITE_INTERRUPT and the error is marked
 * interrupted.
 */
#include "sql/sqlite_work.hpp"

#include "runtime/runtime.hpp"
#include "runtime/utf8.hpp"
#include "sql/cells.hpp"
#include "sql/result_builder.hpp"
#include "sql/sqlite_vfs.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

namespace marvolt::sql {

namespace asio = boost::asio;

SqliteDb::~SqliteDb() {
  // The pointer is null after a move, so just the last owner closes.
  if (db_) sqlite3_close_v2(db_);
}

namespace {

// A non-zero return makes SQLite abandon the running statement with SQLITE_INTERRUPT.
int stop_requested(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; }

struct StmtFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFree>;

// The low byte is the primary code, so extended codes compare correctly too. Call it right after
// the failure: the message belongs to the connection and later calls on it may replace it.
SqliteError error_of(sqlite3* db, int code) {
  return SqliteError{(code & 0xff) == SQLITE_INTERRUPT, sqlite3_errmsg(db)};
}

// Text holding nothing but white space or comments succeeds with a null statement, which
// run_sqlite_statement and sqlite_text_rows turn into an empty result.
SqliteResult<StmtPtr> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return stmt;
}

// The cell of one value, by its storage class.
SqlCell sqlite_cell(sqlite3_stmt* s, int col) {
  // The type is read before any column_text call, since a conversion would leave it undefined.
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER: return text_cell(integer_text(static_cast<std::int64_t>(sqlite3_column_int64(s, col))), "integer");
    case SQLITE_FLOAT: return text_cell(double_text(sqlite3_column_double(s, col)), "real");
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      // The length is taken after column_text, so that it counts the bytes of the UTF-8 form.
      const std::string_view bytes(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
      SqlCell cell;
      if (bytes.size() > kCellTextLimit) {
        // Converts just the start of a long value instead of copying it whole. cut_cell sees only
        // that piece, so the full stored size is written to truncated_bytes after it.
        cell = text_cell(utf8::lossy(bytes.substr(0, kCellTextLimit + 4)), "text");
        cut_cell(cell);
        cell.truncated_bytes = bytes.size();
      } else {
        cell = text_cell(utf8::is_valid(bytes) ? std::string(bytes) : utf8::lossy(bytes), "text");
        cut_cell(cell);
      }
      return cell;
    }
    // Reads the blob's size alone; its bytes are not copied.
    case SQLITE_BLOB: return text_cell(blob_marker(static_cast<std::uint64_t>(sqlite3_column_bytes(s, col))), "blob");
    default: return null_cell();
  }
}

SqliteError parameter_count_error(int count) {
  return SqliteError{false, fmt::format("the statement takes {} parameter(s), but 0 were given", count)};
}

// Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the value need not outlive
// the call.
void bind_value(sqlite3_stmt* s, int index, const SqliteValue& v) {
  if (std::holds_alternative<SqliteNull>(v)) sqlite3_bind_null(s, index);
  else if (auto* i = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(s, index, *i);
  else if (auto* d = std::get_if<double>(&v)) sqlite3_bind_double(s, index, *d);
  else {
    const auto& t = std::get<std::string>(v);
    sqlite3_bind_text64(s, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

std::expected<SqliteDb, std::string> open_sqlite_database(const SqlConnectionConfig& config,
                                                          const std::atomic<bool>* stop) {
  auto path = sqlite_path(config);
  if (!path) return std::unexpected(path.error());
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out the connection's lock, so one connection must not be used by two threads at
  // once.
  const int rc = sqlite3_open_v2(path->c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 sqlite_vfs_name());
  // Owned before the result is checked, because SQLite usually returns a handle even when the open
  // fails, and it must be closed.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    // There is no handle when SQLite could not allocate one; the text then comes from the code
    // alone.
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected("打开 SQLite 数据库失败: " + text);
  }
  sqlite3_busy_timeout(raw, 5000);
  // Polled about every 1000 virtual machine instructions. SQLite keeps the pointer, so the flag
  // must outlive the connection; the cast only fits the C signature, as stop_requested just loads
  // it.
  if (stop) sqlite3_progress_handler(raw, 1000, stop_requested, const_cast<std::atomic<bool>*>(stop));
  return db;
}

SqliteResult<models::SqlQueryResult> run_sqlite_statement(const SqlConnectionConfig& config, const std::string& sql,
                                                          const std::atomic<bool>& stop) {
  auto db = open_sqlite_database(config, &stop);
  if (!db) return std::unexpected(SqliteError{false, db.error()});
  // Started after the open, so the reported time covers preparing and running but not opening the
  // file.
  const auto start = std::chrono::steady_clock::now();
  // Declared after db, so the statement is finalized before the connection closes.
  auto stmt = prepare(db->get(), sql);
  if (!stmt) return std::unexpected(stmt.error());
  ResultBuilder out;
  if (!*stmt) return out.take();  // nothing but white space or comments
  sqlite3_stmt* s = stmt->get();
  // Unbound parameters would silently run as NULL, so a statement that has any is refused.
  if (const int n = sqlite3_bind_parameter_count(s); n != 0) return std::unexpected(parameter_count_error(n));
  const int columns = sqlite3_column_count(s);
  if (columns == 0) {
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(error_of(db->get(), rc));
    // The connection is new, so no earlier statement's count can show up here.
    out.result().affected_rows = static_cast<std::uint64_t>(sqlite3_changes64(db->get()));
    out.result().elapsed_ms = elapsed_ms(start);
    return out.take();
  }
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) {
    const char* n = sqlite3_column_name(s, i);
    names.emplace_back(n ? n : "");
  }
  out.set_columns(std::move(names));
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // A failure after a full result still ends it as cut, not as an error.
      if (out.rows() >= kRowCap && (rc & 0xff) != SQLITE_INTERRUPT) {
        out.result().truncated = true;
        break;
      }
      return std::unexpected(error_of(db->get(), rc));
    }
    // Tested after the step, so that the flag means a further row exists. With a cap of 1000, a
    // result of exactly 1000 rows ends with SQLITE_DONE and stays unmarked, while row 1001 sets
    // the flag and is not read.
    if (out.rows() >= kRowCap) {
      out.result().truncated = true;
      break;
    }
    std::vector<SqlCell> cells;
    cells.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) cells.push_back(sqlite_cell(s, i));
    if (!out.add_row(std::move(cells))) break;
  }
  out.result().elapsed_ms = elapsed_ms(start);
  return out.take();
}

SqliteResult<TextRows> sqlite_text_rows(const SqlConnectionConfig& config, const std::string& sql,
                                        const std::atomic<bool>& stop) {
  auto db = open_sqlite_database(config, &stop);
  if (!db) return std::unexpected(SqliteError{false, db.error()});
  auto stmt = prepare(db->get(), sql);
  if (!stmt) return std::unexpected(stmt.error());
  TextRows rows;
  if (!*stmt) return rows;
  sqlite3_stmt* s = stmt->get();
  const int columns = sqlite3_column_count(s);
  std::size_t bytes = 0;
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(error_of(db->get(), rc));
    TextRow row;
    for (int i = 0; i < columns; ++i) {
      if (sqlite3_column_type(s, i) == SQLITE_NULL) {
        // NULL becomes an empty optional, distinct from an empty string.
        row.emplace_back();
        continue;
      }
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      row.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
      bytes += row.back()->size();
    }
    rows.push_back(std::move(row));
    // Unlike run_sqlite_statement, too much text is an error here, not a cut result. The test
    // follows each row, so memory passes the limit by at most the last row.
    if (bytes > kResultTextLimit) return std::unexpected(SqliteError{false, "结果超过 16 MiB"});
  }
  return rows;
}

SqliteResult<std::uint64_t> sqlite_command(const SqlConnectionConfig& config,
                                           const std::function<std::expected<SqliteStatement, std::string>()>& build,
                                           const std::atomic<bool>& stop) {
  auto db = open_sqlite_database(config, &stop);
  if (!db) return std::unexpected(SqliteError{false, db.error()});
  auto built = build();
  if (!built) return std::unexpected(SqliteError{false, built.error()});
  const SqliteStatement& statement = *built;
  auto stmt = prepare(db->get(), statement.text);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_stmt* s = stmt->get();
  // SQLite numbers parameters from 1: params[0] binds to index 1.
  for (std::size_t i = 0; i < statement.params.size(); ++i) bind_value(s, static_cast<int>(i + 1), statement.params[i]);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(error_of(db->get(), rc));
  return static_cast<std::uint64_t>(sqlite3_changes64(db->get()));
}

SqliteResult<void> sqlite_test(const SqlConnectionConfig& config, const std::atomic<bool>& stop) {
  auto db = open_sqlite_database(config, &stop);
  if (!db) return std::unexpected(SqliteError{false, db.error()});
  // Failures of the open return above with their own text. An interrupted run gets no prefix, and
  // its flag tells the caller it was stopped.
  auto failed = [&](SqliteError e) {
    if (!e.interrupted) e.text = "测试连接失败: " + e.text;
    return SqliteResult<void>(std::unexpected(std::move(e)));
  };
  // SELECT 1 alone never reads the file: the schema's version does, so that a file that is
  // not a database fails the test.
  if (const int rc = sqlite3_exec(db->get(), "PRAGMA schema_version", nullptr, nullptr, nullptr); rc != SQLITE_OK)
    return failed(error_of(db->get(), rc));
  auto stmt = prepare(db->get(), "SELECT 1");
  if (!stmt) return failed(stmt.error());
  const int rc = sqlite3_step(stmt->get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed(error_of(db->get(), rc));
  return {};
}

// ---- the limit ----------------------------------------------------------------------------

namespace detail {

// Shared by the pool's task and the waiting coroutine, so it lives until both are finished. `stop`
// is atomic because it crosses threads; `done` and `wake` are touched only on the waiting side's
// executor.
struct LimitState {
  explicit LimitState(asio::any_io_executor ex) : wake(ex) {}
  std::atomic<bool> stop{false};
  bool done = false;  // on the waiting side's executor
  asio::steady_timer wake;
};

std::shared_ptr<LimitState> make_limit_state(asio::any_io_executor ex) { return std::make_shared<LimitState>(ex); }

// `work` must not throw, or the completion below would never be posted and await_limited would
// wait on; run_limited's job turns exceptions into results for this reason.
void post_blocking(std::shared_ptr<LimitState> state, std::function<void(const std::atomic<bool>&)> work) {
  asio::post(runtime::blocking(), [state, work = std::move(work)]() mutable {
    work(state->stop);
    // Goes back to the waiting side's executor because the timer must not be used from two threads
    // at once. `done` is set before the cancel, so the woken coroutine finds it.
    asio::post(state->wake.get_executor(), [state] {
      state->done = true;
      state->wake.cancel();
    });
  });
}

asio::awaitable<bool> await_limited(std::shared_ptr<LimitState> state, Clock::duration limit) {
  bool timed_out = false;
  state->wake.expires_after(limit);
  // Testing `done` first covers work that ended before the wait began, when the cancel had nobody
  // to wake.
  while (!state->done) {
    boost::system::error_code ec;
    co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Work that is done by the time an expired timer is handled counts as finished, not as timed
    // out.
    if (state->done) break;
    if (!ec) {
      // The limit passed: stop the work and wait for it to end.
      timed_out = true;
      state->stop.store(true);
      // From here only the cancel in post_blocking ends the wait; with the old expiry the loop
      // would spin. With a limit of 30 s, `stop` is set at 30 s and the function returns true once
      // the work has ended, even if it still produced a result.
      state->wake.expires_at(asio::steady_timer::time_point::max());
    }
  }
  co_return timed_out;
}

}  // namespace detail

}  // namespace marvolt::sql
