#pragma once
// Encryption of the secrets the local store keeps (passwords, keys, passphrases,
// certificates, secret settings).
//
// Stored form of one field: "$ENC$1$" + base64(salt 16) + "$" + base64(nonce 12) + "$" +
// base64(AES-256-GCM cipher text with its 16-byte tag). The field key is PBKDF2-HMAC-SHA-256
// (1,000 iterations, 32 bytes) whose password is the master key followed by the salt and whose
// salt is the salt.
//
// The master key is 32 random bytes made on first start and kept in `credential.key` in the
// application data folder: "CVK1", format version 1, protection mode 0 (the payload is the
// key itself; the file is created with mode 0600 and is the protection), then the key. An
// existing key file is never replaced: one that cannot be used is reported and left alone.

#include "runtime/base64.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::crypto {

inline constexpr std::string_view kKeyFileName = "credential.key";
inline constexpr std::string_view kEncryptedPrefix = "$ENC$";

using MasterKey = std::array<std::uint8_t, 32>;

// Records <app_data_dir>/credential.key as the key file for this process; only the first
// call counts. Creates nothing.
void key_file_path(const std::filesystem::path& app_data_dir);
std::optional<std::filesystem::path> key_file_location();

// Reads a key file: none when it cannot be read, is shorter than 6 bytes, lacks the magic,
// is protected in a form this platform cannot open, or does not hold exactly 32 bytes.
std::optional<MasterKey> read_key_file(const std::filesystem::path& file);
// Creates the key file (mode 0600) holding `key`; fails when a file is already there.
std::expected<void, std::string> store_master_key(const std::filesystem::path& file, const MasterKey& key);

// The key held in `file`, or a new one stored there when no file exists. A file that is there
// but cannot be used is reported and left as it is.
std::expected<MasterKey, std::string> load_or_create_key_file(const std::filesystem::path& file);

// The master key of this process: read from the key file, or made and stored when there is
// none yet. Computed once per process after the location is known.
std::expected<MasterKey, std::string> load_or_create_master_key();
std::expected<void, std::string> ensure_master_key();

// An absent value or the empty text gives none; a value already in the stored form is
// returned unchanged; anything else is encrypted under the master key.
std::expected<std::optional<std::string>, std::string> encrypt_field(const std::optional<std::string>& value);
// An absent or empty value gives none; a value without the "$ENC$" prefix is returned as it is.
std::expected<std::optional<std::string>, std::string> decrypt_field(const std::optional<std::string>& value);

// The same with explicit keys (the master key is the only one the program uses).
std::expected<std::string, std::string> encrypt_with_key(const MasterKey& key, std::string_view plain);
std::expected<std::string, std::string> decrypt_with_keys(std::span<const MasterKey> keys, std::string_view stored);

// Standard base64 (runtime/base64.hpp), under the names the store's callers use.
inline std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }
inline std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  return base64::decode(text);
}

}  // namespace marvolt::crypto
