#include "ssh_protocol/bcrypt_pbkdf.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <memory>
#include <string.h>  // explicit_bzero

namespace vaska {
namespace {

#include "ssh_protocol/blowfish_pi.inc"

// Blowfish state: the P-array and the four S-boxes.
struct Blowfish {
  std::uint32_t p[18];
  std::uint32_t s[4][256];

  void reset() {
    std::memcpy(p, kPiP, sizeof p);
    std::memcpy(s, kPiS, sizeof s);
  }
  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
};

// N independent Blowfish computations advanced in lockstep. One encipherment is a chain of
// dependent table look-ups, so a single state leaves the processor waiting on memory;
// interleaving the states of different output blocks fills those waits.
template <int N>
struct Lanes {
  Blowfish* bf[N];

  // One 64-bit block per lane, the left half in `l`.
  void encipher(std::uint32_t (&l)[N], std::uint32_t (&r)[N]) const {
    std::uint32_t xl[N];
    std::uint32_t xr[N];
    for (int n = 0; n < N; ++n) {
      xl[n] = l[n] ^ bf[n]->p[0];
      xr[n] = r[n];
    }
    for (int i = 1; i <= 16; i += 2) {
      for (int n = 0; n < N; ++n) xr[n] ^= bf[n]->f(xl[n]) ^ bf[n]->p[i];
      for (int n = 0; n < N; ++n) xl[n] ^= bf[n]->f(xr[n]) ^ bf[n]->p[i + 1];
    }
    for (int n = 0; n < N; ++n) {
      l[n] = xr[n] ^ bf[n]->p[17];
      r[n] = xl[n];
    }
  }

  // The expensive key schedule's step: the key's words into P, then P and the S-boxes
  // rewritten by enciphering a running block, which takes in the salt's words when there
  // is a salt. Keys and salts are 16 words (64 bytes), read cyclically.
  template <bool WithSalt>
  void expand(const std::uint32_t (*const (&key)[N])[16], const std::uint32_t (*const (&salt)[N])[16]) const {
    for (int n = 0; n < N; ++n)
      for (int i = 0; i < 18; ++i) bf[n]->p[i] ^= (*key[n])[i & 15];
    std::uint32_t l[N] = {};
    std::uint32_t r[N] = {};
    unsigned j = 0;
    auto next = [&] {
      if constexpr (WithSalt) {
        for (int n = 0; n < N; ++n) {
          l[n] ^= (*salt[n])[j];
          r[n] ^= (*salt[n])[j + 1];
        }
        j = (j + 2) & 15;
      }
      encipher(l, r);
    };
    for (int i = 0; i < 18; i += 2) {
      next();
      for (int n = 0; n < N; ++n) {
        bf[n]->p[i] = l[n];
        bf[n]->p[i + 1] = r[n];
      }
    }
    for (int b = 0; b < 4; ++b) {
      for (int k = 0; k < 256; k += 2) {
        next();
        for (int n = 0; n < N; ++n) {
          bf[n]->s[b][k] = l[n];
          bf[n]->s[b][k + 1] = r[n];
        }
      }
    }
  }
};

void load_words(const std::uint8_t* bytes, std::uint32_t (&words)[16]) {
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* b = bytes + 4 * i;
    words[i] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  }
}

// The bcrypt hash of one passphrase digest and N salt digests into N 32-byte outputs.
template <int N>
void bcrypt_hash(Blowfish* states, const std::uint8_t* sha2pass, const std::uint8_t (*sha2salt)[64],
                 std::uint8_t (*out)[32]) {
  Lanes<N> lanes;
  std::uint32_t pass[16];
  std::uint32_t salt[N][16];
  const std::uint32_t(*pass_of[N])[16];
  const std::uint32_t(*salt_of[N])[16];
  load_words(sha2pass, pass);
  for (int n = 0; n < N; ++n) {
    lanes.bf[n] = &states[n];
    states[n].reset();
    load_words(sha2salt[n], salt[n]);
    pass_of[n] = &pass;
    salt_of[n] = &salt[n];
  }
  lanes.template expand<true>(pass_of, salt_of);
  for (int i = 0; i < 64; ++i) {
    lanes.template expand<false>(salt_of, salt_of);
    lanes.template expand<false>(pass_of, pass_of);
  }
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  std::uint32_t data[4][2][N];
  for (int i = 0; i < 8; ++i) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(kMagic) + 4 * i;
    const std::uint32_t w =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    for (int n = 0; n < N; ++n) data[i / 2][i % 2][n] = w;
  }
  for (int i = 0; i < 64; ++i)
    for (auto& block : data) lanes.encipher(block[0], block[1]);
  // The words leave in little-endian order.
  for (int n = 0; n < N; ++n) {
    for (int i = 0; i < 8; ++i) {
      const std::uint32_t w = data[i / 2][i % 2][n];
      out[n][4 * i] = static_cast<std::uint8_t>(w);
      out[n][4 * i + 1] = static_cast<std::uint8_t>(w >> 8);
      out[n][4 * i + 2] = static_cast<std::uint8_t>(w >> 16);
      out[n][4 * i + 3] = static_cast<std::uint8_t>(w >> 24);
    }
  }
  explicit_bzero(pass, sizeof pass);
  explicit_bzero(salt, sizeof salt);
  explicit_bzero(data, sizeof data);
}

void sha512(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
  unsigned int len = 0;
  EVP_Digest(data, n, out, &len, EVP_sha512(), nullptr);
}

constexpr std::size_t kBlock = 32;
constexpr std::size_t kMaxOutput = kBlock * kBlock;
constexpr std::size_t kMaxSalt = std::size_t{1} << 20;
constexpr int kLanes = 2;

// Wipes the working state on every way out.
struct Work {
  Blowfish bf[kLanes];
  std::uint8_t sha2pass[64];
  std::uint8_t sha2salt[kLanes][64];
  std::uint8_t block[kLanes][kBlock];
  std::uint8_t sum[kLanes][kBlock];
  ~Work() { explicit_bzero(this, sizeof *this); }
};

// Output blocks first .. first + N - 1 (counted from 1), their rounds run in lockstep.
template <int N>
bool derive_blocks(Work& w, std::span<const std::uint8_t> salt, std::uint32_t first, unsigned rounds,
                   const std::atomic<bool>* stop) {
  std::unique_ptr<std::uint8_t[]> counted(new std::uint8_t[salt.size() + 4]);
  std::memcpy(counted.get(), salt.data(), salt.size());
  for (int n = 0; n < N; ++n) {
    const std::uint32_t count = first + static_cast<std::uint32_t>(n);
    std::uint8_t* c = counted.get() + salt.size();
    c[0] = static_cast<std::uint8_t>(count >> 24);
    c[1] = static_cast<std::uint8_t>(count >> 16);
    c[2] = static_cast<std::uint8_t>(count >> 8);
    c[3] = static_cast<std::uint8_t>(count);
    sha512(counted.get(), salt.size() + 4, w.sha2salt[n]);
  }
  bcrypt_hash<N>(w.bf, w.sha2pass, w.sha2salt, w.block);
  std::memcpy(w.sum, w.block, sizeof w.block);
  for (unsigned round = 1; round < rounds; ++round) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    for (int n = 0; n < N; ++n) sha512(w.block[n], kBlock, w.sha2salt[n]);
    bcrypt_hash<N>(w.bf, w.sha2pass, w.sha2salt, w.block);
    for (int n = 0; n < N; ++n)
      for (std::size_t i = 0; i < kBlock; ++i) w.sum[n][i] ^= w.block[n][i];
  }
  return true;
}

}  // namespace

std::expected<void, BcryptPbkdfError> bcrypt_pbkdf(std::span<const std::uint8_t> passphrase,
                                                   std::span<const std::uint8_t> salt, unsigned rounds,
                                                   std::span<std::uint8_t> out, const std::atomic<bool>* stop) {
  if (rounds == 0 || passphrase.empty() || salt.empty() || salt.size() > kMaxSalt || out.empty() || out.size() > kMaxOutput)
    return std::unexpected(BcryptPbkdfError::InvalidParameters);
  // Block n (from 1) fills every stride-th byte of the output from byte n - 1 on.
  const std::size_t stride = (out.size() + kBlock - 1) / kBlock;
  const std::size_t per_block = (out.size() + stride - 1) / stride;

  auto work = std::make_unique<Work>();
  sha512(passphrase.data(), passphrase.size(), work->sha2pass);
  for (std::size_t first = 1; first <= stride;) {
    const int lanes = stride - first + 1 >= kLanes ? kLanes : 1;
    const bool done = lanes == kLanes ? derive_blocks<kLanes>(*work, salt, static_cast<std::uint32_t>(first), rounds, stop)
                                      : derive_blocks<1>(*work, salt, static_cast<std::uint32_t>(first), rounds, stop);
    if (!done) return std::unexpected(BcryptPbkdfError::Cancelled);
    for (int n = 0; n < lanes; ++n) {
      const std::size_t count = first + static_cast<std::size_t>(n);
      for (std::size_t i = 0; i < per_block; ++i) {
        const std::size_t dest = i * stride + (count - 1);
        if (dest >= out.size()) break;
        out[dest] = work->sum[n][i];
      }
    }
    first += static_cast<std::size_t>(lanes);
  }
  return {};
}

}  // namespace vaska
