#include "ssh_protocol/preferences.hpp"

#include <gtest/gtest.h>

namespace vaska {
namespace {

TEST(Preferences, ReadingTheRecord) {
  struct Case {
    const char* json;
    std::optional<std::string> error;  // else it reads
  };
  const Case cases[] = {
      {R"({"mode":"custom","ciphers":[" aes128-ctr "],"hostkeys":["x"],"other":{"a":[1]}})", {}},
      {R"({"macs":["a"],"macs":["b"]})", "duplicate field `macs`"},
      {R"(["modern",null,null,null,null,null])", {}},
      {R"(["modern",null])", "invalid length 2, expected struct SshAlgorithmPreferences with 6 elements"},
      {R"({"kex":["curve25519-sha256", 5]})", "invalid type: integer `5`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct SshAlgorithmPreferences"},
      {R"(  {"mode":null}  )", {}},
      {R"({"mode":"custom"} x)", std::string()},  // trailing characters: the parser's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_ssh_algorithm_preferences(c.json);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      if (!c.error->empty()) {
        EXPECT_EQ(r.error(), *c.error);
      }
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
    }
  }
  auto r = read_ssh_algorithm_preferences(R"({"mode":"custom","ciphers":[" aes128-ctr "],"hostkeys":["x"]})");
  EXPECT_EQ(r->mode, "custom");
  EXPECT_EQ(r->ciphers, (std::vector<std::string>{" aes128-ctr "}));
  EXPECT_FALSE(r->hostKeys.has_value());  // other case: not the field
  auto a = read_ssh_algorithm_preferences(R"(["modern",["curve25519-sha256"],null,null,null,null])");
  EXPECT_EQ(a->mode, "modern");
  EXPECT_EQ(a->kex, (std::vector<std::string>{"curve25519-sha256"}));
}

TEST(Preferences, NameChecksTrimThenCompareExactly) {
  EXPECT_EQ(cipher_algorithm_name(" aes128-ctr\t"), "aes128-ctr");
  EXPECT_EQ(cipher_algorithm_name("\u00a0aes128-ctr\u3000"), "aes128-ctr");
  EXPECT_FALSE(cipher_algorithm_name("AES256-CTR"));
  EXPECT_FALSE(cipher_algorithm_name("none"));
  EXPECT_FALSE(cipher_algorithm_name("clear"));
  EXPECT_FALSE(kex_algorithm_name("ext-info-c"));
  EXPECT_FALSE(kex_algorithm_name("none"));
  EXPECT_FALSE(mac_algorithm_name("none"));
  EXPECT_EQ(host_key_algorithm_name("ssh-rsa"), "ssh-rsa");
  EXPECT_EQ(compression_algorithm_name("zlib@openssh.com "), "zlib@openssh.com");
  EXPECT_EQ(compatible_kex().size(), 9u);
  EXPECT_EQ(compatible_ciphers().size(), 9u);
  EXPECT_EQ(compatible_macs().size(), 6u);
}

}  // namespace
}  // namespace vaska
