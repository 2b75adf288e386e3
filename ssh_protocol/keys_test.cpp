/*
 * Checks key blobs and signatures by round trips: fresh keys are encoded, compared with byte
 * counts worked out by hand, parsed back and used to verify what their private half signed.
 * Malformed blobs and signatures have to be refused. Keys are random on each run, so the tests
 * assert lengths, names and fixed prefixes; exact bytes are compared only for the hand-written
 * ECDSA conversion.
 */
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

namespace vaska {
namespace {

using testing::hex;
using testing::to_hex;

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns a KeyPair.
KeyPair generate(KeyKind k) {
  auto kp = KeyPair::generate(k);
  EXPECT_TRUE(kp.has_value());
  return *kp;
}

TEST(PublicKeyBlob, LayoutPerKind) {
  struct Case {
    KeyKind kind;
    // Bytes appended, outer length included. Ed25519: 4 + (4 + 11) + (4 + 32) = 55. P-256: 4 + (4
    // + 19) + (4 + 8) + (4 + 65) = 108; the larger curves differ only in their points of 97 and
    // 133 bytes.
    std::size_t total;
    const char* name;
  };
  const Case cases[] = {{KeyKind::Ed25519, 55, "ssh-ed25519"},
                        {KeyKind::EcdsaP256, 108, "ecdsa-sha2-nistp256"},
                        {KeyKind::EcdsaP384, 140, "ecdsa-sha2-nistp384"},
                        {KeyKind::EcdsaP521, 176, "ecdsa-sha2-nistp521"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kp = generate(c.kind);
    SecureBuffer out;
    out.append(std::string_view("xx"));  // appends behind what is there
    write_public_key_blob(kp.public_key(), out);
    ASSERT_EQ(out.size(), 2 + c.total);
    // Starts reading at offset 2, behind the "xx".
    WireReader r(out.span(), 2);
    auto blob = r.read_string();
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->size(), c.total - 4);
    WireReader b(*blob);
    EXPECT_EQ(*b.read_string_text(), c.name);
    if (c.kind != KeyKind::Ed25519) {
      // Dropping the 11 characters of "ecdsa-sha2-" leaves the curve name, such as "nistp256".
      EXPECT_EQ(*b.read_string_text(), std::string_view(c.name).substr(11));
      auto point = b.read_string();
      EXPECT_EQ((*point)[0], 4);
    }
    auto back = parse_public_key_blob(*blob);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == kp.public_key());
  }
}

TEST(PublicKeyBlob, RsaMpintsAndLength) {
  auto kp = KeyPair::generate(KeyKind::Rsa, 2048);
  ASSERT_TRUE(kp.has_value());
  SecureBuffer out;
  write_public_key_blob(kp->public_key(), out);
  // 4 + 7 + (4 + 3) + (4 + 257): e = 65537, a 2048-bit modulus with its top bit set.
  EXPECT_EQ(load_u32(out.data()), 279u);
  EXPECT_EQ(out.size(), 283u);
  // Offset 15 is the outer length (4) plus the "ssh-rsa" string (4 + 7). The exponent follows as
  // length 3 and 01 00 01.
  EXPECT_EQ(to_hex(out.span().subspan(15, 7)), "00000003010001");
  // The modulus has length 0x101 = 257: 256 bytes plus a leading zero, which keeps the mpint
  // positive when the top bit is set.
  EXPECT_EQ(to_hex(out.span().subspan(22, 5)), "0000010100");
  auto back = parse_public_key_blob(out.span().subspan(4), RsaHash::Sha512);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->signature_algorithm(), "rsa-sha2-512");
  EXPECT_EQ(back->key_type_name(), "ssh-rsa");
}

TEST(PublicKeyBlob, MalformedBlobsAreRefused) {
  auto ed = hex("0000000b7373682d65643235353139 0000001f") ;  // 31-byte key claimed, none present
  // The reader's own error text arrives here unchanged, unlike the cases below, which fail on
  // checks in the parser itself.
  EXPECT_EQ(parse_public_key_blob(ed).error().text(), "Index out of bounds");
  SecureBuffer short_key;
  put_string(short_key, std::string_view("ssh-ed25519"));
  // A well-formed string of 31 bytes, so the reader accepts it and the 32-byte length check has to
  // refuse it.
  put_string(short_key, std::string(31, 'k'));
  EXPECT_EQ(parse_public_key_blob(short_key.span()).error().code, TransportErrc::Keys);
  SecureBuffer unknown;
  put_string(unknown, std::string_view("ssh-dss"));
  EXPECT_EQ(parse_public_key_blob(unknown.span()).error().code, TransportErrc::Keys);
  // An ECDSA point off the curve.
  SecureBuffer off;
  put_string(off, std::string_view("ecdsa-sha2-nistp256"));
  put_string(off, std::string_view("nistp256"));
  // Correct size and leading 4, so the point gets past the format checks and has to fail later,
  // when the key is built or checked against the curve.
  std::vector<std::uint8_t> pt(65, 1);
  pt[0] = 4;
  put_string(off, pt);
  EXPECT_EQ(parse_public_key_blob(off.span()).error().code, TransportErrc::Keys);
}

TEST(Signatures, SignAndVerifyEveryKind) {
  struct Case {
    KeyKind kind;
    std::optional<RsaHash> hash;
    const char* algorithm;
  };
  const Case cases[] = {{KeyKind::Ed25519, {}, "ssh-ed25519"},
                        {KeyKind::Rsa, RsaHash::Sha1, "ssh-rsa"},
                        {KeyKind::Rsa, RsaHash::Sha256, "rsa-sha2-256"},
                        {KeyKind::Rsa, RsaHash::Sha512, "rsa-sha2-512"},
                        {KeyKind::EcdsaP256, {}, "ecdsa-sha2-nistp256"},
                        {KeyKind::EcdsaP384, {}, "ecdsa-sha2-nistp384"},
                        {KeyKind::EcdsaP521, {}, "ecdsa-sha2-nistp521"}};
  // One RSA key serves all three RSA cases, since the hash is chosen per KeyPair and not stored in
  // the key; this also avoids two slow key generations.
  auto rsa = KeyPair::generate(KeyKind::Rsa, 2048);
  ASSERT_TRUE(rsa.has_value());
  const auto data = testing::bytes("exchange hash bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    // This is a copy, so set_rsa_hash changes only this round's hash, although the underlying
    // OpenSSL key is shared.
    KeyPair kp = c.kind == KeyKind::Rsa ? *rsa : generate(c.kind);
    kp.set_rsa_hash(c.hash);
    SecureBuffer sig;
    ASSERT_TRUE(kp.sign(data, sig).has_value());
    WireReader outer(sig.span());
    auto blob = outer.read_string();
    ASSERT_TRUE(blob.has_value());
    WireReader inner(*blob);
    EXPECT_EQ(*inner.read_string_text(), c.algorithm);
    auto raw = inner.read_string();
    // The verifier parses the public blob with the hash the negotiation chose.
    auto pub = parse_public_key_blob(public_key_blob(kp.public_key()).span(), c.hash);
    ASSERT_TRUE(pub.has_value());
    EXPECT_TRUE(pub->verify(data, *raw));
    EXPECT_TRUE(pub->verify_blob(data, *blob));
    EXPECT_FALSE(pub->verify(testing::bytes("other data"), *raw));
    if (c.kind == KeyKind::Ed25519) {
      // 63 and 65 bytes, one on each side of the only accepted Ed25519 length.
      std::vector<std::uint8_t> cut(raw->begin(), raw->end() - 1), longer(raw->begin(), raw->end());
      longer.push_back(0);
      EXPECT_FALSE(pub->verify(data, cut));
      EXPECT_FALSE(pub->verify(data, longer));
    }
    if (c.kind == KeyKind::Rsa) {
      // Verified with the negotiated hash, whatever the blob's type says.
      auto other = parse_public_key_blob(public_key_blob(kp.public_key()).span(),
                                         c.hash == RsaHash::Sha512 ? RsaHash::Sha256 : RsaHash::Sha512);
      // Same key and data but another hash: SHA-512 signatures are tried with SHA-256, the others
      // with SHA-512.
      EXPECT_FALSE(other->verify(data, *raw));
    }
  }
}

TEST(Signatures, EcdsaFormConversion) {
  // SSH form: mpint r, mpint s; DER: SEQUENCE { INTEGER r, INTEGER s }.
  auto ssh = hex("00000002 0080" "00000001 05");
  auto der = ecdsa_ssh_to_der(ssh);
  ASSERT_TRUE(der.has_value());
  // 0x80 has its top bit set, so it keeps a leading zero in both forms. The sequence length 7 is 2
  // + 2 for r plus 2 + 1 for s.
  EXPECT_EQ(to_hex(der->span()), "3007020200800201" "05");
  auto back = ecdsa_der_to_ssh(der->span());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(to_hex(back->span()), to_hex(ssh));
  EXPECT_FALSE(ecdsa_ssh_to_der(hex("00000002 0080")).has_value());  // s missing
  // A sequence holding a single INTEGER, so s is missing in the DER form as well.
  EXPECT_FALSE(ecdsa_der_to_ssh(hex("3003020101")).has_value());
}

}  // namespace
}  // namespace vaska
