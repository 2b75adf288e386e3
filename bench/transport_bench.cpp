// Seal and open of 32 KiB packets per cipher and MAC, beside OpenSSL's raw EVP speed for
// the same primitives on the same bytes (the limit: no framing, no padding, no sequence
// numbers). Compare "seal/<cipher>/<mac>" with "raw_seal/<cipher>/<mac>" and the same for
// open; both sides of an open copy the received bytes into the work buffer first, as a
// socket read does.

#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/mac.hpp"
#include "ssh_protocol/packet.hpp"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vaska;

constexpr std::size_t kPayload = 32 * 1024;
// Received packets cycle through a pool; both open benchmarks read from pools of the same
// size so that they meet the same caches.
constexpr std::size_t kPool = 16;

struct Combo {
  const char* cipher;
  const char* mac;
};

const Combo kCombos[] = {
    {"chacha20-poly1305@openssh.com", "none"},
    {"aes256-gcm@openssh.com", "none"},
    {"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
    {"aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
    {"aes256-ctr", "hmac-sha2-512-etm@openssh.com"},
    {"aes256-ctr", "hmac-sha1"},
    {"aes256-cbc", "hmac-sha2-256"},
    {"3des-cbc", "hmac-sha1"},
};

struct Keys {
  std::vector<std::uint8_t> key, iv, mac_key;
  const CipherMethod* cipher;
  const MacMethod* mac;
  explicit Keys(const Combo& c) : cipher(find_cipher(c.cipher)), mac(find_mac(c.mac)) {
    key.assign(cipher->key_length(), 0x42);
    iv.assign(cipher->iv_length(), 0x24);
    mac_key.assign(mac->key_length(), 0x17);
  }
};

void seal(benchmark::State& state, Combo combo) {
  Keys k(combo);
  auto sealer = k.cipher->new_sealer(k.key, k.iv, k.mac_key, k.mac);
  PacketBuffer out;
  out.packet_data.reserve(kPayload + 256);
  for (auto _ : state) {
    auto payload = sealer->begin_packet(out, kPayload);  // payload built in place
    benchmark::DoNotOptimize(payload.data());
    sealer->finish_packet(out);
    benchmark::DoNotOptimize(out.packet_data.data());
    out.packet_data.discard();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void open(benchmark::State& state, Combo combo) {
  Keys k(combo);
  std::vector<std::uint8_t> payload(kPayload, 0x5a);
  PacketBuffer in;
  PacketReader reader;
  std::unique_ptr<PacketOpener> opener;
  std::vector<SecureBuffer> pool;
  std::size_t next = kPool;
  auto refill = [&] {
    auto sealer = k.cipher->new_sealer(k.key, k.iv, k.mac_key, k.mac);
    opener = k.cipher->new_opener(k.key, k.iv, k.mac_key, k.mac);
    pool.clear();
    PacketBuffer out;
    for (std::size_t i = 0; i < kPool; ++i) {
      sealer->write_packet(payload, out);
      pool.emplace_back(out.packet_data.span());
      out.packet_data.discard();
    }
    in.sequence_number = 0;
    next = 0;
  };
  for (auto _ : state) {
    if (next == kPool) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    const SecureBuffer& wire = pool[next++];
    std::size_t pos = 0;
    while (!reader.packet_ready()) {
      auto dst = reader.prepare(in, *opener);
      std::memcpy(dst.data(), wire.data() + pos, dst.size());
      pos += dst.size();
      if (!reader.commit(dst.size(), in, *opener)) state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(reader.payload(in).data());
    reader.next(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

// ---- OpenSSL raw: the same primitives over the same byte counts ---------------------------

struct Raw {
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_MAC_CTX* mac = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  bool chacha = false, gcm = false;
  std::size_t body;  // bytes a packet of kPayload encrypts: padding byte + payload + padding
  std::vector<std::uint8_t> iv;
  Raw(const Combo& c, bool encrypt) {
    Keys k(c);
    iv = k.iv;
    std::string name = c.cipher;
    chacha = name == "chacha20-poly1305@openssh.com";
    gcm = name == "aes256-gcm@openssh.com";
    body = 1 + kPayload + 15;
    cipher = chacha ? EVP_chacha20()
             : gcm  ? EVP_aes_256_gcm()
             : name == "aes128-ctr" ? EVP_aes_128_ctr()
             : name == "aes256-ctr" ? EVP_aes_256_ctr()
             : name == "aes256-cbc" ? EVP_aes_256_cbc()
                                    : EVP_des_ede3_cbc();
    std::vector<std::uint8_t> zero_iv(16, 0);
    EVP_CipherInit_ex(enc, cipher, nullptr, k.key.data(), gcm ? k.iv.data() : zero_iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(enc, 0);
    if (chacha) {
      mac = EVP_MAC_CTX_new(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
    } else if (!gcm) {
      std::string digest = std::string(c.mac).find("512") != std::string::npos   ? "SHA512"
                           : std::string(c.mac).find("256") != std::string::npos ? "SHA256"
                                                                                 : "SHA1";
      mac = EVP_MAC_CTX_new(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                             OSSL_PARAM_construct_end()};
      EVP_MAC_init(mac, k.mac_key.data(), k.mac_key.size(), params);
    }
  }
  ~Raw() {
    EVP_CIPHER_CTX_free(enc);
    EVP_MAC_CTX_free(mac);
  }
  void run(std::uint8_t* p, bool encrypt) {
    int n = 0;
    std::uint8_t tag[64];
    std::size_t t = 0;
    static const std::uint8_t key32[32] = {1};
    if (gcm) {
      EVP_CipherInit_ex(enc, nullptr, nullptr, nullptr, iv.data(), -1);
      EVP_CipherUpdate(enc, nullptr, &n, p, 4);  // the 4 length bytes as AAD
      EVP_CipherUpdate(enc, p + 4, &n, p + 4, static_cast<int>(body));
      if (encrypt) {
        EVP_CipherFinal_ex(enc, p, &n);
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);
      } else {
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_SET_TAG, 16, tag);
        benchmark::DoNotOptimize(EVP_CipherFinal_ex(enc, p, &n));  // the tag check
      }
      return;
    }
    if (chacha) {
      EVP_MAC_init(mac, key32, 32, nullptr);
      if (!encrypt) EVP_MAC_update(mac, p, body + 4);
      EVP_CipherUpdate(enc, p + 4, &n, p + 4, static_cast<int>(body));
      if (encrypt) EVP_MAC_update(mac, p, body + 4);
      EVP_MAC_final(mac, tag, &t, sizeof tag);
      return;
    }
    EVP_MAC_init(mac, nullptr, 0, nullptr);
    if (!encrypt) EVP_MAC_update(mac, p, body + 4);
    EVP_CipherUpdate(enc, p + 4, &n, p + 4, static_cast<int>(body - body % 16));
    if (encrypt) EVP_MAC_update(mac, p, body + 4);
    EVP_MAC_final(mac, tag, &t, sizeof tag);
  }
};

void raw_seal(benchmark::State& state, Combo combo) {
  Raw raw(combo, true);
  std::vector<std::uint8_t> buf(4 + raw.body + 64, 0x5a);
  for (auto _ : state) {
    raw.run(buf.data(), true);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void raw_open(benchmark::State& state, Combo combo) {
  Raw raw(combo, false);
  std::vector<std::vector<std::uint8_t>> pool(kPool, std::vector<std::uint8_t>(4 + raw.body + 64, 0x5a));
  std::vector<std::uint8_t> buf(pool[0].size());
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& wire = pool[next++ % kPool];
    std::memcpy(buf.data(), wire.data(), wire.size());  // the socket read's copy
    raw.run(buf.data(), false);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

int register_all() {
  for (const auto& c : kCombos) {
    const std::string tail = std::string(c.cipher) + "/" + c.mac;
    benchmark::RegisterBenchmark(("seal/" + tail).c_str(), seal, c);
    benchmark::RegisterBenchmark(("raw_seal/" + tail).c_str(), raw_seal, c);
    benchmark::RegisterBenchmark(("open/" + tail).c_str(), open, c);
    benchmark::RegisterBenchmark(("raw_open/" + tail).c_str(), raw_open, c);
  }
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
