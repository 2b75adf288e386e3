/*
 * Checks bcrypt_pbkdf against fixed vectors and against Python's bcrypt module, run as a
 * subprocess, and then its refusals and its stop flag. Both comparisons go through derive() and
 * compare hex text, so a mismatch shows the whole derived key.
 */
#include "ssh_protocol/bcrypt_pbkdf.hpp"
#include "ssh_protocol/key_test_support.hpp"
#include "ssh_protocol/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vaska {
namespace {

using testing::bytes;
using testing::to_hex;

std::string derive(std::string_view pass, std::string_view salt, unsigned rounds, std::size_t len) {
  std::vector<std::uint8_t> out(len);
  auto r = bcrypt_pbkdf(pass, bytes(salt), rounds, out);
  EXPECT_TRUE(r.has_value());
  return to_hex(out);
}

// The published test vectors of bcrypt-pbkdf (NUL bytes inside passphrase and salt included).
TEST(BcryptPbkdf, PublishedVectors) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of a literal; without it the string_view would end at the
  // first NUL, and "\0" would be empty and refused.
  struct Case {
    std::string_view pass, salt;
    unsigned rounds;
    std::size_t len;
    std::string_view hex;
  };
  const Case cases[] = {
      {"password", "salt", 4, 32, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
      {"password", "\0"sv, 4, 16, "c17159386d1658d139fb21d3b876506d"},
      {"\0"sv, "salt", 4, 16, "6051be18c2f4f82cbf0efee5471b4bb9"},
      {"password\0"sv, "salt\0"sv, 4, 32, "741a47e91be6f926980f21d5f6d695a378a8156dabd7d612516a58fe85860fbf"},
      {"pass\0wor"sv, "sa\0l"sv, 4, 16, "c2bffd9db38f6569efef4372f4de83c0"},
      {"pass\0word"sv, "sa\0lt"sv, 4, 16, "4ba4ac3925c0e8d7f0cdb6bb1684a56f"},
      {"password", "salt", 8, 64,
       "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec76227ea66088b849b20ab7aa478010246e74bba51723fefa9f"
       "9474d6508845e8d"},
      {"password", "salt", 42, 16, "83b115e55c3b400895828ae572cc603e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(derive(c.pass, c.salt, c.rounds, c.len), c.hex);
  }
}

// Python's bcrypt.kdf over lengths that spread the output over one to many blocks, odd
// lengths that leave the last block short, and the key+IV sizes of the key-file ciphers.
TEST(BcryptPbkdf, AgreesWithPythonBcrypt) {
  struct Case {
    std::string pass, salt;
    unsigned rounds;
    std::size_t len;
  };
  // 33 bytes need two blocks: the stride is 2, the first block gives 17 bytes and the second 16.
  // For 99 the stride is 4, and 25 bytes come from each block but the last, which gives 24.
  const std::vector<Case> cases = {
      {"secret", "0123456789abcdef", 1, 1},        {"secret", "0123456789abcdef", 1, 31},
      {"secret", "0123456789abcdef", 2, 33},       {"correct horse", "NaCl", 3, 44},
      {"correct horse", "NaCl", 16, 48},           {"x", "s", 2, 64},
      {std::string(300, 'p'), std::string(100, 's'), 2, 99},  // passphrase longer than a SHA-512 block
      {"pw", "salt", 1, 512},
  };
  std::string script = "import bcrypt, warnings\nwarnings.simplefilter('ignore')\n";
  // The texts go into Python bytes literals unescaped, so they must hold no quote or backslash.
  // bcrypt.kdf takes the length before the rounds, the reverse of derive().
  for (const auto& c : cases)
    script += "print(bcrypt.kdf(b'" + c.pass + "', b'" + c.salt + "', " + std::to_string(c.len) + ", " +
              std::to_string(c.rounds) + ").hex())\n";
  testing::TempDir dir;
  testing::write_file(dir.file("kdf.py"), script);
  // Debian's interpreter, where python3-bcrypt is installed.
  auto py = testing::run("/usr/bin/python3 " + dir.file("kdf.py"));
  ASSERT_EQ(py.status, 0) << "python3-bcrypt is needed (scripts/debian-packages.txt)";
  std::istringstream lines(py.out);
  for (const auto& c : cases) {
    std::string want;
    // The script prints one line per case in the same order; if a line is missing, want stays
    // empty and the comparison fails.
    std::getline(lines, want);
    SCOPED_TRACE(c.pass.substr(0, 16) + " " + std::to_string(c.len));
    EXPECT_EQ(derive(c.pass, c.salt, c.rounds, c.len), want);
  }
}

TEST(BcryptPbkdf, RefusesOutOfRangeParametersAndStopsWhenAsked) {
  std::vector<std::uint8_t> out(32);
  // One byte over the limit of 32 * 32 = 1,024.
  std::vector<std::uint8_t> big(1025);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(bcrypt_pbkdf("p", bytes("salt"), 0, out).error(), BcryptPbkdfError::InvalidParameters);
  EXPECT_EQ(bcrypt_pbkdf("", bytes("salt"), 4, out).error(), BcryptPbkdfError::InvalidParameters);
  EXPECT_EQ(bcrypt_pbkdf("p", bytes(""), 4, out).error(), BcryptPbkdfError::InvalidParameters);
  EXPECT_EQ(bcrypt_pbkdf("p", bytes("salt"), 4, none).error(), BcryptPbkdfError::InvalidParameters);
  EXPECT_EQ(bcrypt_pbkdf("p", bytes("salt"), 4, big).error(), BcryptPbkdfError::InvalidParameters);

  // The flag is set before the call but read only from the second round on, so the first round
  // still runs, and a call with rounds = 1 would finish without seeing it.
  const std::atomic<bool> stop = true;
  EXPECT_EQ(bcrypt_pbkdf("p", bytes("salt"), 1000, out, &stop).error(), BcryptPbkdfError::Cancelled);
}

}  // namespace
}  // namespace vaska
