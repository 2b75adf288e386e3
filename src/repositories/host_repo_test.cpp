#include "repositories/host_repo.hpp"

#include "db/connection.hpp"
#include "db/store_test_support.hpp"
#include "repositories/credential_repo.hpp"
#include "repositories/setting_repo.hpp"
#include "services/host_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace marvolt::repositories {
namespace {

using db::testing::StoreSandbox;
using models::CreateHostInput;
using models::Patch;
using models::UpdateHostInput;

CreateHostInput host_input(std::string id) {
  CreateHostInput in;
  in.id = std::move(id);
  in.name = "name-" + *in.id;
  in.ip = "127.0.0.1";
  in.username = "root";
  return in;
}

std::string column(const StoreSandbox& s, const std::string& col, const std::string& id) {
  return s.text("SELECT ifnull(CAST(" + col + " AS TEXT), 'NULL') FROM hosts WHERE id = '" + id + "'");
}

TEST(HostRows, StoredFormsOfAnInsert) {
  StoreSandbox s;
  s.init();
  auto in = host_input("h1");
  in.id.reset();
  in.os_type = models::OsType::Linux;
  in.backspace_sequence = "bs";
  in.telnet_line_ending = "  cr-lf ";
  in.password = "";
  in.group = "a/b";
  in.jump_host.host_ids = {"x", "y"};
  auto h = services::create_host_record(in);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_THAT(h->id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(column(s, "os_type", h->id), "Linux");
  EXPECT_EQ(column(s, "backspace_sequence", h->id), "BS");
  EXPECT_EQ(column(s, "telnet_line_ending", h->id), "CRLF");
  EXPECT_EQ(column(s, "password", h->id), "NULL");
  EXPECT_EQ(column(s, "proxy_enabled || proxy_type || ifnull(proxy_ip,'N') || ifnull(proxy_port,'N')", h->id), "0SOCKS5NN");
  EXPECT_EQ(column(s, "jump_host_ids", h->id), R"(["x","y"])");
  EXPECT_EQ(column(s, "created_at = updated_at", h->id), "1");
  EXPECT_EQ(column(s, "last_connect_timestamp", h->id), "NULL");
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM groups WHERE path IN ('a', 'a/b')"), 2);
  EXPECT_EQ(h->os_type, models::OsType::Linux);
  EXPECT_EQ(h->jump_host.host_ids, (std::vector<std::string>{"x", "y"}));

  // The same id again fails with SQLite's own message and changes nothing.
  in.id = h->id;
  EXPECT_EQ(services::create_host_record(in).error().text(), "UNIQUE constraint failed: hosts.id");
  in.id = "bad-group";
  in.group = "a//b";
  EXPECT_EQ(services::create_host_record(in).error().text(), "分组路径格式无效: a//b");
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM hosts"), 1);
}

TEST(HostRows, ColumnDecodingTable) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(services::create_host_record(host_input("h")));
  struct Case {
    std::string assignment;
    std::function<void(const models::Host&)> check;
  };
  const std::vector<Case> cases = {
      {"protocol = 'TELNET'", [](auto& h) { EXPECT_EQ(h.protocol, models::HostProtocol::Telnet); }},
      {"protocol = 'Telnet'", [](auto& h) { EXPECT_EQ(h.protocol, models::HostProtocol::Ssh); }},
      {"auth_method = 'KEY_MFA'", [](auto& h) { EXPECT_EQ(h.auth_method, models::AuthMethod::KeyMfa); }},
      {"auth_method = 'key_mfa'", [](auto& h) { EXPECT_EQ(h.auth_method, models::AuthMethod::Password); }},
      {"os_type = 'macOS'", [](auto& h) { EXPECT_EQ(h.os_type, models::OsType::Macos); }},
      {"os_type = 'MACOS'", [](auto& h) { EXPECT_EQ(h.os_type, models::OsType::Other); }},
      {"os_type = ''", [](auto& h) { EXPECT_EQ(h.os_type, models::OsType::Other); }},
      {"session_log_mode = 'Printable'", [](auto& h) { EXPECT_EQ(h.session_log.mode, models::LogMode::Disabled); }},
      {"proxy_enabled = 1, proxy_type = NULL",
       [](auto& h) { EXPECT_EQ(h.proxy->proxy_type, models::ProxyType::Socks5); }},
      {"proxy_enabled = 1, proxy_type = 'https'", [](auto& h) { EXPECT_EQ(h.proxy->proxy_type, models::ProxyType::Https); }},
      {"proxy_enabled = 2, proxy_ip = '1.2.3.4'", [](auto& h) { EXPECT_FALSE(h.proxy); }},
      {"backspace_sequence = ' bs'", [](auto& h) { EXPECT_EQ(h.backspace_sequence, "DEL"); }},
      {"telnet_line_ending = ' lf '", [](auto& h) { EXPECT_EQ(h.telnet_line_ending, "LF"); }},
      {"telnet_line_ending = 'LFCR'", [](auto& h) { EXPECT_EQ(h.telnet_line_ending, "CRLF"); }},
      {"jump_host_ids = 'a,b'", [](auto& h) { EXPECT_TRUE(h.jump_host.host_ids.empty()); }},
      {"jump_host_ids = NULL", [](auto& h) { EXPECT_TRUE(h.jump_host.host_ids.empty()); }},
      {"rdp_options = '{bad'", [](auto& h) { EXPECT_FALSE(h.rdp_options); }},
      {"keepalive_interval_secs = 4294967326", [](auto& h) { EXPECT_EQ(h.keepalive.interval_secs, 30u); }},
      {"encoding = ''", [](auto& h) { EXPECT_EQ(h.encoding, ""); }},
      {"x11_forward_enabled = 'yes'", [](auto& h) { EXPECT_FALSE(h.x11_forward.enabled); }},  // tolerant
      {"password = 'plain-old'", [](auto& h) { EXPECT_EQ(h.password, std::optional<std::string>("plain-old")); }},
      {"password = '$ENC$1$AAAA$AAAA$AAAA'", [](auto& h) { EXPECT_FALSE(h.password); }},  // damaged: absent, logged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    {
      auto side = s.side();
      ASSERT_TRUE(side.execute_batch("UPDATE hosts SET " + c.assignment + " WHERE id = 'h'"));
    }
    auto h = services::db_get_host_with_tags("h");
    ASSERT_TRUE(h && *h) << (h ? "absent" : h.error().text());
    c.check(**h);
    auto side = s.side();
    ASSERT_TRUE(side.execute_batch("DELETE FROM hosts; DELETE FROM host_tags"));
    ASSERT_TRUE(services::create_host_record(host_input("h")));
  }
  // A NULL in a strict column makes the host unreadable, and the listing fails as a whole.
  ASSERT_TRUE(s.side().execute_batch("UPDATE hosts SET group_path = NULL"));
  EXPECT_EQ(services::list_all().error().text(), "Invalid column type Null at index: 17, name: group_path");
}

TEST(HostRows, PartialUpdates) {
  StoreSandbox s;
  s.init();
  auto in = host_input("h");
  in.password = "first-secret";
  in.description = "desc";
  in.credential_id = "cred";
  in.proxy = models::ProxyConfig{true, models::ProxyType::Http, "10.1.1.1", 8080, "pu", "proxy-secret"};
  in.tags = {"t1"};
  ASSERT_TRUE(services::create_host_record(in));

  struct Case {
    std::string name;
    std::function<void(UpdateHostInput&)> set;
    std::function<void(const models::Host&)> check;
  };
  const std::vector<Case> cases = {
      {"an absent secret keeps the stored one", [](auto&) {},
       [](auto& h) { EXPECT_EQ(h.password, std::optional<std::string>("first-secret")); }},
      {"a secret sent empty or cleared is removed",
       [](auto& u) {
         u.password = Patch<std::string>::set("");
         u.private_key = Patch<std::string>::cleared();
       },
       [](auto& h) {
         EXPECT_FALSE(h.password);
         EXPECT_FALSE(h.private_key);
       }},
      {"a new secret replaces it", [](auto& u) { u.password = Patch<std::string>::set("second-secret"); },
       [](auto& h) { EXPECT_EQ(h.password, std::optional<std::string>("second-secret")); }},
      {"empty credential id unlinks", [](auto& u) { u.credential_id = ""; },
       [](auto& h) { EXPECT_FALSE(h.credential_id); }},
      {"empty description is stored", [](auto& u) { u.description = Patch<std::string>::set(""); },
       [](auto& h) { EXPECT_EQ(h.description, std::optional<std::string>("")); }},
      {"cleared description is removed", [](auto& u) { u.description = Patch<std::string>::cleared(); },
       [](auto& h) { EXPECT_FALSE(h.description); }},
      {"a proxy without password clears the proxy password",
       [](auto& u) { u.proxy = models::ProxyConfig{true, models::ProxyType::Socks5, "10.2.2.2", 1080, std::nullopt, std::nullopt}; },
       [](auto& h) {
         ASSERT_TRUE(h.proxy);
         EXPECT_FALSE(h.proxy->password);
         EXPECT_EQ(h.proxy->ip, std::optional<std::string>("10.2.2.2"));
       }},
      {"tags absent keep the links", [](auto&) {}, [](auto& h) { EXPECT_EQ(h.tags, std::vector<std::string>{"t1"}); }},
      {"empty tag list removes them", [](auto& u) { u.tags = std::vector<std::string>{}; },
       [](auto& h) { EXPECT_TRUE(h.tags.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateHostInput u;
    c.set(u);
    auto h = services::update_host_record("h", u);
    ASSERT_TRUE(h) << h.error().text();
    c.check(*h);
  }

  // Only the stamp and updated_at change with a last-connect update.
  const auto before = s.text("SELECT name || ip || port || ifnull(password,'') || ifnull(description,'N') FROM hosts");
  UpdateHostInput stamp;
  stamp.last_connect_timestamp = 1234;
  ASSERT_TRUE(services::update_host_record("h", stamp));
  EXPECT_EQ(s.text("SELECT name || ip || port || ifnull(password,'') || ifnull(description,'N') FROM hosts"), before);
  EXPECT_EQ(column(s, "last_connect_timestamp", "h"), "1234");

  EXPECT_EQ(services::update_host_record("nope", UpdateHostInput{}).error().text(), "未找到主机");
  UpdateHostInput twice;
  twice.tags = std::vector<std::string>{"x", "x"};
  EXPECT_EQ(services::update_host_record("h", twice).error().text(),
            "UNIQUE constraint failed: host_tags.host_id, host_tags.tag_name");
}

TEST(HostService, ListingJoinsTagsAndDeleteUnlinks) {
  StoreSandbox s;
  s.init();
  for (auto id : {"a", "b", "c"}) {
    auto in = host_input(id);
    if (std::string(id) != "c") in.tags = {std::string("tag-") + id, "shared"};
    ASSERT_TRUE(services::create_host_record(in));
  }
  ASSERT_TRUE(s.side().execute_batch("UPDATE hosts SET created_at = 5, updated_at = 5;"
                                     "UPDATE hosts SET updated_at = 6 WHERE id = 'a'"));
  auto hosts = services::list_all();
  ASSERT_TRUE(hosts) << hosts.error().text();
  std::vector<std::string> order;
  for (const auto& h : *hosts) order.push_back(h.id + ":" + std::to_string(h.tags.size()));
  EXPECT_THAT(order, ::testing::ElementsAre("a:2", "c:0", "b:2"));  // updated_at, then id descending

  ASSERT_TRUE(services::delete_host_record("a"));
  ASSERT_TRUE(services::delete_host_record("unknown"));
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM host_tags WHERE host_id = 'a'"), 0);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM hosts"), 2);
  EXPECT_FALSE(services::db_get_host_with_tags("a").value());

  auto counts = services::db_count_hosts_per_group().value();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0], (std::pair<std::string, std::int64_t>{"", 2}));
  EXPECT_EQ(services::db_find_host_local_commands("127.0.0.1", 22, "root")->size(), 2u);
  EXPECT_TRUE(services::db_find_host_local_commands("127.0.0.1", 22, "Root")->empty());
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Every secret the store keeps is encrypted in the file and in its write-ahead log, and
// reads back in plain text.
TEST(SecretsAtRest, NeverInTheClear) {
  StoreSandbox s;
  s.init();
  const std::vector<std::string> secrets = {"HostPassword-7f3a", "-----BEGIN KEY hostkey-91c2", "HostPhrase-55d1",
                                            "ProxyPassword-c0de", "GatewayPassword-b1b1", "CredKey-0b0e",
                                            "CredPhrase-ab12",    "CredPassword-9f9f",   "SyncPassword-4242",
                                            "WebdavPassword-7777", "SqlPassword-3131",     "SqlHistory-2727",
                                            "AiKey-sk-5e5e"};
  auto in = host_input("h");
  in.password = secrets[0];
  in.private_key = secrets[1];
  in.passphrase = secrets[2];
  in.proxy = models::ProxyConfig{true, models::ProxyType::Socks5, "127.0.0.2", 1080, "u", secrets[3]};
  models::RdpConnectionOptions rdp;
  rdp.gateway_password = secrets[4];
  in.rdp_options = rdp;
  auto host = services::create_host_record(in);
  ASSERT_TRUE(host) << host.error().text();

  models::CreateCredentialInput cred;
  cred.name = "c";
  cred.private_key = secrets[5];
  cred.passphrase = secrets[6];
  cred.password = secrets[7];
  auto stored_cred = db_create_credential(cred);
  ASSERT_TRUE(stored_cred) << stored_cred.error().text();

  ASSERT_TRUE(set_setting_value("sync_password", secrets[8]));
  ASSERT_TRUE(set_setting_value("sync_webdav_config", R"({"url":"https://127.0.0.1","password":")" + secrets[9] + "\"}"));
  ASSERT_TRUE(set_setting_value("sql_manager_connections", R"([{"id":"1","password":")" + secrets[10] + "\"}]"));
  // Statements in the query history can hold passwords too.
  ASSERT_TRUE(set_setting_value("sql_manager_query_history", R"([{"sql":"ALTER USER u IDENTIFIED BY ')" + secrets[11] + "'\"}]"));
  ASSERT_TRUE(set_setting_value("ai_api_keys", R"({"model-1":")" + secrets[12] + "\"}"));

  const std::string bytes = db::testing::read_bytes(s.db_path()) + db::testing::read_bytes(db::wal_path(s.db_path()));
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_TRUE(contains(bytes, "name-h"));  // the file does hold the plain columns
  for (const auto& secret : secrets) EXPECT_FALSE(contains(bytes, secret)) << secret;
  EXPECT_TRUE(column(s, "password", "h").starts_with("$ENC$1$"));
  EXPECT_TRUE(s.text("SELECT value FROM settings WHERE key = 'sync_password'").starts_with("$ENC$1$"));

  EXPECT_EQ(host->password, std::optional<std::string>(secrets[0]));
  EXPECT_EQ(host->rdp_options->gateway_password, std::optional<std::string>(secrets[4]));
  auto listed = services::list_all().value();
  EXPECT_EQ(listed[0].proxy->password, std::optional<std::string>(secrets[3]));
  EXPECT_EQ(listed[0].passphrase, std::optional<std::string>(secrets[2]));
  auto c = db_get_credential(stored_cred->id).value();
  EXPECT_EQ(c->private_key, std::optional<std::string>(secrets[5]));
  EXPECT_EQ(c->password, std::optional<std::string>(secrets[7]));
  EXPECT_EQ(db_get_setting("sync_password").value(), std::optional<std::string>(secrets[8]));
  EXPECT_TRUE(contains(db_get_setting("sql_manager_connections").value().value(), secrets[10]));
  EXPECT_TRUE(contains(db_get_setting("sql_manager_query_history").value().value(), secrets[11]));
  EXPECT_TRUE(contains(db_get_setting("ai_api_keys").value().value(), secrets[12]));
}

// Two threads on the one shared connection: every write lands and every read sees a
// consistent listing. Without the connection's lock SQLite (opened without its own mutex)
// would be used from two threads at once.
TEST(Concurrency, TwoThreadsShareTheConnection) {
  StoreSandbox s;
  s.init();
  constexpr int kPerThread = 40;
  std::atomic<int> failures{0};
  auto worker = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
      auto in = host_input(id);
      in.password = "pw-" + id;
      in.tags = {"thread-" + std::to_string(t)};
      if (!services::create_host_record(in)) ++failures;
      if (!set_setting_value("last-" + std::to_string(t), id)) ++failures;
      auto all = services::list_all();
      if (!all) {
        ++failures;
        continue;
      }
      for (const auto& h : *all) {
        if (h.password != "pw-" + h.id || h.tags.size() != 1) ++failures;
      }
    }
  };
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM hosts"), 2 * kPerThread);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM host_tags"), 2 * kPerThread);
  EXPECT_EQ(db_get_setting("last-0").value(), std::optional<std::string>("t0-39"));
  EXPECT_EQ(db_get_setting("last-1").value(), std::optional<std::string>("t1-39"));
}

}  // namespace
}  // namespace marvolt::repositories
