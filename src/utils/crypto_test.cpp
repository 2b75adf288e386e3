/*
 * Exercises field encryption, the Base64 decoder and the key file through their public functions.
 * Keys come from a fixed pattern, but two encryptions of the same text must differ, so results are
 * compared by decrypting them or by their shape. One test trades ciphertexts with a Python script
 * in both directions. The key file tests work in temporary directories and compare raw bytes to
 * show that a refused operation changed nothing.
 */
#include "utils/crypto.hpp"

#include "runtime/test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <sys/stat.h>

namespace marvolt::crypto {
namespace {

using marvolt::test_support::make_temp_dir;
using marvolt::test_support::read_bytes;

// Byte i is seed + 7 * i modulo 256, so seed 9 gives 9, 16, 23 and so on. Different seeds differ
// in every byte.
MasterKey test_key(std::uint8_t seed) {
  MasterKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

std::string hex(std::span<const std::uint8_t> b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

// Returns the command's standard output without trailing line breaks, so it can be compared with
// the printed text. A nonzero exit status replaces the output with "<failed>", and a pipe that
// cannot be opened gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) != 0) return "<failed>";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A successful import prints nothing, so the output is exactly "yes". Standard error is merged in,
// so even a warning counts as not available.
bool have_python_cryptography() { return run("/usr/bin/python3 -c 'import cryptography' 2>&1 && echo yes") == "yes"; }

TEST(FieldEncryption, RoundTripsAndNeverRepeatsASaltOrNonce) {
  const MasterKey key = test_key(1);
  for (const std::string& plain : {std::string("a"), std::string("p@ss w0rd"), std::string("中文密码🔑"), std::string(5000, 'x')}) {
    auto a = encrypt_with_key(key, plain);
    auto b = encrypt_with_key(key, plain);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with("$ENC$1$"));
    const std::vector<MasterKey> keys{key};
    EXPECT_EQ(decrypt_with_keys(keys, *a).value(), plain);
    EXPECT_EQ(decrypt_with_keys(keys, *b).value(), plain);
  }
  // 49 + 4 * ceil((n + 16) / 3) characters.
  EXPECT_EQ(encrypt_with_key(key, "ab")->size(), 73u);
}

TEST(FieldEncryption, DecryptFailuresCarryTheirTexts) {
  const MasterKey key = test_key(2);
  const std::vector<MasterKey> keys{key};
  const std::string good = *encrypt_with_key(key, "secret");
  // The text starts with '$', so splitting gives six parts: an empty string, ENC, the version, the
  // salt, the nonce and the ciphertext. The indexes 2 to 5 below follow this order.
  const auto parts = [&] {
    std::vector<std::string> p;
    std::size_t s = 0;
    for (;;) {
      auto d = good.find('$', s);
      p.push_back(good.substr(s, d == std::string::npos ? d : d - s));
      if (d == std::string::npos) break;
      s = d + 1;
    }
    return p;
  }();
  const auto with = [&](std::size_t i, std::string v) {
    auto p = parts;
    p[i] = std::move(v);
    return fmt::format("{}", fmt::join(p, "$"));
  };
  std::string flipped = parts[5];
  // The third character lies well before any padding, so the changed text is still valid Base64
  // and the refusal has to come from the authentication tag.
  flipped[2] = flipped[2] == 'A' ? 'B' : 'A';

  struct Case {
    std::string stored;
    std::string expected;
  };
  // Offsets count from the start of the damaged part, not of the whole field. In "AB==" the B
  // stands for 1, whose low four bits do not fit in the single decoded byte, hence symbol 66 at
  // offset 1. Version 256 is just past a byte and counts as malformed, while 2 is well formed but
  // unsupported.
  const std::vector<Case> cases = {
      {"$ENC$1$" + parts[3] + "$" + parts[4], "加密数据格式无效"},
      {good + "$extra", "加密数据格式无效"},
      {with(2, "x"), "无效的加密版本号"},
      {with(2, ""), "无效的加密版本号"},
      {with(2, "-1"), "无效的加密版本号"},
      {with(2, "256"), "无效的加密版本号"},
      {with(2, "2"), "不支持的加密版本: 2"},
      {with(3, "!!!!"), "Salt 解码失败: Invalid symbol 33, offset 0."},
      {with(3, "AAA"), "Salt 解码失败: Invalid padding"},
      {with(3, "AB=="), "Salt 解码失败: Invalid last symbol 66, offset 1."},
      {with(4, "*"), "Nonce 解码失败: Invalid symbol 42, offset 0."},
      {with(5, "Zm9v_"), "密文解码失败: Invalid symbol 95, offset 4."},
      {with(5, flipped), "解密失败：密钥不匹配或数据已损坏"},
      {with(5, "AAAA"), "解密失败：密钥不匹配或数据已损坏"},  // shorter than the tag
  };
  for (const auto& c : cases) {
    auto r = decrypt_with_keys(keys, c.stored);
    ASSERT_FALSE(r) << c.stored;
    EXPECT_EQ(r.error(), c.expected) << c.stored;
  }
  // Leading zeros and a plus sign still name version 1.
  for (std::string v : {"01", "001", "+1"}) EXPECT_EQ(decrypt_with_keys(keys, with(2, v)).value(), "secret") << v;
  // The wrong key does not open it.
  const std::vector<MasterKey> other{test_key(3)};
  EXPECT_EQ(decrypt_with_keys(other, good).error(), "解密失败：密钥不匹配或数据已损坏");
}

// A value has to begin with the full "$ENC$" to be taken as encrypted; a missing last '$' or a
// marker further in leaves it unchanged. Null and empty input both come out as null in either
// direction.
TEST(FieldEncryption, PlainValuesPassThrough) {
  for (std::string v : {"abc", "$ENC", "ENC$1$x", "plain $ENC$ later"}) {
    EXPECT_EQ(decrypt_field(v).value(), std::optional<std::string>(v)) << v;
  }
  EXPECT_EQ(decrypt_field(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(decrypt_field(std::string()).value(), std::nullopt);
  EXPECT_EQ(encrypt_field(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(encrypt_field(std::string()).value(), std::nullopt);
  // Never encrypted twice, even when the rest is not a valid field.
  EXPECT_EQ(encrypt_field(std::string("$ENC$garbage")).value(), std::optional<std::string>("$ENC$garbage"));
}

// The stored form is checked against an independent PBKDF2 + AES-GCM implementation in both
// directions, so a change in key derivation or layout cannot go unnoticed.
TEST(FieldEncryption, MatchesAnIndependentImplementation) {
  if (!have_python_cryptography()) GTEST_SKIP() << "python3-cryptography is not installed";
  const MasterKey key = test_key(9);
  const std::string plain = "cross-check 跨实现";
  const std::string ours = *encrypt_with_key(key, plain);
  // The script derives the field key with PBKDF2-HMAC-SHA256 and 1000 rounds from the master key
  // followed by the salt, and passes the salt in its usual place as well. Its sealing branch uses
  // a fixed salt and nonce, so its output is the same on every run.
  const std::string script = R"PY(
import base64, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = bytes.fromhex(sys.argv[1])
def field_key(salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=1000).derive(key + salt)
if sys.argv[2] == "open":
    _, enc, ver, s, n, c = sys.argv[3].split("$")
    salt, nonce, ct = (base64.b64decode(x, validate=True) for x in (s, n, c))
    print(AESGCM(field_key(salt)).decrypt(nonce, ct, None).decode("utf-8"))
else:
    salt, nonce = bytes(range(16)), bytes(range(100, 112))
    ct = AESGCM(field_key(salt)).encrypt(nonce, sys.argv[3].encode("utf-8"), None)
    print("$ENC$1$" + "$".join(base64.b64encode(x).decode() for x in (salt, nonce, ct)))
)PY";
  const auto script_path = make_temp_dir("py") / "field.py";
  std::ofstream(script_path) << script;
  // The single quotes around the arguments keep the shell from expanding the '$' separators of the
  // stored form.
  const std::string base = "/usr/bin/python3 '" + script_path.string() + "' " + hex(key) + " ";
  EXPECT_EQ(run(base + "open '" + ours + "'"), plain);
  const std::string theirs = run(base + "seal '" + plain + "'");
  const std::vector<MasterKey> keys{key};
  EXPECT_EQ(decrypt_with_keys(keys, theirs).value(), plain) << theirs;
}

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string text;
    std::string bytes_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {"Zg", "Invalid padding", false},
      {"Z", "Invalid input length.", false},
      {"Zh==", "Invalid last symbol 104, offset 1.", false},
      {"Zm9=", "Invalid last symbol 57, offset 2.", false},
      {"Zm 9", "Invalid symbol 32, offset 2.", false},
      {"Zg==Zg==", "Invalid symbol 90, offset 4.", false},
      // Long texts: whole groups in one pass, the last group and every refusal read carefully.
      {"Zm9vYmFy", "foobar", true},
      {"Zm9vYmFyZg==", "foobarf", true},
      {"Zm9vZh==", "Invalid last symbol 104, offset 5.", false},
      {"Zm9vYm 9", "Invalid symbol 32, offset 6.", false},
      {"Zm=vYmFy", "Invalid symbol 118, offset 3.", false},
      {"Zm9vYmF\x80", "Invalid symbol 128, offset 7.", false},
  };
  // An accepted text must also encode back to itself, so each byte sequence has one accepted
  // spelling. "Zh==" is refused because h stands for 33, whose low four bits are not all zero;
  // "Zg==" is the spelling for the same byte.
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes_or_error);
      EXPECT_EQ(base64_encode(*r), c.text);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.bytes_or_error) << c.text;
    }
  }
  // Every length and every byte value through both passes.
  std::vector<std::uint8_t> bytes;
  // 167 is odd, so the first 256 steps produce each byte value once, starting 13, 180, 91. The
  // buffer grows by one byte per step, which covers the lengths 1 to 300.
  for (int n = 0; n < 300; ++n) {
    bytes.push_back(static_cast<std::uint8_t>(n * 167 + 13));
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
  }
}

TEST(KeyFile, ReadsOnlyAWellFormedKey) {
  const auto dir = make_temp_dir("keyfile");
  const MasterKey key = test_key(5);
  auto write = [&](std::string name, std::string bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string raw(reinterpret_cast<const char*>(key.data()), key.size());
  // The explicit length 6 keeps the zero byte of the header, at which a plain C string would end.
  // The cases below show that the fifth byte may vary, that a sixth byte of 1 is refused, and that
  // exactly 32 key bytes must follow.
  EXPECT_EQ(read_key_file(write("ok", std::string("CVK1\x01\x00", 6) + raw)), key);
  EXPECT_EQ(read_key_file(write("anyversion", std::string("CVK1\x07\x00", 6) + raw)), key);
  EXPECT_FALSE(read_key_file(write("magic", std::string("MVK1\x01\x00", 6) + raw)));
  EXPECT_FALSE(read_key_file(write("short", "CVK1\x01")));
  EXPECT_FALSE(read_key_file(write("k31", std::string("CVK1\x01\x00", 6) + raw.substr(1))));
  EXPECT_FALSE(read_key_file(write("k33", std::string("CVK1\x01\x00", 6) + raw + "x")));
  EXPECT_FALSE(read_key_file(write("dpapi", std::string("CVK1\x01\x01", 6) + raw)));  // a blob we cannot open
  EXPECT_FALSE(read_key_file(dir / "missing"));
}

TEST(KeyFile, IsCreatedPrivatelyAndNeverReplaced) {
  const auto dir = make_temp_dir("keyfile");
  const auto file = dir / "sub" / "credential.key";
  auto first = load_or_create_key_file(file);
  ASSERT_TRUE(first) << first.error();
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = read_bytes(file);
  ASSERT_EQ(bytes.size(), 38u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("CVK1\x01\x00", 6));
  EXPECT_EQ(load_or_create_key_file(file).value(), *first);  // the stored key is used again

  EXPECT_FALSE(store_master_key(file, test_key(7)));  // an existing file is never overwritten
  EXPECT_EQ(read_bytes(file), bytes);

  // A key file that cannot be used is reported and left exactly as it is.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "garbage";
  // A new key generated at this point could not open fields encrypted with the old one, so the
  // call has to fail instead.
  auto broken = load_or_create_key_file(file);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("密钥文件无法读取"), std::string::npos);
  EXPECT_EQ(read_bytes(file), "garbage");
}

}  // namespace
}  // namespace marvolt::crypto
