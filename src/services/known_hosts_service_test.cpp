#include "services/known_hosts_service.hpp"

#include "db/store_test_support.hpp"
#include "repositories/known_hosts_repo.hpp"

#include <gtest/gtest.h>

namespace marvolt::services {
namespace {

using db::testing::StoreSandbox;
using repositories::KnownHost;
using repositories::TrustLevel;
using V = KnownHostVerdictKind;

KnownHost stored(std::string id, std::string type, std::string fp, std::string trust = "trusted",
                 std::string seen = "2024-01-01T00:00:00+00:00") {
  return KnownHost{std::move(id), "10.0.0.5", 22, std::move(type), std::move(fp), "key-text", "2024-01-01T00:00:00+00:00",
                   std::move(seen), repositories::parse_trust_level(trust), std::nullopt};
}

TEST(KnownHostVerdicts, FromTheRowsOnRecord) {
  struct Case {
    std::string name;
    std::vector<KnownHost> rows;
    std::string type, fingerprint;
    KnownHostVerdict want;
  };
  const Case cases[] = {
      {"nothing on record", {}, "ssh-ed25519", "SHA256:a", {V::NewHost, std::nullopt}},
      {"same key", {stored("1", "ssh-ed25519", "SHA256:a")}, "ssh-ed25519", "SHA256:a", {V::Trusted, std::nullopt}},
      {"same type, other key", {stored("1", "ssh-ed25519", "SHA256:a")}, "ssh-ed25519", "SHA256:b",
       {V::Changed, "SHA256:a"}},
      {"revoked key", {stored("1", "ssh-ed25519", "SHA256:a", "revoked")}, "ssh-ed25519", "SHA256:a",
       {V::Revoked, std::nullopt}},
      {"a revoked key replaced by another", {stored("1", "ssh-ed25519", "SHA256:a", "revoked")}, "ssh-ed25519",
       "SHA256:b", {V::Changed, "SHA256:a"}},
      {"pending reads as unknown", {stored("1", "ssh-ed25519", "SHA256:a", "TRUSTED")}, "ssh-ed25519", "SHA256:a",
       {V::NewHost, std::nullopt}},
      // Another algorithm than the ones accepted: a change, with the newest key on record as old.
      {"other type",
       {stored("1", "ssh-ed25519", "SHA256:a", "trusted", "2024-01-01T00:00:00+00:00"),
        stored("2", "ecdsa-sha2-nistp256", "SHA256:e", "trusted", "2024-05-01T00:00:00+00:00")},
       "ssh-rsa", "SHA256:r", {V::Changed, "SHA256:e"}},
      {"the row of the presented type decides",
       {stored("1", "ssh-ed25519", "SHA256:a"), stored("2", "ssh-rsa", "SHA256:r")}, "ssh-rsa", "SHA256:r",
       {V::Trusted, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSandbox s;
    s.init();
    for (const auto& r : c.rows) ASSERT_TRUE(repositories::db_insert_known_host(r));
    auto v = check_known_host("10.0.0.5", 22, c.type, c.fingerprint);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.want);
    // The same server on another port is another server.
    EXPECT_EQ(check_known_host("10.0.0.5", 2222, c.type, c.fingerprint).value().kind, V::NewHost);
  }
}

TEST(KnownHostVerdicts, TrustedCheckRefreshesLastSeen) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(repositories::db_insert_known_host(stored("1", "ssh-ed25519", "SHA256:a")));
  ASSERT_EQ(check_known_host("10.0.0.5", 22, "ssh-ed25519", "SHA256:a").value().kind, V::Trusted);
  const auto row = repositories::db_find_known_host("10.0.0.5", 22, "ssh-ed25519").value().value();
  EXPECT_NE(row.last_seen_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(row.first_seen_at, "2024-01-01T00:00:00+00:00");
}

TEST(KnownHostVerdicts, ErrorsAreTheStoresTexts) {
  EXPECT_EQ(check_known_host("h", 22, "ssh-ed25519", "SHA256:a").error().text(), "数据库尚未初始化");
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(repositories::db_insert_known_host(stored("1", "ssh-rsa", "SHA256:r")));
  ASSERT_TRUE(s.side().execute_batch("UPDATE known_hosts SET fingerprint = X'41'"));
  const auto e = check_known_host("10.0.0.5", 22, "ssh-ed25519", "SHA256:a");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().text().starts_with("查询已知主机失败: ")) << e.error().text();
}

TEST(TrustKnownHost, InsertsRetrustsOrReplacesTheKeyOfThatType) {
  StoreSandbox s;
  s.init();
  // A first key: a new trusted row with a random id, first and last seen now.
  ASSERT_TRUE(trust_known_host("10.0.0.5", 22, "ssh-ed25519", "SHA256:a", "ssh-ed25519 AAAA"));
  auto a = repositories::db_find_known_host("10.0.0.5", 22, "ssh-ed25519").value().value();
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.trust_level, TrustLevel::Trusted);
  EXPECT_EQ(a.first_seen_at, a.last_seen_at);
  EXPECT_EQ(a.comment, std::nullopt);
  EXPECT_EQ(a.public_key, "ssh-ed25519 AAAA");

  // A key of another type adds its own row; the first stays.
  ASSERT_TRUE(trust_known_host("10.0.0.5", 22, "ssh-rsa", "SHA256:r", "ssh-rsa BBBB"));
  EXPECT_EQ(repositories::db_find_known_hosts_for_endpoint("10.0.0.5", 22).value().size(), 2u);

  // The same key again (stored as pending by another tool): trusted again, nothing else moves.
  ASSERT_TRUE(s.side().execute_batch("UPDATE known_hosts SET trust_level = 'pending' WHERE key_type = 'ssh-rsa'"));
  ASSERT_TRUE(trust_known_host("10.0.0.5", 22, "ssh-rsa", "SHA256:r", "ssh-rsa BBBB"));
  EXPECT_EQ(repositories::db_find_known_host("10.0.0.5", 22, "ssh-rsa").value()->trust_level, TrustLevel::Trusted);

  // A new key of a type on record replaces it in place.
  ASSERT_TRUE(trust_known_host("10.0.0.5", 22, "ssh-ed25519", "SHA256:b", "ssh-ed25519 CCCC"));
  auto b = repositories::db_find_known_host("10.0.0.5", 22, "ssh-ed25519").value().value();
  EXPECT_EQ(b.id, a.id);
  EXPECT_EQ(b.fingerprint, "SHA256:b");
  EXPECT_EQ(b.public_key, "ssh-ed25519 CCCC");
  EXPECT_EQ(check_known_host("10.0.0.5", 22, "ssh-ed25519", "SHA256:b").value().kind, V::Trusted);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM known_hosts"), 2);
}

}  // namespace
}  // namespace marvolt::services
