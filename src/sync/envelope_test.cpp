// The backup envelope: opened and made by python3-cryptography both ways, older backups made by
// `openssl enc`, and the edge cases of the format in one table.

#include "sync/envelope.hpp"

#include "runtime/base64.hpp"
#include "runtime/test_support.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace marvolt::sync {
namespace {

// MARVOLT_SOURCE_DIR has to expand to a string literal, since the compiler joins it to the path
// beside it. The peer is then found from the source tree, whatever directory the test runs in.
const std::string kPeer = MARVOLT_SOURCE_DIR "/tests/fixtures/sync/envelope_peer.py";

// Runs the python peer with `input` on its standard input; its standard output, or none.
std::optional<std::string> peer(const std::string& mode, const std::string& password, const std::string& input) {
  test_support::TempDir dir("envelope");
  const auto in = dir / "in";
  test_support::write_bytes(in, test_support::bytes(input));
  const auto pw = dir / "pw";
  test_support::write_bytes(pw, test_support::bytes(password));
  // The password reaches python through a file and the environment, so quotes or non-ASCII
  // characters in it need no shell escaping. The shell's $(...) drops trailing newlines, so a
  // password ending in one would arrive changed. The mode stands unquoted on purpose of use: "seal
  // 8" splits into two arguments.
  const std::string command =
      fmt::format("SYNC_PASSWORD=\"$(cat '{}')\" python3 '{}' {} < '{}' 2>/dev/null", pw.string(), kPeer, mode, in.string());
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The exit status tells a failed peer from one that printed nothing, which is the right output
  // for an empty plain text.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// Folds both outcomes into one string so a table can hold either. The "ok " prefix keeps an empty
// plain text visible and a plain text from passing for an error's words.
std::string decrypt_text(std::string_view content, std::string_view password) {
  auto r = decrypt_sync_payload(content, password);
  return r ? "ok " + *r : r.error().text();
}

// Three characters, but five UTF-16 units and ten bytes (4 + 2 + 4), so reversing by character, by
// unit and by byte gives three different results.
const std::string kNonBmp = "\xf0\x9d\x84\x9e\xc3\xa9\xf0\x9f\x98\x80";  // 𝄞 é 😀

TEST(SyncEnvelope, OpensAndIsOpenedByPythonCryptography) {
  // The last text is longer than peer's 4096-byte buffer, so its read loop has to join several
  // pieces.
  for (const std::string& plain : {std::string(), std::string("{\"hosts\":[]}"), std::string("主机 ") + kNonBmp,
                                  std::string(100000, 'x')}) {
    SCOPED_TRACE(plain.size());
    auto sealed = encrypt_payload_v2(plain, "correct horse");
    ASSERT_TRUE(sealed.has_value());
    // An optional without a value equals no string, so a failed peer fails here even when the
    // plain text is empty.
    EXPECT_EQ(peer("open", "correct horse", *sealed), plain);

    auto theirs = peer("seal", "correct horse", plain);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(decrypt_text(*theirs, "correct horse"), "ok " + plain);
  }
  // A salt of another length, as long as it is the one the key came from.
  auto short_salt = peer("seal 8", "p4ss", "short salt");
  ASSERT_TRUE(short_salt.has_value());
  EXPECT_EQ(decrypt_text(*short_salt, "p4ss"), "ok short salt");
  // Bytes that are not UTF-8 inside a sound envelope are not a text.
  auto binary = peer("seal", "p4ss", "\xff\xfe");
  ASSERT_TRUE(binary.has_value());
  // This is the same text a wrong password gives: the message does not tell the two cases apart.
  EXPECT_EQ(decrypt_text(*binary, "p4ss"), "解密失败: 密码错误或数据已损坏");
}

TEST(SyncEnvelope, OlderBackupsOpenWithThePasswordReversedByCharacter) {
  // "p" reversed is itself and has nothing to join, the simplest key text. "密码123" becomes
  // "3*2*1*码*密", where a multi-byte character has to move as one.
  for (const std::string& password : {std::string("p"), std::string("pass word"), kNonBmp, std::string("密码123")}) {
    SCOPED_TRACE(password);
    // Lengths 0 and 16 are whole multiples of the AES block, where CBC padding takes a block of
    // its own; the other two end inside a block.
    for (const std::string& plain : {std::string(), std::string("{\"hosts\":[1]}"), std::string(16, 'a'), std::string("中文")}) {
      auto legacy = peer("legacy", password, plain);
      ASSERT_TRUE(legacy.has_value());
      EXPECT_EQ(decrypt_text(*legacy, password), "ok " + plain);
    }
  }
  // Reversed by UTF-16 unit or by byte, the key differs: such a backup does not open.
  auto legacy = peer("legacy", kNonBmp, "x");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(decrypt_text(*legacy, "\xf0\x9d\x84\x9e"), "解密失败: 密码错误或数据已损坏");
}

TEST(SyncEnvelope, EdgeCases) {
  auto sealed = encrypt_payload_v2("secret text", "pw");
  ASSERT_TRUE(sealed.has_value());
  const auto env = boost::json::parse(*sealed).as_object();
  const std::string salt(env.at("salt").as_string()), iv(env.at("iv").as_string()), ct(env.at("ct").as_string());
  // Builds an envelope from parts, each of which a case can spoil on its own. The version goes in
  // without quotes, so the caller picks its JSON type: "2" gives a number and "\"2\"" a string.
  // Doubled braces are fmt's way to write one.
  const auto with = [&](const std::string& v, const std::string& s, const std::string& i, const std::string& c) {
    return fmt::format(R"({{"v":{},"salt":"{}","iv":"{}","ct":"{}"}})", v, s, i, c);
  };
  // The raw bytes, ciphertext first and the 16-byte tag last, let cases cut or flip a byte and
  // encode the result again. Editing the base64 itself could fail in the decoder before the cipher
  // is reached.
  const std::string ct_bytes = test_support::str(*base64::decode(ct));
  const auto b64 = [](const std::string& raw) { return base64::encode(test_support::bytes(raw)); };

  // Content that is not exactly a version 2 envelope is read as the older base64 text, so its
  // error names the first symbol, '{', code 123 at offset 0. Likewise 45 is '-' and 32 the space
  // after "not". A recognised envelope with a bad field reports that field's own failure instead.
  // The password is checked before the content, so two empty inputs give the password's message.
  const struct {
    const char* name;
    std::string content;
    std::string password;
    std::string expect;
  } cases[] = {
      {"as written", *sealed, "pw", "ok secret text"},
      {"re-indented", fmt::format("{{\n  \"v\" : 2 ,\n\t\"salt\":\"{}\",\r\n \"iv\":\"{}\", \"ct\":\"{}\"\n}}\n", salt, iv, ct), "pw",
       "ok secret text"},
      {"reordered with extra keys", fmt::format(R"({{"ct":"{}","x":{{"y":[1]}},"iv":"{}","salt":"{}","v":2}})", ct, iv, salt),
       "pw", "ok secret text"},
      {"wrong password", *sealed, "pW", "解密失败: 密码错误或数据已损坏"},
      {"empty password", *sealed, "", "密码不能为空"},
      {"version 1 is read as an older text", with("1", salt, iv, ct), "pw", "Base64 解码失败: Invalid symbol 123, offset 0."},
      {"version 3 likewise", with("3", salt, iv, ct), "pw", "Base64 解码失败: Invalid symbol 123, offset 0."},
      {"version as a text likewise", with("\"2\"", salt, iv, ct), "pw", "Base64 解码失败: Invalid symbol 123, offset 0."},
      {"a repeated key is no envelope",
       fmt::format(R"({{"v":2,"salt":"{}","iv":"{}","iv":"{}","ct":"{}"}})", salt, iv, iv, ct), "pw",
       "Base64 解码失败: Invalid symbol 123, offset 0."},
      {"a missing key is no envelope", fmt::format(R"({{"v":2,"salt":"{}","ct":"{}"}})", salt, ct), "pw",
       "Base64 解码失败: Invalid symbol 123, offset 0."},
      {"trailing text is no envelope", *sealed + "x", "pw", "Base64 解码失败: Invalid symbol 123, offset 0."},
      {"a bad salt", with("2", "abc", iv, ct), "pw", "Base64 解码失败: Invalid padding"},
      {"url-safe symbols", with("2", salt, iv, "-_" + ct.substr(2)), "pw", "Base64 解码失败: Invalid symbol 45, offset 0."},
      {"a nonce of 16 bytes", with("2", salt, b64(std::string(16, 'n')), ct), "pw", "解密失败: 密码错误或数据已损坏"},
      {"a nonce of 0 bytes", with("2", salt, "", ct), "pw", "解密失败: 密码错误或数据已损坏"},
      {"a tag cut short", with("2", salt, iv, b64(ct_bytes.substr(0, 15))), "pw", "解密失败: 密码错误或数据已损坏"},
      {"a flipped bit", with("2", salt, iv, b64(std::string(1, static_cast<char>(ct_bytes[0] ^ 1)) + ct_bytes.substr(1))),
       "pw", "解密失败: 密码错误或数据已损坏"},
      {"older text of a length not a multiple of 16", b64(std::string(20, 'z')), "pw", "解密失败: 密码错误或数据已损坏"},
      {"empty content", "", "pw", "解密失败: 密码错误或数据已损坏"},
      {"empty content, empty password", "", "", "密码不能为空"},
      {"older text that is not base64", "not base64!", "pw", "Base64 解码失败: Invalid symbol 32, offset 3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decrypt_text(c.content, c.password), c.expect);
  }

  // Writing: the four keys in order, the bare version, no white space, fresh salt and nonce.
  EXPECT_TRUE(sealed->starts_with("{\"v\":2,\"salt\":\""));
  EXPECT_EQ(sealed->find_first_of(" \n\t\r"), std::string::npos);
  // 16 bytes are five groups of three and one byte over: six groups of four symbols make 24, the
  // last padded with "==". The 12-byte nonce divides evenly into 16 symbols without padding.
  EXPECT_EQ(salt.size(), 24u);
  EXPECT_TRUE(salt.ends_with("=="));
  EXPECT_EQ(iv.size(), 16u);
  // GCM keeps the plain text's length and the tag follows it: 11 + 16 = 27 bytes.
  EXPECT_EQ(ct_bytes.size(), std::string("secret text").size() + 16);
  auto again = encrypt_payload_v2("secret text", "pw");
  const auto env2 = boost::json::parse(*again).as_object();
  EXPECT_NE(env2.at("salt"), env.at("salt"));
  EXPECT_NE(env2.at("iv"), env.at("iv"));
  // Same text and password, yet the ciphertext differs, because a fresh salt changes the key and a
  // fresh nonce the key stream.
  EXPECT_NE(env2.at("ct"), env.at("ct"));
  auto empty = encrypt_payload_v2("", "pw");
  ASSERT_TRUE(empty.has_value());
  // With no plain text, only the 16-byte tag remains.
  EXPECT_EQ(base64::decode(boost::json::parse(*empty).at("ct").as_string())->size(), 16u);
  EXPECT_EQ(decrypt_text(*empty, "pw"), "ok ");
  // Sealing refuses an empty password with the same text as opening, so no backup is written that
  // decryption would then turn away.
  auto refused = encrypt_payload_v2("x", "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "密码不能为空");
}

TEST(SyncEnvelope, TellsCurrentSummariesFromOlderOnes) {
  // Only the key's presence counts, so a null value still makes a summary current. The name must
  // match in case and sit in the outermost object, and the whole text must be JSON: space around
  // it is accepted, a trailing "x" is not.
  const struct {
    const char* text;
    bool current;
  } cases[] = {
      {R"({"encVersion":2})", true},
      {R"( {"a":1,"enc_version":null} )", true},
      {R"({"EncVersion":2})", false},
      {R"({"x":{"encVersion":2}})", false},
      {R"([{"encVersion":2}])", false},
      {R"("encVersion")", false},
      {"", false},
      {"{", false},
      {R"({"encVersion":2} x)", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_enc_version(c.text), c.current);
  }
}

}  // namespace
}  // namespace marvolt::sync
