#pragma once
// A PostgreSQL connection driven without blocking: libpq's non-blocking calls, with the
// socket waited on from a coroutine on the command's strand.

#include "sql/config.hpp"
#include "sql/net.hpp"
#include "sql/result_builder.hpp"
#include "sql/server_session.hpp"
#include "sql/statements.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace marvolt::sql {

class PgSession {
 public:
  // Connects within 8 seconds; the error is the page's text ("连接 PostgreSQL 超时（8 秒）",
  // "连接 PostgreSQL 失败: ...").
  static boost::asio::awaitable<std::expected<PgSession, std::string>> connect(ServerTarget target);

  PgSession(PgSession&&) noexcept;
  PgSession& operator=(PgSession&&) noexcept;
  ~PgSession();

  // The typed statement as the user wrote it, prepared; rows in the binary format become cells
  // in `out` until it is full (the rest is cancelled, never read).
  boost::asio::awaitable<RunResult<CommandOutcome>> run_cells(std::string sql, Clock::time_point deadline,
                                                              ResultBuilder& out);
  // A statement of ours with bound values; every row's values as text.
  boost::asio::awaitable<RunResult<TextRows>> run_texts(std::string sql, std::vector<PgParam> params,
                                                        Clock::time_point deadline);
  // A statement of ours with bound values, run for its count.
  boost::asio::awaitable<RunResult<std::uint64_t>> run_command(std::string sql, std::vector<PgParam> params,
                                                               Clock::time_point deadline);

  pg_conn* raw() const { return conn_; }

 private:
  explicit PgSession(pg_conn* conn) : conn_(conn) {}
  struct Results;
  boost::asio::awaitable<bool> flush(Clock::time_point deadline);
  boost::asio::awaitable<RunResult<TextRows>> text_statement(std::string sql, std::vector<PgParam> params,
                                                             Clock::time_point deadline, std::uint64_t* affected);
  void cancel_detached();

  pg_conn* conn_ = nullptr;
};

}  // namespace marvolt::sql
