#include "ssh_protocol/private_key.hpp"

#include "ssh_protocol/bcrypt_pbkdf.hpp"
#include "ssh_protocol/wire.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace vaska {
namespace {

using Result = std::expected<KeyPair, KeyLoadError>;

std::unexpected<KeyLoadError> fail(KeyLoadErrc code, std::string detail = {}) {
  return std::unexpected(KeyLoadError{code, std::move(detail)});
}
std::unexpected<KeyLoadError> damaged(std::string detail) { return fail(KeyLoadErrc::InvalidFormat, std::move(detail)); }

// Leaves OpenSSL's per-thread error queue as the caller had it: what failed here is
// reported through our own values.
struct ErrorMark {
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC, EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using Pbe2Ptr = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM, PBKDF2PARAM_free>>;
using ScryptPtr = std::unique_ptr<SCRYPT_PARAMS, Deleter<SCRYPT_PARAMS, SCRYPT_PARAMS_free>>;
using PbePtr = std::unique_ptr<PBEPARAM, Deleter<PBEPARAM, PBEPARAM_free>>;

EvpPkeyPtr wrap(EVP_PKEY* k) { return k ? EvpPkeyPtr(k, EvpPkeyDeleter{}) : nullptr; }

BnPtr to_bn(Bytes magnitude) {
  return BnPtr(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
}

constexpr int kMinRsaBits = 1024;
constexpr int kMaxRsaBits = 16384;

// ---- key types refused by name ------------------------------------------------------------

std::optional<KeyLoadError> refused_type(std::string_view type) {
  if (type == "ssh-dss" || type.starts_with("ssh-dss-"))
    return KeyLoadError{KeyLoadErrc::UnsupportedKeyType, "ssh-dss: DSA keys are not supported, use Ed25519, ECDSA or RSA"};
  if (type.starts_with("sk-"))
    return KeyLoadError{KeyLoadErrc::UnsupportedKeyType,
                        fmt::format("{}: security-key (FIDO) keys need a hardware authenticator and are not supported",
                                    type)};
  return std::nullopt;
}

// ---- checks shared by both paths ----------------------------------------------------------

std::optional<BnPtr> rsa_bn(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) return std::nullopt;
  return BnPtr(bn);
}

// n = p q, e d = 1 modulo p - 1 and q - 1, q qinv = 1 modulo p: a damaged RSA key would
// otherwise sign wrongly (or through the slow path) without a word.
bool rsa_consistent(EVP_PKEY* k) {
  auto n = rsa_bn(k, OSSL_PKEY_PARAM_RSA_N);
  auto e = rsa_bn(k, OSSL_PKEY_PARAM_RSA_E);
  auto d = rsa_bn(k, OSSL_PKEY_PARAM_RSA_D);
  auto p = rsa_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR1);
  auto q = rsa_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR2);
  auto qinv = rsa_bn(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  if (!n || !e || !d || !p || !q || !qinv) return false;
  BnCtxPtr ctx(BN_CTX_secure_new());
  BnPtr t(BN_secure_new());
  BnPtr m(BN_secure_new());
  BnPtr ed(BN_secure_new());
  if (!ctx || !t || !m || !ed) return false;
  if (!BN_mul(t.get(), p->get(), q->get(), ctx.get()) || BN_cmp(t.get(), n->get()) != 0) return false;
  if (!BN_mul(ed.get(), e->get(), d->get(), ctx.get())) return false;
  for (const BIGNUM* prime : {p->get(), q->get()}) {
    if (!BN_sub(m.get(), prime, BN_value_one()) || !BN_mod(t.get(), ed.get(), m.get(), ctx.get()) || !BN_is_one(t.get()))
      return false;
  }
  return BN_mod_mul(t.get(), q->get(), qinv->get(), p->get(), ctx.get()) && BN_is_one(t.get());
}

// From an OpenSSL key to a key pair of ours, refusing what we do not sign with.
Result finish(EvpPkeyPtr key) {
  if (!key) return damaged("the key's content could not be read");
  if (EVP_PKEY_is_a(key.get(), "DSA")) return std::unexpected(*refused_type("ssh-dss"));
  auto pair = KeyPair::from_evp(key, RsaHash::Sha256);
  if (!pair) {
    const char* name = EVP_PKEY_get0_type_name(key.get());
    return fail(KeyLoadErrc::UnsupportedKeyType,
                fmt::format("{}: only Ed25519, RSA and ECDSA on P-256, P-384 and P-521 are supported",
                            name ? name : "unknown"));
  }
  if (pair->kind() == KeyKind::Rsa) {
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < kMinRsaBits || bits > kMaxRsaBits)
      return fail(KeyLoadErrc::UnsupportedKeyType,
                  fmt::format("ssh-rsa: a {}-bit key; {} to {} bits are supported", bits, kMinRsaBits, kMaxRsaBits));
    if (!rsa_consistent(key.get())) return damaged("the RSA key's numbers do not agree");
  } else if (pair->kind() != KeyKind::Ed25519) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1) return damaged("the ECDSA key's halves do not agree");
  }
  return std::move(*pair);
}

// ---- "openssh-key-v1" ---------------------------------------------------------------------

constexpr std::string_view kContainerMagic{"openssh-key-v1\0", 15};

struct KeyCipher {
  std::string_view name;
  const char* evp;  // OpenSSL's name; null for "none" and chacha20-poly1305
  std::size_t key_len;
  std::size_t iv_len;
  std::size_t block;
  std::size_t tag;
};

constexpr std::array<KeyCipher, 11> kKeyCiphers{{
    {"none", nullptr, 0, 0, 8, 0},
    {"3des-cbc", "DES-EDE3-CBC", 24, 8, 8, 0},
    {"aes128-cbc", "AES-128-CBC", 16, 16, 16, 0},
    {"aes192-cbc", "AES-192-CBC", 24, 16, 16, 0},
    {"aes256-cbc", "AES-256-CBC", 32, 16, 16, 0},
    {"aes128-ctr", "AES-128-CTR", 16, 16, 16, 0},
    {"aes192-ctr", "AES-192-CTR", 24, 16, 16, 0},
    {"aes256-ctr", "AES-256-CTR", 32, 16, 16, 0},
    {"aes128-gcm@openssh.com", "AES-128-GCM", 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", "AES-256-GCM", 32, 12, 16, 16},
    {"chacha20-poly1305@openssh.com", nullptr, 64, 0, 8, 16},
}};

const KeyCipher* find_key_cipher(std::string_view name) {
  for (const auto& c : kKeyCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

// OpenSSH's ChaCha20-Poly1305 at sequence number 0 without associated data: the first
// 32 key bytes key the payload stream, whose block 0 gives the Poly1305 key and whose
// blocks from 1 on encrypt. False when the tag does not match.
bool chacha_poly_open(Bytes key, Bytes in, Bytes tag, std::uint8_t* out) {
  static const EVP_CIPHER* chacha = EVP_chacha20();
  std::array<std::uint8_t, 16> iv{};  // 32-bit little-endian block counter, then the nonce
  std::array<std::uint8_t, 32> poly_key{};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), chacha, nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), poly_key.data(), &n, poly_key.data(), static_cast<int>(poly_key.size())) != 1)
    return false;
  MacPtr mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
  MacCtxPtr mctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  std::array<std::uint8_t, 16> expected{};
  std::size_t len = 0;
  const bool tagged = mctx && EVP_MAC_init(mctx.get(), poly_key.data(), poly_key.size(), nullptr) == 1 &&
                      EVP_MAC_update(mctx.get(), in.data(), in.size()) == 1 &&
                      EVP_MAC_final(mctx.get(), expected.data(), &len, expected.size()) == 1 && len == 16;
  OPENSSL_cleanse(poly_key.data(), poly_key.size());
  if (!tagged || CRYPTO_memcmp(expected.data(), tag.data(), 16) != 0) return false;
  iv[0] = 1;
  return EVP_DecryptInit_ex(ctx.get(), chacha, nullptr, key.data(), iv.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out, &n, in.data(), static_cast<int>(in.size())) == 1;
}

// Decrypts the private section. False when the cipher's tag or padding check fails.
bool open_section(const KeyCipher& c, Bytes key_iv, Bytes in, Bytes tag, SecureBuffer& out) {
  out.resize(in.size());
  const Bytes key = key_iv.subspan(0, c.key_len);
  if (c.evp == nullptr) return chacha_poly_open(key, in, tag, out.data());
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, c.evp, nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) return false;
  int n = 0;
  int tail = 0;
  if (EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), key_iv.subspan(c.key_len).data(), nullptr) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) return false;
  if (c.tag != 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(c.tag), const_cast<std::uint8_t*>(tag.data())) != 1)
    return false;
  return EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1;
}

// A private key of OpenSSL's `type` from the parameters pushed so far.
EvpPkeyPtr keypair_from_params(const char* type, OSSL_PARAM_BLD& bld) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(&bld));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return nullptr;
  return wrap(key);
}

// The key-specific fields of the private section.
Result read_private_fields(std::string_view type, WireReader& r) {
  auto short_read = [] { return damaged("the private key section is truncated"); };
  if (type == "ssh-ed25519") {
    auto pk = r.read_string();
    auto sk = pk ? r.read_string() : pk;
    if (!pk || !sk) return short_read();
    if (pk->size() != 32 || sk->size() != 64 || std::memcmp(sk->data() + 32, pk->data(), 32) != 0)
      return damaged("the Ed25519 key's halves do not agree");
    EvpPkeyPtr key = wrap(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, sk->data(), 32));
    if (!key) return damaged("the Ed25519 key could not be read");
    std::array<std::uint8_t, 32> derived{};
    std::size_t len = derived.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), derived.data(), &len) != 1 ||
        std::memcmp(derived.data(), pk->data(), 32) != 0)
      return damaged("the Ed25519 key's halves do not agree");
    return finish(std::move(key));
  }
  if (type == "ssh-rsa") {
    // n, e, d, iqmp, p, q; the two CRT exponents are derived from d.
    std::array<Bytes, 6> v{};
    for (auto& x : v) {
      auto m = r.read_mpint();
      if (!m) return short_read();
      x = *m;
    }
    // The exact size is checked once the key is built; this only keeps huge numbers out.
    if (v[0].size() > static_cast<std::size_t>(kMaxRsaBits / 8))
      return fail(KeyLoadErrc::UnsupportedKeyType,
                  fmt::format("ssh-rsa: a key of over {} bits; {} to {} bits are supported", kMaxRsaBits, kMinRsaBits,
                              kMaxRsaBits));
    BnPtr n = to_bn(v[0]), e = to_bn(v[1]), d = to_bn(v[2]), iqmp = to_bn(v[3]), p = to_bn(v[4]), q = to_bn(v[5]);
    BnPtr dp(BN_secure_new()), dq(BN_secure_new()), t(BN_secure_new());
    BnCtxPtr ctx(BN_CTX_secure_new());
    if (!n || !e || !d || !iqmp || !p || !q || !dp || !dq || !t || !ctx) return damaged("the RSA key could not be read");
    if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || BN_is_one(p.get()) || BN_is_one(q.get()))
      return damaged("the RSA key's numbers do not agree");
    if (!BN_sub(t.get(), p.get(), BN_value_one()) || !BN_mod(dp.get(), d.get(), t.get(), ctx.get()) ||
        !BN_sub(t.get(), q.get(), BN_value_one()) || !BN_mod(dq.get(), d.get(), t.get(), ctx.get()))
      return damaged("the RSA key could not be read");
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
      return damaged("the RSA key could not be read");
    EvpPkeyPtr key = keypair_from_params("RSA", *bld);
    if (!key) return damaged("the RSA key could not be read");
    return finish(std::move(key));
  }
  struct Curve {
    std::string_view type, ssh_name;
    const char* group;
  };
  static constexpr Curve kCurves[] = {{"ecdsa-sha2-nistp256", "nistp256", "P-256"},
                                      {"ecdsa-sha2-nistp384", "nistp384", "P-384"},
                                      {"ecdsa-sha2-nistp521", "nistp521", "P-521"}};
  for (const auto& c : kCurves) {
    if (type != c.type) continue;
    auto curve = r.read_string_text();
    auto point = curve ? r.read_string() : std::expected<Bytes, TransportError>(std::unexpected(curve.error()));
    auto priv = point ? r.read_mpint() : point;
    if (!curve || !point || !priv) return short_read();
    if (*curve != c.ssh_name) return damaged("the ECDSA curve does not match the key type");
    BnPtr d = to_bn(*priv);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!d || !bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, c.group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))
      return damaged("the ECDSA key could not be read");
    EvpPkeyPtr key = keypair_from_params("EC", *bld);
    if (!key) return damaged("the ECDSA key could not be read");
    return finish(std::move(key));
  }
  if (auto refused = refused_type(type)) return std::unexpected(*refused);
  return fail(KeyLoadErrc::UnsupportedKeyType,
              fmt::format("{}: only Ed25519, RSA and ECDSA on P-256, P-384 and P-521 are supported",
                          type.substr(0, 64)));
}

// Base64 body between two armour lines, white space anywhere ignored.
std::optional<SecureBuffer> decode_base64(std::string_view body) {
  SecureBuffer clean;
  clean.reserve(body.size());
  for (char ch : body) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                    ch == '/' || ch == '=';
    if (!ok) return std::nullopt;
    clean.push_back(static_cast<std::uint8_t>(ch));
  }
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  const std::string_view text = clean.view();
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) return std::nullopt;
  SecureBuffer out(clean.size() / 4 * 3);
  if (EVP_DecodeBlock(out.data(), clean.data(), static_cast<int>(clean.size())) < 0) return std::nullopt;
  out.truncate(out.size() - pad);
  return out;
}

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";

// ---- PEM through OpenSSL --------------------------------------------------------------------

struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data) OPENSSL_clear_free(data, static_cast<std::size_t>(len));
  }
};

int passphrase_callback(char* buf, int size, int /*rwflag*/, void* user) {
  const auto* pass = static_cast<const std::string_view*>(user);
  const int n = static_cast<int>(std::min<std::size_t>(pass->size(), static_cast<std::size_t>(size)));
  std::memcpy(buf, pass->data(), static_cast<std::size_t>(n));
  return n;
}

// PKCS#1 RSA or SEC1 EC, plain or under DEK-Info (Proc-Type: 4,ENCRYPTED).
Result load_legacy_pem(PemBlock& pem, int type, std::optional<std::string_view> passphrase) {
  EVP_CIPHER_INFO info;
  if (PEM_get_EVP_CIPHER_INFO(pem.header, &info) != 1)
    return fail(KeyLoadErrc::UnsupportedCipher, "the DEK-Info header names a cipher that is not available");
  const bool encrypted = info.cipher != nullptr;
  if (encrypted && !passphrase) return fail(KeyLoadErrc::PassphraseRequired);
  if (!encrypted && passphrase) return fail(KeyLoadErrc::NotEncrypted);
  if (encrypted) {
    std::string_view pass = *passphrase;
    if (PEM_do_header(&info, pem.data, &pem.len, passphrase_callback, &pass) != 1)
      return fail(KeyLoadErrc::WrongPassphrase);
  }
  const unsigned char* p = pem.data;
  EvpPkeyPtr key = wrap(d2i_PrivateKey_ex(type, nullptr, &p, pem.len, nullptr, nullptr));
  // Decrypted with a wrong passphrase, the padding still checks one time in 256.
  if (!key) return encrypted ? fail(KeyLoadErrc::WrongPassphrase) : damaged("the key's DER content could not be read");
  return finish(std::move(key));
}

// Bounds the work of an encrypted PKCS#8 key's derivation before it runs, and refuses
// ciphers this OpenSSL lacks (so a right passphrase is never called wrong).
std::optional<KeyLoadError> check_pkcs8_encryption(const X509_SIG* sig, const KeyLoadLimits& limits) {
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig, &alg, nullptr);
  const int nid = OBJ_obj2nid(alg->algorithm);
  auto too_much = [](std::string what) { return KeyLoadError{KeyLoadErrc::TooMuchWork, std::move(what)}; };
  auto unsupported = [](std::string_view what) {
    return KeyLoadError{KeyLoadErrc::UnsupportedCipher, fmt::format("the key's encryption ({}) is not available", what)};
  };
  auto bad = KeyLoadError{KeyLoadErrc::InvalidFormat, "the key's encryption parameters could not be read"};
  auto get_u64 = [](const ASN1_INTEGER* v) -> std::optional<std::uint64_t> {
    std::uint64_t out = 0;
    if (v == nullptr || ASN1_INTEGER_get_uint64(&out, v) != 1) return std::nullopt;
    return out;
  };
  if (nid != NID_pbes2) {
    int cipher_nid = 0;
    int md_nid = 0;
    if (nid == NID_undef || EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipher_nid, &md_nid, nullptr) != 1)
      return unsupported(nid == NID_undef ? "unknown" : OBJ_nid2sn(nid));
    CipherPtr c(cipher_nid != NID_undef ? EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(cipher_nid), nullptr) : nullptr);
    if (!c) return unsupported(OBJ_nid2sn(nid));
    PbePtr pbe(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
    auto iter = pbe ? get_u64(pbe->iter) : std::nullopt;
    if (!iter) return bad;
    if (*iter > limits.max_pbkdf2_iterations)
      return too_much(fmt::format("{} iterations, at most {}", *iter, limits.max_pbkdf2_iterations));
    return std::nullopt;
  }
  Pbe2Ptr pbe2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  if (!pbe2 || !pbe2->keyfunc || !pbe2->encryption) return bad;
  const int enc_nid = OBJ_obj2nid(pbe2->encryption->algorithm);
  CipherPtr c(enc_nid != NID_undef ? EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(enc_nid), nullptr) : nullptr);
  if (!c) return unsupported(enc_nid != NID_undef ? OBJ_nid2sn(enc_nid) : "unknown cipher");
  const int kdf_nid = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf_nid == NID_id_pbkdf2) {
    Pbkdf2Ptr kdf(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    auto iter = kdf ? get_u64(kdf->iter) : std::nullopt;
    if (!iter) return bad;
    if (*iter > limits.max_pbkdf2_iterations)
      return too_much(fmt::format("{} PBKDF2 iterations, at most {}", *iter, limits.max_pbkdf2_iterations));
    return std::nullopt;
  }
  if (kdf_nid == NID_id_scrypt) {
    ScryptPtr kdf(
        static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
    auto cost = kdf ? get_u64(kdf->costParameter) : std::nullopt;
    auto block = kdf ? get_u64(kdf->blockSize) : std::nullopt;
    auto parallel = kdf ? get_u64(kdf->parallelizationParameter) : std::nullopt;
    if (!cost || !block || !parallel) return bad;
    const auto limit = limits.max_scrypt_work;
    if (*cost > limit || *block > limit || *parallel > limit || *cost * *block > limit ||
        *cost * *block * *parallel > limit)
      return too_much(fmt::format("scrypt N={} r={} p={}, N*r*p at most {}", *cost, *block, *parallel, limit));
    return std::nullopt;
  }
  return unsupported(kdf_nid != NID_undef ? OBJ_nid2sn(kdf_nid) : "unknown key derivation");
}

Result load_pkcs8(const PemBlock& pem, bool encrypted, std::optional<std::string_view> passphrase,
                  const KeyLoadLimits& limits) {
  const unsigned char* p = pem.data;
  P8Ptr info;
  const ASN1_OBJECT* obj = nullptr;
  if (!encrypted) {
    info.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, pem.len));
    if (!info) return damaged("the PKCS#8 content could not be read");
    if (PKCS8_pkey_get0(&obj, nullptr, nullptr, nullptr, info.get()) == 1 && OBJ_obj2nid(obj) == NID_dsa)
      return std::unexpected(*refused_type("ssh-dss"));
    if (passphrase) return fail(KeyLoadErrc::NotEncrypted);
  } else {
    X509SigPtr sig(d2i_X509_SIG(nullptr, &p, pem.len));
    if (!sig) return damaged("the encrypted PKCS#8 content could not be read");
    if (!passphrase) return fail(KeyLoadErrc::PassphraseRequired);
    if (auto refused = check_pkcs8_encryption(sig.get(), limits)) return std::unexpected(*refused);
    info.reset(PKCS8_decrypt(sig.get(), passphrase->data(), static_cast<int>(passphrase->size())));
    if (!info) return fail(KeyLoadErrc::WrongPassphrase);
  }
  if (PKCS8_pkey_get0(&obj, nullptr, nullptr, nullptr, info.get()) == 1 && OBJ_obj2nid(obj) == NID_dsa)
    return std::unexpected(*refused_type("ssh-dss"));
  EvpPkeyPtr key = wrap(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    const int nid = obj ? OBJ_obj2nid(obj) : NID_undef;
    if (nid != NID_rsaEncryption && nid != NID_X9_62_id_ecPublicKey && nid != NID_ED25519)
      return fail(KeyLoadErrc::UnsupportedKeyType,
                  fmt::format("{}: only Ed25519, RSA and ECDSA on P-256, P-384 and P-521 are supported",
                              nid != NID_undef ? OBJ_nid2sn(nid) : "unknown"));
    return damaged("the key's content could not be read");
  }
  return finish(std::move(key));
}

std::optional<std::string_view> present(std::optional<std::string_view> passphrase) {
  if (passphrase && passphrase->empty()) return std::nullopt;
  return passphrase;
}

}  // namespace

std::string KeyLoadError::text() const {
  switch (code) {
    case KeyLoadErrc::TooLarge: return fmt::format("the private key text is too large ({})", detail);
    case KeyLoadErrc::NotAPrivateKey:
      return detail.empty() ? "invalid key format: no OpenSSH or PEM private key found"
                            : fmt::format("invalid key format: {}", detail);
    case KeyLoadErrc::InvalidFormat: return fmt::format("invalid key format: {}", detail);
    case KeyLoadErrc::PassphraseRequired: return "the key is encrypted: a passphrase is required";
    case KeyLoadErrc::WrongPassphrase: return "bad decrypt: the passphrase is wrong";
    case KeyLoadErrc::NotEncrypted: return "the key is already decrypted: it is not protected by a passphrase";
    case KeyLoadErrc::UnsupportedKeyType: return fmt::format("unsupported key type {}", detail);
    case KeyLoadErrc::UnsupportedCipher: return fmt::format("unsupported key protection: {}", detail);
    case KeyLoadErrc::TooMuchWork: return fmt::format("the key's derivation asks for too much work: {}", detail);
    case KeyLoadErrc::Cancelled: return "key decoding was cancelled";
  }
  return detail;
}

std::expected<KeyPair, KeyLoadError> load_openssh_private_key(std::span<const std::uint8_t> container,
                                                              std::optional<std::string_view> passphrase,
                                                              const KeyLoadLimits& limits, const std::atomic<bool>* stop) {
  passphrase = present(passphrase);
  ErrorMark mark;
  if (container.size() < kContainerMagic.size() ||
      std::memcmp(container.data(), kContainerMagic.data(), kContainerMagic.size()) != 0)
    return damaged("not an openssh-key-v1 container");
  WireReader r(container, kContainerMagic.size());
  auto cipher_name = r.read_string_text();
  auto kdf_name = cipher_name ? r.read_string_text() : cipher_name;
  auto kdf_options = kdf_name ? r.read_string() : std::expected<Bytes, TransportError>(std::unexpected(kdf_name.error()));
  auto count = kdf_options ? r.read_u32() : std::expected<std::uint32_t, TransportError>(std::unexpected(kdf_options.error()));
  if (!count) return damaged("the container header is truncated");
  if (*count != 1) return damaged(fmt::format("the container holds {} keys; one is supported", *count));
  auto public_blob = r.read_string();
  if (!public_blob) return damaged("the container header is truncated");
  WireReader pr(*public_blob);
  auto public_type = pr.read_string_text();
  if (!public_type) return damaged("the public key is truncated");
  if (auto refused = refused_type(*public_type)) return std::unexpected(*refused);

  const KeyCipher* cipher = find_key_cipher(*cipher_name);
  if (cipher == nullptr) return fail(KeyLoadErrc::UnsupportedCipher, fmt::format("cipher {}", cipher_name->substr(0, 64)));
  const bool encrypted = cipher->name != "none";
  Bytes salt;
  std::uint32_t rounds = 0;
  if (!encrypted) {
    if (*kdf_name != "none" || !kdf_options->empty()) return damaged("an unencrypted key names a key derivation");
    if (passphrase) return fail(KeyLoadErrc::NotEncrypted);
  } else {
    if (*kdf_name != "bcrypt") return fail(KeyLoadErrc::UnsupportedCipher, fmt::format("key derivation {}", kdf_name->substr(0, 64)));
    WireReader kr(*kdf_options);
    auto s = kr.read_string();
    auto n = s ? kr.read_u32() : std::expected<std::uint32_t, TransportError>(std::unexpected(s.error()));
    if (!n || s->empty() || *n == 0) return damaged("the bcrypt parameters could not be read");
    if (*n > limits.max_bcrypt_rounds)
      return fail(KeyLoadErrc::TooMuchWork, fmt::format("{} bcrypt rounds, at most {}", *n, limits.max_bcrypt_rounds));
    salt = *s;
    rounds = *n;
    if (!passphrase) return fail(KeyLoadErrc::PassphraseRequired);
  }
  auto section = r.read_string();
  if (!section) return damaged("the private key section is truncated");
  if (section->empty() || section->size() % cipher->block != 0)
    return damaged("the private key section's length does not fit its cipher");
  auto tag = r.read_bytes(cipher->tag);
  if (!tag) return damaged("the private key section's tag is missing");

  SecureBuffer plain;
  if (encrypted) {
    SecureBuffer key_iv(cipher->key_len + cipher->iv_len);
    auto derived = bcrypt_pbkdf(*passphrase, salt, rounds, key_iv.span(), stop);
    if (!derived)
      return derived.error() == BcryptPbkdfError::Cancelled ? fail(KeyLoadErrc::Cancelled)
                                                            : damaged("the bcrypt parameters are out of range");
    if (!open_section(*cipher, key_iv.span(), *section, *tag, plain)) return fail(KeyLoadErrc::WrongPassphrase);
  } else {
    plain = SecureBuffer(*section);
  }

  WireReader sr(plain.span());
  auto check1 = sr.read_u32();
  auto check2 = check1 ? sr.read_u32() : check1;
  if (!check2 || *check1 != *check2)
    return encrypted ? fail(KeyLoadErrc::WrongPassphrase) : damaged("the private key section's check bytes differ");
  auto type = sr.read_string_text();
  if (!type) return damaged("the private key section is truncated");
  if (*type != *public_type) return damaged("the public and private key types differ");
  auto pair = read_private_fields(*type, sr);
  if (!pair) return pair;
  auto comment = sr.read_string();
  if (!comment) return damaged("the private key section is truncated");
  const Bytes padding = sr.rest();
  for (std::size_t i = 0; i < padding.size(); ++i)
    if (padding[i] != static_cast<std::uint8_t>(i + 1)) return damaged("the private key section's padding is wrong");
  auto stated = parse_public_key_blob(*public_blob);
  if (!stated || !(*stated == pair->public_key())) return damaged("the public and private keys do not match");
  return pair;
}

std::expected<KeyPair, KeyLoadError> load_private_key(std::string_view text, std::optional<std::string_view> passphrase,
                                                      const KeyLoadLimits& limits, const std::atomic<bool>* stop) {
  if (text.size() > limits.max_text_bytes)
    return fail(KeyLoadErrc::TooLarge, fmt::format("{} bytes, at most {}", text.size(), limits.max_text_bytes));
  passphrase = present(passphrase);
  ErrorMark mark;
  const auto first = text.find_first_not_of(" \t\r\n");
  const std::string_view body = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  if (body.starts_with(kOpenSshBegin)) {
    const auto end = body.find(kOpenSshEnd);
    if (end == std::string_view::npos) return damaged("the key text is truncated (no END line)");
    auto blob = decode_base64(body.substr(kOpenSshBegin.size(), end - kOpenSshBegin.size()));
    if (!blob) return damaged("the key's base64 body is damaged");
    return load_openssh_private_key(blob->span(), passphrase, limits, stop);
  }
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return damaged("out of memory");
  PemBlock pem;
  if (PEM_read_bio(bio.get(), &pem.name, &pem.header, &pem.data, &pem.len) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE) return fail(KeyLoadErrc::NotAPrivateKey);
    return damaged("the PEM text is damaged or truncated");
  }
  const std::string_view label = pem.name;
  if (label == "RSA PRIVATE KEY") return load_legacy_pem(pem, EVP_PKEY_RSA, passphrase);
  if (label == "EC PRIVATE KEY") return load_legacy_pem(pem, EVP_PKEY_EC, passphrase);
  if (label == "DSA PRIVATE KEY") return std::unexpected(*refused_type("ssh-dss"));
  if (label == "PRIVATE KEY") return load_pkcs8(pem, false, passphrase, limits);
  if (label == "ENCRYPTED PRIVATE KEY") return load_pkcs8(pem, true, passphrase, limits);
  return fail(KeyLoadErrc::NotAPrivateKey, fmt::format("a \"{}\" block holds no private key", label.substr(0, 64)));
}

}  // namespace vaska
