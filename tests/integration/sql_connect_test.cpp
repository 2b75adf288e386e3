// Connection descriptions, the three ways to connect and the connection test, against
// PostgreSQL and MariaDB on loopback, SQLite files, listeners that refuse or never answer,
// and a peer in front of MariaDB that fails every TLS handshake.

#include "runtime/logging.hpp"
#include "sql/config.hpp"
#include "closed_port.hpp"
#include "sql_support.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <thread>

namespace marvolt::sql::testing {
namespace {

using Server = SqlServer::Engine;
using std::chrono::seconds;

std::string test_connection_answer(const SqlConnectionConfig& c) {
  auto a = call("sql_test_connection", "{\"config\":" + config_json(c) + "}");
  return a.ok ? "ok" : boost::json::parse(a.text).as_string().c_str();
}

std::string scalar(const SqlConnectionConfig& c, const std::string& sql) {
  auto r = run(execute_query(c, sql));
  if (!r) return "error: " + r.error();
  if (r->rows.empty() || r->rows[0].empty()) return "no rows";
  return r->rows[0][0].value.value_or("NULL");
}

TEST(SqlConnect, DescriptionsAgainstBothServers) {
  SqlServer pg(Server::Postgres), my(Server::MariaDb);
  ASSERT_TRUE(pg.ok() && my.ok());
  TempDir dir;
  {
    std::ofstream(dir.file("not-a-database")) << "this is not an SQLite file, just text long enough to be read";
  }
  pg.cli("CREATE ROLE spaced LOGIN PASSWORD '  two words  '");
  my.cli("CREATE USER 'spaced'@'%' IDENTIFIED BY '  two words  '");

  struct Case {
    std::string name;
    SqlConnectionConfig config;
    std::string expect;  // "ok", an exact text, or a prefix ending in "..."
  };
  auto with = [](SqlConnectionConfig c, auto change) {
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"mysql kind in capitals with blanks, host and user padded",
       with(my.config(std::nullopt), [](auto& c) { c.kind = " MySQL "; c.host = "  127.0.0.1 "; c.username = " marvolt\t"; }),
       "ok"},
      {"postgres with padded host", with(pg.config(), [](auto& c) { c.host = " 127.0.0.1 "; }), "ok"},
      {"sqlite in capitals", with(sqlite_config(dir.file("new.db")), [](auto& c) { c.kind = "SQLite"; }), "ok"},
      {"postgresql is not a kind", with(pg.config(), [](auto& c) { c.kind = "postgresql"; }), "不支持的数据库类型"},
      {"mariadb is not a kind", with(my.config(), [](auto& c) { c.kind = "mariadb"; }), "不支持的数据库类型"},
      {"mysql without host or user", with(my.config(), [](auto& c) { c.host = "  "; c.username.reset(); }),
       "请填写 MySQL 主机"},
      {"mysql without user", with(my.config(), [](auto& c) { c.username = " "; }), "请填写 用户名"},
      {"postgres without host", with(pg.config(), [](auto& c) { c.host.reset(); }), "请填写 PostgreSQL 主机"},
      {"postgres without user", with(pg.config(), [](auto& c) { c.username.reset(); }), "请填写 用户名"},
      {"sqlite without path", with(sqlite_config(" \t "), [](auto&) {}), "请填写 SQLite 数据库文件"},
      {"sqlite file that is not a database", sqlite_config(dir.file("not-a-database")),
       "测试连接失败: file is not a database"},
      {"sqlite file in a missing folder", sqlite_config(dir.file("missing/x.db")), "打开 SQLite 数据库失败: ..."},
      {"mysql wrong password", with(my.config(), [](auto& c) { c.password = "wrong"; }),
       "连接 MySQL 失败: error returned from database: 1045 (28000): Access denied..."},
      {"postgres wrong password", with(pg.config(), [](auto& c) { c.password = "wrong"; }), "连接 PostgreSQL 失败: ..."},
      {"mysql password with blanks kept",
       with(my.config(std::nullopt), [](auto& c) { c.username = "spaced"; c.password = "  two words  "; }), "ok"},
      {"postgres password with blanks kept",
       with(pg.config(std::nullopt), [](auto& c) { c.username = "spaced"; c.password = "  two words  "; }), "ok"},
      {"mysql password trimmed is wrong",
       with(my.config(std::nullopt), [](auto& c) { c.username = "spaced"; c.password = "two words"; }),
       "连接 MySQL 失败: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = test_connection_answer(c.config);
    if (c.expect.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.expect.substr(0, c.expect.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.expect);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.db")));
  EXPECT_NE(test_connection_answer(with(pg.config(), [](auto& c) { c.password = "wrong"; })).find("password authentication failed"),
            std::string::npos);

  // A database of blanks opens "postgres"; none on MySQL selects none.
  EXPECT_EQ(scalar(with(pg.config(), [](auto& c) { c.database = "   "; }), "SELECT current_database()"), "postgres");
  EXPECT_EQ(scalar(my.config(std::nullopt), "SELECT DATABASE()"), "NULL");
  EXPECT_EQ(scalar(with(my.config(), [](auto& c) { c.database = " marvolt "; }), "SELECT DATABASE()"), "marvolt");
}

TEST(SqlConnect, SessionSettingsAndTls) {
  SqlServer pg(Server::Postgres), my(Server::MariaDb);
  ASSERT_TRUE(pg.ok() && my.ok());
  struct Case {
    const SqlServer& server;
    std::string sql;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {pg, "SHOW DateStyle", "ISO, MDY"},
      {pg, "SHOW TimeZone", "UTC"},
      {pg, "SHOW client_encoding", "UTF8"},
      {pg, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()", "true"},
      {my, "SELECT @@session.time_zone", "+00:00"},
      {my, "SELECT @@character_set_client", "utf8mb4"},
      {my, "SELECT 'a' || 'b'", "ab"},
      {my, "SELECT LOCATE('NO_ENGINE_SUBSTITUTION', @@session.sql_mode) > 0", "1"},
      {my, "SELECT VARIABLE_VALUE <> '' FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(scalar(c.server.config(), c.sql), c.expect);
  }
}

TEST(SqlConnect, ArgumentsAreReadStrictly) {
  TempDir dir;
  const std::string path = boost::json::serialize(boost::json::value(dir.file("a.db")));
  struct Case {
    std::string payload;
    std::string expect;  // "ok" or a prefix of the error
  };
  const std::vector<Case> cases = {
      {"{\"config\":{\"kind\":\"sqlite\",\"path\":" + path + ",\"extra\":1,\"port\":null}}", "ok"},
      {"{\"config\":[\"sqlite\"," + path + ",null,null,null,null,null]}", "ok"},
      {"{\"config\":{\"kind\":\"mysql\",\"host\":\"127.0.0.1\",\"port\":\"3306\"}}", "invalid args `config` for command `sql_test_connection`"},
      {"{\"config\":{\"kind\":\"mysql\",\"host\":\"127.0.0.1\",\"port\":70000}}", "invalid args `config`"},
      {"{\"config\":{\"kind\":\"mysql\",\"port\":3306.5}}", "invalid args `config`"},
      {"{\"config\":{\"path\":\"x\"}}", "invalid args `config`"},
      {"{\"config\":{\"kind\":5}}", "invalid args `config`"},
      {"{}", "invalid args `config` for command `sql_test_connection`: command sql_test_connection missing required key config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto a = call("sql_test_connection", c.payload);
    if (c.expect == "ok") {
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, "null");
    } else {
      ASSERT_FALSE(a.ok);
      EXPECT_TRUE(std::string(boost::json::parse(a.text).as_string()).starts_with(c.expect)) << a.text;
    }
  }
}

// A listener that takes connections and never says a word.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      held_.push_back(std::move(s));
      accept();
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;
  std::thread thread_;
};

TEST(SqlConnect, EightSecondLimitOnClosedPortsAndSilentListeners) {
  SilentListener silent;
  const marvolt::test_ports::ClosedPort closed_port;
  const std::uint16_t closed = closed_port.port();
  auto server = [](std::string kind, std::uint16_t port) {
    SqlConnectionConfig c;
    c.kind = kind;
    c.host = "127.0.0.1";
    c.port = port;
    c.username = "u";
    return c;
  };
  struct Case {
    SqlConnectionConfig config;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {server("mysql", closed), "连接 MySQL 超时（8 秒）"},
      {server("postgres", closed), "连接 PostgreSQL 超时（8 秒）"},
      {server("mysql", silent.port()), "连接 MySQL 超时（8 秒）"},
      {server("postgres", silent.port()), "连接 PostgreSQL 超时（8 秒）"},
  };
  // All at once: each waits out its own limit.
  runtime::start();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Answer<void>>> answers;
  for (const auto& c : cases) answers.push_back(asio::co_spawn(runtime::io(), test_connection(c.config), asio::use_future));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto a = answers[i].get();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), cases[i].expect);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, seconds(8));
  EXPECT_LT(took, seconds(16));  // one attempt each, no retry without TLS
}

// In front of MariaDB: a server too old for our TLS. Every connection that asks for TLS gets
// the handshake-failure alert and is closed; the others are relayed as they are.
class TlsFailingPeer {
 public:
  explicit TlsFailingPeer(std::uint16_t upstream) : upstream_(upstream), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsFailingPeer() {
    stopping_ = true;
    boost::system::error_code ec;
    asio::ip::tcp::socket poke(io_);
    poke.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
    thread_.join();
    for (auto& t : relays_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int refused() const { return refused_; }
  int relayed() const { return relayed_; }

 private:
  static bool read_packet(asio::ip::tcp::socket& s, std::string& out) {
    unsigned char head[4];
    boost::system::error_code ec;
    asio::read(s, asio::buffer(head), ec);
    if (ec) return false;
    const std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
    out.assign(reinterpret_cast<char*>(head), 4);
    out.resize(4 + len);
    asio::read(s, asio::buffer(out.data() + 4, len), ec);
    return !ec;
  }
  void serve() {
    for (;;) {
      auto client = std::make_shared<asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*client, ec);
      if (ec || stopping_) return;
      auto server = std::make_shared<asio::ip::tcp::socket>(io_);
      server->connect({asio::ip::make_address("127.0.0.1"), upstream_}, ec);
      if (ec) continue;
      std::string greeting, reply;
      if (!read_packet(*server, greeting)) continue;
      asio::write(*client, asio::buffer(greeting), ec);
      if (!read_packet(*client, reply)) continue;
      if (reply.size() == 4 + 32) {
        // An SSL request: read the ClientHello, answer with a fatal handshake_failure alert.
        char hello[512];
        client->read_some(asio::buffer(hello), ec);
        const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
        asio::write(*client, asio::buffer(alert), ec);
        ++refused_;
        continue;
      }
      ++relayed_;
      asio::write(*server, asio::buffer(reply), ec);
      relays_.emplace_back([client, server] { pump(*client, *server); });
      relays_.emplace_back([client, server] { pump(*server, *client); });
    }
  }
  static void pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    char buf[16384];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec) break;
      asio::write(to, asio::buffer(buf, n), ec);
      if (ec) break;
    }
    boost::system::error_code ignored;
    to.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  std::uint16_t upstream_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> refused_{0}, relayed_{0};
  std::thread thread_;
  std::vector<std::thread> relays_;
};

TEST(SqlConnect, TlsHandshakeFailureIsTriedOnceMoreWithoutTls) {
  TempDir logs;
  logging::init(logs.path());
  SqlServer my(Server::MariaDb);
  ASSERT_TRUE(my.ok());
  TlsFailingPeer peer(my.port());
  SqlConnectionConfig c = my.config();
  c.port = peer.port();
  EXPECT_EQ(test_connection_answer(c), "ok");
  EXPECT_EQ(peer.refused(), 1);
  EXPECT_EQ(peer.relayed(), 1);
  logging::flush();
  std::ifstream f(logs.file("marvolt.log"));
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string log = ss.str();
  const std::string warning = "MySQL TLS handshake failed; retrying once without TLS for legacy server compatibility";
  std::size_t count = 0;
  for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << log;
  EXPECT_NE(log.find("marvolt_lib::commands::sql"), std::string::npos);
  // The second connection is plain text.
  EXPECT_EQ(scalar(c, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'"), "");
  // Without the peer, the same server takes TLS.
  EXPECT_EQ(scalar(my.config(), "SELECT VARIABLE_VALUE <> '' FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'"), "1");
}

TEST(SqlConnect, TargetsTakeTheirDefaults) {
  SqlConnectionConfig my;
  my.kind = "mysql";
  my.host = " db1 ";
  my.username = "root";
  auto t = mysql_target(my);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->host, "db1");
  EXPECT_EQ(t->port, 3306);
  EXPECT_EQ(t->password, "");
  EXPECT_EQ(t->database, "");
  my.kind = "postgres";
  my.database = " \u3000 ";
  auto p = postgres_target(my);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 5432);
  EXPECT_EQ(p->database, "postgres");
  my.port = 0;
  EXPECT_EQ(mysql_target(my)->port, 0);
}

}  // namespace
}  // namespace marvolt::sql::testing
