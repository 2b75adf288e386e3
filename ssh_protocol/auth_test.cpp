/*
 * Drives an Authentication over a bare Transport, with no connection running. A test hands in the
 * program's requests with request() and the server's messages with receive(), then reads what was
 * written with sent() and what was reported with answers(); both empty what they read, so each
 * call shows only what is new. Requests are held back until SERVICE_ACCEPT, so that has to be
 * received before an answer can match an attempt. The last test needs no session and checks
 * certificate algorithm names.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/auth.hpp"
#include "ssh_protocol/connection.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

using namespace vaska;
using vaska::testing::payloads;
using vaska::testing::run_sync;
using vaska::testing::to_hex;

namespace {

class Quiet final : public Handler {
 public:
  asio::awaitable<std::expected<bool, Error>> check_server_key(const PublicKey&) override { co_return true; }
};

// Members are built in order: the transport takes config, and auth takes its own copy of the
// sender, so both must stay declared after what they use.
struct Auth {
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Transport t{config};
  std::pair<async::Sender<Reply>, async::Receiver<Reply>> replies = async::bounded<Reply>(kReplyQueueCapacity);
  Authentication auth{replies.first};
  Quiet handler;
  SecureBuffer session_id{std::string_view("session-id")};

  // Refers to members of this Auth and views session_id, so it is built afresh for each call and
  // must not outlive the fixture.
  Authentication::Context context() { return {t, session_id.span(), handler}; }
  void request(std::string user, AuthRequestMethod m, std::uint64_t attempt) {
    auth.request(req::Authenticate{std::move(user), std::move(m), attempt}, context());
  }
  std::expected<void, Error> receive(const SecureBuffer& payload) {
    return run_sync(auth.on_message(payload.span(), context()));
  }
  std::vector<std::vector<std::uint8_t>> sent() {
    // The payloads are copied out before flush() and discard() clear them away; without those two,
    // the next call would return these messages again.
    auto p = payloads(t.queued());
    (void)t.flush();
    t.wire().packet_data.discard();
    return p;
  }
  std::vector<Reply> answers() {
    std::vector<Reply> out;
    while (auto r = replies.second.try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

SecureBuffer message(MessageNumber m, std::initializer_list<std::string_view> strings = {}) {
  SecureBuffer b;
  put_message(b, m);
  for (auto s : strings) put_string(b, s);
  return b;
}
SecureBuffer service_accept() { return message(MessageNumber::ServiceAccept, {"ssh-userauth"}); }
// A USERAUTH_FAILURE body is the list of methods that can continue, followed by the
// partial-success flag, here false.
SecureBuffer failure(std::string_view methods) {
  auto b = message(MessageNumber::UserauthFailure, {methods});
  put_bool(b, false);
  return b;
}

}  // namespace

TEST(SshWire, DisconnectAndAuthRequestBytes) {
  Auth a;
  write_disconnect(a.t, DisconnectCode::ByApplication, "", "");
  // Four length bytes, then 13 payload bytes: message number 1, reason 0x0b (11) and two empty
  // strings of four zero length bytes each.
  EXPECT_EQ(to_hex(a.t.queued()), "0000000d010000000b0000000000000000");
  (void)a.sent();

  a.request("u", auth::None{}, 1);
  ASSERT_TRUE(a.receive(service_accept()).has_value());
  auto p = a.sent();
  ASSERT_EQ(p.size(), 2u);  // SERVICE_REQUEST, then the request
  EXPECT_EQ(to_hex(p[0]), "05" "0000000c" + to_hex(as_bytes("ssh-userauth")));
  // 0x32 is 50, USERAUTH_REQUEST; each string follows its length, so "u" is 00000001 75 and
  // "ssh-connection" has 0x0e, 14 bytes.
  EXPECT_EQ(to_hex(p[1]), "32" "00000001" "75" "0000000e" + to_hex(as_bytes("ssh-connection")) + "00000004" +
                              to_hex(as_bytes("none")));
}

TEST(SshWire, FirstAuthenticateRequestsTheServiceOnceAndWaitsForIt) {
  Auth a;
  a.request("u", auth::None{}, 1);
  // unsent_ has room for one attempt, so this request takes the place of the one for "u", which is
  // never written.
  a.request("v", auth::KeyboardInteractive{"pam"}, 2);
  auto before = a.sent();
  ASSERT_EQ(before.size(), 1u);  // one SERVICE_REQUEST, nothing before SERVICE_ACCEPT
  EXPECT_EQ(before[0][0], number_of(MessageNumber::ServiceRequest));
  ASSERT_TRUE(a.receive(service_accept()).has_value());
  auto after = a.sent();
  ASSERT_EQ(after.size(), 1u);  // the second method only
  // Reading starts at offset 1, past the message number; the empty string further down is the
  // language tag and "pam" the submethods.
  WireReader r(after[0], 1);
  EXPECT_EQ(*r.read_string_text(), "v");
  EXPECT_EQ(*r.read_string_text(), "ssh-connection");
  EXPECT_EQ(*r.read_string_text(), "keyboard-interactive");
  EXPECT_EQ(*r.read_string_text(), "");
  EXPECT_EQ(*r.read_string_text(), "pam");
}

// Every answer names the attempt it answers, and answers to no request of ours reach
// nobody: a surplus USERAUTH_FAILURE can no longer pass for the next attempt's answer.
TEST(SshAuthReplies, AnswersAreMatchedToTheirAttempts) {
  Auth a;
  a.request("u", auth::Password{SecureBuffer(std::string_view("one"))}, 7);
  ASSERT_TRUE(a.receive(service_accept()).has_value());
  ASSERT_TRUE(a.receive(failure("publickey,password")).has_value());
  // The server sends two more failures nobody asked for.
  ASSERT_TRUE(a.receive(failure("publickey,password")).has_value());
  // in_flight_ is empty by now, so both extra failures are dropped and still count as handled, not
  // as protocol errors.
  ASSERT_TRUE(a.receive(failure("publickey,password")).has_value());
  auto answers = a.answers();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<reply::AuthFailure>(answers[0]));
  EXPECT_EQ(attempt_of(answers[0]), 7u);
  EXPECT_EQ(std::get<reply::AuthFailure>(answers[0]).remaining_methods, "publickey,password");

  // Two requests in flight are answered in order.
  a.request("u", auth::Password{SecureBuffer(std::string_view("two"))}, 8);
  a.request("u", auth::Password{SecureBuffer(std::string_view("three"))}, 9);
  ASSERT_TRUE(a.receive(failure("password")).has_value());
  ASSERT_TRUE(a.receive(message(MessageNumber::UserauthSuccess)).has_value());
  answers = a.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(attempt_of(answers[0]), 8u);
  EXPECT_TRUE(std::holds_alternative<reply::AuthSuccess>(answers[1]));
  EXPECT_EQ(attempt_of(answers[1]), 9u);
  EXPECT_TRUE(a.auth.authenticated());
  // Asked again once logged in: answered at once, nothing written.
  (void)a.sent();
  a.request("u", auth::None{}, 10);
  EXPECT_TRUE(a.sent().empty());
  answers = a.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<reply::AuthSuccess>(answers[0]));
  EXPECT_EQ(attempt_of(answers[0]), 10u);
}

TEST(SshAuthReplies, AnswersNobodyReadsAreBounded) {
  Auth a;
  // Accepted before the loop so that each request is already in flight when its failure arrives.
  ASSERT_TRUE(a.receive(service_accept()).has_value());
  for (std::uint64_t i = 1; i <= 100; ++i) {
    a.request("u", auth::None{}, i);
    ASSERT_TRUE(a.receive(failure("password")).has_value());
  }
  // Each failure had an attempt waiting, so 100 replies were due; the full queue must not make
  // receive() fail, and the check holds only for a capacity of at most 100.
  EXPECT_EQ(a.replies.second.size(), kReplyQueueCapacity);
  // Once the handle is gone, answering is an error that ends the session.
  a.replies.second = async::Receiver<Reply>();
  a.request("u", auth::None{}, 101);
  auto r = a.receive(failure("password"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::SendError);
}

// Cut-off and overlong messages are wire-decoding errors of the key package, with the
// decoder's text, never a bare "Index out of bounds" of the transport.
TEST(SshAuthReplies, MalformedMessagesAreKeyErrors) {
  // Dropping one byte removes the flag of a failure, the last letter of a banner's language tag,
  // or part of the final string's length in an info request.
  auto cut = [](SecureBuffer b) {
    b.truncate(b.size() - 1);
    return b;
  };
  auto longer = [](SecureBuffer b) {
    b.push_back(0);
    return b;
  };
  SecureBuffer info = message(kUserauthInfoRequest, {"name", "instruction", ""});
  // The count also exceeds kMaxPrompts, yet the expected text is the decoder's: the missing bytes
  // have to be reported ahead of the limit.
  put_u32(info, 0xffffffffu);  // four billion prompts announced, none present
  SecureBuffer many = message(kUserauthInfoRequest, {"name", "instruction", ""});
  // 257 prompts, all present, one more than allowed: the message decodes well, so only the limit
  // can refuse it.
  put_u32(many, kMaxPrompts + 1);
  for (std::uint32_t i = 0; i <= kMaxPrompts; ++i) {
    put_string(many, std::string_view("p"));
    put_bool(many, false);
  }
  struct Case {
    const char* what;
    SecureBuffer payload;
    bool keyboard_interactive;
    const char* text;
  } cases[] = {
      {"cut-off failure", cut(failure("password")), false, "Index out of bounds"},
      {"failure with trailing bytes", longer(failure("password")), false,
       "1 unexpected bytes after the end of the message"},
      {"cut-off banner", cut(message(MessageNumber::UserauthBanner, {"welcome", "en"})), false, "Index out of bounds"},
      {"success with trailing bytes", longer(message(MessageNumber::UserauthSuccess)), false,
       "1 unexpected bytes after the end of the message"},
      {"prompts announced and missing", std::move(info), true, "Index out of bounds"},
      {"more prompts than anyone answers", std::move(many), true, "Inconsistent state of the protocol"},
      {"cut-off prompt", cut(message(kUserauthInfoRequest, {"n", "i", ""})), true, "Index out of bounds"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Auth a;
    ASSERT_TRUE(a.receive(service_accept()).has_value());
    if (c.keyboard_interactive) a.request("u", auth::KeyboardInteractive{""}, 1);
    else a.request("u", auth::None{}, 1);
    auto r = a.receive(c.payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    if (std::string_view(c.text) != "Inconsistent state of the protocol") EXPECT_EQ(r.error().kind, ErrorKind::Keys);
    // A message is refused whole: nothing parsed before the error reaches the reply queue.
    EXPECT_TRUE(a.answers().empty());
  }
}

// RSA certificates are offered under the name of the signing key's hash: modern servers
// refuse "ssh-rsa-cert-v01@openssh.com" (SHA-1) by default.
TEST(SshAuthReplies, CertificateNamesFollowTheSigningHash) {
  auto rsa = *KeyPair::generate(KeyKind::Rsa, 2048);
  auto ed = *KeyPair::generate(KeyKind::Ed25519);
  OpenSshCertificate rsa_cert{"ssh-rsa-cert-v01@openssh.com", {}};
  OpenSshCertificate ed_cert{"ssh-ed25519-cert-v01@openssh.com", {}};
  struct Case {
    std::optional<RsaHash> hash;
    const char* name;
  } cases[] = {{std::nullopt, "rsa-sha2-256-cert-v01@openssh.com"},
               {RsaHash::Sha256, "rsa-sha2-256-cert-v01@openssh.com"},
               {RsaHash::Sha512, "rsa-sha2-512-cert-v01@openssh.com"},
               {RsaHash::Sha1, "ssh-rsa-cert-v01@openssh.com"}};
  for (const auto& c : cases) {
    // public_key() is called after the hash is set, so the key passed in carries it; with no hash
    // set the name falls back to SHA-256.
    rsa.set_rsa_hash(c.hash);
    EXPECT_EQ(rsa_cert.signature_algorithm(rsa.public_key()), c.name);
  }
  EXPECT_EQ(ed_cert.signature_algorithm(ed.public_key()), "ssh-ed25519-cert-v01@openssh.com");
}
