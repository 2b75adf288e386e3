/*
 * Checks the launch targets and limits, then the saved passwords against a closed store and a
 * sandboxed one. Expected errors are compared as whole texts, so a change of wording or prefix
 * fails here. The last test is one sequence on a shared store: its later steps rely on entries
 * that earlier ones saved or deleted.
 */
#include "session/rdp/keychain.hpp"

#include "db/store_test_support.hpp"

#include <gtest/gtest.h>

namespace marvolt::session::rdp {
namespace {

using Kind = RdpPasswordType;

// Each default port is paired with another one, so both the bare and the suffixed form are
// covered; the padded host shows that spaces are kept.
TEST(RdpKeychain, LaunchTargets) {
  const struct {
    std::string target, expected;
  } cases[] = {
      {host_credential_target("10.0.0.5", 3389), "TERMSRV/10.0.0.5"},
      {host_credential_target("10.0.0.5", 3390), "TERMSRV/10.0.0.5:3390"},
      {host_credential_target(" host ", 1), "TERMSRV/ host :1"},
      {gateway_credential_target("gw.example.test", 443), "TERMSRV/gw.example.test"},
      {gateway_credential_target("gw.example.test", 8443), "TERMSRV/gw.example.test:8443"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.target, c.expected);
}

// Each limit is tested on both sides of its edge. The surrogate cases show that units are counted,
// not characters: 1,278 letters and the pair make 1,280, while 1,279 and the pair make 1,281.
TEST(RdpKeychain, LaunchCredentialLimits) {
  const std::string surrogate = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  const struct {
    std::string name, user, password;
    std::optional<std::string> error;
  } cases[] = {
      {"1280 units", "u", std::string(1280, 'p'), std::nullopt},
      {"1281 units", "u", std::string(1281, 'p'),
       "保存 RDP 凭据失败: Attribute 'password' is longer than platform limit of 2560 chars"},
      {"a surrogate pair is two units", "u", std::string(1278, 'p') + surrogate, std::nullopt},
      {"and one more is too many", "u", std::string(1279, 'p') + surrogate,
       "保存 RDP 凭据失败: Attribute 'password' is longer than platform limit of 2560 chars"},
      {"user of 513 bytes", std::string(513, 'u'), "p", std::nullopt},
      {"user of 514 bytes", std::string(514, 'u'), "p",
       "保存 RDP 凭据失败: Attribute 'user' is longer than platform limit of 513 chars"},
      {"a line break would end the answer", "u", "pa\nss", "保存 RDP 凭据失败: Password cannot contain a line break"},
  };
  for (const auto& c : cases) {
    auto r = save_rdp_host_credentials("h", 3389, c.user, c.password);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->password, c.password);
    }
  }
  // The target is 8 bytes of prefix, 32,760 of host and 5 of ":3390", 32,773 in all.
  EXPECT_EQ(save_rdp_host_credentials(std::string(32760, 'h'), 3390, "u", "p").error(),
            "保存 RDP 凭据失败: Attribute 'target' is longer than platform limit of 32767 chars");
  // The gateway shares the limits but has a prefix of its own.
  EXPECT_EQ(save_rdp_gateway_credentials("gw", 443, "u", std::string(1281, 'p')).error(),
            "保存网关凭据失败: Attribute 'password' is longer than platform limit of 2560 chars");
  // Characters of one, two, three and four bytes count 1, 1, 1 and 2 units.
  EXPECT_EQ(utf16_units("a\xC3\xA9\xE4\xB8\xAD" + surrogate), 5u);
}

TEST(RdpKeychain, SavedPasswordsBeforeTheStoreIsOpen) {
  // Closing first makes the result independent of whether an earlier test left the store open.
  db::close_db_connection();
  EXPECT_EQ(read_rdp_password("h1", Kind::RdpPassword).error(),
            "从密钥链读取密码失败: Couldn't access platform secure storage: 数据库尚未初始化");
  EXPECT_EQ(store_rdp_password("h1", Kind::RdpPassword, "x").error(),
            "保存密码到密钥链失败: Couldn't access platform secure storage: 数据库尚未初始化");
  EXPECT_FALSE(has_rdp_password("h1", Kind::RdpPassword));
}

TEST(RdpKeychain, SavedPasswords) {
  db::testing::StoreSandbox s;
  s.init();
  // The four-byte character checks that text outside ASCII survives the round trip; the plain
  // start is what the byte search at the end looks for.
  const std::string secret = "Very-Secret-\xF0\x9F\x98\x80-Pw";
  ASSERT_TRUE(store_rdp_password("abc-1", Kind::RdpPassword, secret));
  EXPECT_EQ(read_rdp_password("abc-1", Kind::RdpPassword).value(), secret);
  EXPECT_TRUE(has_rdp_password("abc-1", Kind::RdpPassword));
  // Host and gateway passwords are entries of their own.
  EXPECT_FALSE(has_rdp_password("abc-1", Kind::GatewayPassword));
  // The host password exists at this point, so the error shows that a delete does not cross over
  // to the other kind.
  EXPECT_EQ(delete_rdp_password("abc-1", Kind::GatewayPassword).error(),
            "从密钥链删除密码失败: No matching entry found in secure storage");
  // Saved now so that the later delete of the host password can be shown to leave it alone.
  ASSERT_TRUE(store_rdp_password("abc-1", Kind::GatewayPassword, "gw"));
  // An empty password writes nothing and leaves the saved one.
  ASSERT_TRUE(store_rdp_password("abc-1", Kind::RdpPassword, ""));
  EXPECT_EQ(read_rdp_password("abc-1", Kind::RdpPassword).value(), secret);
  ASSERT_TRUE(delete_rdp_password("abc-1", Kind::RdpPassword));
  EXPECT_EQ(read_rdp_password("abc-1", Kind::RdpPassword).error(),
            "从密钥链读取密码失败: No matching entry found in secure storage");
  EXPECT_EQ(read_rdp_password("abc-1", Kind::GatewayPassword).value(), "gw");

  // Limits: a 600-character host id cannot be opened (no prefix); too long a password.
  const std::string long_id(600, 'h');
  // "rdp_" and 600 characters make 604 bytes, which fails while the entry is opened, before the
  // store is asked.
  EXPECT_EQ(read_rdp_password(long_id, Kind::RdpPassword).error(),
            "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_FALSE(has_rdp_password(long_id, Kind::RdpPassword));
  EXPECT_EQ(store_rdp_password("abc-1", Kind::RdpPassword, std::string(1281, 'p')).error(),
            "保存密码到密钥链失败: Attribute 'password' is longer than platform limit of 2560 chars");
  // Exactly at the limit, and it creates the host entry again after the delete above.
  ASSERT_TRUE(store_rdp_password("abc-1", Kind::RdpPassword, std::string(1280, 'p')));

  // An entry holding an empty blob (written by other means) reads as an empty text.
  {
    // The row goes in through a separate connection, past store_rdp_password, which would skip an
    // empty password. Its target has to match what open_entry builds for host id "e".
    auto c = s.side();
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO rdp_credentials (target, username, password, updated_at) "
        "VALUES ('rdp_e.com.marvolt.rdp', 'rdp_e', '', 0)"));
  }
  EXPECT_EQ(read_rdp_password("e", Kind::RdpPassword).value(), "");
  EXPECT_TRUE(has_rdp_password("e", Kind::RdpPassword));

  // The entry's form, and no password in the clear in the file or its write-ahead log.
  EXPECT_EQ(s.text("SELECT target || '|' || username FROM rdp_credentials WHERE target LIKE 'gateway%'"),
            "gateway_abc-1.com.marvolt.rdp|gateway_abc-1");
  // The gateway password was saved as "gw"; the column starts with the encryption marker instead.
  EXPECT_EQ(s.text("SELECT substr(password, 1, 7) FROM rdp_credentials WHERE target LIKE 'gateway%'"), "$ENC$1$");
  for (const char* name : {"marvolt.db", "marvolt.db-wal"}) {
    // The host password has been deleted and replaced by now, but a raw search could still find
    // leftover bytes of it in either file.
    const std::string bytes = db::testing::read_bytes(s.data_dir() / name);
    EXPECT_EQ(bytes.find("Very-Secret"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace marvolt::session::rdp
