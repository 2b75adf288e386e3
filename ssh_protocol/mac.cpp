#include "ssh_protocol/mac.hpp"

#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/wire.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cassert>
#include <stdexcept>
#include <unordered_map>

namespace vaska {
namespace {

class NoneMac final : public PacketMac {
 public:
  std::size_t mac_length() const override { return 0; }
  bool is_etm() const override { return false; }
  void compute_mac(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>) override {}
  bool verify_mac(std::uint32_t, std::span<const std::uint8_t>, std::span<const std::uint8_t>) override { return true; }
};

class NoneMacMethod final : public MacMethod {
 public:
  std::size_t key_length() const override { return 0; }
  std::unique_ptr<PacketMac> new_mac(std::span<const std::uint8_t>) const override { return std::make_unique<NoneMac>(); }
};

// The HMAC context is keyed once; EVP_MAC_init with no key restarts it with the same key.
class HmacMac final : public PacketMac {
 public:
  HmacMac(const char* digest, std::size_t length, bool etm, std::span<const std::uint8_t> key)
      : length_(length), etm_(etm), key_(key) {
    static EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = EVP_MAC_CTX_new(hmac);
    if (ctx_ == nullptr) throw std::runtime_error("HMAC unavailable");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx_, key_.data(), key_.size(), params) != 1) throw std::runtime_error("HMAC init failed");
  }
  ~HmacMac() override { EVP_MAC_CTX_free(ctx_); }
  HmacMac(const HmacMac&) = delete;
  HmacMac& operator=(const HmacMac&) = delete;

  std::size_t mac_length() const override { return length_; }
  bool is_etm() const override { return etm_; }

  void compute_mac(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) override {
    assert(out.size() == length_);
    compute(seq, data, out.data());
  }

  bool verify_mac(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<const std::uint8_t> tag) override {
    std::array<std::uint8_t, 64> mine{};
    compute(seq, data, mine.data());
    if (tag.size() != length_) return false;
    return CRYPTO_memcmp(mine.data(), tag.data(), length_) == 0;
  }

 private:
  void compute(std::uint32_t seq, std::span<const std::uint8_t> data, std::uint8_t* out) {
    std::uint8_t seqb[4];
    store_u32(seqb, seq);
    std::size_t n = 0;
    EVP_MAC_init(ctx_, nullptr, 0, nullptr);
    EVP_MAC_update(ctx_, seqb, 4);
    EVP_MAC_update(ctx_, data.data(), data.size());
    EVP_MAC_final(ctx_, out, &n, 64);
  }

  std::size_t length_;
  bool etm_;
  SecureBuffer key_;
  EVP_MAC_CTX* ctx_ = nullptr;
};

class HmacMethod final : public MacMethod {
 public:
  HmacMethod(const char* digest, std::size_t length, bool etm) : digest_(digest), length_(length), etm_(etm) {}
  std::size_t key_length() const override { return length_; }
  std::unique_ptr<PacketMac> new_mac(std::span<const std::uint8_t> key) const override {
    assert(key.size() == length_);
    return std::make_unique<HmacMac>(digest_, length_, etm_, key);
  }

 private:
  const char* digest_;
  std::size_t length_;
  bool etm_;
};

struct MacTable {
  NoneMacMethod none;
  HmacMethod sha1{"SHA1", 20, false}, sha256{"SHA256", 32, false}, sha512{"SHA512", 64, false};
  HmacMethod sha1_etm{"SHA1", 20, true}, sha256_etm{"SHA256", 32, true}, sha512_etm{"SHA512", 64, true};
  std::unordered_map<std::string_view, const MacMethod*> rows;
  MacTable() {
    rows = {{"none", &none},
            {"hmac-sha1", &sha1},
            {"hmac-sha2-256", &sha256},
            {"hmac-sha2-512", &sha512},
            {"hmac-sha1-etm@openssh.com", &sha1_etm},
            {"hmac-sha2-256-etm@openssh.com", &sha256_etm},
            {"hmac-sha2-512-etm@openssh.com", &sha512_etm}};
    if (rows.size() != 7) std::abort();
  }
};

const MacTable& table() {
  static const MacTable t;  // thread-safe one-time construction
  return t;
}

}  // namespace

const MacMethod* find_mac(std::string_view name) {
  const auto& rows = table().rows;
  auto it = rows.find(name);
  return it == rows.end() ? nullptr : it->second;
}

std::vector<std::string_view> mac_algorithm_names() {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : table().rows) out.push_back(k);
  return out;
}

}  // namespace vaska
