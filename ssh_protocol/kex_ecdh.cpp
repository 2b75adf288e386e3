// Elliptic-curve key exchange: curve25519-sha256 (RFC 8731; both names) and
// ecdh-sha2-nistp256/384/521 (RFC 5656).

#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/log.hpp"
#include "ssh_protocol/wire.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

namespace vaska {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PctxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pctx = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;

std::unexpected<TransportError> init_failed() { return std::unexpected(TransportError(TransportErrc::KexInit)); }

// Asks OpenSSL for the length with a null buffer, then derives into a buffer of that size. The 0
// given to set_peer_ex turns off OpenSSL's own peer validation, so the callers must check the
// peer: NistKex does it beforehand in uncompressed_point, Curve25519Kex by inspecting the result.
std::expected<SecureBuffer, TransportError> derive(EVP_PKEY* ours, EVP_PKEY* peer) {
  Pctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ours, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    return init_failed();
  SecureBuffer k(len);
  if (EVP_PKEY_derive(ctx.get(), k.data(), &len) != 1) return init_failed();
  // The second call may report fewer bytes than the first, which gave an upper bound.
  k.truncate(len);
  return k;
}

// Holds the ephemeral key until derive_shared_secret takes it, then K.
class EcKexBase : public KexMethod {
 public:
  bool exchange_skipped() const override { return false; }
  std::expected<SecureBuffer, TransportError> hash_exchange(std::span<const std::uint8_t> host_key_blob,
                                                            const Exchange& exchange, SecureBuffer& scratch) override {
    build_exchange_hash_input(scratch, host_key_blob, exchange, shared_secret());
    return digest(hash(), scratch.span());
  }
  // Unlike DhKex, which stores an mpint body, k_ is the raw fixed-width output and may begin with
  // zero bytes or a set top bit.
  std::optional<std::span<const std::uint8_t>> shared_secret() const override {
    if (!k_) return std::nullopt;
    return k_->span();
  }

 protected:
  // Both buffers receive the same bytes of q. client_ephemeral is cleared first so that a value
  // from an earlier start cannot stay in front; out is only appended to.
  static void write_init(SecureBuffer& client_ephemeral, SecureBuffer& out, std::span<const std::uint8_t> q) {
    client_ephemeral.clear();
    client_ephemeral.append(q);
    put_message(out, MessageNumber::KexEcdhInit);
    put_string(out, q);
  }
  // Held until the next start_exchange, which uses it in place of a generated key and then drops
  // it.
  bool set_fixed_secret(std::span<const std::uint8_t> secret) override {
    fixed_ = SecureBuffer(secret);
    return true;
  }

  Pkey secret_;
  std::optional<SecureBuffer> k_;
  std::optional<SecureBuffer> fixed_;
};

class Curve25519Kex final : public EcKexBase {
 public:
  HashAlg hash() const override { return HashAlg::Sha256; }
  std::expected<void, TransportError> start_exchange(SecureBuffer& client_ephemeral, SecureBuffer& out) override {
    // Standard X25519 (clamped scalar): the peer cannot tell the difference.
    if (fixed_) {
      // X25519 takes exactly 32 bytes here; another length gives a null key, which the check below
      // turns into an error.
      secret_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, fixed_->data(), fixed_->size()));
      fixed_.reset();
    } else {
      secret_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    }
    if (!secret_) return init_failed();
    std::uint8_t q[32];
    std::size_t len = sizeof q;
    if (EVP_PKEY_get_raw_public_key(secret_.get(), q, &len) != 1 || len != 32) return init_failed();
    write_init(client_ephemeral, out, {q, 32});
    log().debug("curve25519 start");
    return {};
  }
  std::expected<void, TransportError> derive_shared_secret(std::span<const std::uint8_t> server) override {
    // Moving the key out makes it single-use: it is destroyed on every return path, and a second
    // call without a new start fails on the next line.
    Pkey mine = std::move(secret_);
    if (!mine) return init_failed();
    if (server.size() != 32) return init_failed();
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, server.data(), server.size()));
    if (!peer) return init_failed();
    auto k = derive(mine.get(), peer.get());
    if (!k) return std::unexpected(k.error());
    // A low-order peer point gives all zeros, which must abort the exchange.
    static const std::uint8_t zeros[32] = {};
    // The size test comes first so that the comparison never reads past a shorter result.
    // CRYPTO_memcmp takes the same time whatever K contains.
    if (k->size() != 32 || CRYPTO_memcmp(k->data(), zeros, 32) == 0) return init_failed();
    k_ = std::move(*k);
    return {};
  }

 private:
  static spdlog::logger& log() {
    static thread_local log::Cache cache;
    return log::cached(cache, "vaska::kex::curve25519");
  }
};

// group and nid must name the same curve, because keys are made by name while points are decoded
// by number. field is the byte length of one coordinate and also of K: 521 bits need 66 bytes,
// since 65 hold only 520.
struct NistCurve {
  const char* group;
  int nid;
  std::size_t field;
  HashAlg hash;
};

// Works with two OpenSSL interfaces: EVP keys for generation and derivation, EC_POINT for decoding
// the server's point and computing d*G. OSSL_PARAM lists carry the results from the second to the
// first.
class NistKex final : public EcKexBase {
 public:
  explicit NistKex(NistCurve c) : c_(c) {}
  HashAlg hash() const override { return c_.hash; }
  std::expected<void, TransportError> start_exchange(SecureBuffer& client_ephemeral, SecureBuffer& out) override {
    if (fixed_) {
      secret_ = key_from_scalar(fixed_->span());
      fixed_.reset();
    } else {
      secret_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c_.group));
    }
    if (!secret_) return init_failed();
    std::size_t len = 0;
    // This call only fetches the length. The one below must then yield 1 + 2 * field bytes, the
    // uncompressed form: 65 for P-256, 133 for P-521.
    EVP_PKEY_get_octet_string_param(secret_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len);
    SecureBuffer q(len);
    if (EVP_PKEY_get_octet_string_param(secret_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, q.data(), q.size(), &len) !=
            1 ||
        len != 1 + 2 * c_.field)
      return init_failed();
    write_init(client_ephemeral, out, q.span());
    log().debug("ecdh start on {}", c_.group);
    return {};
  }
  std::expected<void, TransportError> derive_shared_secret(std::span<const std::uint8_t> server) override {
    Pkey mine = std::move(secret_);
    if (!mine) return init_failed();
    // The point is decoded and checked before any key is built from it, since derive does not
    // validate the peer.
    auto point = uncompressed_point(server);
    if (!point) return std::unexpected(point.error());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    Pkey peer;
    if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c_.group, 0) &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size())) {
      // The builder keeps only pointers to the pushed values until this call copies them, so point
      // has to stay alive up to here. The list and the builder are freed separately.
      OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
      Pctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
      // k stays null if any step fails, so the single test of peer after the cleanup covers them
      // all.
      EVP_PKEY* k = nullptr;
      if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_PUBLIC_KEY, params);
      peer.reset(k);
      OSSL_PARAM_free(params);
    }
    OSSL_PARAM_BLD_free(bld);
    if (!peer) return init_failed();
    auto k = derive(mine.get(), peer.get());
    if (!k) return std::unexpected(k.error());
    // K is the x coordinate padded to the full field width, for example 48 bytes on P-384.
    if (k->size() != c_.field) return init_failed();
    k_ = std::move(*k);
    return {};
  }

 private:
  // Accepts the uncompressed (4), compressed (2, 3) and compact (5, x only) encodings at
  // their exact lengths; the point must lie on the curve and not be the point at infinity.
  std::expected<SecureBuffer, TransportError> uncompressed_point(std::span<const std::uint8_t> in) const {
    if (in.empty()) return init_failed();
    const std::uint8_t form = in[0];
    // For P-256 the full form is 65 bytes and the other two are 33. The one-byte encoding of the
    // point at infinity fits none of them and is refused here.
    const bool full = form == 4 && in.size() == 1 + 2 * c_.field;
    const bool compressed = (form == 2 || form == 3) && in.size() == 1 + c_.field;
    const bool compact = form == 5 && in.size() == 1 + c_.field;
    if (!full && !compressed && !compact) return init_failed();
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(c_.nid), &EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> pt(EC_POINT_new(group.get()), &EC_POINT_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    if (!group || !pt || !ctx) return init_failed();
    if (compact) {
      // The compact form keeps x; y is the smaller of the two roots.
      SecureBuffer even(in);
      // Form 2 asks for the even root. Either root would do as a start, because the other is
      // always p - y.
      even[0] = 2;
      if (EC_POINT_oct2point(group.get(), pt.get(), even.data(), even.size(), ctx.get()) != 1) return init_failed();
      std::unique_ptr<BIGNUM, decltype(&BN_free)> x(BN_new(), &BN_free), y(BN_new(), &BN_free), p(BN_new(), &BN_free),
          other(BN_new(), &BN_free);
      if (EC_POINT_get_affine_coordinates(group.get(), pt.get(), x.get(), y.get(), ctx.get()) != 1 ||
          EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, ctx.get()) != 1)
        return init_failed();
      // With p = 23 and y = 18, the other root is 5 and replaces it; with y = 4 the other is 19,
      // so y stays.
      BN_sub(other.get(), p.get(), y.get());
      if (BN_cmp(other.get(), y.get()) < 0 &&
          EC_POINT_set_affine_coordinates(group.get(), pt.get(), x.get(), other.get(), ctx.get()) != 1)
        return init_failed();
    } else if (EC_POINT_oct2point(group.get(), pt.get(), in.data(), in.size(), ctx.get()) != 1) {
      return init_failed();
    }
    if (EC_POINT_is_at_infinity(group.get(), pt.get()) || EC_POINT_is_on_curve(group.get(), pt.get(), ctx.get()) != 1)
      return init_failed();
    // Whatever form came in, the result is uncompressed, so the caller builds the peer key from
    // one layout only.
    SecureBuffer out(1 + 2 * c_.field);
    if (EC_POINT_point2oct(group.get(), pt.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
        out.size())
      return init_failed();
    return out;
  }

  static spdlog::logger& log() {
    static thread_local log::Cache cache;
    return log::cached(cache, "vaska::kex::ecdh_nistp");
  }

  // A private key from a fixed scalar d (public point d*G computed here).
  Pkey key_from_scalar(std::span<const std::uint8_t> scalar) const {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(c_.nid), &EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> pub(EC_POINT_new(group.get()), &EC_POINT_free);
    std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr),
                                                        &BN_clear_free);
    // With no second point and multiplier, EC_POINT_mul computes d times the curve's generator. A
    // null return reaches start_exchange, which reports it as a failed start.
    if (!group || !pub || !d || EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, nullptr) != 1)
      return nullptr;
    SecureBuffer q(1 + 2 * c_.field);
    EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, q.data(), q.size(), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    Pkey key;
    if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c_.group, 0) &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, q.data(), q.size()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.get())) {
      OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
      Pctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
      EVP_PKEY* k = nullptr;
      if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_KEYPAIR, params);
      key.reset(k);
      OSSL_PARAM_free(params);
    }
    OSSL_PARAM_BLD_free(bld);
    return key;
  }

  NistCurve c_;
};

}  // namespace

std::unique_ptr<KexMethod> new_curve25519_kex() { return std::make_unique<Curve25519Kex>(); }
// The hash grows with the curve across these three: SHA-256, SHA-384, then SHA-512 for P-521.
std::unique_ptr<KexMethod> new_nistp256_kex() {
  return std::make_unique<NistKex>(NistCurve{"P-256", NID_X9_62_prime256v1, 32, HashAlg::Sha256});
}
std::unique_ptr<KexMethod> new_nistp384_kex() {
  return std::make_unique<NistKex>(NistCurve{"P-384", NID_secp384r1, 48, HashAlg::Sha384});
}
std::unique_ptr<KexMethod> new_nistp521_kex() {
  return std::make_unique<NistKex>(NistCurve{"P-521", NID_secp521r1, 66, HashAlg::Sha512});
}

}  // namespace vaska
