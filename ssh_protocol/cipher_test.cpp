#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

namespace vaska {
namespace {

using testing::hex;
using testing::to_hex;

const MacMethod* none_mac() { return find_mac("none"); }

// NIST SP 800-38A plaintext blocks 1 and 2.
const char* kPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";

struct BlockKat {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
};

const BlockKat kBlockKats[] = {
    // SP 800-38A F.5.1, F.5.3, F.5.5 (CTR) and F.2.1, F.2.3, F.2.5 (CBC), first two blocks.
    {"aes128-ctr", "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kPlain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
    {"aes192-ctr", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kPlain,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"},
    {"aes256-ctr", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kPlain, "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"},
    {"aes128-cbc", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", kPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"aes192-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "000102030405060708090a0b0c0d0e0f", kPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"},
    {"aes256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kPlain, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    // The classic three-key DES-EDE3-CBC vector ("Now is the time for ").
    {"3des-cbc", "0123456789abcdeff1e0d3c2b5a49786fedcba9876543210", "fedcba9876543210",
     "37363534333231204e6f77206973207468652074696d6520666f722000000000",
     "3fe301c962ac01d02213763c1cbd4cdc799657c064ecf5d41c673812cfde9675"},
};

// With the MAC "none" the sealer encrypts the whole packet in place, so a packet made of
// the vector's plaintext must come out as the vector's ciphertext, and the mode state must
// run on across packets: sealing the two blocks as two packets gives the same bytes.
TEST(BlockCipher, KnownAnswersAndStateRunningAcrossPackets) {
  for (const auto& k : kBlockKats) {
    SCOPED_TRACE(k.name);
    const CipherMethod* c = find_cipher(k.name);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->uses_mac());
    auto key = hex(k.key), iv = hex(k.iv);
    ASSERT_EQ(key.size(), c->key_length());
    ASSERT_EQ(iv.size(), c->iv_length());
    auto whole = hex(k.plain);
    auto sealer = c->new_sealer(key, iv, {}, none_mac());
    sealer->seal_packet(0, whole, {});
    EXPECT_EQ(to_hex(whole), k.cipher);

    auto split = hex(k.plain);
    auto sealer2 = c->new_sealer(key, iv, {}, none_mac());
    sealer2->seal_packet(0, {split.data(), 16}, {});
    sealer2->seal_packet(1, {split.data() + 16, 16}, {});
    EXPECT_EQ(to_hex(split), k.cipher);

    // The opener reads the first 16 bytes for the length, then the rest, and gets the
    // plaintext back with its state in step.
    auto opener = c->new_opener(key, iv, {}, none_mac());
    auto ct = hex(k.cipher);
    const std::uint32_t len = opener->open_length(0, {ct.data(), 16});
    EXPECT_EQ(len, load_u32(hex(k.plain).data()));
    auto opened = opener->open_packet(0, ct, {});
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(to_hex(ct), k.plain);
  }
}

TEST(BlockCipher, CtrCounterWrapsAfterAllOnesIv) {
  // With an IV of sixteen 0xFF bytes the second keystream block uses counter 0.
  auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<std::uint8_t> iv(16, 0xff), zero_iv(16, 0);
  std::vector<std::uint8_t> a(32, 0), b(16, 0);
  find_cipher("aes128-ctr")->new_sealer(key, iv, {}, none_mac())->seal_packet(0, a, {});
  find_cipher("aes128-ctr")->new_sealer(key, zero_iv, {}, none_mac())->seal_packet(0, b, {});
  EXPECT_EQ(to_hex({a.data() + 16, 16}), to_hex(b));
}

// chacha20-poly1305@openssh.com: reference values from an independent implementation of
// the construction (ChaCha20 with 64-bit nonce/counter and Poly1305 written from their
// descriptions, itself checked against the published ChaCha20 zero-key block and the
// RFC 8439 Poly1305 vector). Key bytes 00..3f, packet of a 30-byte payload.
struct ChachaKat {
  std::uint32_t seq;
  const char* sealed;
  const char* tag;
};
const char* kChachaPacket =
    "000000280963686163686132302d706f6c79313330352074657374207061796c6f6164000000000000000000";
const ChachaKat kChachaKats[] = {
    {0, "94450e7111db2a50ce8ec7e3234c2c0ec33a7f14c884d38184de2f7c9c99857e4554115c7208086dd1ee3c5d",
     "32dea79a70adc25993597dfc6f3c991a"},
    {7, "a39afc8221257d222deb4b6c5c40cb9fbbf6e21f048710421b9049a3300b62b3ef326754a457f1a51562f4b9",
     "d7e9b724dd3786eb845d67dfba85569b"},
    {4294967295u, "b90ee49800f164facd6cb5d0a61bdbdd1eff339d268f1962aa5caf5822459f2c4186723bc05ad98dfb554db8",
     "945a3a0b5ad34dec723685208a6580ca"},
};

std::vector<std::uint8_t> key64() {
  std::vector<std::uint8_t> k(64);
  for (int i = 0; i < 64; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return k;
}

TEST(ChachaPoly, KnownAnswersSealAndOpen) {
  const CipherMethod* c = find_cipher("chacha20-poly1305@openssh.com");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->uses_mac());
  EXPECT_EQ(c->key_length(), 64u);
  EXPECT_EQ(c->iv_length(), 0u);
  auto sealer = c->new_sealer(key64(), {}, {}, nullptr);
  auto opener = c->new_opener(key64(), {}, {}, nullptr);
  for (const auto& k : kChachaKats) {
    SCOPED_TRACE(k.seq);
    auto pkt = hex(kChachaPacket);
    std::vector<std::uint8_t> tag(16);
    sealer->seal_packet(k.seq, pkt, tag);
    EXPECT_EQ(to_hex(pkt), k.sealed);
    EXPECT_EQ(to_hex(tag), k.tag);
    // open_length leaves the received bytes as they are (the tag covers them).
    EXPECT_EQ(opener->open_length(k.seq, {pkt.data(), 4}), 0x28u);
    EXPECT_EQ(to_hex({pkt.data(), 4}), std::string(k.sealed, 8));
    auto plain = opener->open_packet(k.seq, pkt, tag);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(to_hex(pkt).substr(8), std::string(kChachaPacket).substr(8));
  }
}

TEST(ChachaPoly, TamperedLengthOrTagFailsWithoutDecrypting) {
  const CipherMethod* c = find_cipher("chacha20-poly1305@openssh.com");
  auto sealer = c->new_sealer(key64(), {}, {}, nullptr);
  auto opener = c->new_opener(key64(), {}, {}, nullptr);
  for (std::size_t flip : {0u, 3u, 10u}) {
    auto pkt = hex(kChachaPacket);
    std::vector<std::uint8_t> tag(16);
    sealer->seal_packet(5, pkt, tag);
    pkt[flip] ^= 0x01;
    const auto before = pkt;
    auto r = opener->open_packet(5, pkt, tag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Failed to decrypt a packet");
    EXPECT_EQ(pkt, before);  // nothing decrypted
  }
  auto pkt = hex(kChachaPacket);
  std::vector<std::uint8_t> tag(16);
  sealer->seal_packet(5, pkt, tag);
  EXPECT_FALSE(opener->open_packet(6, pkt, tag).has_value());  // wrong sequence number
  EXPECT_FALSE(opener->open_packet(5, pkt, {tag.data(), 15}).has_value());
}

// aes256-gcm@openssh.com: reference from another AES-GCM implementation (checked against
// the NIST GCM test case 14), key 00..1f, IV 000102..0b, AAD = the 4 length bytes.
TEST(AesGcm, KnownAnswersAndInvocationCounter) {
  const CipherMethod* c = find_cipher("aes256-gcm@openssh.com");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->uses_mac());
  std::vector<std::uint8_t> key(32);
  for (int i = 0; i < 32; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  auto iv = hex("000102030405060708090a0b");
  auto sealer = c->new_sealer(key, iv, {}, nullptr);
  auto opener = c->new_opener(key, iv, {}, nullptr);
  const char* plain = "00000020076165733235362d67636d2074657374207061796c6f61642100010203040506";
  const char* sealed[2] = {"000000204063b368f7d0f436ea22faabc58c0b19a3a6e64d9c143e181967e4871e6d05b4",
                           "000000208e6af4ca71121f3ce2d7e1af4c0478c2115d898deb98c43abff7e20a700140e8"};
  const char* tags[2] = {"3a4440b3bd773eaf86950b7b41763b73", "187c199ee7cf64d6924a9b99f1665035"};
  for (int i = 0; i < 2; ++i) {
    auto pkt = hex(plain);
    std::vector<std::uint8_t> tag(16);
    sealer->seal_packet(999, pkt, tag);  // the sequence number plays no part
    EXPECT_EQ(to_hex(pkt), sealed[i]);
    EXPECT_EQ(to_hex(tag), tags[i]);
    // A tampered clear length (the AAD) fails and leaves the IV alone ...
    auto bad = pkt;
    bad[3] ^= 1;
    auto r = opener->open_packet(0, bad, tag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, TransportErrc::DecryptionError);
    // ... so the genuine packet still opens under the same IV.
    ASSERT_TRUE(opener->open_packet(0, pkt, tag).has_value());
    EXPECT_EQ(to_hex(pkt), plain);
  }
}

TEST(AesGcm, IvCarryRunsThroughAllTwelveBytes) {
  std::vector<std::uint8_t> key(32, 9);
  auto iv = hex("00000007ffffffffffffffff");
  auto next = hex("000000080000000000000000");
  const CipherMethod* c = find_cipher("aes256-gcm@openssh.com");
  auto sealer = c->new_sealer(key, iv, {}, nullptr);
  auto fresh = c->new_sealer(key, next, {}, nullptr);
  std::vector<std::uint8_t> a(20, 1), b(20, 1), ta(16), tb(16);
  sealer->seal_packet(0, a, ta);  // uses iv, advances to next
  a.assign(20, 1);
  sealer->seal_packet(0, a, ta);
  fresh->seal_packet(0, b, tb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ta, tb);
}

TEST(CipherTable, RowsAndProperties) {
  EXPECT_EQ(cipher_algorithm_names().size(), 11u);
  EXPECT_EQ(find_cipher("none"), find_cipher("clear"));
  EXPECT_EQ(find_cipher("none")->key_length(), 0u);
  EXPECT_EQ(find_cipher("none")->iv_length(), 0u);
  for (auto bad : {"AES128-CTR", "aes128-ctr ", "ext-info-c", "kex-strict-s-v00@openssh.com"})
    EXPECT_EQ(find_cipher(bad), nullptr) << bad;
}

}  // namespace
}  // namespace vaska
