/*
 * Checks the known-host and settings queries against a sandboxed store. Rows go in through the
 * repository functions, while side() runs raw SQL to change them behind those functions, so that a
 * read can meet a state the test chose. A test that needs a database calls init() on its sandbox
 * first; TrustTexts has no sandbox, so its lookup meets a store that was not initialized. Error
 * texts are compared whole, so rewording a message means changing it here too.
 */
#include "repositories/known_hosts_repo.hpp"

#include "db/store_test_support.hpp"
#include "repositories/setting_repo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marvolt::repositories {
namespace {

using db::testing::StoreSandbox;

// Two rows built with the same key type collide on host, port and key type, whatever their ids.
KnownHost row(std::string id, std::string key_type = "ssh-ed25519") {
  return KnownHost{std::move(id), "127.0.0.1", 2222, std::move(key_type), "SHA256:one", "AAAA-one",
                   "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00", TrustLevel::Trusted, std::nullopt};
}

TEST(KnownHosts, InsertLookupAndKeyUpdate) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(db_insert_known_host(row("k1")));
  EXPECT_EQ(db_find_known_host("127.0.0.1", 2222, "ssh-ed25519").value(), row("k1"));
  EXPECT_FALSE(db_find_known_host("127.0.0.1", 2222, "ssh-rsa").value());
  auto dup = db_insert_known_host(row("k2"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(),
            "插入已知主机失败: UNIQUE constraint failed: known_hosts.host, known_hosts.port, known_hosts.key_type");

  // Sets a revoked state and a comment first, so that the key update below can be seen to restore
  // trust and leave the comment alone.
  ASSERT_TRUE(s.side().execute_batch("UPDATE known_hosts SET trust_level = 'revoked', comment = 'c'"));
  EXPECT_EQ(db_update_known_host_key("k1", "SHA256:two", "AAAA-two", "ssh-ed25519").value(), 1);
  auto k = db_find_known_host("127.0.0.1", 2222, "ssh-ed25519").value().value();
  EXPECT_EQ(k.fingerprint, "SHA256:two");
  EXPECT_EQ(k.public_key, "AAAA-two");
  EXPECT_EQ(k.trust_level, TrustLevel::Trusted);
  EXPECT_EQ(k.first_seen_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(k.comment, std::optional<std::string>("c"));
  // Only the form can be checked: the fraction is optional, and the offset must be numeric, such
  // as +00:00, so a trailing Z would fail.
  EXPECT_THAT(k.last_seen_at, ::testing::MatchesRegex(R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)?[+-][0-9][0-9]:[0-9][0-9])"));

  // The result is the number of rows changed: an unknown id gives 0 and is not an error.
  EXPECT_EQ(db_touch_known_host("k1").value(), 1);
  EXPECT_EQ(db_touch_known_host("gone").value(), 0);
  EXPECT_EQ(db_set_known_host_trust("k1").value(), 1);
}

TEST(KnownHosts, EveryKeyTypeOfOneEndpoint) {
  StoreSandbox s;
  s.init();
  EXPECT_TRUE(db_find_known_hosts_for_endpoint("127.0.0.1", 2222).value().empty());
  auto older = row("k1");
  auto newer = row("k2", "ssh-rsa");
  // Later than the January time that row() gives, so this one must come first in the list although
  // it is inserted second.
  newer.last_seen_at = "2024-06-01T00:00:00+00:00";
  auto other_port = row("k3", "ecdsa-sha2-nistp256");
  other_port.port = 22;
  for (const auto& k : {older, newer, other_port}) ASSERT_TRUE(db_insert_known_host(k));
  // The most recently seen first; the same host on another port is another server.
  EXPECT_EQ(db_find_known_hosts_for_endpoint("127.0.0.1", 2222).value(), (std::vector<KnownHost>{newer, older}));
  EXPECT_TRUE(db_find_known_hosts_for_endpoint("localhost", 2222).value().empty());
  // X'41' is a blob, which SQLite keeps as a blob even in a text column, so reading the key as
  // text fails. One such row fails the whole list, with the same text as the single lookup.
  ASSERT_TRUE(s.side().execute_batch("UPDATE known_hosts SET public_key = X'41' WHERE id = 'k1'"));
  EXPECT_EQ(db_find_known_hosts_for_endpoint("127.0.0.1", 2222).error().text(),
            db_find_known_host("127.0.0.1", 2222, "ssh-ed25519").error().text());
}

TEST(KnownHosts, TrustTexts) {
  // Matching is exact and case-sensitive: the empty text and other spellings of a known word fall
  // back to Pending, so they do not grant trust.
  const std::vector<std::pair<std::string, TrustLevel>> cases = {
      {"trusted", TrustLevel::Trusted}, {"revoked", TrustLevel::Revoked}, {"pending", TrustLevel::Pending},
      {"", TrustLevel::Pending},        {"Trusted", TrustLevel::Pending}, {"TRUSTED", TrustLevel::Pending}};
  for (const auto& [text, level] : cases) EXPECT_EQ(parse_trust_level(text), level) << text;
  EXPECT_EQ(db_find_known_host("h", 22, "t").error().text(), "数据库尚未初始化");
}

TEST(Settings, ReadWriteAndSecretKeys) {
  StoreSandbox s;
  s.init();
  EXPECT_EQ(db_get_setting("never").value(), std::nullopt);
  ASSERT_TRUE(set_setting_value("k", "one"));
  ASSERT_TRUE(set_setting_value("k", "two"));
  EXPECT_EQ(db_get_setting("k").value(), std::optional<std::string>("two"));
  // Keys are case-sensitive, so K does not find the value of k.
  EXPECT_EQ(db_get_setting("K").value(), std::nullopt);
  ASSERT_TRUE(set_setting_value("empty", ""));
  // A stored empty value is told apart from a missing key, which reads as nullopt.
  EXPECT_EQ(db_get_setting("empty").value(), std::optional<std::string>(""));
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);

  // An empty value under this key is kept as the empty text, not in encrypted form.
  ASSERT_TRUE(set_setting_value("sync_password", ""));
  EXPECT_EQ(s.text("SELECT value FROM settings WHERE key = 'sync_password'"), "");
  // A secret stored in plain by an earlier version still reads; a damaged one fails.
  ASSERT_TRUE(s.side().execute_batch("INSERT INTO settings VALUES ('sync_webdav_config', '{\"url\":\"u\"}')"));
  EXPECT_EQ(db_get_setting("sync_webdav_config").value(), std::optional<std::string>("{\"url\":\"u\"}"));
  // The 9 after the $ENC$ prefix is taken as the format version. It is not a supported one, so the
  // read fails instead of handing back the raw text.
  ASSERT_TRUE(s.side().execute_batch("UPDATE settings SET value = '$ENC$9$a$b$c' WHERE key = 'sync_webdav_config'"));
  EXPECT_EQ(db_get_setting("sync_webdav_config").error().text(), "不支持的加密版本: 9");
}

}  // namespace
}  // namespace marvolt::repositories
