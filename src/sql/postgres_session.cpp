/*
 * Runs statements on one PostgreSQL connection from coroutines: a request is queued without
 * blocking, sent off by flush_conn, then collect drains its results and hands the good ones to a
 * callback. run_cells prepares, describes and executes a user's statement with binary rows;
 * run_texts and run_command share text_statement. A deadline that passes while results are awaited
 * becomes a cancel on the server. When a callback stops early, results stay unread, so the
 * connection is closed, conn_ becomes null and the session can run nothing more.
 */
#include "sql/postgres_session.hpp"

#include "runtime/blocking.hpp"
#include "runtime/text.hpp"
#include "sql/postgres_cells.hpp"

#include <boost/asio/post.hpp>

#include <fmt/format.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <set>

namespace marvolt::sql {

namespace asio = boost::asio;

namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

std::string trimmed_message(const char* text) {
  return std::string(text::trim_unicode(text ? std::string_view(text) : std::string_view()));
}

std::string connection_error(PGconn* conn) {
  std::string text = trimmed_message(PQerrorMessage(conn));
  return text.empty() ? std::string("connection to the server was lost") : text;
}

// The result is never empty: the server's primary message with the prefix, else the result's full
// text, else connection_error, which has a fixed fallback. collect depends on this, since an empty
// error means success there.
std::string server_error(PGconn* conn, const PGresult* r) {
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (primary && *primary) return std::string(kServerErrorPrefix) + primary;
  std::string text = trimmed_message(PQresultErrorMessage(r));
  return text.empty() ? connection_error(conn) : text;
}

enum class Flushed { Done, Timeout, Failed };

// Asks the server to cancel what the connection runs. The request goes over a connection of
// its own, so it is sent from the pool for blocking work.
asio::awaitable<void> send_cancel(PGconn* conn) {
  // The PGcancel is separate from conn, so the pool thread does not touch conn itself; the lambda
  // frees it once the request is done.
  PGcancel* cancel = PQgetCancel(conn);
  if (!cancel) co_return;
  auto work = [cancel] {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  };
  co_await runtime::run_blocking(std::move(work));
}

enum class Next { More, Stop };

struct Collected {
  bool timeout = false;
  bool cancelled = false;  // the limit passed and the statement was asked to stop
  bool stopped = false;    // the reader had enough
  std::string error;
};

// Reads the results of what was sent until libpq has none left; `on_result` sees each good
// one. At the deadline the statement is cancelled where it runs and given a short grace to
// end: when it ends in an error it did not happen (a time-out); when it completed meanwhile,
// its count stands (rows of a cancelled statement are not shown: see run_cells).
template <class OnResult>
asio::awaitable<Collected> collect(PGconn* conn, Clock::time_point deadline, OnResult& on_result) {
  Collected c;
  bool cancelled = false;
  for (;;) {
    // PQgetResult would block while libpq is busy, so input is awaited and consumed first.
    while (PQisBusy(conn)) {
      const int fd = PQsocket(conn);
      if (fd < 0) {
        c.error = connection_error(conn);
        co_return c;
      }
      const bool ready = co_await wait_socket(fd, Wait::Read, deadline);
      if (!ready) {
        if (cancelled) {
          c.timeout = true;
          co_return c;
        }
        cancelled = true;
        c.cancelled = true;
        co_await send_cancel(conn);
        // Counted from here, after the cancel request, so the time spent sending it does not
        // shorten the grace. deadline is a by-value parameter; the caller's is unchanged.
        deadline = Clock::now() + kCancelGrace;
        continue;
      }
      if (!PQconsumeInput(conn)) {
        c.error = connection_error(conn);
        co_return c;
      }
    }
    ResultPtr r(PQgetResult(conn));
    if (!r) break;
    const auto status = PQresultStatus(r.get());
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
      // The first error is kept and reading goes on: libpq accepts no new command until
      // PQgetResult has returned null.
      if (c.error.empty()) c.error = server_error(conn, r.get());
      continue;
    }
    if (!c.error.empty()) continue;
    if (on_result(r.get()) == Next::Stop) {
      // Leaves results unread, so the caller must close the connection rather than send on it.
      c.stopped = true;
      co_return c;
    }
  }
  // An error after the cancel is reported as a time-out, whatever its text. With no error the
  // statement had completed, and only c.cancelled tells the caller it ran late.
  if (cancelled && !c.error.empty()) {
    c.timeout = true;
    c.error.clear();
  }
  co_return c;
}

asio::awaitable<Flushed> flush_conn(PGconn* conn, Clock::time_point deadline) {
  for (;;) {
    const int r = PQflush(conn);
    if (r == 0) co_return Flushed::Done;
    if (r < 0) co_return Flushed::Failed;
    const bool ready = co_await wait_socket(PQsocket(conn), Wait::Write, deadline);
    if (!ready) co_return Flushed::Timeout;
  }
}

// Holds pointers into the strings of params, so params must stay alive and unchanged until the
// send call. A missing text becomes a null pointer, which libpq sends as SQL NULL.
struct ParamArrays {
  std::vector<Oid> types;
  std::vector<const char*> values;
  explicit ParamArrays(const std::vector<PgParam>& params) {
    for (const auto& p : params) {
      types.push_back(p.oid);
      values.push_back(p.text ? p.text->c_str() : nullptr);
    }
  }
};

// A named statement survives the catalogue lookup, which uses the unnamed one and would replace
// it. The server refuses to prepare a name that still exists, so run_cells cannot prepare again on
// a session while this statement remains.
constexpr const char* kStatementName = "marvolt_statement";

// The catalogue's names of types that are not built in.
constexpr const char* kTypeLookup =
    "SELECT t.oid, t.typname, t.typelem, COALESCE(e.typname, '') FROM pg_catalog.pg_type t "
    "LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem WHERE t.oid = ANY($1::oid[])";

}  // namespace

PgSession::PgSession(PgSession&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
PgSession& PgSession::operator=(PgSession&& o) noexcept {
  // Without this check a self-move would finish the connection and then keep the dead pointer.
  if (this != &o) {
    if (conn_) PQfinish(conn_);
    conn_ = std::exchange(o.conn_, nullptr);
  }
  return *this;
}
PgSession::~PgSession() {
  if (conn_) PQfinish(conn_);
}

void PgSession::cancel_detached() {
  PGcancel* cancel = PQgetCancel(conn_);
  if (!cancel) return;
  // Not awaited: the caller can finish conn_ at once, as the PGcancel is independent of it and is
  // freed by the task.
  asio::post(runtime::blocking(), [cancel] {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  });
}

asio::awaitable<std::expected<PgSession, std::string>> PgSession::connect(ServerTarget target) {
  const std::string timeout_text = "连接 PostgreSQL 超时（8 秒）";
  const auto deadline = Clock::now() + kConnectLimit;
  std::string hosts = target.host;
  std::string addresses;
  // A host starting with a slash is a Unix socket directory for libpq, so nothing is resolved and
  // hostaddr stays unset.
  if (!target.host.starts_with('/')) {
    auto reached = co_await reach_server(target.host, target.port, deadline, kConnectLimit);
    if (!reached) {
      if (reached.error().failure == ReachFailure::Timeout) co_return std::unexpected(timeout_text);
      co_return std::unexpected("连接 PostgreSQL 失败: " + reached.error().text);
    }
    hosts.clear();
    // libpq wants as many hosts as addresses, so the name is repeated: host db at A and B gives
    // hostaddr A,B and host db,db. With hostaddr set, libpq does no name lookup of its own, which
    // would block.
    for (const auto& a : reached->addresses) {
      if (!addresses.empty()) {
        addresses += ',';
        hosts += ',';
      }
      addresses += a;
      hosts += target.host;
    }
  }
  const std::string port = std::to_string(target.port);
  std::vector<const char*> keys = {"host", "port", "user", "password", "dbname", "client_encoding", "options"};
  // Paired with keys by position. The server splits options at spaces, so the space inside the
  // DateStyle value is escaped with a backslash.
  std::vector<const char*> values = {hosts.c_str(),
                                     port.c_str(),
                                     target.username.c_str(),
                                     target.password.c_str(),
                                     target.database.c_str(),
                                     "UTF8",
                                     "-c DateStyle=ISO,\\ MDY -c TimeZone=UTC"};
  if (!addresses.empty()) {
    keys.push_back("hostaddr");
    values.push_back(addresses.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The 0 keeps libpq from expanding dbname as a connection string, so target.database is a plain
  // name. session owns the connection from here, so the early returns below close it.
  PgSession session(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!session.conn_) co_return std::unexpected(std::string("连接 PostgreSQL 失败: out of memory"));
  if (PQstatus(session.conn_) == CONNECTION_BAD)
    co_return std::unexpected("连接 PostgreSQL 失败: " + connection_error(session.conn_));
  // libpq requires the first wait to be for writing, as if PQconnectPoll had just asked for it.
  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  for (;;) {
    if (poll == PGRES_POLLING_OK) break;
    if (poll == PGRES_POLLING_FAILED)
      co_return std::unexpected("连接 PostgreSQL 失败: " + connection_error(session.conn_));
    const bool ready = co_await wait_socket(PQsocket(session.conn_),
                                            poll == PGRES_POLLING_READING ? Wait::Read : Wait::Write, deadline);
    if (!ready) co_return std::unexpected(timeout_text);
    poll = PQconnectPoll(session.conn_);
  }
  if (PQsetnonblocking(session.conn_, 1) != 0)
    co_return std::unexpected("连接 PostgreSQL 失败: " + connection_error(session.conn_));
  co_return session;
}

asio::awaitable<RunResult<CommandOutcome>> PgSession::run_cells(std::string sql, Clock::time_point deadline,
                                                               ResultBuilder& out) {
  auto failed = [&](std::string text, bool has_columns = false) {
    return RunResult<CommandOutcome>(std::unexpected(RunError{false, has_columns, std::move(text)}));
  };
  auto timed_out = [](bool has_columns) {
    return RunResult<CommandOutcome>(std::unexpected(RunError{true, has_columns, {}}));
  };
  auto ignore = [](const PGresult*) { return Next::More; };

  // Prepare, then learn the statement's columns.
  if (!PQsendPrepare(conn_, kStatementName, sql.c_str(), 0, nullptr)) co_return failed(connection_error(conn_));
  if (auto f = co_await flush_conn(conn_, deadline); f != Flushed::Done)
    co_return f == Flushed::Timeout ? timed_out(false) : failed(connection_error(conn_));
  {
    auto prepared = co_await collect(conn_, deadline, ignore);
    if (prepared.timeout) co_return timed_out(false);
    if (!prepared.error.empty()) co_return failed(prepared.error);
  }
  if (!PQsendDescribePrepared(conn_, kStatementName)) co_return failed(connection_error(conn_));
  if (auto f = co_await flush_conn(conn_, deadline); f != Flushed::Done)
    co_return f == Flushed::Timeout ? timed_out(false) : failed(connection_error(conn_));
  std::vector<std::string> names;
  std::vector<std::uint32_t> oids;
  // Names are copied because collect frees the result after the callback. A statement that returns
  // no rows has no fields, so names stays empty and has_columns is false.
  auto described = [&](const PGresult* r) {
    for (int i = 0; i < PQnfields(r); ++i) {
      names.emplace_back(PQfname(r, i));
      oids.push_back(PQftype(r, i));
    }
    return Next::More;
  };
  {
    auto d = co_await collect(conn_, deadline, described);
    if (d.timeout) co_return timed_out(false);
    if (!d.error.empty()) co_return failed(d.error);
  }
  const bool has_columns = !names.empty();

  // Types the server's catalogue names (enumerations, domains, extension types).
  std::vector<PgType> types;
  std::map<std::uint32_t, PgType> looked_up;
  std::set<std::uint32_t> unknown;
  for (auto oid : oids)
    if (!builtin_pg_type(oid)) unknown.insert(oid);
  if (!unknown.empty()) {
    // Builds an array literal for $1: types 40001 and 40002 give {40001,40002}. At the first entry
    // the list is just the brace, size 1, so no comma is added.
    std::string list = "{";
    for (auto oid : unknown) list += (list.size() > 1 ? "," : "") + std::to_string(oid);
    list += '}';
    std::vector<PgParam> params{PgParam{0, list}};
    auto rows = co_await text_statement(kTypeLookup, std::move(params), deadline, nullptr);
    if (!rows) {
      RunError e = rows.error();
      e.has_columns = has_columns;
      co_return std::unexpected(std::move(e));
    }
    for (const auto& row : *rows) {
      if (row.size() != 4 || !row[0] || !row[1] || !row[2]) continue;
      const auto oid = static_cast<std::uint32_t>(std::strtoul(row[0]->c_str(), nullptr, 10));
      const auto elem = static_cast<std::uint32_t>(std::strtoul(row[2]->c_str(), nullptr, 10));
      looked_up.emplace(oid, catalogue_pg_type(oid, *row[1], elem, row[3].value_or("")));
    }
  }
  // Keeps the order of oids, so types[i] describes column i; an oid the lookup did not return
  // falls to unknown_pg_type.
  for (auto oid : oids) {
    if (auto b = builtin_pg_type(oid)) types.push_back(*b);
    else if (auto it = looked_up.find(oid); it != looked_up.end()) types.push_back(it->second);
    else types.push_back(unknown_pg_type(oid));
  }

  // Run it: rows one at a time, in the binary format.
  if (!PQsendQueryPrepared(conn_, kStatementName, 0, nullptr, nullptr, nullptr, 1))
    co_return failed(connection_error(conn_), has_columns);
  // Must come right after the send, before results are read. Without it libpq would gather the
  // whole result before handing over a row, and stopping at the limit would save little.
  if (has_columns) PQsetSingleRowMode(conn_);
  if (auto f = co_await flush_conn(conn_, deadline); f != Flushed::Done)
    co_return f == Flushed::Timeout ? timed_out(has_columns) : failed(connection_error(conn_), has_columns);
  CommandOutcome outcome{has_columns, 0};
  bool first = true;
  // In single-row mode each row is its own result, and a last one without rows ends them, for
  // which the loop does nothing. affected is set only from PGRES_COMMAND_OK, so it stays 0 for a
  // statement that returns rows.
  auto rows = [&](const PGresult* r) {
    const auto status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK) {
      outcome.affected = std::strtoull(PQcmdTuples(const_cast<PGresult*>(r)), nullptr, 10);
      return Next::More;
    }
    for (int row = 0; row < PQntuples(r); ++row) {
      // Columns are set with the first row, so an empty result leaves out untouched and only
      // outcome.has_columns tells of them.
      if (first) {
        out.set_columns(names);
        first = false;
      }
      std::vector<SqlCell> cells;
      cells.reserve(types.size());
      for (int col = 0; col < PQnfields(r) && col < static_cast<int>(types.size()); ++col) {
        std::optional<std::string_view> value;
        // PQgetvalue gives an empty string for NULL, so NULL must be tested apart. The view points
        // into r, which collect frees after the callback.
        if (!PQgetisnull(r, row, col))
          value = std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
        cells.push_back(postgres_cell(types[static_cast<std::size_t>(col)], value));
      }
      if (!out.add_row(std::move(cells))) return Next::Stop;
    }
    return Next::More;
  };
  auto c = co_await collect(conn_, deadline, rows);
  if (c.stopped) {
    // The rest is never read: the server stops the statement, and the connection goes.
    cancel_detached();
    // Finished after cancel_detached, which needs conn_ open; the null keeps the destructor from
    // finishing it again. The rows taken so far stand as a success.
    PQfinish(conn_);
    conn_ = nullptr;
    co_return outcome;
  }
  // Rows that came only after the limit are dropped with the statement.
  if (c.timeout || (c.cancelled && has_columns)) co_return timed_out(has_columns);
  if (!c.error.empty()) co_return failed(c.error, has_columns);
  co_return outcome;
}

asio::awaitable<RunResult<TextRows>> PgSession::text_statement(std::string sql, std::vector<PgParam> params,
                                                               Clock::time_point deadline, std::uint64_t* affected) {
  ParamArrays arrays(params);
  if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), arrays.types.data(),
                         arrays.values.data(), nullptr, nullptr, 0))
    co_return std::unexpected(RunError{false, false, connection_error(conn_)});
  if (auto f = co_await flush_conn(conn_, deadline); f != Flushed::Done)
    co_return std::unexpected(RunError{f == Flushed::Timeout, false, f == Flushed::Timeout ? "" : connection_error(conn_)});
  TextRows rows;
  bool has_columns = false;
  std::size_t bytes = 0;
  bool too_large = false;
  auto take = [&](const PGresult* r) {
    if (PQnfields(r) > 0) has_columns = true;
    if (PQresultStatus(r) == PGRES_COMMAND_OK && affected)
      *affected = std::strtoull(PQcmdTuples(const_cast<PGresult*>(r)), nullptr, 10);
    for (int row = 0; row < PQntuples(r); ++row) {
      TextRow values;
      for (int col = 0; col < PQnfields(r); ++col) {
        if (PQgetisnull(r, row, col)) {
          values.emplace_back();
        } else {
          values.emplace_back(std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))));
          bytes += values.back()->size();
        }
      }
      rows.push_back(std::move(values));
    }
    // NULLs add nothing, and a total equal to the limit passes. Tested once per result, after its
    // rows are copied.
    if (bytes > kResultTextLimit) {
      too_large = true;
      return Next::Stop;
    }
    return Next::More;
  };
  auto c = co_await collect(conn_, deadline, take);
  if (c.stopped) {
    cancel_detached();
    PQfinish(conn_);
    conn_ = nullptr;
  }
  if (too_large) co_return std::unexpected(RunError{false, true, "结果超过 16 MiB"});
  if (c.timeout) co_return std::unexpected(RunError{true, has_columns, {}});
  if (!c.error.empty()) co_return std::unexpected(RunError{false, has_columns, c.error});
  co_return rows;
}

asio::awaitable<RunResult<TextRows>> PgSession::run_texts(std::string sql, std::vector<PgParam> params,
                                                         Clock::time_point deadline) {
  auto r = co_await text_statement(std::move(sql), std::move(params), deadline, nullptr);
  if (!r) {
    // text_statement learns of columns only from a good result, so an error before one says false;
    // run_texts reports true for its errors.
    RunError e = r.error();
    e.has_columns = true;
    co_return std::unexpected(std::move(e));
  }
  co_return r;
}

asio::awaitable<RunResult<std::uint64_t>> PgSession::run_command(std::string sql, std::vector<PgParam> params,
                                                                Clock::time_point deadline) {
  // Lives in this coroutine's frame, so the pointer stays valid while text_statement is suspended.
  // It stays 0 when the command gives no count.
  std::uint64_t affected = 0;
  auto r = co_await text_statement(std::move(sql), std::move(params), deadline, &affected);
  if (!r) co_return std::unexpected(r.error());
  co_return affected;
}

}  // namespace marvolt::sql
