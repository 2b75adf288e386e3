#include "ssh_protocol/mac.hpp"
#include "ssh_protocol/test_support.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vaska {
namespace {

using testing::hex;
using testing::to_hex;

struct MacRow {
  const char* name;
  std::size_t key_length;
  bool etm;
  const char* rfc_tag;  // HMAC(0x0b * 20, "Hi There"): RFC 2202 / RFC 4231 test case 1
};

const MacRow kRows[] = {
    {"hmac-sha1", 20, false, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"hmac-sha2-256", 32, false, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"hmac-sha2-512", 64, false,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
     "02e696c203a126854"},
    {"hmac-sha1-etm@openssh.com", 20, true, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"hmac-sha2-256-etm@openssh.com", 32, true, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"hmac-sha2-512-etm@openssh.com", 64, true,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
     "02e696c203a126854"},
};

// HMAC pads its key with zeros to the block size, so the RFC's 20-byte key zero-extended
// to the method's key length gives the RFC's tag; the sequence number supplies the first
// four message bytes ("Hi T").
TEST(Mac, KnownAnswersWithSequenceNumberPrefix) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const MacMethod* m = find_mac(row.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->key_length(), row.key_length);
    std::vector<std::uint8_t> key(row.key_length, 0);
    std::fill(key.begin(), key.begin() + 20, 0x0b);
    auto mac = m->new_mac(key);
    EXPECT_EQ(mac->mac_length(), row.key_length);
    EXPECT_EQ(mac->is_etm(), row.etm);
    std::vector<std::uint8_t> tag(mac->mac_length());
    const std::uint32_t seq = 0x48692054;  // "Hi T"
    mac->compute_mac(seq, testing::bytes("here"), tag);
    EXPECT_EQ(to_hex(tag), row.rfc_tag);
    // The context is reused: the same input gives the same tag again.
    std::vector<std::uint8_t> again(tag.size());
    mac->compute_mac(seq, testing::bytes("here"), again);
    EXPECT_EQ(again, tag);
    EXPECT_TRUE(mac->verify_mac(seq, testing::bytes("here"), tag));
  }
}

TEST(Mac, VerifyRejectsWrongLengthsAndLastByteChanges) {
  const MacMethod* m = find_mac("hmac-sha1");
  auto mac = m->new_mac(std::vector<std::uint8_t>(20, 7));
  const auto data = testing::bytes("payload");
  for (std::uint32_t seq : {0u, 258u, 4294967295u}) {
    std::vector<std::uint8_t> tag(20);
    mac->compute_mac(seq, data, tag);
    EXPECT_TRUE(mac->verify_mac(seq, data, tag));
    EXPECT_FALSE(mac->verify_mac(seq + 1, data, tag));
    const std::vector<std::uint8_t> shorter(tag.begin(), tag.end() - 1);
    auto longer = tag;
    longer.push_back(0);
    auto changed = tag;
    changed.back() ^= 1;
    EXPECT_FALSE(mac->verify_mac(seq, data, shorter));
    EXPECT_FALSE(mac->verify_mac(seq, data, longer));
    EXPECT_FALSE(mac->verify_mac(seq, data, changed));
  }
  // Sequence number 258 is the four bytes 00 00 01 02 before the data.
  std::vector<std::uint8_t> tag(20);
  mac->compute_mac(258, data, tag);
  std::vector<std::uint8_t> msg = hex("00000102");
  msg.insert(msg.end(), data.begin(), data.end());
  unsigned char ref[20];
  unsigned int n = 0;
  std::vector<std::uint8_t> key(20, 7);
  HMAC(EVP_sha1(), key.data(), 20, msg.data(), msg.size(), ref, &n);
  EXPECT_EQ(to_hex(tag), to_hex({ref, 20}));
}

TEST(Mac, TableHoldsExactlyTheNamedRows) {
  EXPECT_EQ(mac_algorithm_names().size(), 7u);
  auto none = find_mac("none")->new_mac({});
  EXPECT_EQ(none->mac_length(), 0u);
  EXPECT_TRUE(none->verify_mac(1, testing::bytes("x"), {}));
  for (auto bad : {"HMAC-SHA1", "hmac-sha1 ", "ext-info-c", "kex-strict-c-v00@openssh.com", ""})
    EXPECT_EQ(find_mac(bad), nullptr) << bad;
}

}  // namespace
}  // namespace vaska
