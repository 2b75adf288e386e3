// Finite-field Diffie-Hellman key exchange: groups 1 (RFC 2409 Oakley group 2), 14 and 16
// (RFC 3526), generator 2.

#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/log.hpp"
#include "ssh_protocol/wire.hpp"

#include <openssl/bn.h>

#include <memory>

namespace vaska {
namespace {

spdlog::logger& dh_log() {
  static thread_local log::Cache cache;
  return log::cached(cache, "vaska::kex::dh");
}

// BN_clear_free wipes the number before releasing it, which matters because x and K are both held
// in a Bn.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Minimal big-endian bytes, with a zero byte in front when the top bit is set.
SecureBuffer mpint_body(const BIGNUM* v) {
  // Zero has no magnitude bytes, so it becomes a single zero byte. Both callers pass values that
  // went through in_range and are above 1.
  const int n = BN_num_bytes(v);
  SecureBuffer out;
  if (n == 0) {
    out.push_back(0);
    return out;
  }
  out.resize(static_cast<std::size_t>(n));
  BN_bn2bin(v, out.data());
  // An mpint is signed, so a leading set bit would read as a negative number: 80 becomes 00 80,
  // while 7f stays 7f.
  if (out[0] & 0x80) {
    SecureBuffer padded;
    padded.push_back(0);
    padded.append(out.span());
    return padded;
  }
  return out;
}

std::unexpected<TransportError> inconsistent() { return std::unexpected(TransportError(TransportErrc::Inconsistent)); }

// start_exchange must come before derive_shared_secret, which raises the server's value to the x_
// chosen there; hash_exchange then needs the K that this leaves in secret_.
class DhKex final : public KexMethod {
 public:
  DhKex(BIGNUM* (*prime)(BIGNUM*), HashAlg hash) : hash_(hash) {
    // Given null, the getter allocates a new BIGNUM, which p_ then owns.
    p_.reset(prime(nullptr));
    g_.reset(BN_new());
    BN_set_word(g_.get(), 2);
    x_.reset(BN_new());
    BN_zero(x_.get());
  }
  bool exchange_skipped() const override { return false; }
  HashAlg hash() const override { return hash_; }

  std::expected<void, TransportError> start_exchange(SecureBuffer& client_ephemeral, SecureBuffer& out) override {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_secure_new());
    // x uniform in [2, (p-1)/2): a full-size exponent.
    Bn limit(BN_dup(p_.get()));
    // With p = 23: 22, halved to 11, less 2 is 9. The draw then gives 0 to 8, and adding 2 gives x
    // from 2 to 10.
    BN_sub_word(limit.get(), 1);
    BN_rshift1(limit.get(), limit.get());
    BN_sub_word(limit.get(), 2);
    // A fixed x is used as it stands, without the offset of 2, and only once: the next start draws
    // a random one again.
    if (fixed_) {
      BN_bin2bn(fixed_->data(), static_cast<int>(fixed_->size()), x_.get());
      fixed_.reset();
    } else {
      if (BN_priv_rand_range(x_.get(), limit.get()) != 1) return inconsistent();
      BN_add_word(x_.get(), 2);
    }
    Bn e(BN_new());
    BN_set_flags(x_.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp_mont_consttime(e.get(), g_.get(), x_.get(), p_.get(), ctx.get(), nullptr) != 1) return inconsistent();
    if (!in_range(e.get())) return inconsistent();
    SecureBuffer body = mpint_body(e.get());
    client_ephemeral.clear();
    client_ephemeral.append(body.span());
    put_message(out, MessageNumber::KexEcdhInit);
    // An mpint on the wire is a length-prefixed string of exactly these bytes, so put_string is
    // enough. The caller's copy holds the same bytes.
    put_string(out, body.span());
    dh_log().debug("dh start, e: {} bytes", body.size());
    return {};
  }

  std::expected<void, TransportError> derive_shared_secret(std::span<const std::uint8_t> server_ephemeral) override {
    // Read as unsigned, so a leading zero byte changes nothing. Empty input gives 0, which
    // in_range refuses.
    Bn f(BN_bin2bn(server_ephemeral.data(), static_cast<int>(server_ephemeral.size()), nullptr));
    if (!f || !in_range(f.get())) return inconsistent();
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_secure_new());
    Bn k(BN_new());
    BN_set_flags(x_.get(), BN_FLG_CONSTTIME);
    if (BN_mod_exp_mont_consttime(k.get(), f.get(), x_.get(), p_.get(), ctx.get(), nullptr) != 1) return inconsistent();
    // Also stops a call made before start_exchange: x_ is still 0 then, so K would come out as 1.
    if (!in_range(k.get())) return inconsistent();
    secret_ = mpint_body(k.get());
    return {};
  }

  std::expected<SecureBuffer, TransportError> hash_exchange(std::span<const std::uint8_t> host_key_blob,
                                                            const Exchange& exchange, SecureBuffer& scratch) override {
    build_exchange_hash_input(scratch, host_key_blob, exchange, shared_secret());
    return digest(hash_, scratch.span());
  }

  bool set_fixed_secret(std::span<const std::uint8_t> x) override {
    fixed_ = SecureBuffer(x);
    return true;
  }

  // Empty until a derivation has succeeded. The span points into secret_, so it must not outlive
  // this object or the next derivation.
  std::optional<std::span<const std::uint8_t>> shared_secret() const override {
    if (!secret_) return std::nullopt;
    return secret_->span();
  }

 private:
  // 1 < v < p - 1
  bool in_range(const BIGNUM* v) const {
    // With p = 23 this accepts 2 to 21 and refuses 0, 1 and 22.
    Bn pm1(BN_dup(p_.get()));
    BN_sub_word(pm1.get(), 1);
    return BN_cmp(v, BN_value_one()) > 0 && BN_cmp(v, pm1.get()) < 0;
  }

  HashAlg hash_;
  Bn p_, g_, x_;
  std::optional<SecureBuffer> secret_;
  std::optional<SecureBuffer> fixed_;
};

}  // namespace

std::unique_ptr<KexMethod> new_dh_group1_sha1_kex() {
  return std::make_unique<DhKex>(&BN_get_rfc2409_prime_1024, HashAlg::Sha1);
}
std::unique_ptr<KexMethod> new_dh_group14_sha1_kex() {
  return std::make_unique<DhKex>(&BN_get_rfc3526_prime_2048, HashAlg::Sha1);
}
std::unique_ptr<KexMethod> new_dh_group14_sha256_kex() {
  return std::make_unique<DhKex>(&BN_get_rfc3526_prime_2048, HashAlg::Sha256);
}
std::unique_ptr<KexMethod> new_dh_group16_sha512_kex() {
  return std::make_unique<DhKex>(&BN_get_rfc3526_prime_4096, HashAlg::Sha512);
}

}  // namespace vaska
