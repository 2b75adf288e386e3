/*
 * Turns SSH public-key blobs into OpenSSL keys and back, and makes and checks signatures in the
 * forms SSH uses. A table of curve facts drives the ECDSA paths, while Ed25519 and RSA have
 * branches of their own. Parsed keys go through parameter building into a shared EVP_PKEY, which
 * PublicKey uses to verify and KeyPair to sign. ECDSA signatures pass through the DER converters
 * in both directions, because OpenSSL works on DER and SSH on two mpints. The RSA hash is kept
 * beside the key and not in its blob, so it must be set before signing or verifying when SHA-256
 * is not wanted.
 */
#include "ssh_protocol/keys.hpp"

#include "ssh_protocol/wire.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <array>
#include <cstring>
#include <memory>

namespace vaska {
namespace {

// One row ties together the names a curve has in SSH and in OpenSSL, the digest used with it and
// its coordinate size.
struct CurveInfo {
  // A new ECDSA KeyKind needs a row in the table too, because the default branches of the switches
  // below dereference the result of curve_of.
  KeyKind kind;
  std::string_view key_type;    // "ecdsa-sha2-nistp256"
  std::string_view ssh_curve;   // "nistp256"
  const char* openssl_group;    // "P-256"
  // Compared by kind_of after it has turned the group name of an OpenSSL key into a number.
  int nid;
  const char* digest;
  // Bytes in one coordinate, rounded up: 521 bits do not fit in 65 bytes (520 bits), so P-521
  // takes 66.
  std::size_t field_bytes;
};

constexpr std::array<CurveInfo, 3> kCurves{{
    {KeyKind::EcdsaP256, "ecdsa-sha2-nistp256", "nistp256", "P-256", NID_X9_62_prime256v1, "SHA256", 32},
    {KeyKind::EcdsaP384, "ecdsa-sha2-nistp384", "nistp384", "P-384", NID_secp384r1, "SHA384", 48},
    {KeyKind::EcdsaP521, "ecdsa-sha2-nistp521", "nistp521", "P-521", NID_secp521r1, "SHA512", 66},
}};

// Gives null for Ed25519 and RSA, which have no row, so callers must handle those two kinds before
// they use the result.
const CurveInfo* curve_of(KeyKind k) {
  for (const auto& c : kCurves)
    if (c.kind == k) return &c;
  return nullptr;
}

// These deleters let the early returns below release OpenSSL objects without a cleanup call on
// each path.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// EvpPkeyPtr is a plain shared_ptr whose type does not carry the deleter, so a raw key has to be
// given EvpPkeyDeleter at the moment it gets its owner.
EvpPkeyPtr wrap(EVP_PKEY* k) { return EvpPkeyPtr(k, EvpPkeyDeleter{}); }

std::unexpected<TransportError> key_error(std::string text) { return std::unexpected(TransportError::keys(std::move(text))); }

// An unset hash means SHA-256, the same default that signature_algorithm uses; the two must agree,
// or a signature would be labelled with a hash it was not made with.
const char* rsa_digest(std::optional<RsaHash> h) {
  switch (h.value_or(RsaHash::Sha256)) {
    case RsaHash::Sha1: return "SHA1";
    case RsaHash::Sha256: return "SHA256";
    case RsaHash::Sha512: return "SHA512";
  }
  return "SHA256";
}

// Builds a public key from the values pushed into bld and returns null on failure. The builder
// refers to pushed numbers and strings until OSSL_PARAM_BLD_to_param runs, so the caller must keep
// them alive up to this call. The caller also still owns bld afterwards.
EvpPkeyPtr from_params(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  // The result of fromdata is read through key, which stays null unless a key was made; that way
  // params is freed on both outcomes.
  if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
  OSSL_PARAM_free(params);
  return key ? wrap(key) : nullptr;
}

// Big-endian magnitude without leading zeros or a sign byte. Zero has no bytes, so it gives an
// empty buffer and BN_bn2bin is skipped.
SecureBuffer bn_bytes(const BIGNUM* bn) {
  SecureBuffer out(static_cast<std::size_t>(BN_num_bytes(bn)));
  if (!out.empty()) BN_bn2bin(bn, out.data());
  return out;
}

std::optional<SecureBuffer> rsa_param(EVP_PKEY* k, const char* name) {
  // Starting from null makes OpenSSL allocate the number, which this function then has to free.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) return std::nullopt;
  SecureBuffer b = bn_bytes(bn);
  BN_clear_free(bn);
  return b;
}

// Asks twice: the call without a buffer only reports the length, the second one fills a buffer of
// that size.
SecureBuffer ec_point(EVP_PKEY* k) {
  std::size_t len = 0;
  EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len);
  SecureBuffer out(len);
  EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &len);
  out.truncate(len);
  return out;
}

// Gives nothing for other key types and for EC keys on a curve outside the table, which from_evp
// reports as an unsupported key.
std::optional<KeyKind> kind_of(EVP_PKEY* k) {
  if (EVP_PKEY_is_a(k, "ED25519")) return KeyKind::Ed25519;
  if (EVP_PKEY_is_a(k, "RSA")) return KeyKind::Rsa;
  if (EVP_PKEY_is_a(k, "EC")) {
    char group[64] = {};
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return std::nullopt;
    // The group name may be an object name or a NIST name. "prime256v1" is found by OBJ_txt2nid,
    // while "P-256" is not and goes to EC_curve_nist2nid; both end at the same nid.
    const int nid = OBJ_txt2nid(group) != NID_undef ? OBJ_txt2nid(group) : EC_curve_nist2nid(group);
    for (const auto& c : kCurves)
      if (c.nid == nid) return c.kind;
  }
  return std::nullopt;
}

}  // namespace

// Defined here so that the header can do with a forward declaration of the OpenSSL key type.
void EvpPkeyDeleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

std::optional<RsaHash> rsa_hash_for_algorithm(std::string_view name) {
  if (name == "ssh-rsa") return RsaHash::Sha1;
  if (name == "rsa-sha2-256") return RsaHash::Sha256;
  if (name == "rsa-sha2-512") return RsaHash::Sha512;
  return std::nullopt;
}

std::string_view PublicKey::key_type_name() const {
  switch (kind_) {
    case KeyKind::Ed25519: return "ssh-ed25519";
    case KeyKind::Rsa: return "ssh-rsa";
    default: return curve_of(kind_)->key_type;
  }
}

// Only RSA has a signature name that differs from its key type: the blob says "ssh-rsa" whatever
// the hash, while the signature may be "rsa-sha2-512".
std::string_view PublicKey::signature_algorithm() const {
  if (kind_ != KeyKind::Rsa) return key_type_name();
  switch (rsa_hash_.value_or(RsaHash::Sha256)) {
    case RsaHash::Sha1: return "ssh-rsa";
    case RsaHash::Sha256: return "rsa-sha2-256";
    case RsaHash::Sha512: return "rsa-sha2-512";
  }
  return "rsa-sha2-256";
}

// Every failure, from a missing key to a malformed or wrong signature, comes back as a plain
// false. OpenSSL calls are compared with 1 because they can also return negative error codes.
bool PublicKey::verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const {
  if (!key_) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  switch (kind_) {
    case KeyKind::Ed25519: {
      if (signature.size() != 64) return false;
      // No digest name is passed: Ed25519 hashes internally and takes the whole message in one
      // call.
      if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr) != 1) return false;
      return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    }
    case KeyKind::Rsa: {
      // Some signers drop leading zero bytes; OpenSSL wants the modulus length.
      const std::size_t modulus = static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
      // This check must come before the subtraction below, which would wrap around for a signature
      // longer than the modulus.
      if (signature.size() > modulus || signature.empty()) return false;
      SecureBuffer padded(modulus);
      // Right-aligns the signature: 255 bytes under a 256-byte modulus are copied to offset 1.
      // This relies on the new buffer starting out zero-filled, since the bytes in front are not
      // written here.
      std::memcpy(padded.data() + (modulus - signature.size()), signature.data(), signature.size());
      if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, rsa_digest(rsa_hash_), nullptr, nullptr, key_.get(), nullptr) != 1)
        return false;
      return EVP_DigestVerify(ctx.get(), padded.data(), padded.size(), data.data(), data.size()) == 1;
    }
    default: {
      // A signature that is not exactly two non-zero mpints fails here, before OpenSSL sees it.
      auto der = ecdsa_ssh_to_der(signature);
      if (!der) return false;
      if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, curve_of(kind_)->digest, nullptr, nullptr, key_.get(), nullptr) != 1)
        return false;
      return EVP_DigestVerify(ctx.get(), der->data(), der->size(), data.data(), data.size()) == 1;
    }
  }
}

bool PublicKey::verify_blob(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature_blob) const {
  WireReader r(signature_blob);
  auto type = r.read_string();
  if (!type) return false;
  auto sig = r.read_string();
  // finish() refuses bytes left over after the signature string.
  if (!sig || !r.finish()) return false;
  return verify(data, *sig);
}

std::string PublicKey::fingerprint_sha256() const {
  SecureBuffer blob = public_key_blob(*this);
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(blob.data(), blob.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  // 32 digest bytes become 44 base64 characters ending in one '=', so 43 remain after the loop
  // below. The buffer also has room for the terminating zero that EVP_EncodeBlock writes.
  const int len = EVP_EncodeBlock(b64, md, 32);
  std::string s(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len));
  while (!s.empty() && s.back() == '=') s.pop_back();
  return "SHA256:" + s;
}

// Without a key on one side, the two are equal only if both lack one. Otherwise the encoded blobs
// decide, so two separately loaded copies of a key match, and RSA keys that differ only in their
// chosen hash are equal.
bool operator==(const PublicKey& a, const PublicKey& b) {
  if (!a.key_ || !b.key_) return a.key_ == b.key_;
  return a.kind_ == b.kind_ && public_key_blob(a) == public_key_blob(b);
}

// The type name at the front picks the branch. Each branch reads its fields, requires the blob to
// end there, and only then builds the OpenSSL key. Reader errors are passed on unchanged, while
// bad contents become key errors. rsa_hash is used only in the RSA branch.
std::expected<PublicKey, TransportError> parse_public_key_blob(std::span<const std::uint8_t> blob,
                                                               std::optional<RsaHash> rsa_hash) {
  WireReader r(blob);
  auto type = r.read_string_text();
  if (!type) return std::unexpected(type.error());
  if (*type == "ssh-ed25519") {
    auto pk = r.read_string();
    if (!pk) return std::unexpected(pk.error());
    if (pk->size() != 32) return key_error("invalid Ed25519 key length");
    if (auto end = r.finish(); !end) return std::unexpected(end.error());
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk->data(), pk->size());
    if (k == nullptr) return key_error("invalid Ed25519 key");
    return PublicKey(KeyKind::Ed25519, wrap(k));
  }
  if (*type == "ssh-rsa") {
    auto e = r.read_mpint();
    if (!e) return std::unexpected(e.error());
    auto n = r.read_mpint();
    if (!n) return std::unexpected(n.error());
    if (n->empty() || e->empty()) return key_error("invalid RSA key");
    if (auto end = r.finish(); !end) return std::unexpected(end.error());
    // These owners outlive the from_params call, which still needs the numbers that the builder
    // refers to.
    BnPtr be(BN_bin2bn(e->data(), static_cast<int>(e->size()), nullptr));
    BnPtr bn(BN_bin2bn(n->data(), static_cast<int>(n->size()), nullptr));
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    EvpPkeyPtr key;
    if (bld && be && bn && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get()))
      key = from_params("RSA", bld);
    OSSL_PARAM_BLD_free(bld);
    if (!key) return key_error("invalid RSA key");
    return PublicKey(KeyKind::Rsa, std::move(key), rsa_hash);
  }
  for (const auto& c : kCurves) {
    if (*type != c.key_type) continue;
    auto curve = r.read_string_text();
    if (!curve) return std::unexpected(curve.error());
    // The curve is named twice in the blob, inside the type and as its own string, and both must
    // agree.
    if (*curve != c.ssh_curve) return key_error("ECDSA curve does not match the key type");
    auto point = r.read_string();
    if (!point) return std::unexpected(point.error());
    // Only the uncompressed form is accepted: a 4 followed by x and y, so 65 bytes for P-256 and
    // 133 for P-521. The size is tested first, so index 0 exists.
    if (point->size() != 1 + 2 * c.field_bytes || (*point)[0] != 4) return key_error("invalid ECDSA point");
    if (auto end = r.finish(); !end) return std::unexpected(end.error());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    EvpPkeyPtr key;
    if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c.openssl_group, 0) &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()))
      key = from_params("EC", bld);
    OSSL_PARAM_BLD_free(bld);
    if (!key) return key_error("invalid ECDSA key");
    // fromdata does not check the point: do it here.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return key_error("ECDSA point is not on the curve");
    return PublicKey(c.kind, std::move(key));
  }
  return key_error("unknown key type");
}

void write_rsa_public_key(SecureBuffer& out, const PublicKey& key) {
  // The mpint sizes vary with the key, so the outer length is filled in by end_string once the
  // contents are written.
  const std::size_t mark = begin_string(out);
  put_string(out, std::string_view("ssh-rsa"));
  auto e = rsa_param(key.evp(), OSSL_PKEY_PARAM_RSA_E);
  auto n = rsa_param(key.evp(), OSSL_PKEY_PARAM_RSA_N);
  put_mpint(out, e ? e->span() : Bytes{});
  put_mpint(out, n ? n->span() : Bytes{});
  end_string(out, mark);
}

void write_ec_public_key(SecureBuffer& out, const PublicKey& key) {
  const CurveInfo* c = curve_of(key.kind());
  SecureBuffer point = ec_point(key.evp());
  // 39 is everything but the point: 4 + 19 for the key type, 4 + 8 for the curve name and 4 for
  // the point's own length. It holds because the three type names are equally long, as are the
  // three curve names. A 65-byte P-256 point gives 104.
  put_u32(out, static_cast<std::uint32_t>(point.size() + 39));
  put_string(out, c->key_type);
  put_string(out, c->ssh_curve);
  put_string(out, point.span());
}

void write_public_key_blob(const PublicKey& key, SecureBuffer& out) {
  switch (key.kind()) {
    case KeyKind::Ed25519: {
      std::uint8_t raw[32] = {};
      std::size_t len = sizeof raw;
      EVP_PKEY_get_raw_public_key(key.evp(), raw, &len);
      // 4 + 11 for the type name plus 4 + 32 for the key.
      put_u32(out, 51);
      put_string(out, std::string_view("ssh-ed25519"));
      put_string(out, Bytes(raw, 32));
      return;
    }
    case KeyKind::Rsa: write_rsa_public_key(out, key); return;
    default: write_ec_public_key(out, key); return;
  }
}

SecureBuffer public_key_blob(const PublicKey& key) {
  SecureBuffer b;
  write_public_key_blob(key, b);
  // Skips the 4-byte outer length, leaving the form that parse_public_key_blob takes.
  SecureBuffer inner(b.span().subspan(4));
  return inner;
}

// The private and the public side share one EVP_PKEY, which is freed when its last holder goes.
// Only the presence and the kind of the key are checked here.
std::expected<KeyPair, TransportError> KeyPair::from_evp(EvpPkeyPtr key, std::optional<RsaHash> rsa_hash) {
  if (!key) return key_error("no key");
  auto kind = kind_of(key.get());
  if (!kind) return key_error("unsupported key type");
  KeyPair kp;
  kp.key_ = key;
  kp.public_ = PublicKey(*kind, key, rsa_hash);
  return kp;
}

std::expected<KeyPair, TransportError> KeyPair::generate(KeyKind kind, unsigned rsa_bits) {
  EVP_PKEY* k = nullptr;
  switch (kind) {
    case KeyKind::Ed25519: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    // The cast matters: EVP_PKEY_Q_keygen is variadic and reads this argument as a size_t, so a
    // plain unsigned would have the wrong type.
    case KeyKind::Rsa: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(rsa_bits)); break;
    default: k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_of(kind)->openssl_group); break;
  }
  if (k == nullptr) return key_error("key generation failed");
  return from_evp(wrap(k));
}

std::expected<SecureBuffer, TransportError> KeyPair::sign_raw(std::span<const std::uint8_t> data) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !key_) return key_error("signing failed");
  // Stays null for Ed25519, which takes no separate digest.
  const char* md = nullptr;
  if (kind() == KeyKind::Rsa) md = rsa_digest(public_.rsa_hash());
  else if (kind() != KeyKind::Ed25519) md = curve_of(kind())->digest;
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, md, nullptr, nullptr, key_.get(), nullptr) != 1)
    return key_error("signing failed");
  std::size_t len = 0;
  // With no output buffer this only reports the largest possible size. An ECDSA signature in DER
  // can turn out shorter, hence the truncate after the real call.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) return key_error("signing failed");
  SecureBuffer sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) return key_error("signing failed");
  sig.truncate(len);
  if (kind() == KeyKind::Ed25519 || kind() == KeyKind::Rsa) return sig;
  return ecdsa_der_to_ssh(sig.span());
}

std::expected<void, TransportError> KeyPair::sign(std::span<const std::uint8_t> data, SecureBuffer& out) const {
  // Signing comes before anything is appended, so a signing failure leaves out as it was.
  auto raw = sign_raw(data);
  if (!raw) return std::unexpected(raw.error());
  const std::size_t mark = begin_string(out);
  put_string(out, public_.signature_algorithm());
  put_string(out, raw->span());
  end_string(out, mark);
  return {};
}

// Reads r and s, requires the input to end there, and refuses a zero in either, which no valid
// ECDSA signature contains. For example, r = 0x80 and s = 5 become the nine bytes 30 07 02 02 00
// 80 02 01 05.
std::expected<SecureBuffer, TransportError> ecdsa_ssh_to_der(std::span<const std::uint8_t> ssh_signature) {
  WireReader r(ssh_signature);
  auto rr = r.read_mpint();
  if (!rr) return std::unexpected(rr.error());
  auto ss = r.read_mpint();
  if (!ss) return std::unexpected(ss.error());
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  if (rr->empty() || ss->empty()) return key_error("invalid ECDSA signature");
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* br = BN_bin2bn(rr->data(), static_cast<int>(rr->size()), nullptr);
  BIGNUM* bs = BN_bin2bn(ss->data(), static_cast<int>(ss->size()), nullptr);
  // ECDSA_SIG_set0 takes over br and bs only when it succeeds, so on failure all three are freed
  // one by one. After success, freeing sig frees the numbers as well.
  if (sig == nullptr || br == nullptr || bs == nullptr || ECDSA_SIG_set0(sig, br, bs) != 1) {
    BN_free(br);
    BN_free(bs);
    ECDSA_SIG_free(sig);
    return key_error("invalid ECDSA signature");
  }
  const int len = i2d_ECDSA_SIG(sig, nullptr);
  SecureBuffer der(static_cast<std::size_t>(len > 0 ? len : 0));
  // i2d_ECDSA_SIG moves the pointer it is given past the written bytes, so it gets a copy and not
  // the buffer's own start.
  unsigned char* p = der.data();
  if (len <= 0 || i2d_ECDSA_SIG(sig, &p) != len) {
    ECDSA_SIG_free(sig);
    return key_error("invalid ECDSA signature");
  }
  ECDSA_SIG_free(sig);
  return der;
}

std::expected<SecureBuffer, TransportError> ecdsa_der_to_ssh(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return key_error("invalid ECDSA signature");
  SecureBuffer out;
  // get0 lends numbers that still belong to sig, so both are copied out before sig is freed.
  put_mpint(out, bn_bytes(ECDSA_SIG_get0_r(sig)).span());
  put_mpint(out, bn_bytes(ECDSA_SIG_get0_s(sig)).span());
  ECDSA_SIG_free(sig);
  return out;
}

}  // namespace vaska
