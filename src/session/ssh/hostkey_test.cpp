#include "session/ssh/hostkey.hpp"

#include "db/store_test_support.hpp"
#include "repositories/known_hosts_repo.hpp"
#include "runtime/events.hpp"
#include "ssh_protocol/key_test_support.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <mutex>

namespace marvolt::session::ssh {
namespace {

using vaska::testing::TempDir;

// The events the code under test sends to the page, in order.
class EventLog {
 public:
  EventLog() {
    runtime::install_event_sink([this](std::string_view name, const boost::json::value& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), boost::json::serialize(payload));
    });
  }
  ~EventLog() { runtime::install_event_sink(nullptr); }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A server key made by ssh-keygen, with what ssh-keygen itself says about it.
struct ServerKey {
  vaska::PublicKey key;
  std::string pub_line;     // "type base64" of the .pub file
  std::string fingerprint;  // from ssh-keygen -lf
};

ServerKey make_key(const TempDir& dir, const std::string& name, const std::string& type) {
  const auto path = dir.file(name);
  EXPECT_EQ(vaska::testing::run("ssh-keygen -q -t " + type + " -N '' -f " + path).status, 0);
  const std::string line = vaska::testing::public_line_head(vaska::testing::read_file(path + ".pub"));
  const std::string b64 = line.substr(line.find(' ') + 1);
  auto blob = crypto::base64_decode(b64).value();
  auto key = vaska::parse_public_key_blob(blob);
  EXPECT_TRUE(key);
  const auto lf = vaska::testing::run("ssh-keygen -lf " + path + ".pub").out;  // "256 SHA256:... comment (TYPE)"
  const auto from = lf.find("SHA256:");
  return {*key, line, lf.substr(from, lf.find(' ', from) - from)};
}

TEST(HostKeyIdentity, MatchesWhatSshKeygenPrints) {
  TempDir dir;
  for (const auto* type : {"ed25519", "rsa", "ecdsa"}) {
    SCOPED_TRACE(type);
    const auto k = make_key(dir, std::string("host_") + type, type);
    const auto id = host_key_identity(k.key);
    EXPECT_EQ(id.fingerprint, k.fingerprint);
    EXPECT_EQ(id.public_key, k.pub_line);
    EXPECT_EQ(id.key_type, k.pub_line.substr(0, k.pub_line.find(' ')));
  }
  // Every RSA signature algorithm is the one key type "ssh-rsa".
  auto rsa = make_key(dir, "host_rsa2", "rsa").key;
  rsa.set_rsa_hash(vaska::RsaHash::Sha512);
  EXPECT_EQ(host_key_identity(rsa).key_type, "ssh-rsa");
}

TEST(HostKeyVerification, VerdictsOverTheStore) {
  db::testing::StoreSandbox store;
  TempDir dir;
  const auto ed = make_key(dir, "ed", "ed25519");
  const auto ed2 = make_key(dir, "ed2", "ed25519");
  const auto rsa = make_key(dir, "rsa", "rsa");
  EXPECT_EQ(verify_server_key("10.1.1.1", 22, ed.key).error(), "数据库尚未初始化");
  store.init();

  auto v = verify_server_key("10.1.1.1", 22, ed.key);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, HostKeyVerdict(verdict::NewHost{ed.fingerprint, "ssh-ed25519", ed.pub_line}));
  ASSERT_TRUE(trust_host_key("10.1.1.1", 22, "ssh-ed25519", ed.fingerprint, ed.pub_line));
  EXPECT_EQ(verify_server_key("10.1.1.1", 22, ed.key).value(), HostKeyVerdict(verdict::Trusted{ed.fingerprint, "ssh-ed25519"}));
  // Swapped key; a key of another type than the one on record: both "changed".
  EXPECT_EQ(verify_server_key("10.1.1.1", 22, ed2.key).value(),
            HostKeyVerdict(verdict::Changed{ed2.fingerprint, "ssh-ed25519", ed.fingerprint, ed2.pub_line}));
  EXPECT_EQ(verify_server_key("10.1.1.1", 22, rsa.key).value(),
            HostKeyVerdict(verdict::Changed{rsa.fingerprint, "ssh-rsa", ed.fingerprint, rsa.pub_line}));
  ASSERT_TRUE(store.side().execute_batch("UPDATE known_hosts SET trust_level = 'revoked'"));
  EXPECT_EQ(verify_server_key("10.1.1.1", 22, ed.key).value(), HostKeyVerdict(verdict::Revoked{ed.fingerprint, "ssh-ed25519"}));
}

TEST(HostKeyDecisions, FiledAnnouncedAndAnswered) {
  db::testing::StoreSandbox store;
  store.init();
  EventLog events;
  TempDir dir;
  const auto ed = make_key(dir, "ed", "ed25519");
  const auto rsa = make_key(dir, "rsa", "rsa");
  const HostKeyDecisionContext ctx{"sess-1", "10.1.1.1", 2222};

  // A new host: filed, announced with a null old fingerprint, refused for now.
  EXPECT_FALSE(request_host_key_decision(ctx, host_key_request(verdict::NewHost{ed.fingerprint, "ssh-ed25519", ed.pub_line})));
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "ssh-hostkey-verify");
  EXPECT_EQ(sent[0].second, R"({"session_id":"sess-1","host":"10.1.1.1","port":2222,"key_type":"ssh-ed25519",)"
                            R"("fingerprint":")" + ed.fingerprint + R"(","status":"new_host","old_fingerprint":null})");
  ASSERT_TRUE(confirm_host_key("sess-1"));
  EXPECT_EQ(verify_server_key("10.1.1.1", 2222, ed.key).value().index(), 0u);  // trusted now
  EXPECT_EQ(confirm_host_key("sess-1").error(), "未找到待确认的 Host Key 请求: sess-1");

  // A changed key of another type: both fingerprints go out; trusting adds the type's row.
  auto changed = std::get<verdict::Changed>(verify_server_key("10.1.1.1", 2222, rsa.key).value());
  request_host_key_decision(ctx, host_key_request(changed));
  EXPECT_NE(events.take().at(0).second.find(R"("status":"changed","old_fingerprint":")" + ed.fingerprint + "\""),
            std::string::npos);
  ASSERT_TRUE(confirm_host_key("sess-1"));
  EXPECT_EQ(repositories::db_find_known_hosts_for_endpoint("10.1.1.1", 2222).value().size(), 2u);

  // Revoked stays revoked: confirming fails and leaves the request to be rejected.
  request_host_key_decision(ctx, host_key_request(verdict::Revoked{ed.fingerprint, "ssh-ed25519"}));
  EXPECT_EQ(confirm_host_key("sess-1").error(), "Host Key 已被吊销，不能信任: sess-1");
  EXPECT_TRUE(pending_host_key_request("sess-1"));
  ASSERT_TRUE(reject_host_key("sess-1"));
  EXPECT_EQ(reject_host_key("sess-1").error(), "未找到待确认的 Host Key 请求: sess-1");
}

TEST(HostKeyDecisions, OnePerIdentifierAtMostSixtyFourAndCleanUp) {
  EventLog events;
  auto request = [](const std::string& fp) {
    return host_key_request(verdict::NewHost{fp, "ssh-ed25519", "ssh-ed25519 AAAA"});
  };
  // A newer request of the same identifier replaces the older one.
  request_host_key_decision({"a", "h", 22}, request("SHA256:old"));
  request_host_key_decision({"a", "h", 22}, request("SHA256:new"));
  EXPECT_EQ(pending_host_key_request("a")->request.fingerprint, "SHA256:new");
  // The 65th pushes the oldest out.
  for (int i = 0; i < 64; ++i) request_host_key_decision({"s" + std::to_string(i), "h", 22}, request("SHA256:x"));
  EXPECT_FALSE(pending_host_key_request("a"));
  EXPECT_TRUE(pending_host_key_request("s0"));
  EXPECT_TRUE(pending_host_key_request("s63"));
  // The session's clean-up takes its own and its jump hosts' requests only.
  request_host_key_decision({"s1_jump_j1", "jump", 22}, request("SHA256:j"));
  remove_pending_host_key_requests("s1");
  EXPECT_FALSE(pending_host_key_request("s1"));
  EXPECT_FALSE(pending_host_key_request("s1_jump_j1"));
  EXPECT_TRUE(pending_host_key_request("s10"));
  for (int i = 0; i < 64; ++i) remove_pending_host_key_requests("s" + std::to_string(i));
}

}  // namespace
}  // namespace marvolt::session::ssh
