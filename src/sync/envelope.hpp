#pragma once
// The password envelope of a backup's content. Encryption writes format 2: PBKDF2-HMAC-SHA-256
// (100,000 iterations, 16-byte salt) and AES-256-GCM (12-byte nonce), as compact JSON
// {"v":2,"salt":...,"iv":...,"ct":...} with standard padded base64. Decryption also opens the
// older text form (base64 of AES-128-CBC, key and IV from the SHA-256 of the password's
// characters reversed and joined by "*"), which is read and never written.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace marvolt::sync {

inline constexpr std::uint8_t kEnvelopeVersion = 2;
inline constexpr int kKeyIterations = 100'000;

struct SyncCryptoError {
  enum class Kind { EmptyPassword, Encrypt, DecryptFailed, Base64, Json, UnsupportedVersion, InvalidFormat };
  SyncCryptoError(Kind k, std::string c = {}, std::uint8_t v = 0) : kind(k), cause(std::move(c)), version(v) {}
  Kind kind;
  std::string cause;          // Encrypt, Base64, Json
  std::uint8_t version = 0;   // UnsupportedVersion

  // "密码不能为空", "解密失败: 密码错误或数据已损坏", ...: what the commands answer.
  std::string text() const;
};

std::expected<std::string, SyncCryptoError> encrypt_payload_v2(std::string_view plaintext, std::string_view password);
std::expected<std::string, SyncCryptoError> decrypt_sync_payload(std::string_view content, std::string_view password);

// True for a current summary: a JSON object with a top-level key "encVersion" or "enc_version".
bool has_enc_version(std::string_view summary);

}  // namespace marvolt::sync
