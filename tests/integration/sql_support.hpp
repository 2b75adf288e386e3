/*
 * Gives the SQL tests two ways into the client: run() waits for one operation, call() sends a JSON
 * payload through the command table as the page does. Both start the runtime first and abort the
 * process after a time limit. SqlServer owns a server process together with its data folder, and
 * its config() feeds either way in. Its cli() goes around the client, so that what was written can
 * be checked independently. SQLite tests need only a TempDir and sqlite_config().
 */
#pragma once
// The SQL client against real servers: Debian's PostgreSQL 15 and MariaDB started on
// loopback with throw-away data folders (tests/fixtures/sql), SQLite files in a temporary
// folder, and the servers' own command-line clients as the check of what they hold.

#include "commands/command_registry.hpp"
#include "dispatch/command_table.hpp"
#include "models/sql.hpp"
#include "runtime/runtime.hpp"
#include "sql/operations.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace marvolt::sql::testing {

namespace asio = boost::asio;
using models::SqlCell;
using models::SqlConnectionConfig;
using models::SqlQueryResult;

// Inside single quotes the shell treats everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns the exit code, or -1 when the command could not be started or was ended by a signal.
// Only standard output is captured, so callers that want error texts add 2>&1. Reading goes on
// until every holder of the pipe has closed it, so a background process must redirect its output.
inline int run_shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::string acc;
  while (size_t n = fread(buf, 1, sizeof buf, p)) acc.append(buf, n);
  const int rc = pclose(p);
  if (out) *out = acc;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Port 0 lets the system choose. The listener closes on return, so another process can take the
// port before the caller does; SqlServer therefore tries more than once.
inline std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline std::string fixtures() { return std::string(MARVOLT_FIXTURES_DIR) + "/sql"; }

// Runs an operation on the runtime and waits for its answer.
template <class T>
T run(asio::awaitable<T> op, std::chrono::seconds limit = std::chrono::seconds(120)) {
  runtime::start();
  // The coroutine runs on the runtime's threads while the test thread waits; an exception it
  // throws comes out of future.get().
  auto future = asio::co_spawn(runtime::io(), std::move(op), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end within " << limit.count() << " s";
    // There is no T to return, and the operation is still running, so the process ends here.
    std::abort();
  }
  return future.get();
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/marvolt-sql-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw, as a destructor must not.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A throw-away server; `options` go to mariadbd as they are.
class SqlServer {
 public:
  enum class Engine { Postgres, MariaDb };
  explicit SqlServer(Engine engine, std::vector<std::string> options = {}) : engine_(engine) {
    std::string out;
    // At most five tries, each with a new port. Only exit code 75 leads to another try; success
    // and any other failure end the loop at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      std::string cmd = fixtures() + (engine == Engine::Postgres ? "/start-postgres " : "/start-mariadb ") +
                        shell_quote(dir_.path()) + " " + std::to_string(port_);
      for (auto& o : options) cmd += " " + shell_quote(o);
      cmd += " 2>&1";
      out.clear();
      const int rc = run_shell(cmd, &out);
      ok_ = rc == 0;
      if (rc != 75) break;
    }
    if (!ok_) ADD_FAILURE() << "server did not start: " << out;
    // The password is read from a file in the server's folder; without that file it stays empty.
    std::ifstream f(dir_.file("password"));
    std::getline(f, password_);
  }
  // After a failure the last 4096 bytes of the log are printed first, because the folder goes away
  // with this object. The server is stopped in the body, before the member dir_ is destroyed and
  // its files removed.
  ~SqlServer() {
    if (::testing::Test::HasFailure()) {
      std::ifstream f(dir_.file(engine_ == Engine::Postgres ? "postgres.log" : "mariadb.log"));
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string text = ss.str();
      std::fprintf(stderr, "---- server log (%s):\n%s\n----\n", dir_.path().c_str(),
                   text.size() > 4096 ? text.substr(text.size() - 4096).c_str() : text.c_str());
    }
    run_shell(fixtures() + "/stop " + shell_quote(dir_.path()));
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  const std::string& password() const { return password_; }
  // MariaDB is addressed as "mysql", the kind the client knows it by.
  std::string kind() const { return engine_ == Engine::Postgres ? "postgres" : "mysql"; }

  SqlConnectionConfig config(std::optional<std::string> database = std::string("marvolt")) const {
    SqlConnectionConfig c;
    c.kind = kind();
    c.host = "127.0.0.1";
    c.port = port_;
    c.username = "marvolt";
    c.password = password_;
    c.database = std::move(database);
    return c;
  }

  // Runs `sql` with the server's own client; its output (unaligned, no headers), or the
  // failure's text. Fails the test when the client fails unless `may_fail`.
  std::string cli(const std::string& sql, bool may_fail = false) const {
    std::string cmd;
    if (engine_ == Engine::Postgres) {
      // -X skips the user's startup file, -A and -t leave bare rows with cells parted by "|", and
      // ON_ERROR_STOP turns an SQL error into a failing exit code.
      cmd = "PGPASSWORD=" + shell_quote(password_) + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
            std::to_string(port_) + " -U marvolt -d marvolt -c " + shell_quote(sql) + " 2>&1";
    } else {
      // --no-defaults has to be the first option. -N and -B drop the headers and part the cells
      // with tabs.
      cmd = "mariadb --no-defaults -N -B -h 127.0.0.1 -P " + std::to_string(port_) + " -u marvolt -p" +
            shell_quote(password_) + " marvolt -e " + shell_quote(sql) + " 2>&1";
    }
    std::string out;
    const int rc = run_shell(cmd, &out);
    if (rc != 0 && !may_fail) ADD_FAILURE() << "client failed on " << sql << ": " << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  Engine engine_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::string password_;
  bool ok_ = false;
};

inline SqlConnectionConfig sqlite_config(const std::string& path) {
  SqlConnectionConfig c;
  c.kind = "sqlite";
  c.path = path;
  return c;
}

// The page's road: a command of the real table, its JSON answer.
struct CommandAnswer {
  bool ok = false;
  std::string text;
  boost::json::value json() const { return boost::json::parse(text); }
};

// Built on first use and shared by all later calls.
inline dispatch::CommandTable& command_table() {
  static dispatch::CommandTable table = commands::build_command_table();
  return table;
}

inline CommandAnswer call(const std::string& command, const std::string& payload) {
  runtime::start();
  std::promise<CommandAnswer> promise;
  auto future = promise.get_future();
  dispatch::InvokeMessage m;
  m.command = command;
  m.payload = boost::json::parse(payload);
  // The responder must be called only once: a second set_value on the same promise would throw.
  m.responder = std::make_shared<dispatch::Responder>(
      [&promise](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
  EXPECT_TRUE(command_table().invoke(std::move(m)));
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << command << " did not answer";
    // The responder refers to the local promise, so returning while an answer may still come would
    // leave it pointing at a dead object.
    std::abort();
  }
  return future.get();
}

inline std::string config_json(const SqlConnectionConfig& c) { return models::write_text(c); }

// Cells as "value|type" texts, "NULL|null" for a null value.
inline std::vector<std::string> cell_texts(const std::vector<SqlCell>& row) {
  std::vector<std::string> out;
  for (const auto& c : row) out.push_back(c.value.value_or("NULL") + "|" + c.value_type);
  return out;
}

}  // namespace marvolt::sql::testing
