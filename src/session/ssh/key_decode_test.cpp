#include "session/ssh/key_decode.hpp"

#include "ssh_protocol/key_test_support.hpp"
#include "ssh_protocol/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;
using vaska::testing::public_line;
using vaska::testing::public_line_head;
using vaska::testing::read_file;
using vaska::testing::run;
using vaska::testing::TempDir;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST(PrivateKeyText, NormalisesLineEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\r\nb", "a\nb\n"}, {"a\n", "a\n"}, {"a\r\n\r\n", "a\n\n"}, {"a\rb", "a\rb\n"}, {"", "\n"}, {"a\r", "a\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_private_key_text(in), out);
}

TEST(PrivateKeyText, TellsWhatATextIsWhenItIsNoPrivateKey) {
  const std::string_view unrecognised = "私钥格式无法识别，请确保导入的是 OpenSSH 或 PEM 格式的私钥文件";
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n", std::nullopt},
      {"\n  -----BEGIN RSA PRIVATE KEY-----\n", std::nullopt},
      {"-----BEGIN DSA PRIVATE KEY-----\n", std::nullopt},  // refused later, by the decoder, by name
      {"-----BEGIN EC PRIVATE KEY-----\n", std::nullopt},
      {"-----BEGIN PRIVATE KEY-----\n", std::nullopt},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", std::nullopt},
      {"", "私钥内容为空"},
      {" \n\t\n", "私钥内容为空"},
      {"PuTTY-User-Key-File-3: ssh-ed25519\n", "不支持 PuTTY .ppk 格式的私钥，请先用 PuTTYgen 导出为 OpenSSH 格式（Conversions → Export OpenSSH key）后再导入"},
      {"ssh-ed25519 AAAAC3Nza user@host\n", "这是 SSH 公钥（.pub 文件的内容），不是私钥；请导入与之对应的私钥文件"},
      {"ssh-rsa AAAAB3Nza\n", "这是 SSH 公钥（.pub 文件的内容），不是私钥；请导入与之对应的私钥文件"},
      {"ecdsa-sha2-nistp384 AAAAE2Vj\n", "这是 SSH 公钥（.pub 文件的内容），不是私钥；请导入与之对应的私钥文件"},
      {"-----BEGIN PUBLIC KEY-----\n", unrecognised},
      {"ssh-dss AAAAB3Nza\n", unrecognised},
      {"key: -----BEGIN OPENSSH PRIVATE KEY-----\n", unrecognised},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(check_private_key_text(text), message) << text;
}

TEST(PrivateKeyText, DecryptErrorsGetTheirHint) {
  const std::string_view passphrase_hint = "（可能是私钥加密口令/passphrase 不正确）";
  const std::string_view format_hint = "（可能是私钥格式不受支持或内容被截断）";
  const std::string advice = describe_key_decrypt_error("already decrypted");
  EXPECT_NE(advice.find('\n'), std::string::npos);
  EXPECT_NE(advice.find("BEGIN"), std::string::npos);
  const std::pair<std::string, std::string> cases[] = {
      {"The key is Already Decrypted (invalid)", advice},
      {"bad decrypt: the passphrase is wrong", std::string("bad decrypt: the passphrase is wrong") + std::string(passphrase_hint)},
      {"The key is encrypted", std::string("The key is encrypted") + std::string(passphrase_hint)},
      {"no Passphrase", std::string("no Passphrase") + std::string(passphrase_hint)},
      {"invalid key format: truncated", std::string("invalid key format: truncated") + std::string(format_hint)},
      {"unknown FORMAT", std::string("unknown FORMAT") + std::string(format_hint)},
      {"unsupported key type ssh-dss: DSA keys are not supported", "unsupported key type ssh-dss: DSA keys are not supported"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(describe_key_decrypt_error(error), message) << error;
}

// Keys made with ssh-keygen and openssl for the decoder's callers: the two markers they
// search for, the hints the user then sees, and the RSA twin that signs with SHA-1.
class DecodedKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    auto keygen = [](const std::string& args) { ASSERT_EQ(run("ssh-keygen -q " + args).status, 0) << args; };
    keygen("-t ed25519 -N '' -f " + dir_->file("plain"));
    keygen("-t ed25519 -a 2 -N 'right pass' -f " + dir_->file("openssh"));
    keygen("-t rsa -b 2048 -m PEM -N 'right pass' -f " + dir_->file("pem"));
    keygen("-t ecdsa -b 256 -m PKCS8 -N 'right pass' -f " + dir_->file("pkcs8"));
    keygen("-t ed25519 -a 100 -N 'right pass' -f " + dir_->file("slow"));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string text(const std::string& name) { return read_file(dir_->file(name)); }
  static std::string public_of(const std::string& name) { return public_line_head(text(name + ".pub")); }
  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> DecodedKeys::dir_;

TEST_F(DecodedKeys, CallersFindTheirMarkers) {
  const std::string_view passphrase_hint = "（可能是私钥加密口令/passphrase 不正确）";
  auto plain = decode_private_key(text("plain"), "given anyway");
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(lower(plain.error()).find("already decrypted"), std::string::npos);
  auto again = decode_private_key(text("plain"), std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(public_line((*again)->public_key()), public_of("plain"));

  for (const char* name : {"openssh", "pem", "pkcs8"}) {
    SCOPED_TRACE(name);
    auto wrong = decode_private_key(text(name), "wrong pass");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(lower(wrong.error()).find("bad decrypt"), std::string::npos) << wrong.error();
    auto none = decode_private_key(text(name), "");  // empty: no passphrase
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(describe_key_decrypt_error(none.error()).ends_with(passphrase_hint)) << none.error();
    auto right = decode_private_key(text(name), "right pass");
    ASSERT_TRUE(right.has_value()) << right.error();
    EXPECT_EQ(public_line((*right)->public_key()), public_of(name));
  }
}

TEST_F(DecodedKeys, DamagedAndForeignTextsReadForTheUser) {
  const std::string_view format_hint = "（可能是私钥格式不受支持或内容被截断）";
  const std::string key = text("openssh");
  std::string crlf;
  for (char ch : key) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  auto decoded = decode_private_key(crlf, "right pass");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();

  for (const std::string& bad : {key.substr(0, key.size() / 2), std::string("PuTTY-User-Key-File-3: ssh-rsa\n"),
                                 text("plain.pub"), std::string("not a key")}) {
    auto out = decode_private_key(bad, std::nullopt);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(describe_key_decrypt_error(out.error()).ends_with(format_hint)) << out.error();
  }
}

TEST_F(DecodedKeys, RsaTwinSignsWithSha1) {
  auto rsa = decode_private_key(text("pem"), "right pass");
  ASSERT_TRUE(rsa.has_value());
  EXPECT_EQ((*rsa)->public_key().signature_algorithm(), "rsa-sha2-256");
  auto twin = ssh_rsa_compat_key(**rsa);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->public_key().signature_algorithm(), "ssh-rsa");
  EXPECT_EQ((*rsa)->public_key().signature_algorithm(), "rsa-sha2-256");  // the original is unchanged
  EXPECT_EQ(public_line(twin->public_key()), public_line((*rsa)->public_key()));
  vaska::SecureBuffer sig;
  ASSERT_TRUE(twin->sign(vaska::testing::bytes("data"), sig).has_value());
  vaska::PublicKey sha1 = twin->public_key();
  EXPECT_TRUE(sha1.verify_blob(vaska::testing::bytes("data"), sig.span().subspan(4)));
  sha1.set_rsa_hash(vaska::RsaHash::Sha256);
  EXPECT_FALSE(sha1.verify_blob(vaska::testing::bytes("data"), sig.span().subspan(4)));

  auto ed = decode_private_key(text("plain"), std::nullopt);
  ASSERT_TRUE(ed.has_value());
  EXPECT_EQ(ssh_rsa_compat_key(**ed), nullptr);
}

// The key derivation runs off the caller's thread, and a deadline abandons it at once.
TEST_F(DecodedKeys, AsyncDecodingRunsOnThePoolAndStopsAtADeadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  std::optional<std::expected<SharedKeyPair, std::string>> decoded;
  std::optional<std::size_t> winner;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::string slow = text("slow");
        std::optional<std::string> pass = std::string("right pass");
        decoded = co_await decode_private_key_async(slow, pass);
        asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        std::string again = text("slow");
        std::optional<std::string> pass_again = std::string("right pass");
        auto decode = decode_private_key_async(std::move(again), std::move(pass_again));
        auto wait = deadline.async_wait(asio::use_awaitable);
        winner = (co_await (std::move(decode) || std::move(wait))).index();
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(decoded && decoded->has_value());
  EXPECT_EQ(public_line((**decoded)->public_key()), public_of("slow"));
  EXPECT_EQ(winner, 1u);
}

}  // namespace
}  // namespace marvolt::session::ssh
