#include "sql/mysql_session.hpp"

#include "sql/ca_store.hpp"
#include "runtime/blocking.hpp"
#include "runtime/logging.hpp"

#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace marvolt::sql {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLogTarget = "marvolt_lib::commands::sql";
constexpr std::size_t kInitialBuffer = 4096;
// Enough of a long value to show its beginning and tell whether it was cut.
constexpr std::size_t kLongValueHead = kCellTextLimit + 4;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string error_text(unsigned number, const char* sqlstate, const char* message) {
  // Errors below 2000 are the server's; the client's own are 2000 and above.
  if (number > 0 && number < 2000) return fmt::format("{}{} ({}): {}", kServerErrorPrefix, number, sqlstate, message);
  return message && *message ? std::string(message) : fmt::format("MySQL client error {}", number);
}

std::string connection_error(MYSQL* m) { return error_text(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }
std::string statement_error(MYSQL_STMT* s) {
  return error_text(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

// Waits for the events the client library asks for and hands them back, until the call it
// runs is done (true) or the deadline passes (false; the call can be continued later).
template <class Cont>
asio::awaitable<bool> advance(MYSQL* m, int& status, Cont& cont, Clock::time_point deadline) {
  while (status != 0) {
    int ready = 0;
    if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE)) {
      const Wait what = (status & MYSQL_WAIT_WRITE) ? Wait::Write : Wait::Read;
      const bool ok = co_await wait_socket(mysql_get_socket(m), what, deadline);
      if (!ok) co_return false;
      ready = what == Wait::Write ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
    } else if (status & MYSQL_WAIT_TIMEOUT) {
      const auto pause = std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
      const bool ok = co_await sleep_until(Clock::now() + pause, deadline);
      if (!ok) co_return false;
      ready = MYSQL_WAIT_TIMEOUT;
    }
    status = cont(ready);
  }
  co_return true;
}

struct Attempt {
  MYSQL* mysql = nullptr;   // connected
  bool timeout = false;
  unsigned error_number = 0;
  std::string error;
};

// Waits for what the client library asks for, at most until `deadline`; the events seen,
// or -1 when the deadline came first.
int poll_for(MYSQL* m, int status, Clock::time_point deadline) {
  const int fd = mysql_get_socket(m);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    struct pollfd p{fd, 0, 0};
    if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    int wait_ms = static_cast<int>(left);
    if (status & MYSQL_WAIT_TIMEOUT) wait_ms = std::min<int>(wait_ms, static_cast<int>(mysql_get_timeout_value_ms(m)));
    const int r = ::poll(&p, fd >= 0 && p.events ? 1 : 0, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    int ready = 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
    if (p.revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
    if (r == 0 && (status & MYSQL_WAIT_TIMEOUT)) ready |= MYSQL_WAIT_TIMEOUT;
    if (ready) return ready;
  }
}

// The socket's send and receive limits, so that a blocking read inside the library ends by
// `deadline` too; `clear` removes them.
void limit_socket(MYSQL* m, Clock::time_point deadline, bool clear = false) {
  const int fd = mysql_get_socket(m);
  if (fd < 0) return;
  timeval tv{};
  if (!clear) {
    const auto left = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count());
    tv.tv_sec = static_cast<time_t>(left / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(left % 1'000'000);
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One connect attempt to `address`, TLS or not, within `deadline`. It runs on the pool for
// blocking work: the client library does its TLS handshake with the socket switched to
// blocking, so the attempt is driven here, the socket's own limits ending a stalled
// handshake at the deadline. Once connected the socket is made non-blocking again: the
// statements run on the runtime.
Attempt attempt_blocking(const ServerTarget& t, const std::string& address, bool tls, Clock::time_point deadline) {
  // The library's TLS context for this connection takes the certificates read once.
  const SharedCaStore certificates;
  auto pause = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10));
  for (;;) {
    MYSQL* m = mysql_init(nullptr);
    if (!m) return Attempt{nullptr, false, 0, "out of memory"};
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(m, MYSQL_INIT_COMMAND,
                  "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION')),"
                  "time_zone='+00:00',NAMES utf8mb4");
    if (tls) {
      // Preferred: TLS when the server offers it, without checking its certificate.
      const my_bool no = 0;
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    MYSQL* ret = nullptr;
    const char* db = t.database.empty() ? nullptr : t.database.c_str();
    int status = mysql_real_connect_start(&ret, m, address.c_str(), t.username.c_str(), t.password.c_str(), db,
                                          t.port, nullptr, CLIENT_FOUND_ROWS);
    bool late = false;
    while (status != 0) {
      limit_socket(m, deadline);
      const int ready = poll_for(m, status, deadline);
      if (ready < 0) {
        late = true;
        break;
      }
      status = mysql_real_connect_cont(&ret, m, ready);
    }
    if (late || (!ret && Clock::now() >= deadline)) {
      mysql_close(m);
      return Attempt{nullptr, true, 0, {}};
    }
    if (ret) {
      limit_socket(m, deadline, true);
      const int fd = mysql_get_socket(m);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      return Attempt{m, false, 0, {}};
    }
    const unsigned number = mysql_errno(m);
    std::string text = connection_error(m);
    mysql_close(m);
    // Too many connections for now: the server's temporary refusal, tried again.
    if (number == ER_CON_COUNT_ERROR) {
      const auto wake = Clock::now() + pause;
      if (wake >= deadline) return Attempt{nullptr, true, 0, {}};
      std::this_thread::sleep_until(wake);
      pause = std::min<Clock::duration>(pause * 2, kConnectLimit / 5);
      continue;
    }
    return Attempt{nullptr, false, number, std::move(text)};
  }
}

asio::awaitable<Attempt> attempt(const ServerTarget& t, std::string address, bool tls, Clock::time_point deadline) {
  auto work = [t, address = std::move(address), tls, deadline] { return attempt_blocking(t, address, tls, deadline); };
  auto done = co_await runtime::run_blocking(std::move(work));
  if (!done) co_return Attempt{nullptr, false, 0, done.error()};
  co_return std::move(*done);
}

asio::awaitable<Attempt> connect_once(const ServerTarget& t, bool tls) {
  const auto deadline = Clock::now() + kConnectLimit;
  auto reached = co_await reach_server(t.host, t.port, deadline, kConnectLimit);
  if (!reached) {
    if (reached.error().failure == ReachFailure::Timeout) co_return Attempt{nullptr, true, 0, {}};
    co_return Attempt{nullptr, false, CR_UNKNOWN_HOST, reached.error().text};
  }
  co_return co_await attempt(t, reached->addresses.front(), tls, deadline);
}

// ---- result buffers -----------------------------------------------------------------------

bool is_int_type(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}
bool is_time_type(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP ||
         t == MYSQL_TYPE_NEWDATE;
}

// One result column's buffer, bound by the column's kind: integers, doubles and times as
// their C types, everything else as bytes.
struct Slot {
  enum class Kind { Integer, Double, Time, Bytes } kind = Kind::Bytes;
  bool is_unsigned = false;
  long long integer = 0;
  double number = 0;
  MYSQL_TIME time{};
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

void bind_slot(MYSQL_BIND& b, Slot& s) {
  std::memset(&b, 0, sizeof b);
  b.is_null = &s.is_null;
  b.length = &s.length;
  b.error = &s.error;
  switch (s.kind) {
    case Slot::Kind::Integer:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = s.is_unsigned;
      break;
    case Slot::Kind::Double:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.number;
      break;
    case Slot::Kind::Time:
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &s.time;
      break;
    case Slot::Kind::Bytes:
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = s.bytes.data();
      b.buffer_length = s.bytes.size();
      break;
  }
}

MysqlValue slot_value(const Slot& s) {
  if (s.is_null) return MysqlNull{};
  switch (s.kind) {
    case Slot::Kind::Integer:
      if (s.is_unsigned) return static_cast<std::uint64_t>(s.integer);
      return static_cast<std::int64_t>(s.integer);
    case Slot::Kind::Double: return s.number;
    case Slot::Kind::Time: {
      MysqlTime t;
      t.year = s.time.year;
      t.month = s.time.month;
      t.day = s.time.day;
      t.hour = s.time.hour;
      t.minute = s.time.minute;
      t.second = s.time.second;
      t.micros = s.time.second_part;
      t.negative = s.time.neg;
      return t;
    }
    case Slot::Kind::Bytes: {
      const std::size_t held = std::min<std::size_t>(s.length, s.bytes.size());
      return MysqlBytes{std::string(s.bytes.data(), held), s.length};
    }
  }
  return MysqlNull{};
}

// The text of a catalogue column: character data as it is, other bytes when they are UTF-8,
// anything else empty.
std::optional<std::string> catalog_text(const MysqlValue& v) {
  if (std::holds_alternative<MysqlNull>(v)) return std::nullopt;
  if (auto* b = std::get_if<MysqlBytes>(&v)) return std::string(b->bytes);
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
  return std::string();
}

// Parameters in the client's form, kept alive while the statement runs.
struct Params {
  std::vector<MYSQL_BIND> binds;
  std::vector<MysqlParam> values;
  std::vector<my_bool> nulls;
  std::vector<unsigned long> lengths;
  std::vector<signed char> tiny;
  explicit Params(std::vector<MysqlParam> params) : values(std::move(params)) {
    binds.resize(values.size());
    nulls.resize(values.size());
    lengths.resize(values.size());
    tiny.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      MysqlParam& p = values[i];
      b.is_unsigned = p.is_unsigned;
      if (std::holds_alternative<std::monostate>(p.value)) {
        nulls[i] = 1;
        b.buffer_type = MYSQL_TYPE_VAR_STRING;
        b.is_null = &nulls[i];
        continue;
      }
      switch (p.type) {
        case MysqlParam::Type::Tiny:
          tiny[i] = std::get<bool>(p.value) ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &tiny[i];
          break;
        case MysqlParam::Type::LongLong:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &std::get<std::int64_t>(p.value);
          break;
        case MysqlParam::Type::Double:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &std::get<double>(p.value);
          break;
        case MysqlParam::Type::VarString: {
          auto& s = std::get<std::string>(p.value);
          b.buffer_type = MYSQL_TYPE_VAR_STRING;
          b.buffer = s.data();
          b.buffer_length = s.size();
          lengths[i] = s.size();
          b.length = &lengths[i];
          break;
        }
      }
    }
  }
};

struct StmtFree {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};

}  // namespace

bool is_tls_handshake_error(unsigned error_number, std::string_view text) {
  if (error_number == CR_SSL_CONNECTION_ERROR) return true;
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("received fatal alert: handshakefailure") != std::string::npos ||
         lower.find("received fatal alert: handshake failure") != std::string::npos ||
         lower.find("alert handshake failure") != std::string::npos;
}

MysqlSession::MysqlSession(MysqlSession&& o) noexcept
    : mysql_(std::exchange(o.mysql_, nullptr)), target_(std::move(o.target_)) {}
MysqlSession& MysqlSession::operator=(MysqlSession&& o) noexcept {
  if (this != &o) {
    close();
    mysql_ = std::exchange(o.mysql_, nullptr);
    target_ = std::move(o.target_);
  }
  return *this;
}
MysqlSession::~MysqlSession() { close(); }

void MysqlSession::close() {
  if (mysql_) mysql_close(mysql_);
  mysql_ = nullptr;
}

bool MysqlSession::encrypted() const { return mysql_ && mysql_get_ssl_cipher(mysql_) != nullptr; }

asio::awaitable<std::expected<MysqlSession, std::string>> MysqlSession::connect(ServerTarget target) {
  init_library();
  const std::string timeout_text = "连接 MySQL 超时（8 秒）";
  Attempt first = co_await connect_once(target, true);
  if (first.mysql) co_return MysqlSession(first.mysql, std::move(target));
  if (first.timeout) co_return std::unexpected(timeout_text);
  if (!is_tls_handshake_error(first.error_number, first.error)) co_return std::unexpected("连接 MySQL 失败: " + first.error);
  logging::get(kLogTarget)->warn("MySQL TLS handshake failed; retrying once without TLS for legacy server compatibility");
  Attempt second = co_await connect_once(target, false);
  if (second.mysql) co_return MysqlSession(second.mysql, std::move(target));
  if (second.timeout) co_return std::unexpected(timeout_text);
  co_return std::unexpected("连接 MySQL 失败: " + second.error);
}

namespace {
// Kills what connection `thread_id` runs, from a connection of its own.
asio::awaitable<void> kill_query(ServerTarget target, unsigned long thread_id) {
  Attempt a = co_await connect_once(target, true);
  if (!a.mysql && !a.timeout && is_tls_handshake_error(a.error_number, a.error)) a = co_await connect_once(target, false);
  if (!a.mysql) co_return;
  const std::string text = fmt::format("KILL QUERY {}", thread_id);
  int ret = 0;
  int status = mysql_real_query_start(&ret, a.mysql, text.c_str(), text.size());
  auto cont = [&](int ready) { return mysql_real_query_cont(&ret, a.mysql, ready); };
  co_await advance(a.mysql, status, cont, Clock::now() + kConnectLimit);
  mysql_close(a.mysql);
}

struct CellSink {
  ResultBuilder& out;
  void columns(std::vector<std::string> names, std::vector<MysqlColumn> meta) {
    names_ = std::move(names);
    meta_ = std::move(meta);
  }
  bool row(const std::vector<Slot>& slots) {
    if (!out.has_columns()) out.set_columns(names_);
    std::vector<SqlCell> cells;
    cells.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) cells.push_back(mysql_cell(meta_[i], slot_value(slots[i])));
    return out.add_row(std::move(cells));
  }
  std::vector<std::string> names_;
  std::vector<MysqlColumn> meta_;
};

struct TextSink {
  TextRows rows;
  std::size_t bytes = 0;
  bool too_large = false;
  void columns(std::vector<std::string>, std::vector<MysqlColumn>) {}
  bool row(const std::vector<Slot>& slots) {
    TextRow row;
    for (const auto& s : slots) {
      row.push_back(catalog_text(slot_value(s)));
      if (row.back()) bytes += row.back()->size();
    }
    rows.push_back(std::move(row));
    if (bytes > kResultTextLimit) too_large = true;
    return !too_large;
  }
};

struct NoRows {
  void columns(std::vector<std::string>, std::vector<MysqlColumn>) {}
  bool row(const std::vector<Slot>&) { return true; }
};
}  // namespace

template <class Sink>
asio::awaitable<RunResult<CommandOutcome>> MysqlSession::run(std::string sql, std::vector<MysqlParam> params,
                                                            Clock::time_point deadline, Sink& sink) {
  MYSQL* m = mysql_;
  std::unique_ptr<MYSQL_STMT, StmtFree> stmt(mysql_stmt_init(m));
  if (!stmt) co_return std::unexpected(RunError{false, false, connection_error(m)});
  bool has_columns = false;
  bool cancelled = false;
  // Runs one client call to its end. At the deadline the statement is killed where it runs
  // and given a short grace; false when even that passed.
  auto finish = [&](int& status, auto& cont) -> asio::awaitable<bool> {
    const bool done = co_await advance(m, status, cont, deadline);
    if (done) co_return true;
    if (!cancelled) {
      cancelled = true;
      co_await kill_query(target_, mysql_thread_id(m));
      deadline = Clock::now() + kCancelGrace;
      const bool later = co_await advance(m, status, cont, deadline);
      co_return later;
    }
    co_return false;
  };
  auto timed_out = [&] {
    // The connection is left in the middle of a call: it cannot be used again (and is closed
    // before the statement, which would otherwise read what is left).
    close();
    stmt.reset();
    return RunResult<CommandOutcome>(std::unexpected(RunError{true, has_columns, {}}));
  };
  auto failed = [&](std::string text) {
    return RunResult<CommandOutcome>(std::unexpected(RunError{cancelled, has_columns, cancelled ? "" : std::move(text)}));
  };

  int ret = 0;
  int status = mysql_stmt_prepare_start(&ret, stmt.get(), sql.c_str(), sql.size());
  auto prepare_cont = [&](int ready) { return mysql_stmt_prepare_cont(&ret, stmt.get(), ready); };
  if (bool ok = co_await finish(status, prepare_cont); !ok) co_return timed_out();
  if (ret != 0) co_return failed(statement_error(stmt.get()));
  has_columns = mysql_stmt_field_count(stmt.get()) > 0;

  Params bound(std::move(params));
  if (!bound.binds.empty() && mysql_stmt_bind_param(stmt.get(), bound.binds.data()))
    co_return failed(statement_error(stmt.get()));
  status = mysql_stmt_execute_start(&ret, stmt.get());
  auto execute_cont = [&](int ready) { return mysql_stmt_execute_cont(&ret, stmt.get(), ready); };
  if (bool ok = co_await finish(status, execute_cont); !ok) co_return timed_out();
  if (ret != 0) co_return failed(statement_error(stmt.get()));
  // Some statements (INSERT ... RETURNING) tell of their rows only once they ran.
  const unsigned result_fields = mysql_stmt_field_count(stmt.get());
  has_columns = result_fields > 0;
  if (!has_columns) co_return CommandOutcome{false, mysql_stmt_affected_rows(stmt.get())};

  // Rows, one at a time from the connection (nothing is stored ahead).
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt.get());
  std::vector<std::string> names;
  std::vector<MysqlColumn> columns;
  const unsigned field_count = result_fields;
  std::vector<Slot> slots(field_count);
  if (meta) {
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < field_count; ++i) {
      const MYSQL_FIELD& f = fields[i];
      names.emplace_back(f.name, f.name_length);
      MARIADB_CONST_STRING format{};
      const bool json = mariadb_field_attr(&format, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str &&
                        std::string_view(format.str, format.length) == "json";
      columns.push_back(MysqlColumn{static_cast<unsigned>(f.type), f.flags, f.length, json});
      Slot& s = slots[i];
      if (is_int_type(f.type)) {
        s.kind = Slot::Kind::Integer;
        s.is_unsigned = f.flags & UNSIGNED_FLAG;
      } else if (f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE) {
        s.kind = Slot::Kind::Double;
      } else if (is_time_type(f.type)) {
        s.kind = Slot::Kind::Time;
      } else {
        s.kind = Slot::Kind::Bytes;
        s.bytes.resize(kInitialBuffer);
      }
    }
    mysql_free_result(meta);
  }
  sink.columns(names, columns);
  std::vector<MYSQL_BIND> binds(field_count);
  auto rebind = [&] {
    for (unsigned i = 0; i < field_count; ++i) bind_slot(binds[i], slots[i]);
    return mysql_stmt_bind_result(stmt.get(), binds.data()) == 0;
  };
  if (!rebind()) co_return failed(statement_error(stmt.get()));
  for (;;) {
    status = mysql_stmt_fetch_start(&ret, stmt.get());
    auto fetch_cont = [&](int ready) { return mysql_stmt_fetch_cont(&ret, stmt.get(), ready); };
    if (bool ok = co_await finish(status, fetch_cont); !ok) co_return timed_out();
    if (ret == MYSQL_NO_DATA) break;
    if (ret == 1) co_return failed(statement_error(stmt.get()));
    bool grow = false;
    if (ret == MYSQL_DATA_TRUNCATED) {
      // A value longer than its buffer: read it (up to the head a cell shows) from the row
      // already received, and give the column a larger buffer for the rows after it.
      for (unsigned i = 0; i < field_count; ++i) {
        Slot& s = slots[i];
        if (s.kind != Slot::Kind::Bytes || s.is_null || s.length <= s.bytes.size()) continue;
        const std::size_t want = std::min<std::size_t>(s.length, kLongValueHead);
        if (want > s.bytes.size()) {
          s.bytes.resize(want);
          grow = true;
        }
        MYSQL_BIND one;
        std::memset(&one, 0, sizeof one);
        unsigned long got = 0;
        one.buffer_type = MYSQL_TYPE_BLOB;
        one.buffer = s.bytes.data();
        one.buffer_length = s.bytes.size();
        one.length = &got;
        if (mysql_stmt_fetch_column(stmt.get(), &one, i, 0) != 0) co_return failed(statement_error(stmt.get()));
      }
    }
    const bool more = sink.row(slots);
    if (!more) {
      // Enough rows: the rest is never read. Closing the connection stops the server at its
      // next write.
      // The connection first: a statement closed on a live connection reads the rest.
      close();
      stmt.reset();
      co_return CommandOutcome{true, 0};
    }
    if (grow && !rebind()) co_return failed(statement_error(stmt.get()));
  }
  // Rows that came only after the limit are dropped with the statement (an interrupted
  // SLEEP() even ends without an error).
  if (cancelled) co_return timed_out();
  co_return CommandOutcome{true, 0};
}

asio::awaitable<RunResult<CommandOutcome>> MysqlSession::run_cells(std::string sql, Clock::time_point deadline,
                                                                  ResultBuilder& out) {
  CellSink sink{out, {}, {}};
  std::vector<MysqlParam> none;
  co_return co_await run(std::move(sql), std::move(none), deadline, sink);
}

asio::awaitable<RunResult<TextRows>> MysqlSession::run_texts(std::string sql, std::vector<MysqlParam> params,
                                                            Clock::time_point deadline) {
  TextSink sink;
  auto r = co_await run(std::move(sql), std::move(params), deadline, sink);
  if (sink.too_large) co_return std::unexpected(RunError{false, true, "结果超过 16 MiB"});
  if (!r) co_return std::unexpected(r.error());
  co_return std::move(sink.rows);
}

asio::awaitable<RunResult<std::uint64_t>> MysqlSession::run_command(std::string sql, std::vector<MysqlParam> params,
                                                                   Clock::time_point deadline) {
  NoRows sink;
  auto r = co_await run(std::move(sql), std::move(params), deadline, sink);
  if (!r) co_return std::unexpected(r.error());
  co_return r->affected;
}

}  // namespace marvolt::sql
