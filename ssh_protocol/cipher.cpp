/*
 * Turns SSH packets into ciphertext and back, in place, for the cipher a connection negotiated by
 * name. A lookup in one static table yields a shared, stateless factory, and the factory builds a
 * sealer or an opener that owns the running state of one direction. A sending caller sizes the
 * padding, fills it and then seals; a receiving caller first passes the packet's leading bytes to
 * open_length, then the whole packet, in the same buffer, to open_packet. Block and GCM state
 * advances from packet to packet, so packets must pass in wire order; ChaCha20 restarts from the
 * sequence number each time.
 */
#include "ssh_protocol/cipher.hpp"

#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/wire.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace vaska {
namespace {

// ---- OpenSSL context holder ---------------------------------------------------------------

struct CipherCtx {
  // Owned here and freed in the destructor; copying is deleted because two owners would free the
  // same context twice.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (ctx == nullptr) throw std::bad_alloc();
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  // Sets cipher, key and direction for the life of the context. A null `iv` leaves the IV to be
  // given later, as GCM does before each packet.
  void init(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, const std::uint8_t* iv, bool encrypt) {
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1)
      throw std::runtime_error("cipher init failed");
    // The SSH layer pads packets itself. With OpenSSL's own padding on, a block cipher would hold
    // back the last block on decryption and the in-place lengths would no longer match.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  // In place, any length the mode accepts.
  void update(std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    int out = 0;
    EVP_CipherUpdate(ctx, p, &out, p, static_cast<int>(n));
  }
  // The null cipher and key keep those set by init(), so only the IV and the position in the
  // stream start over.
  void reset_iv(const std::uint8_t* iv, int encrypt) {
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, encrypt);
  }
};

// Random padding: one RAND_bytes call per packet costs more than sealing a small packet,
// so each thread draws a block at a time and hands it out in pieces.
void random_fill(std::span<std::uint8_t> bytes) {
  // One pool per thread, so no lock is needed. `used` starts at the full size, which makes the
  // first request draw a block.
  struct Pool {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = 4096;
    ~Pool() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  };
  static thread_local Pool pool;
  std::size_t done = 0;
  // A request may span two blocks: with 4 bytes left and 10 wanted, the first pass copies 4, the
  // second refills the pool and copies the other 6.
  while (done < bytes.size()) {
    if (pool.used == pool.bytes.size()) {
      // There is no fallback source of randomness: a failed draw ends the process, so stale or
      // zero pool bytes are never handed out as padding.
      if (RAND_bytes(pool.bytes.data(), static_cast<int>(pool.bytes.size())) != 1) std::abort();
      pool.used = 0;
    }
    const std::size_t n = std::min(bytes.size() - done, pool.bytes.size() - pool.used);
    std::memcpy(bytes.data() + done, pool.bytes.data() + pool.used, n);
    std::memset(pool.bytes.data() + pool.used, 0, n);  // handed out once only
    pool.used += n;
    done += n;
  }
}

// ---- clear --------------------------------------------------------------------------------

class ClearCipher final : public CipherMethod {
 public:
  bool uses_mac() const override { return false; }
  std::size_t key_length() const override { return 0; }
  std::size_t iv_length() const override { return 0; }
  // Keys, IV and MAC are ignored; packets pass through the shared clear opener, as they do before
  // the first key exchange.
  std::unique_ptr<PacketOpener> new_opener(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                           std::span<const std::uint8_t>, const MacMethod*) const override {
    return clear_opener();
  }
  std::unique_ptr<PacketSealer> new_sealer(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                           std::span<const std::uint8_t>, const MacMethod*) const override {
    return clear_sealer();
  }
};

// ---- block ciphers with a MAC ------------------------------------------------------------

struct BlockParams {
  // A function pointer, since OpenSSL hands out its cipher descriptions through functions; the
  // constructors of the sealer and opener call it.
  const EVP_CIPHER* (*cipher)();
  std::size_t key_length;
  std::size_t iv_length;
  std::size_t block;  // 1 for CTR (any length), else the cipher block
};

// Bytes of `n` the mode can process: all for CTR, whole blocks for CBC.
std::size_t whole(const BlockParams& params, std::size_t n) { return params.block <= 1 ? n : n - n % params.block; }

// A null method falls back to the "none" MAC, so the sealer and opener can call mac_ without
// testing it.
std::unique_ptr<PacketMac> make_mac(const MacMethod* mac, std::span<const std::uint8_t> mac_key) {
  static const MacMethod* none = find_mac("none");
  return (mac != nullptr ? mac : none)->new_mac(mac_key);
}

// Seals with a CTR or CBC cipher and a separate MAC. The cipher context is set up once and never
// reset, so the key stream or the CBC chain runs on across packets.
class BlockSealer final : public PacketSealer {
 public:
  BlockSealer(const BlockParams& params, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              std::unique_ptr<PacketMac> mac)
      : params_(params), mac_(std::move(mac)), etm_(mac_->is_etm()) {
    ctx_.init(params.cipher(), key, iv.data(), true);
  }
  std::size_t padding_length_for(std::size_t payload_length) const override {
    // The 5 is the 4-byte length field plus the padding-length byte. Under encrypt-then-MAC the
    // length is not encrypted, so it does not count towards the alignment.
    const std::size_t covered = payload_length + 5 - (etm_ ? 4 : 0);
    // Gives 4 to 19 bytes. A payload of 10 covers 15 bytes, leaving 1, which is under the minimum
    // of 4 and becomes 17, for 32 in all; with encrypt-then-MAC it covers 11 and takes 5. Aligning
    // to 16 also suits the 8-byte blocks of 3DES.
    std::size_t p = 16 - covered % 16;
    if (p < 4) p += 16;
    return p;
  }
  void fill_padding(std::span<std::uint8_t> padding) override { random_fill(padding); }
  std::size_t tag_length() const override { return mac_->mac_length(); }
  void seal_packet(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    // The order is the whole difference between the two modes. Encrypt-then-MAC authenticates the
    // clear length and the ciphertext, so encryption comes first; otherwise the MAC covers the
    // plaintext and must be computed before the in-place encryption overwrites it.
    if (etm_) {
      ctx_.update(packet.data() + 4, whole(params_, packet.size() - 4));
      mac_->compute_mac(seq, packet, tag);
    } else {
      mac_->compute_mac(seq, packet, tag);
      ctx_.update(packet.data(), whole(params_, packet.size()));
    }
  }

 private:
  // Members are initialised in this order, and etm_ is read from mac_ after the constructor's
  // argument has been moved into it, so mac_ must stay declared before etm_.
  BlockParams params_;
  CipherCtx ctx_;
  std::unique_ptr<PacketMac> mac_;
  bool etm_;
};

// Reverses BlockSealer. Without encrypt-then-MAC, opening one packet is split over two calls that
// share the cipher state: open_length decrypts the first 16 bytes and open_packet the rest.
class BlockOpener final : public PacketOpener {
 public:
  BlockOpener(const BlockParams& params, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
              std::unique_ptr<PacketMac> mac)
      : params_(params), mac_(std::move(mac)), etm_(mac_->is_etm()) {
    ctx_.init(params.cipher(), key, iv.data(), false);
  }
  // With encrypt-then-MAC the length travels in the clear: 4 bytes frame the packet, and a
  // packet may be as short as 4 + one 8-byte block (3DES). Otherwise the first 16 bytes are
  // decrypted to find the length.
  std::size_t length_prefix_size() const override { return etm_ ? 4 : 16; }
  std::uint32_t open_length(std::uint32_t, std::span<std::uint8_t> prefix) override {
    assert(prefix.size() >= length_prefix_size());
    if (!etm_) {
      // Decrypt the first block once, in place; open_packet goes on after it, so the
      // mode state runs exactly as if the packet had been decrypted in one piece.
      ctx_.update(prefix.data(), 16);
      prefix_done_ = true;
    }
    return load_u32(prefix.data());
  }
  std::size_t tag_length() const override { return mac_->mac_length(); }
  // CTR reports 16, the AES block, because its table entry of 1 only means that any length can be
  // processed; CBC reports its real block, 8 for 3DES.
  std::size_t block_size() const override { return params_.block <= 1 ? 16 : params_.block; }
  bool length_outside_blocks() const override { return etm_; }
  // True just for CBC without encrypt-then-MAC, where the length comes from decrypting a block
  // before verify_mac has run.
  bool length_is_unauthenticated() const override { return !etm_ && params_.block > 1; }
  bool decrypts_prefix() const override { return !etm_; }
  std::expected<std::span<std::uint8_t>, TransportError> open_packet(std::uint32_t seq, std::span<std::uint8_t> packet,
                                                                     std::span<const std::uint8_t> tag) override {
    if (etm_) {
      // The check runs on the ciphertext before anything is decrypted, so a rejected packet leaves
      // both the buffer and the cipher state untouched.
      if (!mac_->verify_mac(seq, packet, tag)) return std::unexpected(TransportError(TransportErrc::PacketAuth));
      ctx_.update(packet.data() + 4, whole(params_, packet.size() - 4));
    } else {
      // `packet` must begin with the bytes open_length already decrypted in place. Decrypting them
      // again would garble them and put the cipher state 16 bytes ahead: of a 48-byte packet only
      // the last 32 are processed here.
      const std::size_t skip = prefix_done_ ? 16 : 0;
      // Cleared before the MAC check, so the flag never carries over to the next packet, even when
      // this one fails.
      prefix_done_ = false;
      if (packet.size() > skip) ctx_.update(packet.data() + skip, whole(params_, packet.size() - skip));
      // This MAC covers the plaintext, so it can be checked only after decryption. On failure the
      // buffer already holds decrypted bytes, which the caller must discard.
      if (!mac_->verify_mac(seq, packet, tag)) return std::unexpected(TransportError(TransportErrc::PacketAuth));
    }
    // Drops the length field; the result starts at the padding-length byte and still includes the
    // padding.
    return packet.subspan(4);
  }

 private:
  BlockParams params_;
  CipherCtx ctx_;
  std::unique_ptr<PacketMac> mac_;
  bool etm_;
  bool prefix_done_ = false;
};

// One immutable row of the table. It copies its parameters into each sealer and opener, which
// therefore do not depend on it afterwards.
class BlockCipher final : public CipherMethod {
 public:
  explicit BlockCipher(BlockParams params) : params_(params) {}
  bool uses_mac() const override { return true; }
  std::size_t key_length() const override { return params_.key_length; }
  std::size_t iv_length() const override { return params_.iv_length; }
  std::unique_ptr<PacketOpener> new_opener(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                           std::span<const std::uint8_t> mac_key, const MacMethod* mac) const override {
    // Key and IV must have exactly the lengths this cipher reports, since OpenSSL reads that many
    // bytes from the bare pointers.
    assert(key.size() == params_.key_length && iv.size() == params_.iv_length);
    return std::make_unique<BlockOpener>(params_, key, iv, make_mac(mac, mac_key));
  }
  std::unique_ptr<PacketSealer> new_sealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                           std::span<const std::uint8_t> mac_key, const MacMethod* mac) const override {
    assert(key.size() == params_.key_length && iv.size() == params_.iv_length);
    return std::make_unique<BlockSealer>(params_, key, iv, make_mac(mac, mac_key));
  }

 private:
  BlockParams params_;
};

// ---- AEAD padding -------------------------------------------------------------------------

std::size_t aead_padding(std::size_t payload_length, std::size_t block) {
  // The block to align is the padding-length byte, payload and padding, without the 4 length
  // bytes. While the payload and the minimum padding of 4 fit in 16 bytes, the block is filled to
  // exactly 16, whatever the cipher's block: payload 3 gets 12, payload 11 gets 4.
  if (payload_length + 5 <= 16) return 15 - payload_length;
  // Longer payloads round up to `block`. Payload 12 makes 13 bytes and leaves 3, which is too few,
  // so it gets 19 with a block of 16 (32 in all) or 11 with a block of 8 (24 in all).
  std::size_t p = block - (payload_length + 1) % block;
  if (p < 4) p += block;
  return p;
}

// ---- aes256-gcm@openssh.com ---------------------------------------------------------------

// The 12-byte IV counts up as one 96-bit big-endian number after every packet.
void increment_iv(std::array<std::uint8_t, 12>& iv) {
  for (int i = 11; i >= 0; --i) {
    // Goes on to the next higher byte only when this one wrapped to 0: an ending of 00 ff becomes
    // 01 00, while 00 07 becomes 00 08 and stops at once.
    if (++iv[static_cast<std::size_t>(i)] != 0) break;
  }
}

// Holds what both GCM directions share: a context keyed once and the IV of the next packet.
// Repeating an IV under one key breaks GCM, so each direction needs an object of its own and iv_
// must move on after every packet sealed.
class GcmBase {
 protected:
  GcmBase(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv, bool encrypt) {
    assert(key.size() == 32 && iv.size() == 12);
    std::copy(iv.begin(), iv.end(), iv_.begin());
    ctx_.init(EVP_aes_256_gcm(), key, nullptr, encrypt);
  }
  ~GcmBase() { OPENSSL_cleanse(iv_.data(), iv_.size()); }
  CipherCtx ctx_;
  std::array<std::uint8_t, 12> iv_{};
};

class GcmSealer final : public PacketSealer, GcmBase {
 public:
  GcmSealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) : GcmBase(key, iv, true) {}
  std::size_t padding_length_for(std::size_t payload_length) const override { return aead_padding(payload_length, 16); }
  void fill_padding(std::span<std::uint8_t> padding) override { random_fill(padding); }
  std::size_t tag_length() const override { return 16; }
  void seal_packet(std::uint32_t, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    EVP_CIPHER_CTX* c = ctx_.ctx;
    int out = 0;
    EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv_.data(), 1);
    // A null output buffer marks the 4 length bytes as additional authenticated data: the tag
    // covers them, but they stay readable on the wire.
    EVP_EncryptUpdate(c, nullptr, &out, packet.data(), 4);
    EVP_EncryptUpdate(c, packet.data() + 4, &out, packet.data() + 4, static_cast<int>(packet.size() - 4));
    // GCM emits no bytes here, so nothing is written past the packet; the call completes the tag,
    // which can be fetched only afterwards.
    EVP_EncryptFinal_ex(c, packet.data() + packet.size(), &out);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    increment_iv(iv_);
  }
};

class GcmOpener final : public PacketOpener, GcmBase {
 public:
  GcmOpener(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) : GcmBase(key, iv, false) {}
  std::size_t length_prefix_size() const override { return 4; }
  // The length is in the clear, so reading it changes neither the buffer nor the cipher state. It
  // is not yet authenticated: open_packet checks it as part of the tag.
  std::uint32_t open_length(std::uint32_t, std::span<std::uint8_t> prefix) override { return load_u32(prefix.data()); }
  std::size_t tag_length() const override { return 16; }
  std::size_t block_size() const override { return 16; }
  bool length_outside_blocks() const override { return true; }
  std::expected<std::span<std::uint8_t>, TransportError> open_packet(std::uint32_t, std::span<std::uint8_t> packet,
                                                                     std::span<const std::uint8_t> tag) override {
    if (tag.size() != 16 || packet.size() < 4) return std::unexpected(TransportError(TransportErrc::DecryptionError));
    EVP_CIPHER_CTX* c = ctx_.ctx;
    int out = 0;
    EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv_.data(), 0);
    EVP_DecryptUpdate(c, nullptr, &out, packet.data(), 4);
    EVP_DecryptUpdate(c, packet.data() + 4, &out, packet.data() + 4, static_cast<int>(packet.size() - 4));
    // The expected tag must be set before the final call, which does the comparison. The
    // const_cast only satisfies the signature; OpenSSL copies the tag.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data()));
    // The body was decrypted in place before this verdict, so after an error the buffer holds
    // unverified plaintext that must not be used.
    if (EVP_DecryptFinal_ex(c, packet.data() + packet.size(), &out) != 1)
      return std::unexpected(TransportError(TransportErrc::DecryptionError));
    // Reached only for an accepted packet; a rejected one leaves the IV where it was.
    increment_iv(iv_);
    return packet.subspan(4);
  }
};

class GcmCipher final : public CipherMethod {
 public:
  bool uses_mac() const override { return false; }
  std::size_t key_length() const override { return 32; }
  std::size_t iv_length() const override { return 12; }
  std::unique_ptr<PacketOpener> new_opener(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                           std::span<const std::uint8_t>, const MacMethod*) const override {
    return std::make_unique<GcmOpener>(key, iv);
  }
  std::unique_ptr<PacketSealer> new_sealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                           std::span<const std::uint8_t>, const MacMethod*) const override {
    return std::make_unique<GcmSealer>(key, iv);
  }
};

// ---- chacha20-poly1305@openssh.com --------------------------------------------------------
//
// Two ChaCha20 keys (DJB's variant: 64-bit nonce, 64-bit block counter). The nonce is the
// sequence number as a 64-bit big-endian number. The header key encrypts the 4 length
// bytes with block 0; the main key's block 0 gives the Poly1305 key (first 32 bytes) and
// its blocks from 1 on encrypt the rest. The tag covers the encrypted length and body.
// OpenSSL's ChaCha20 takes a 16-byte IV = 32-bit LE counter || 96-bit nonce, carrying the
// counter into the next word; counter LE (8 bytes) || nonce BE (8 bytes) is therefore
// exactly the 64/64 layout.

class ChachaPoly {
 public:
  // The 64 key bytes hold the main key first and the header key second. The zero IV is only a
  // start value: crypt_length() and begin() set the real one before each use.
  explicit ChachaPoly(std::span<const std::uint8_t> key) {
    assert(key.size() == 64);
    // Fetched once and kept for the life of the process; each object gets its own MAC context from
    // it.
    static EVP_MAC* poly = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    mac_ = EVP_MAC_CTX_new(poly);
    if (mac_ == nullptr) throw std::runtime_error("Poly1305 unavailable");
    std::array<std::uint8_t, 16> iv{};
    main_.init(EVP_chacha20(), key.subspan(0, 32), iv.data(), true);
    header_.init(EVP_chacha20(), key.subspan(32, 32), iv.data(), true);
  }
  ~ChachaPoly() { EVP_MAC_CTX_free(mac_); }
  ChachaPoly(const ChachaPoly&) = delete;
  ChachaPoly& operator=(const ChachaPoly&) = delete;

  static void nonce(std::uint8_t iv[16], std::uint32_t seq, std::uint8_t counter) {
    std::memset(iv, 0, 16);
    // Byte 0 is the lowest byte of the little-endian counter, and the sequence number fills the
    // last 4 bytes of the big-endian nonce. Sequence number 5 with counter 0 gives fifteen zero
    // bytes and then 05.
    iv[0] = counter;
    store_u32(iv + 12, seq);
  }

  // ChaCha20 XORs a key stream, so this one operation both encrypts and decrypts. It has its own
  // context and leaves the main stream's position alone.
  void crypt_length(std::uint32_t seq, std::uint8_t* four) {
    std::uint8_t iv[16];
    nonce(iv, seq, 0);
    header_.reset_iv(iv, 1);
    header_.update(four, 4);
  }

  // Starts the main key's stream for packet `seq`: block 0 gives the Poly1305 key, and the
  // stream is left at block 1, where the body starts. One IV reset per packet.
  void begin(std::uint32_t seq) {
    std::uint8_t iv[16];
    nonce(iv, seq, 0);
    main_.reset_iv(iv, 1);
    // Encrypting zeros yields the key stream itself. All 64 bytes are drawn though only 32 are
    // used, because the body must start on the next block boundary.
    std::uint8_t block[64] = {};
    main_.update(block, sizeof block);
    EVP_MAC_init(mac_, block, 32, nullptr);
    OPENSSL_cleanse(block, sizeof block);
  }

  // After begin(): the tag over `packet`.
  void tag(std::span<const std::uint8_t> packet, std::uint8_t out[16]) {
    EVP_MAC_update(mac_, packet.data(), packet.size());
    std::size_t n = 0;
    // Finishes the MAC, so begin() must run again before another tag.
    EVP_MAC_final(mac_, out, &n, 16);
  }

  // After begin(): en- or decrypts the body with the blocks from 1 on.
  void crypt_body(std::uint8_t* p, std::size_t n) { main_.update(p, n); }

 private:
  CipherCtx main_;
  CipherCtx header_;
  EVP_MAC_CTX* mac_ = nullptr;
};

class ChachaSealer final : public PacketSealer {
 public:
  explicit ChachaSealer(std::span<const std::uint8_t> key) : c_(key) {}
  std::size_t padding_length_for(std::size_t payload_length) const override { return aead_padding(payload_length, 8); }
  void fill_padding(std::span<std::uint8_t> padding) override { std::fill(padding.begin(), padding.end(), 0); }
  std::size_t tag_length() const override { return 16; }
  void seal_packet(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    // The length and the body are both encrypted before tag() runs, because the tag covers
    // ciphertext. begin() must precede the other two main-key steps.
    c_.crypt_length(seq, packet.data());
    c_.begin(seq);
    c_.crypt_body(packet.data() + 4, packet.size() - 4);
    c_.tag(packet, tag.data());
  }

 private:
  ChachaPoly c_;
};

class ChachaOpener final : public PacketOpener {
 public:
  explicit ChachaOpener(std::span<const std::uint8_t> key) : c_(key) {}
  std::size_t length_prefix_size() const override { return 4; }
  std::uint32_t open_length(std::uint32_t seq, std::span<std::uint8_t> prefix) override {
    std::uint8_t copy[4];
    std::memcpy(copy, prefix.data(), 4);  // the tag covers the bytes as received
    c_.crypt_length(seq, copy);
    return load_u32(copy);
  }
  std::size_t tag_length() const override { return 16; }
  bool length_outside_blocks() const override { return true; }
  std::expected<std::span<std::uint8_t>, TransportError> open_packet(std::uint32_t seq, std::span<std::uint8_t> packet,
                                                                     std::span<const std::uint8_t> tag) override {
    // Tags the received bytes first and decrypts only on a match, so a rejected packet stays as it
    // arrived. No state is left behind either, since begin() restarts from `seq`.
    std::uint8_t mine[16];
    c_.begin(seq);
    c_.tag(packet, mine);
    // The size test comes first because the comparison reads 16 bytes. CRYPTO_memcmp takes the
    // same time wherever the tags differ.
    if (tag.size() != 16 || CRYPTO_memcmp(mine, tag.data(), 16) != 0)
      return std::unexpected(TransportError(TransportErrc::DecryptionError));
    c_.crypt_body(packet.data() + 4, packet.size() - 4);
    return packet.subspan(4);
  }

 private:
  ChachaPoly c_;
};

class ChachaCipher final : public CipherMethod {
 public:
  bool uses_mac() const override { return false; }
  std::size_t key_length() const override { return 64; }
  // No IV is derived from the key exchange: the packet sequence number serves as the nonce.
  std::size_t iv_length() const override { return 0; }
  std::unique_ptr<PacketOpener> new_opener(std::span<const std::uint8_t> key, std::span<const std::uint8_t>,
                                           std::span<const std::uint8_t>, const MacMethod*) const override {
    return std::make_unique<ChachaOpener>(key);
  }
  std::unique_ptr<PacketSealer> new_sealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t>,
                                           std::span<const std::uint8_t>, const MacMethod*) const override {
    return std::make_unique<ChachaSealer>(key);
  }
};

// ---- table --------------------------------------------------------------------------------

struct CipherTable {
  ClearCipher clear;
  // The columns are the OpenSSL cipher, key length, IV length and processing block, as in
  // BlockParams.
  BlockCipher des3_cbc{{&EVP_des_ede3_cbc, 24, 8, 8}};
  BlockCipher aes128_ctr{{&EVP_aes_128_ctr, 16, 16, 1}};
  BlockCipher aes192_ctr{{&EVP_aes_192_ctr, 24, 16, 1}};
  BlockCipher aes256_ctr{{&EVP_aes_256_ctr, 32, 16, 1}};
  BlockCipher aes128_cbc{{&EVP_aes_128_cbc, 16, 16, 16}};
  BlockCipher aes192_cbc{{&EVP_aes_192_cbc, 24, 16, 16}};
  BlockCipher aes256_cbc{{&EVP_aes_256_cbc, 32, 16, 16}};
  GcmCipher aes256_gcm;
  ChachaCipher chacha;
  // Points at the members above, so a copied or moved table would refer to the old object; table()
  // builds the single instance in place.
  std::unordered_map<std::string_view, const CipherMethod*> rows;
  CipherTable() {
    rows = {{"clear", &clear},
            {"none", &clear},
            {"3des-cbc", &des3_cbc},
            {"aes128-ctr", &aes128_ctr},
            {"aes192-ctr", &aes192_ctr},
            {"aes256-ctr", &aes256_ctr},
            {"aes256-gcm@openssh.com", &aes256_gcm},
            {"aes128-cbc", &aes128_cbc},
            {"aes192-cbc", &aes192_cbc},
            {"aes256-cbc", &aes256_cbc},
            {"chacha20-poly1305@openssh.com", &chacha}};
    // The map silently drops a repeated name, so a count other than the number of rows listed
    // stops the program at first use. Adding a cipher means changing this number too.
    if (rows.size() != 11) std::abort();
  }
};

// Built on the first call; the language makes that initialisation thread-safe, and later calls
// only read.
const CipherTable& table() {
  static const CipherTable t;
  return t;
}

}  // namespace

// Names match exactly, case included, and an unknown one gives null. The result belongs to the
// static table and must not be deleted.
const CipherMethod* find_cipher(std::string_view name) {
  const auto& rows = table().rows;
  auto it = rows.find(name);
  return it == rows.end() ? nullptr : it->second;
}

// The order is that of a hash map, so it says nothing about preference. Both names of the clear
// cipher, "clear" and "none", are included.
std::vector<std::string_view> cipher_algorithm_names() {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : table().rows) out.push_back(k);
  return out;
}

}  // namespace vaska
