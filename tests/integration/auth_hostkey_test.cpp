// Server keys against the known hosts, on a real sshd: a first meeting put to the user and
// trusted for next time, a swapped key, a client limited to another host-key type, a
// revoked key, and a refusal; the user's answers go through the command table.

#include "auth_support.hpp"

#include "repositories/known_hosts_repo.hpp"

using namespace authtest;

namespace {

struct Attempt {
  std::uint16_t port = 0;
  std::string session_id;
  std::shared_ptr<vaska::Config> config;
  std::string error;  // empty: connected
};

asio::awaitable<bool> try_connect(void* arg) {
  auto& a = *static_cast<Attempt*>(arg);
  auto h = co_await connect_checked(a.port, a.session_id, a.config);
  a.error = h ? "" : h.error().text();
  if (h) co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  co_return static_cast<bool>(h);
}

std::string connect_once(std::uint16_t port, const std::string& id, std::shared_ptr<vaska::Config> config = nullptr) {
  Attempt a{port, id, std::move(config), "(not run)"};
  run<bool>(try_connect, &a);
  return a.error;
}

class HostKeys : public ::testing::Test {
 protected:
  void SetUp() override { store_.init(); }
  marvolt::db::testing::StoreSandbox store_;
  Server sshd_{Server::Kind::OpenSsh};
  Page page_;

  json::value last_verify() {
    auto v = page_.events("ssh-hostkey-verify");
    return v.empty() ? json::value() : v.back().payload;
  }
  std::shared_ptr<vaska::Config> host_keys_only(std::string algorithm) {
    auto c = std::make_shared<vaska::Config>();
    c->preferred.key = {std::move(algorithm)};
    return c;
  }
};

TEST_F(HostKeys, FirstMeetingIsAskedThenTrustedNextTime) {
  ASSERT_TRUE(sshd_.ok());
  EXPECT_EQ(connect_once(sshd_.port(), "s-first"), "Unknown server key");
  const auto ev = last_verify();
  ASSERT_TRUE(ev.is_object());
  EXPECT_EQ(text_of(ev, "session_id"), "s-first");
  EXPECT_EQ(text_of(ev, "host"), "127.0.0.1");
  EXPECT_EQ(ev.at("port").to_number<int>(), sshd_.port());
  EXPECT_EQ(text_of(ev, "status"), "new_host");
  EXPECT_EQ(text_of(ev, "key_type"), "ssh-ed25519");
  EXPECT_EQ(text_of(ev, "fingerprint"), keygen_fingerprint(sshd_.path("host_ed25519.pub")));
  EXPECT_TRUE(ev.at("old_fingerprint").is_null());
  // Nothing is stored before the user answers.
  EXPECT_TRUE(marvolt::repositories::db_find_known_hosts_for_endpoint("127.0.0.1", sshd_.port()).value().empty());

  EXPECT_EQ(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-first"}}), marvolt::commands::testing::ok("null"));
  EXPECT_EQ(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-first"}}),
            marvolt::commands::testing::err("未找到待确认的 Host Key 请求: s-first"));
  const auto n = page_.events("ssh-hostkey-verify").size();
  EXPECT_EQ(connect_once(sshd_.port(), "s-first"), "");
  EXPECT_EQ(page_.events("ssh-hostkey-verify").size(), n);  // trusted: nobody is asked
  const auto row = marvolt::repositories::db_find_known_host("127.0.0.1", sshd_.port(), "ssh-ed25519").value().value();
  EXPECT_EQ(row.public_key, read_file(sshd_.path("host_ed25519.pub")).substr(0, row.public_key.size()));
}

TEST_F(HostKeys, SwappedKeyShowsBothFingerprints) {
  ASSERT_TRUE(sshd_.ok());
  // The store knows another key for this server.
  const std::string old_fp = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
  ASSERT_TRUE(ssh::trust_host_key("127.0.0.1", sshd_.port(), "ssh-ed25519", old_fp, "ssh-ed25519 AAAA"));
  EXPECT_EQ(connect_once(sshd_.port(), "s-swap"), "Unknown server key");
  const auto ev = last_verify();
  EXPECT_EQ(text_of(ev, "status"), "changed");
  EXPECT_EQ(text_of(ev, "fingerprint"), keygen_fingerprint(sshd_.path("host_ed25519.pub")));
  EXPECT_EQ(text_of(ev, "old_fingerprint"), old_fp);
  // Trusting the new key replaces the old one.
  ASSERT_EQ(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-swap"}}), marvolt::commands::testing::ok("null"));
  EXPECT_EQ(connect_once(sshd_.port(), "s-swap"), "");
  EXPECT_EQ(marvolt::repositories::db_find_known_hosts_for_endpoint("127.0.0.1", sshd_.port()).value().size(), 1u);
}

TEST_F(HostKeys, AnotherKeyTypeIsAChangeAndAddsItsRow) {
  ASSERT_TRUE(sshd_.ok());
  EXPECT_EQ(connect_once(sshd_.port(), "s-type"), "Unknown server key");
  ASSERT_TRUE(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-type"}}).ok);
  const std::string ed_fp = keygen_fingerprint(sshd_.path("host_ed25519.pub"));
  // A client that offers only RSA host keys meets the server's RSA key: a change, never a
  // first meeting, with the Ed25519 fingerprint on record as the old one.
  EXPECT_EQ(connect_once(sshd_.port(), "s-type", host_keys_only("rsa-sha2-512")), "Unknown server key");
  auto ev = last_verify();
  EXPECT_EQ(text_of(ev, "status"), "changed");
  EXPECT_EQ(text_of(ev, "key_type"), "ssh-rsa");
  EXPECT_EQ(text_of(ev, "fingerprint"), keygen_fingerprint(sshd_.path("host_rsa.pub")));
  EXPECT_EQ(text_of(ev, "old_fingerprint"), ed_fp);
  ASSERT_TRUE(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-type"}}).ok);
  // Both types are trusted now, whichever the client offers; rsa-sha2-256 is the same key.
  EXPECT_EQ(connect_once(sshd_.port(), "s-type", host_keys_only("rsa-sha2-256")), "");
  EXPECT_EQ(connect_once(sshd_.port(), "s-type"), "");
  EXPECT_EQ(marvolt::repositories::db_find_known_hosts_for_endpoint("127.0.0.1", sshd_.port()).value().size(), 2u);
  // A third type is again a change.
  EXPECT_EQ(connect_once(sshd_.port(), "s-type", host_keys_only("ecdsa-sha2-nistp384")), "Unknown server key");
  EXPECT_EQ(text_of(last_verify(), "status"), "changed");
}

TEST_F(HostKeys, RevokedKeyCannotBeTrusted) {
  ASSERT_TRUE(sshd_.ok());
  EXPECT_EQ(connect_once(sshd_.port(), "s-rev"), "Unknown server key");
  ASSERT_TRUE(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-rev"}}).ok);
  ASSERT_TRUE(store_.side().execute_batch("UPDATE known_hosts SET trust_level = 'revoked'"));
  EXPECT_EQ(connect_once(sshd_.port(), "s-rev"), "Unknown server key");
  EXPECT_EQ(text_of(last_verify(), "status"), "revoked");
  EXPECT_EQ(page_.call("ssh_hostkey_confirm", {{"sessionId", "s-rev"}}),
            marvolt::commands::testing::err("Host Key 已被吊销，不能信任: s-rev"));
  EXPECT_EQ(page_.call("ssh_hostkey_reject", {{"sessionId", "s-rev"}}), marvolt::commands::testing::ok("null"));
  EXPECT_EQ(connect_once(sshd_.port(), "s-rev"), "Unknown server key");  // still revoked
  EXPECT_EQ(store_.text("SELECT trust_level FROM known_hosts"), "revoked");
}

TEST_F(HostKeys, RejectedKeyIsNotStored) {
  ASSERT_TRUE(sshd_.ok());
  EXPECT_EQ(connect_once(sshd_.port(), "s-no"), "Unknown server key");
  EXPECT_EQ(page_.call("ssh_hostkey_reject", {{"sessionId", "s-no"}}), marvolt::commands::testing::ok("null"));
  EXPECT_EQ(page_.call("ssh_hostkey_reject", {{"sessionId", "s-no"}}),
            marvolt::commands::testing::err("未找到待确认的 Host Key 请求: s-no"));
  EXPECT_EQ(store_.scalar("SELECT COUNT(*) FROM known_hosts"), 0);
  EXPECT_EQ(connect_once(sshd_.port(), "s-no"), "Unknown server key");
  EXPECT_EQ(text_of(last_verify(), "status"), "new_host");
}

}  // namespace
