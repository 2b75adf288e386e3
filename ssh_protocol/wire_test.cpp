#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

namespace vaska {
namespace {

using testing::hex;
using testing::to_hex;

TEST(WireReader, EveryLengthIsBoundedByTheInput) {
  // A string claiming 5 bytes with 4 present, a huge length, a cut-off u32.
  for (auto input : {hex("00000005 01020304"), hex("ffffffff 00"), hex("000000"), hex("")}) {
    WireReader r(input);
    auto s = r.read_string();
    ASSERT_FALSE(s.has_value()) << to_hex(input);
    EXPECT_EQ(s.error().code, TransportErrc::IndexOutOfBounds);
    EXPECT_EQ(s.error().text(), "Index out of bounds");
    EXPECT_EQ(r.position(), 0u);  // nothing consumed on failure
  }
  auto ok = hex("00000002 6869 01");
  WireReader r(ok);
  EXPECT_EQ(*r.read_string_text(), "hi");
  EXPECT_EQ(*r.read_bool(), true);
  EXPECT_FALSE(r.read_u8().has_value());
}

TEST(WireWriter, MpintFollowsRfc4251Examples) {
  struct Case {
    const char* magnitude;
    const char* wire;
  };
  // RFC 4251 section 5 examples (positive ones), plus leading zeros dropped.
  const Case cases[] = {
      {"", "00000000"},
      {"00", "00000000"},
      {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
      {"80", "000000020080"},
      {"0000ff01", "0000000300ff01"},
  };
  for (const auto& c : cases) {
    SecureBuffer out;
    put_mpint(out, hex(c.magnitude));
    EXPECT_EQ(to_hex(out.span()), to_hex(hex(c.wire))) << c.magnitude;
    WireReader r(out.span());
    auto back = r.read_mpint();
    ASSERT_TRUE(back.has_value());
    auto m = hex(c.magnitude);
    while (!m.empty() && m[0] == 0) m.erase(m.begin());
    EXPECT_EQ(to_hex(*back), to_hex(m));
  }
  // A negative mpint is refused unless the caller takes it as a magnitude.
  auto neg = hex("00000001 80");
  EXPECT_FALSE(WireReader(neg).read_mpint().has_value());
  EXPECT_TRUE(WireReader(neg).read_mpint(true).has_value());
}

TEST(WireWriter, NameListsAndStrings) {
  SecureBuffer out;
  put_name_list(out, {"zlib", "none"});
  put_name_list(out, {});
  const std::vector<std::string> one = {"a"};
  put_name_list(out, one);
  EXPECT_EQ(to_hex(out.span()), "000000097a6c69622c6e6f6e6500000000" "0000000161");
  // A string copied from the buffer itself survives the buffer's growth.
  SecureBuffer self;
  self.append(std::string_view("abc"));
  for (int i = 0; i < 10; ++i) put_string(self, self.span());
  WireReader r(self.span());
  ASSERT_TRUE(r.skip(3).has_value());
  EXPECT_EQ(*r.read_string_text(), "abc");
  ASSERT_TRUE(r.skip(0).has_value());
}

TEST(SecureBuffer, ClearKeepsCapacityAndWipes) {
  SecureBuffer b;
  b.append(std::string_view("secret material"));
  const auto* p = b.data();
  const auto cap = b.capacity();
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), p);
  EXPECT_EQ(b.capacity(), cap);
  EXPECT_EQ(p[0], 0);  // wiped, not just forgotten
  b.resize(4);
  EXPECT_EQ(to_hex(b.span()), "00000000");
  SecureBuffer moved(std::move(b));
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ(b.size(), 0u);  // NOLINT: moved-from is empty
}

}  // namespace
}  // namespace vaska
