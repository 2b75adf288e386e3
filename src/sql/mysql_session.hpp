#pragma once
// A MySQL (MariaDB) connection driven without blocking: the client library's non-blocking
// calls, with the socket waited on from a coroutine on the command's strand.

#include "sql/config.hpp"
#include "sql/mysql_cells.hpp"
#include "sql/net.hpp"
#include "sql/result_builder.hpp"
#include "sql/server_session.hpp"
#include "sql/statements.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

struct st_mysql;

namespace marvolt::sql {

class MysqlSession {
 public:
  // Connects within 8 seconds per attempt, TLS when the server offers it; a failed TLS
  // handshake is logged and tried once more without TLS. The error is the page's text.
  static boost::asio::awaitable<std::expected<MysqlSession, std::string>> connect(ServerTarget target);

  MysqlSession(MysqlSession&&) noexcept;
  MysqlSession& operator=(MysqlSession&&) noexcept;
  ~MysqlSession();

  // The statement as the user wrote it, prepared; rows become cells in `out` until it is full
  // (the connection is then closed: the rest is never read).
  boost::asio::awaitable<RunResult<CommandOutcome>> run_cells(std::string sql, Clock::time_point deadline,
                                                              ResultBuilder& out);
  // A statement of ours with bound values; every row's columns read as catalogue text.
  boost::asio::awaitable<RunResult<TextRows>> run_texts(std::string sql, std::vector<MysqlParam> params,
                                                        Clock::time_point deadline);
  // A statement of ours with bound values, run for its count.
  boost::asio::awaitable<RunResult<std::uint64_t>> run_command(std::string sql, std::vector<MysqlParam> params,
                                                               Clock::time_point deadline);

  // Whether the connection runs over TLS (for the tests).
  bool encrypted() const;

 private:
  MysqlSession(st_mysql* m, ServerTarget target) : mysql_(m), target_(std::move(target)) {}
  struct Run;
  template <class Sink>
  boost::asio::awaitable<RunResult<CommandOutcome>> run(std::string sql, std::vector<MysqlParam> params,
                                                        Clock::time_point deadline, Sink& sink);
  void close();

  st_mysql* mysql_ = nullptr;
  ServerTarget target_;
};

// Whether a connect error is a TLS handshake failure (the text of the handshake-failure
// alert, in either spelling, or the client's TLS connection error).
bool is_tls_handshake_error(unsigned error_number, std::string_view text);

}  // namespace marvolt::sql
