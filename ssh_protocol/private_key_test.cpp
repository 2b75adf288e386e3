/*
 * Loads private keys in many text forms and checks that each gives the right key or the right
 * error. The fixture has ssh-keygen and openssl make one key of each type for the suite, and
 * `make` rewrites a copy into the form a case wants, so both tools must be on the path. A loaded
 * key must match the recorded public line, and its signature must verify. Containers assembled
 * byte by byte cover contents the tools do not write, such as spoiled padding or an over-limit
 * round count, and go straight to the binary loader.
 */
#include "ssh_protocol/private_key.hpp"

#include "ssh_protocol/key_test_support.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <vector>

namespace vaska {
namespace {

using testing::public_line;
using testing::public_line_head;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_file;

// The space is why the shell commands below put the passphrase in single quotes; a single quote
// inside it would break them.
constexpr std::string_view kPass = "s3cret pass";

// One key of each type, made once for the whole suite with ssh-keygen; each case converts
// a copy into its form. `public_of` is what `ssh-keygen -y` prints for the original.
class KeyFiles : public ::testing::Test {
 protected:
  // googletest runs this once, before the first test of the fixture. The tests only read the
  // originals and convert copies, so they do not depend on each other's order.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // The first member is both the file name in `dir_` and the index into `public_of_`; the second
    // is the ssh-keygen arguments. The dsa entry needs an ssh-keygen that can still make such
    // keys, since a non-zero status ends the setup.
    const std::pair<const char*, const char*> kinds[] = {
        {"ed25519", "-t ed25519"}, {"rsa", "-t rsa -b 2048"},       {"ecdsa256", "-t ecdsa -b 256"},
        {"ecdsa384", "-t ecdsa -b 384"}, {"ecdsa521", "-t ecdsa -b 521"}, {"dsa", "-t dsa"}};
    for (const auto& [name, args] : kinds) {
      const std::string f = dir_->file(name);
      // The empty passphrase matters: the conversions open their copies with -P ''.
      ASSERT_EQ(run("ssh-keygen -q " + std::string(args) + " -N '' -C test -f " + f).status, 0) << name;
      public_of_[name] = public_line_head(run("ssh-keygen -y -f " + f).out);
    }
    // Ed25519 in PKCS#8 comes from openssl (ssh-keygen writes Ed25519 only in its own form).
    // Its public line is built from the raw key that openssl prints.
    const std::string pem = dir_->file("ed25519.p8");
    ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + pem).status, 0);
    // The DER form of an Ed25519 public key is a fixed header followed by the 32 raw key bytes.
    // That makes 44 bytes in all, so the tail taken below starts at byte 12.
    const std::string der = run("openssl pkey -in " + pem + " -pubout -outform DER").out;
    ASSERT_GE(der.size(), 32u);
    // The blob is two length-prefixed strings, the type name and the raw key: 4 + 11 + 4 + 32 = 51
    // bytes. The buffer the lambda returns is a temporary that lives until the end of the full
    // expression, so the span stays valid during the parse.
    auto pub = parse_public_key_blob([&] {
      SecureBuffer b;
      put_string(b, std::string_view("ssh-ed25519"));
      put_string(b, std::string_view(der).substr(der.size() - 32));
      return b;
    }().span());
    ASSERT_TRUE(pub.has_value());
    public_of_["ed25519.p8"] = public_line(*pub);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Copies the named key to a fresh file, runs `convert` on it ({} stands for the file).
  static std::string make(const std::string& base, const std::string& convert, const std::string& name) {
    // Each caller passes a name of its own, because the conversion rewrites this file in place.
    const std::string f = dir_->file(name);
    write_file(f, read_file(dir_->file(base)));
    // ssh-keygen refuses a private key file that others can read, so the copy is narrowed to its
    // owner before the conversion runs.
    std::filesystem::permissions(f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string cmd = convert;
    // Each search starts again from the front and ends when no {} is left, so the path itself must
    // not contain {}. A command like "-out {}.x && mv {}.x {}" gets the path in all its places.
    for (auto at = cmd.find("{}"); at != std::string::npos; at = cmd.find("{}")) cmd.replace(at, 2, f);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
    // string. After a failure the caller still gets whatever the file holds.
    EXPECT_EQ(run(cmd).status, 0) << cmd;
    return read_file(f);
  }

  // Static because googletest builds a new fixture object for each test, while the keys are made
  // once.
  static std::unique_ptr<TempDir> dir_;
  static std::map<std::string, std::string> public_of_;
};
std::unique_ptr<TempDir> KeyFiles::dir_;
std::map<std::string, std::string> KeyFiles::public_of_;

// Changes the passphrase from none to kPass. It ends in a space so that callers can append further
// options and the file.
const std::string kProtect = "ssh-keygen -q -p -P '' -N '" + std::string(kPass) + "' ";

// Every form decodes to the key ssh-keygen sees and signs with it; an encrypted form asks
// for its passphrase and calls a wrong one "bad decrypt"; a plain one refuses a passphrase
// with "already decrypted".
TEST_F(KeyFiles, EveryFormDecodesToTheKeySshKeygenPrints) {
  struct Case {
    std::string name, base, convert;
    bool encrypted;
  };
  // `base` names the original key to copy and also picks the expected public line. "true {}" is a
  // shell command that succeeds without touching the file, so the original form is loaded as it
  // is.
  std::vector<Case> cases;
  for (const char* k : {"ed25519", "rsa", "ecdsa256", "ecdsa384", "ecdsa521"}) {
    cases.push_back({std::string(k) + " openssh plain", k, "true {}", false});
    cases.push_back({std::string(k) + " openssh default protection", k, kProtect + "-f {}", true});
  }
  // One bcrypt round (-a 1) keeps these cheap, as the cipher is the point here; the round counts
  // have their own cases below.
  for (const char* cipher : {"3des-cbc", "aes128-cbc", "aes192-cbc", "aes256-cbc", "aes128-ctr", "aes192-ctr",
                             "aes256-ctr", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com",
                             "chacha20-poly1305@openssh.com"})
    cases.push_back({std::string("ed25519 -Z ") + cipher, "ed25519", kProtect + "-a 1 -Z " + cipher + " -f {}", true});
  // This and the next case put private sections longer than an Ed25519 key's through a cipher.
  cases.push_back({"rsa -Z 3des-cbc", "rsa", kProtect + "-a 1 -Z 3des-cbc -f {}", true});
  cases.push_back({"ecdsa521 -Z chacha20-poly1305", "ecdsa521", kProtect + "-a 1 -Z chacha20-poly1305@openssh.com -f {}", true});
  for (const char* rounds : {"1", "16", "100"})
    cases.push_back({std::string("ed25519 -a ") + rounds, "ed25519", kProtect + "-a " + rounds + " -f {}", true});
  for (const char* k : {"rsa", "ecdsa256", "ecdsa384", "ecdsa521"}) {
    for (const char* form : {"PEM", "PKCS8"}) {
      // Changing an empty passphrase to an empty one has a single effect here: ssh-keygen rewrites
      // the file in the form that -m names.
      cases.push_back({std::string(k) + " " + form + " plain", k, "ssh-keygen -q -p -P '' -N '' -m " + std::string(form) + " -f {}", false});
      cases.push_back({std::string(k) + " " + form + " encrypted", k, kProtect + "-m " + form + " -f {}", true});
    }
  }
  const std::string pass(kPass);
  cases.push_back({"ed25519 openssl PKCS#8 plain", "ed25519.p8", "true {}", false});
  // openssl writes to a second file that is then moved over the first, so it never writes the file
  // it is reading, and `make` finds the result under the usual name.
  cases.push_back({"ed25519 openssl PKCS#8 PBES2", "ed25519.p8",
                   "openssl pkey -in {} -aes-256-cbc -passout 'pass:" + pass + "' -out {}.x && mv {}.x {}", true});
  // ssh-keygen goes first because openssl does not read OpenSSH's own container. -traditional then
  // keeps the PKCS#1 form, whose encryption is described in a DEK-Info header, instead of PKCS#8.
  cases.push_back({"rsa openssl PEM aes-256 DEK-Info", "rsa",
                   "ssh-keygen -q -p -P '' -N '' -m PEM -f {} && openssl rsa -in {} -traditional -aes256 -passout 'pass:" +
                       pass + "' -out {}.x && mv {}.x {}",
                   true});
  cases.push_back({"ecdsa384 openssl PEM des3 DEK-Info", "ecdsa384",
                   "ssh-keygen -q -p -P '' -N '' -m PEM -f {} && openssl ec -in {} -des3 -passout 'pass:" + pass +
                       "' -out {}.x && mv {}.x {}",
                   true});
  cases.push_back({"rsa openssl PKCS#8 scrypt", "rsa",
                   "ssh-keygen -q -p -P '' -N '' -m PKCS8 -f {} && openssl pkcs8 -topk8 -in {} -scrypt -passout 'pass:" +
                       pass + "' -out {}.x && mv {}.x {}",
                   true});
  cases.push_back({"ecdsa256 openssl PKCS#8 PBES1 3DES", "ecdsa256",
                   "ssh-keygen -q -p -P '' -N '' -m PKCS8 -f {} && openssl pkcs8 -topk8 -in {} -v1 PBE-SHA1-3DES -passout 'pass:" +
                       pass + "' -out {}.x && mv {}.x {}",
                   true});

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = make(c.base, c.convert, "case" + std::to_string(n++));
    ASSERT_FALSE(text.empty());
    const auto passphrase = c.encrypted ? std::optional<std::string_view>(kPass) : std::nullopt;
    auto key = load_private_key(text, passphrase);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    // This compares only the public half; signing and verifying below shows that the private half
    // belongs to it.
    EXPECT_EQ(public_line(key->public_key()), public_of_[c.base]);
    if (key->kind() == KeyKind::Rsa) {
      EXPECT_EQ(key->public_key().signature_algorithm(), "rsa-sha2-256");
    }
    SecureBuffer sig;
    ASSERT_TRUE(key->sign(testing::bytes("data"), sig).has_value());
    // The signature is written as a string with a 4-byte length in front, and verify_blob takes
    // the blob without it.
    EXPECT_TRUE(key->public_key().verify_blob(testing::bytes("data"), sig.span().subspan(4)));

    if (c.encrypted) {
      EXPECT_EQ(load_private_key(text, std::nullopt).error().code, KeyLoadErrc::PassphraseRequired);
      auto wrong = load_private_key(text, "not the passphrase");
      ASSERT_FALSE(wrong.has_value());
      EXPECT_EQ(wrong.error().code, KeyLoadErrc::WrongPassphrase);
      EXPECT_NE(wrong.error().text().find("bad decrypt"), std::string::npos);
    } else {
      auto given = load_private_key(text, "unneeded");
      ASSERT_FALSE(given.has_value());
      EXPECT_EQ(given.error().code, KeyLoadErrc::NotEncrypted);
      EXPECT_NE(given.error().text().find("already decrypted"), std::string::npos);
      // An empty passphrase is no passphrase.
      EXPECT_TRUE(load_private_key(text, "").has_value());
    }
  }
}

TEST_F(KeyFiles, DsaIsRefusedInEveryForm) {
  for (const auto& [form, convert] : std::vector<std::pair<std::string, std::string>>{
           {"openssh", "true {}"},
           {"openssh encrypted", kProtect + "-a 1 -f {}"},
           {"PEM", "ssh-keygen -q -p -P '' -N '' -m PEM -f {}"},
           {"PKCS8", "ssh-keygen -q -p -P '' -N '' -m PKCS8 -f {}"}}) {
    SCOPED_TRACE(form);
    // The passphrase goes to the plain forms too, yet the expected error is the key type and not
    // NotEncrypted: the refusal of DSA has to come first. The file name is made from the length of
    // the form's name (7, 17, 3 and 5), so a new form of equal length would share a file.
    auto key = load_private_key(make("dsa", convert, "dsa-" + std::to_string(form.size())), kPass);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().code, KeyLoadErrc::UnsupportedKeyType);
    EXPECT_NE(key.error().text().find("DSA keys are not supported"), std::string::npos);
  }
}

// Damaged, cut and foreign texts, each with the error that tells the user what is wrong.
TEST_F(KeyFiles, DamagedAndForeignTextsGiveTheirErrors) {
  const std::string plain = read_file(dir_->file("ed25519"));
  const std::string pem = make("rsa", "ssh-keygen -q -p -P '' -N '' -m PEM -f {}", "rsa.pem");
  std::string crlf;
  for (char ch : plain) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string garbled = plain;
  // The BEGIN line takes 35 characters and its line end, so index 60 falls in the first base64
  // line; '*' is not in the base64 alphabet.
  garbled[60] = '*';
  // A flipped bit inside the private section of a plain key: its halves no longer agree.
  std::string flipped = plain;
  // An 'A' becomes 'B' and any other character becomes 'A', so a character that is already 'A' is
  // changed too.
  flipped[plain.size() / 2] = flipped[plain.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, text;
    std::optional<KeyLoadErrc> code;  // nothing: it loads
  };
  // The last case adds only line ends, which are accepted as surrounding white space in a shorter
  // text, so it is the size alone that gets it refused.
  const Case cases[] = {
      {"CRLF line ends", crlf, std::nullopt},
      {"white space around", "\n  " + plain + "\n\n", std::nullopt},
      {"cut in half", plain.substr(0, plain.size() / 2), KeyLoadErrc::InvalidFormat},
      {"END line missing", plain.substr(0, plain.rfind("-----END")), KeyLoadErrc::InvalidFormat},
      {"garbled base64", garbled, KeyLoadErrc::InvalidFormat},
      {"flipped bit", flipped, KeyLoadErrc::InvalidFormat},
      {"PEM cut in half", pem.substr(0, pem.size() / 2), KeyLoadErrc::InvalidFormat},
      {"empty", "", KeyLoadErrc::NotAPrivateKey},
      {"PuTTY key", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", KeyLoadErrc::NotAPrivateKey},
      {"public key line", read_file(dir_->file("ed25519.pub")), KeyLoadErrc::NotAPrivateKey},
      {"public key block", run("openssl pkey -in " + dir_->file("ed25519.p8") + " -pubout").out,
       KeyLoadErrc::NotAPrivateKey},
      {"over 64 KiB", plain + std::string(64 * 1024, '\n'), KeyLoadErrc::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = load_private_key(c.text, std::nullopt);
    if (!c.code) {
      EXPECT_TRUE(key.has_value()) << key.error().text();
      continue;
    }
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().code, *c.code) << key.error().text();
  }
}

TEST_F(KeyFiles, KeyDerivationWorkIsBounded) {
  const std::string pbkdf2 = make("ecdsa256", kProtect + "-m PKCS8 -f {}", "bounded.p8");  // 2,048 iterations
  const std::string scrypt = make(
      "ecdsa256",
      "ssh-keygen -q -p -P '' -N '' -m PKCS8 -f {} && openssl pkcs8 -topk8 -in {} -scrypt -passout 'pass:" +
          std::string(kPass) + "' -out {}.x && mv {}.x {}",
      "bounded.scrypt");  // N * r * p = 16,384 * 8 * 1
  // Each limit is one below what its key needs: 2,047 against 2,048 iterations, 131,071 against
  // 16,384 * 8 * 1 = 131,072, and 15 against 16 rounds. The passphrase is right, so only the
  // limits stand in the way.
  KeyLoadLimits tight;
  tight.max_pbkdf2_iterations = 2047;
  tight.max_scrypt_work = 16384 * 8 - 1;
  tight.max_bcrypt_rounds = 15;
  const std::string bcrypt16 = make("ed25519", kProtect + "-a 16 -f {}", "bounded.a16");
  for (const auto* text : {&pbkdf2, &scrypt, &bcrypt16}) {
    auto key = load_private_key(*text, kPass, tight);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().code, KeyLoadErrc::TooMuchWork) << key.error().text();
  }
  // The default bound: 1,024 rounds pass, 1,025 are refused before any work.
  EXPECT_EQ(KeyLoadLimits{}.max_bcrypt_rounds, 1024u);
  // Set before loading starts. The default limits allow 16 rounds, so the flag is what ends this
  // load.
  const std::atomic<bool> stop = true;
  EXPECT_EQ(load_private_key(bcrypt16, kPass, {}, &stop).error().code, KeyLoadErrc::Cancelled);
}

// ---- containers built by hand: what ssh-keygen never writes --------------------------------

// An unencrypted container around one Ed25519 key; the pieces can be spoiled one by one.
struct Container {
  // These names are only written into the header; `build` never encrypts. A case that names a real
  // cipher must therefore be refused before its private section matters.
  std::string cipher = "none", kdf = "none";
  SecureBuffer kdf_options;
  std::uint32_t count = 1;
  std::string public_type = "ssh-ed25519", private_type = "ssh-ed25519";
  bool spoil_padding = false, spoil_half = false, other_public = false;

  // Generates new keys on every call, so two containers never share a key. `other` is used only
  // when `other_public` asks for a public section that does not belong to the private one.
  SecureBuffer build() const {
    auto kp = KeyPair::generate(KeyKind::Ed25519);
    auto other = KeyPair::generate(KeyKind::Ed25519);
    std::uint8_t seed[32], pk[32], other_pk[32];
    // OpenSSL reads the buffer's capacity from `n` and writes the length back, hence the reset
    // before each call.
    std::size_t n = 32;
    EVP_PKEY_get_raw_private_key(kp->evp(), seed, &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(kp->evp(), pk, &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(other->evp(), other_pk, &n);
    SecureBuffer pub;
    put_string(pub, std::string_view(public_type));
    put_string(pub, Bytes(other_public ? other_pk : pk, 32));
    SecureBuffer priv;
    // The two check numbers must be equal. In an encrypted container, a difference after
    // decryption is the sign of a wrong passphrase.
    put_u32(priv, 0x01020304);
    put_u32(priv, 0x01020304);
    put_string(priv, std::string_view(private_type));
    put_string(priv, Bytes(pk, 32));
    SecureBuffer sk;
    sk.append(Bytes(seed, 32));
    sk.append(Bytes(pk, 32));
    // The secret is the 32-byte seed followed by the 32-byte public key, so index 40 is byte 8 of
    // the public half. The seed and the separate public key strings stay intact.
    if (spoil_half) sk[40] ^= 1;
    put_string(priv, sk.span());
    put_string(priv, std::string_view("comment"));
    // Padding counts 1, 2, 3 and so on up to a multiple of 8. With the default type the section is
    // 138 bytes long here and gets 1 to 6, making 144; spoiled padding has the same length but
    // holds zeros.
    for (std::uint8_t i = 1; priv.size() % 8 != 0; ++i) priv.push_back(spoil_padding ? 0 : i);
    SecureBuffer out;
    // The explicit length of 15 takes in the NUL that ends the magic; a view made from the literal
    // alone would stop at 14.
    out.append(std::string_view("openssh-key-v1\0", 15));
    put_string(out, std::string_view(cipher));
    put_string(out, std::string_view(kdf));
    put_string(out, kdf_options.span());
    // One public key follows whatever this says, so the "two keys" case rests on the count alone.
    put_u32(out, count);
    put_string(out, pub.span());
    put_string(out, priv.span());
    return out;
  }
};

// The options for bcrypt are a salt as a string, here 16 bytes, and then the round count: 4 + 16 +
// 4 = 24 bytes.
SecureBuffer bcrypt_options(std::uint32_t rounds) {
  SecureBuffer o;
  put_string(o, std::string_view("0123456789abcdef"));
  put_u32(o, rounds);
  return o;
}

TEST(OpenSshContainer, RefusesWhatItCannotUseByName) {
  struct Case {
    std::string name;
    Container c;
    KeyLoadErrc code;
    std::string_view says;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh, good container and applies one change, so its error can be
  // traced to that change.
  auto add = [&](std::string name, auto change, KeyLoadErrc code, std::string_view says) {
    Container c;
    change(c);
    cases.push_back({std::move(name), std::move(c), code, says});
  };
  // An empty `says` marks the case that must load, and its `code` is then not looked at. A case
  // that must fail needs a text to search for, or the loop would expect it to load.
  add("as built", [](Container&) {}, KeyLoadErrc::InvalidFormat, "");
  add("security key", [](Container& c) { c.public_type = c.private_type = "sk-ssh-ed25519@openssh.com"; },
      KeyLoadErrc::UnsupportedKeyType, "security-key");
  add("DSA", [](Container& c) { c.public_type = c.private_type = "ssh-dss"; }, KeyLoadErrc::UnsupportedKeyType, "DSA");
  add("unknown type", [](Container& c) { c.public_type = c.private_type = "ssh-ed448"; },
      KeyLoadErrc::UnsupportedKeyType, "ssh-ed448");
  add("unknown cipher", [](Container& c) { c.cipher = "twofish-cbc"; c.kdf = "bcrypt"; c.kdf_options = bcrypt_options(16); },
      KeyLoadErrc::UnsupportedCipher, "twofish-cbc");
  add("unknown derivation", [](Container& c) { c.cipher = "aes256-ctr"; c.kdf = "argon2"; },
      KeyLoadErrc::UnsupportedCipher, "argon2");
  // One over the default limit of 1,024 rounds.
  add("1,025 rounds", [](Container& c) { c.cipher = "aes256-ctr"; c.kdf = "bcrypt"; c.kdf_options = bcrypt_options(1025); },
      KeyLoadErrc::TooMuchWork, "1025");
  add("zero rounds", [](Container& c) { c.cipher = "aes256-ctr"; c.kdf = "bcrypt"; c.kdf_options = bcrypt_options(0); },
      KeyLoadErrc::InvalidFormat, "bcrypt");
  add("two keys", [](Container& c) { c.count = 2; }, KeyLoadErrc::InvalidFormat, "2 keys");
  add("padding", [](Container& c) { c.spoil_padding = true; }, KeyLoadErrc::InvalidFormat, "padding");
  add("halves", [](Container& c) { c.spoil_half = true; }, KeyLoadErrc::InvalidFormat, "halves");
  add("public of another key", [](Container& c) { c.other_public = true; }, KeyLoadErrc::InvalidFormat, "do not match");
  // An RSA private section has other fields than the Ed25519 ones that follow here, so the names
  // must be compared before those fields are read.
  add("types differ", [](Container& c) { c.private_type = "ssh-rsa"; }, KeyLoadErrc::InvalidFormat, "types differ");
  add("plain key naming a derivation", [](Container& c) { c.kdf = "bcrypt"; }, KeyLoadErrc::InvalidFormat, "derivation");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SecureBuffer blob = c.c.build();
    // Containers with cipher "none" get no passphrase, since giving one for a plain key is an
    // error of its own and would hide the one under test.
    auto key = load_openssh_private_key(blob.span(), c.c.cipher == "none" ? std::nullopt : std::optional(kPass));
    if (c.says.empty()) {
      EXPECT_TRUE(key.has_value()) << key.error().text();
      continue;
    }
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().code, c.code) << key.error().text();
    EXPECT_NE(key.error().text().find(c.says), std::string::npos) << key.error().text();
  }
  // Every prefix of a good container is refused as damaged, never read past its end.
  const SecureBuffer good = Container{}.build();
  // Stops one byte short of the full size, because the whole container loads. Even a cut inside
  // the magic, or no bytes at all, must give InvalidFormat here and not NotAPrivateKey.
  for (std::size_t len = 0; len < good.size(); ++len) {
    auto key = load_openssh_private_key(good.span().subspan(0, len), std::nullopt);
    ASSERT_FALSE(key.has_value()) << len;
    EXPECT_EQ(key.error().code, KeyLoadErrc::InvalidFormat) << len;
  }
}

}  // namespace
}  // namespace vaska
