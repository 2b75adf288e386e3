#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
    // A wire-decoding error of the key package, with the decoder's text.
    EXPECT_EQ(s.error().code, TransportErrc::Keys);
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
}

// Only success or failure of a read matters here (libstdc++ 12 has no std::expected::transform).
template <class T>
std::expected<void, TransportError> as_void(std::expected<T, TransportError> v) {
  if (!v) return std::unexpected(v.error());
  return {};
}
template <class T>
std::expected<void, TransportError> then_finish(WireReader& r, std::expected<T, TransportError> v) {
  if (!v) return std::unexpected(v.error());
  return r.finish();
}

TEST(WireReader, CallerBoundsAndTheEndOfTheMessage) {
  struct Case {
    const char* what;
    std::string input;
    std::function<std::expected<void, TransportError>(WireReader&)> read;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"string within its bound", "00000003 616263", [](WireReader& r) { return as_void(r.read_string(3)); },
       nullptr},
      {"string above its bound", "00000004 61626364",
       [](WireReader& r) { return as_void(r.read_string(3)); }, "string of 4 bytes exceeds the limit of 3"},
      {"a cut-off string stays a cut-off string", "00000009 61",
       [](WireReader& r) { return as_void(r.read_string(3)); }, "Index out of bounds"},
      {"negative mpint", "00000001 80", [](WireReader& r) { return as_void(r.read_mpint()); },
       "negative mpint"},
      {"mpint within its bound after its sign byte", "00000003 00ffff",
       [](WireReader& r) { return as_void(r.read_mpint(2)); }, nullptr},
      {"mpint above its bound", "00000003 7fffff", [](WireReader& r) { return as_void(r.read_mpint(2)); },
       "mpint of 3 bytes exceeds the limit of 2"},
      {"16,384 bits are the default bound", "00000801 00" + std::string(4096, 'f'),
       [](WireReader& r) { return as_void(r.read_mpint()); }, nullptr},
      {"a 2049-byte magnitude with the top bit set", "00000801 " + std::string(4098, 'f'),
       [](WireReader& r) { return as_void(r.read_mpint()); }, "negative mpint"},
      {"16,385 bits are not", "00000802 0001" + std::string(4096, 'f'),
       [](WireReader& r) { return as_void(r.read_mpint()); }, "mpint of 2049 bytes exceeds the limit of 2048"},
      {"nothing left at the end", "00000000", [](WireReader& r) { return then_finish(r, r.read_string()); },
       nullptr},
      {"trailing bytes", "00000000 0102", [](WireReader& r) { return then_finish(r, r.read_string()); },
       "2 unexpected bytes after the end of the message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto input = hex(c.input);
    WireReader r(input);
    auto res = c.read(r);
    if (!c.error) {
      EXPECT_TRUE(res.has_value()) << res.error().text();
      continue;
    }
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().code, TransportErrc::Keys);
    EXPECT_EQ(res.error().text(), c.error);
  }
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
