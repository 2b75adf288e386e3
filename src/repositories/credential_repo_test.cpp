#include "repositories/credential_repo.hpp"

#include "db/store_test_support.hpp"

#include <gtest/gtest.h>

namespace marvolt::repositories {
namespace {

using db::testing::StoreSandbox;
using models::Patch;

models::CreateCredentialInput cred(std::string name) {
  models::CreateCredentialInput in;
  in.name = std::move(name);
  in.username = "root";
  in.credential_type = models::CredentialType::Key;
  in.private_key = "KEY-" + in.name;
  in.passphrase = "PHRASE-" + in.name;
  return in;
}

TEST(Credentials, InsertIdsAndSecrets) {
  StoreSandbox s;
  s.init();
  auto in = cred("a");
  in.id = "  given-id  ";
  in.private_key = "";
  auto a = db_create_credential(in);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->id, "given-id");
  EXPECT_FALSE(a->private_key);
  EXPECT_EQ(a->passphrase, std::optional<std::string>("PHRASE-a"));
  EXPECT_FALSE(a->sync_enabled);
  EXPECT_EQ(a->created_at, a->updated_at);
  EXPECT_TRUE(s.text("SELECT passphrase FROM credentials").starts_with("$ENC$1$"));
  EXPECT_EQ(s.scalar("SELECT private_key IS NULL FROM credentials"), 1);

  for (std::string blank : {"", "   "}) {
    auto b = cred("b");
    b.id = blank;
    EXPECT_EQ(db_create_credential(b).value().id.size(), 36u);
  }
  EXPECT_EQ(db_create_credential(in).error().text(), "UNIQUE constraint failed: credentials.id");
}

TEST(Credentials, UpdateKeepsClearsAndReplaces) {
  StoreSandbox s;
  s.init();
  auto in = cred("c");
  in.id = "c";
  in.description = "d";
  in.password = "old-password";
  ASSERT_TRUE(db_create_credential(in));
  ASSERT_TRUE(s.side().execute_batch("UPDATE credentials SET updated_at = 1"));

  // Nothing given: nothing written, updated_at stays.
  EXPECT_EQ(db_update_credential("c", {}).value().updated_at, 1);

  models::UpdateCredentialInput u;
  u.credential_type = models::CredentialType::Password;
  u.private_key = Patch<std::string>::cleared();
  u.passphrase = Patch<std::string>::set("");
  u.username = Patch<std::string>::cleared();
  u.description = Patch<std::string>::set("");
  u.sync_enabled = true;
  auto c = db_update_credential("c", u);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->credential_type, models::CredentialType::Password);
  EXPECT_FALSE(c->private_key);
  EXPECT_FALSE(c->passphrase);
  EXPECT_FALSE(c->username);
  EXPECT_EQ(c->description, std::optional<std::string>(""));
  EXPECT_EQ(c->password, std::optional<std::string>("old-password"));  // not given: kept
  EXPECT_GT(c->updated_at, 1);
  EXPECT_EQ(db_list_syncable_credentials()->size(), 1u);

  EXPECT_EQ(db_update_credential("missing", u).error().text(), "未找到凭证");
  EXPECT_TRUE(db_delete_credential("missing"));
  ASSERT_TRUE(db_delete_credential("c"));
  EXPECT_TRUE(db_list_credentials()->empty());
}

TEST(Credentials, ReadingIsLenientWhereItMustBe) {
  StoreSandbox s;
  s.init();
  for (auto n : {"first", "second"}) ASSERT_TRUE(db_create_credential(cred(n)));
  ASSERT_TRUE(s.side().execute_batch(
      "UPDATE credentials SET created_at = 7;"
      "UPDATE credentials SET credential_type = 'password', sync_enabled = 'x' WHERE name = 'first';"
      "UPDATE credentials SET private_key = '$ENC$1$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAA==' "
      "WHERE name = 'second'"));
  auto list = db_list_credentials().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "second");  // equal creation times: the later insert first
  EXPECT_FALSE(list[0].private_key);  // undecryptable: absent, never the cipher text
  EXPECT_EQ(list[0].passphrase, std::optional<std::string>("PHRASE-second"));
  EXPECT_EQ(list[1].credential_type, models::CredentialType::Key);
  EXPECT_FALSE(list[1].sync_enabled);
}

}  // namespace
}  // namespace marvolt::repositories
