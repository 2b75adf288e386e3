/*
 * Checks the set-up parser, the cookie jar and the X authority reader, mostly on bytes built in
 * memory. setup() gets its input from write_x11_setup, so writer and parser are tested against
 * each other, while entry() encodes authority records by itself. The last test also runs the xauth
 * program and works on real files in a temporary directory named after the process id.
 */
#include "session/ssh/x11/x11_auth.hpp"
#include "session/ssh/x11/xauthority.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace marvolt::session::ssh::x11 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// A set-up as an X client writes it.
Bytes setup(char order, std::size_t name_len, std::size_t data_len, std::uint8_t fill = 'n') {
  // write_x11_setup does not apply the size bounds, which is what lets the cases below build
  // set-ups that are one byte too long.
  X11Setup s;
  s.byte_order = order;
  s.major = 11;
  s.minor = 0;
  const std::string name(name_len, static_cast<char>(fill));
  const Bytes data(data_len, 0xd5);
  return write_x11_setup(s, name, data);
}

TEST(X11Setup, ReadsBothByteOrdersInAnyPiecesWithinTheBounds) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<SetupError> error;
    std::size_t name_len = 0, data_len = 0;
  } cases[] = {
      {"LSB first, cookie", setup('l', 18, 16), std::nullopt, 18, 16},
      {"MSB first, cookie", setup('B', 18, 16), std::nullopt, 18, 16},
      {"no authorisation", setup('l', 0, 0), std::nullopt, 0, 0},
      {"name at the bound", setup('B', kMaxAuthName, 3), std::nullopt, kMaxAuthName, 3},
      {"data at the bound", setup('l', 1, kMaxAuthData), std::nullopt, 1, kMaxAuthData},
      {"name over the bound", setup('l', kMaxAuthName + 1, 0), SetupError::NameTooLong},
      {"data over the bound", setup('B', 0, kMaxAuthData + 1), SetupError::DataTooLong},
      {"not a set-up", Bytes{'G', 'E', 'T', ' '}, SetupError::BadByteOrder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every prefix is incomplete (or already refused by its header), the whole is read.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      const auto part = read_x11_setup(std::span(c.bytes).first(cut));
      // With the 65-byte name, cuts up to 11 bytes count as incomplete and the error appears from
      // 12 on, when the header is whole. A case without an expected error must not reach the else
      // branch, since c.error is empty there.
      if (part) ASSERT_FALSE(*part) << cut;
      else ASSERT_EQ(part.error(), *c.error);
    }
    Bytes more = c.bytes;
    // These three bytes must not be counted: the size check further down compares with the set-up
    // alone.
    more.insert(more.end(), {1, 2, 3});  // requests that follow the set-up
    const auto whole = read_x11_setup(more);
    if (c.error) {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error(), *c.error);
      continue;
    }
    // The outer test is for a parse error, the inner one for a set-up that is still incomplete.
    ASSERT_TRUE(whole && *whole);
    const auto& s = **whole;
    EXPECT_EQ(s.major, 11);
    EXPECT_EQ(s.auth_name.size(), c.name_len);
    EXPECT_EQ(s.auth_data.size(), c.data_len);
    EXPECT_EQ(s.size, c.bytes.size());
    // Rewriting keeps the byte order and the version; padding makes it a multiple of 4.
    const auto again = write_x11_setup(s, kMitMagicCookie, Bytes(16, 7));
    EXPECT_EQ(again.size() % 4, 0u);
    const auto back = read_x11_setup(again);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->byte_order, s.byte_order);
    EXPECT_EQ((*back)->major, 11);
    EXPECT_EQ((*back)->auth_name, kMitMagicCookie);
    EXPECT_EQ((*back)->auth_data, Bytes(16, 7));
  }
}

TEST(X11Cookies, FreshCookiesAndTheJar) {
  const std::string hex = cookie_hex(new_cookie());
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Digit 12 is the high half of byte 6 and digit 16 the high half of byte 8, where new_cookie
  // sets its fixed bits. The two bits 10 leave 8, 9, a or b for the latter.
  EXPECT_EQ(hex[12], '4');
  EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos);
  EXPECT_NE(cookie_hex(new_cookie()), hex);

  X11CookieJar jar;
  EXPECT_TRUE(jar.empty());
  const auto first = *cookie_from_hex(jar.add_fresh());
  const auto second = *cookie_from_hex(jar.add_fresh());
  EXPECT_TRUE(jar.accepts(kMitMagicCookie, first));
  EXPECT_TRUE(jar.accepts(kMitMagicCookie, second));
  // Differs from a kept cookie in the last bit only, so a comparison that skipped the final byte
  // would let it through.
  auto forged = first;
  forged[15] ^= 1;
  EXPECT_FALSE(jar.accepts(kMitMagicCookie, forged));
  EXPECT_FALSE(jar.accepts("XDM-AUTHORIZATION-1", first));
  EXPECT_FALSE(jar.accepts(kMitMagicCookie, std::span(first).first(15)));
  EXPECT_FALSE(jar.accepts("", {}));
  // Bounded: the oldest cookie goes first.
  for (std::size_t i = 0; i < X11CookieJar::kMaxCookies - 1; ++i) jar.add_fresh();
  // The two cookies above and 63 more make 65, one over the bound, so exactly the first has been
  // dropped and the second is now the oldest.
  EXPECT_FALSE(jar.accepts(kMitMagicCookie, first));
  EXPECT_TRUE(jar.accepts(kMitMagicCookie, second));
  jar.clear();
  EXPECT_FALSE(jar.accepts(kMitMagicCookie, second));
}

// Writes a record as the family followed by four fields, each behind its 16-bit length, most
// significant byte first. The string "host" becomes 00 04 and its four letters.
Bytes entry(std::uint16_t family, std::string_view address, std::string_view number, std::string_view name, std::string_view data) {
  Bytes b{static_cast<std::uint8_t>(family >> 8), static_cast<std::uint8_t>(family)};
  for (std::string_view f : {address, number, name, data}) {
    b.push_back(static_cast<std::uint8_t>(f.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(f.size()));
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}

TEST(Xauthority, EntriesAndTheCookieForADisplay) {
  const std::string mit(kMitMagicCookie);
  Bytes file;
  // The s suffix on the address literals keeps their zero bytes; as a plain C string the address
  // would end after its first byte.
  for (const auto& e : {entry(kFamilyLocal, "other", "3", mit, "A"), entry(kFamilyLocal, "host", "4", "XDM-AUTHORIZATION-1", "B"),
                        entry(kFamilyLocal, "host", "4", mit, "C"), entry(kFamilyInternet, "\x7f\0\0\x01"s, "5", mit, "D"),
                        entry(kFamilyWild, "", "6", mit, "E"), entry(kFamilyLocal, "host", "", mit, "F")})
    file.insert(file.end(), e.begin(), e.end());
  const auto cut = entry(kFamilyLocal, "host", "9", mit, "cut off");
  // The record still announces 7 bytes of data but only 5 follow. The parser has to leave it out
  // and keep the six whole entries before it.
  file.insert(file.end(), cut.begin(), cut.end() - 2);
  const auto entries = parse_xauthority(file);
  ASSERT_EQ(entries.size(), 6u);
  struct Case {
    std::uint16_t family;
    std::string address;
    std::uint32_t display;
    const char* data;  // nullptr: none
  } cases[] = {
      {kFamilyLocal, "host", 4, "C"},  // the MIT entry, not the first for that display
      {kFamilyLocal, "other", 3, "A"},
      {kFamilyInternet, "\x7f\0\0\x01"s, 5, "D"},
      {kFamilyLocal, "host", 5, "F"},   // an entry without a number serves every display
      {kFamilyLocal, "elsewhere", 6, "E"},  // a wild entry serves every host
      {kFamilyInternet, "\x7f\0\0\x02"s, 5, nullptr},
      {kFamilyLocal, "other", 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const auto found = find_cookie(entries, c.family, c.address, c.display);
    // Display 4 on "other" finds nothing: the entry without a number belongs to "host", and the
    // wild one is for display 6.
    if (!c.data) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, c.data);
  }
}

TEST(Xauthority, ReadsWhatXauthWritesAndIgnoresOversizedFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("xauth-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "auth";
  // Needs the xauth program on the machine. A display without a host name is stored under the
  // local family, which the checks below rely on.
  ASSERT_EQ(std::system(("xauth -q -f " + file.string() + " add :17 MIT-MAGIC-COOKIE-1 00112233445566778899aabbccddeeff").c_str()), 0);
  const auto entries = read_xauthority(file);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].family, kFamilyLocal);
  EXPECT_EQ(entries[0].number, "17");
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(entries[0].data, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
  EXPECT_TRUE(read_xauthority(dir / "missing").empty());
  {
    // The inner block closes the stream, and so flushes it, before the file is read back.
    std::ofstream big(dir / "big", std::ios::binary);
    const auto one = entry(kFamilyWild, "", "", std::string(kMitMagicCookie), std::string(200, 'x'));
    // The loop stops only once written exceeds the limit, so the file ends up larger than allowed.
    // Each record in it is well formed, which leaves the size as the reason for the empty result.
    for (std::size_t written = 0; written <= kMaxXauthorityBytes; written += one.size())
      big.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
  }
  EXPECT_TRUE(read_xauthority(dir / "big").empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marvolt::session::ssh::x11
