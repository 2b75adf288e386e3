/*
 * Seals and opens single text fields with AES-256-GCM under one master key kept in a file.
 * encrypt_field and decrypt_field get that key through load_or_create_master_key, which reads or
 * creates the file once per process and keeps the outcome, be it a key or an error. A random salt
 * gives each field its own derived key, so the stored text carries salt, nonce and sealed bytes
 * together. key_file_path has to be called before the master key is first needed. Failures come
 * back as text in std::expected.
 */
#include "utils/crypto.hpp"

#include "runtime/utf8.hpp"

#include "runtime/logging.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::crypto {
namespace {

// The key file is laid out as magic in bytes 0 to 3, version in byte 4, mode in byte 5 and the key
// in bytes 6 to 37, 38 bytes in all.
constexpr std::string_view kMagic = "CVK1";
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::uint8_t kModePlainPayload = 0;
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
// Part of the stored format though not written into it: with another count, fields already stored
// would derive a different key and no longer open.
constexpr int kFieldIterations = 1000;
// A valid file has 38 bytes; the limit stops read_key_file from loading a large file that happens
// to have this name.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

auto log() { return logging::get("marvolt_lib::utils::crypto"); }

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so a later
// failure does not report a stale reason. Call it right after the failing call.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// The mutex guards file, which stays empty until key_file_path has been called.
struct Location {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
};

// Allocated once and never deleted, so it remains usable while other static objects are being
// destroyed at exit.
Location& location() {
  static Location* l = new Location();
  return *l;
}

// result is written inside call_once and read only after that returns, which orders the accesses
// without a mutex. The empty error is a placeholder that the first computation replaces.
struct KeyState {
  std::once_flag once;
  std::expected<MasterKey, std::string> result = std::unexpected(std::string());
};

KeyState& key_state() {
  static KeyState* s = new KeyState();
  return *s;
}

// Field key: PBKDF2-HMAC-SHA-256 over (key || salt) with the salt.
bool derive_field_key(const MasterKey& key, std::span<const std::uint8_t> salt, std::array<std::uint8_t, 32>& out) {
  // For a field sealed here this is 32 + 16 = 48 bytes. The salt goes in twice, as the password's
  // tail and as the PBKDF2 salt, and both directions rely on this same construction.
  std::vector<std::uint8_t> password(key.begin(), key.end());
  password.insert(password.end(), salt.begin(), salt.end());
  const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                   salt.data(), static_cast<int>(salt.size()), kFieldIterations, EVP_sha256(),
                                   static_cast<int>(out.size()), out.data());
  // The buffer holds a copy of the master key, so it is wiped whether or not the derivation
  // worked.
  OPENSSL_cleanse(password.data(), password.size());
  return ok == 1;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Treats the last 16 bytes of sealed as the tag and the rest as cipher text: 21 bytes are 5 of
// text and 16 of tag. plain is assigned only after the tag has been verified. A wrong key, altered
// data and an OpenSSL failure all give false, which lets the caller simply try its next key.
bool open_gcm(const MasterKey& key, std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> sealed,
                                  std::string& plain) {
  if (sealed.size() < kTagLen) return false;
  std::array<std::uint8_t, 32> field_key{};
  if (!derive_field_key(key, salt, field_key)) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Initialised in two steps, because the nonce length has to be set after the cipher is chosen
  // and before key and nonce are supplied.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, field_key.data(), nonce.data()) == 1;
  // The context has taken in the key by now, so the local copy can go before any result is looked
  // at.
  OPENSSL_cleanse(field_key.data(), field_key.size());
  const std::size_t body = sealed.size() - kTagLen;
  std::string out(body, '\0');
  int len = 0;
  // An empty body is valid, being the sealed form of an empty text; then only the tag is checked.
  if (ok && body > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, sealed.data(),
                           static_cast<int>(body)) == 1;
  }
  // The expected tag must be in place before the final call, which does the comparison.
  if (ok) {
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                             const_cast<std::uint8_t*>(sealed.data() + body)) == 1;
  }
  int final_len = 0;
  if (ok) ok = EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &final_len) == 1;
  // A key that does not fit may leave entries in the error queue; without this a later
  // openssl_reason could report them.
  ERR_clear_error();
  if (!ok) {
    // At this point out may hold decrypted bytes that failed authentication, so they are wiped and
    // not handed on.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  plain = std::move(out);
  return true;
}

// Exists is kept apart from Failed so that a caller who lost a race can read the other writer's
// key.
enum class CreateOutcome { Created, Exists, Failed };

CreateOutcome create_key_file(const std::filesystem::path& file, const MasterKey& key, std::string& error) {
  std::error_code ec;
  // The error code is not looked at: if the folder is still missing, the open below fails and
  // reports it.
  std::filesystem::create_directories(file.parent_path(), ec);

  std::array<std::uint8_t, 6 + 32> content{};
  std::memcpy(content.data(), kMagic.data(), kMagic.size());
  content[4] = kFormatVersion;
  content[5] = kModePlainPayload;
  std::memcpy(content.data() + 6, key.data(), key.size());

  // Written to a private temporary file first and then linked into place: the key file either
  // appears complete or not at all, and link() never replaces a file that is already there.
  std::array<std::uint8_t, 8> rnd{};
  RAND_bytes(rnd.data(), static_cast<int>(rnd.size()));
  auto tmp = file;
  // The temporary name sits in the same folder as the key file because link() cannot cross file
  // systems. Process id and random bytes keep concurrent writers apart.
  tmp += fmt::format(".tmp-{}-{:02x}", ::getpid(), fmt::join(rnd, ""));
  // O_EXCL refuses a temporary file that already exists, and mode 0600 applies from creation, so
  // there is no moment at which others could read the key.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = fmt::format("写入密钥文件失败: {}", std::strerror(errno));
    OPENSSL_cleanse(content.data(), content.size());
    return CreateOutcome::Failed;
  }
  std::size_t done = 0;
  bool ok = true;
  // write() may take only part of the data, so the loop goes on from done. An interrupted call is
  // repeated; a return of 0 counts as failure, which avoids an endless loop.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  OPENSSL_cleanse(content.data(), content.size());
  // The data must reach the disk before the final name exists, or a crash could leave a key file
  // with incomplete contents.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Saved here because close() and unlink() may overwrite errno before the message is built.
  const int write_errno = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    error = fmt::format("写入密钥文件失败: {}", std::strerror(write_errno));
    return CreateOutcome::Failed;
  }
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (link_errno == EEXIST) return CreateOutcome::Exists;
    error = fmt::format("写入密钥文件失败: {}", std::strerror(link_errno));
    return CreateOutcome::Failed;
  }
  ::unlink(tmp.c_str());
  // Syncing the folder makes the new name itself survive a crash. It is best effort: the key file
  // is already in place, so a failure here does not change the outcome.
  if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return CreateOutcome::Created;
}

std::expected<MasterKey, std::string> compute_master_key_impl(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and leads to the
  // error below, not to a new key.
  const bool present = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
  if (present) {
    // A present but unusable file ends in an error and never in a fresh key, since fields sealed
    // under the old key could not be opened with a new one.
    if (auto key = read_key_file(file)) return *key;
    const std::string text = fmt::format("密钥文件无法读取，已保留原文件: {}", file.string());
    log()->warn("[crypto] {}", text);
    return std::unexpected(text);
  }
  MasterKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected("生成主密钥失败: " + openssl_reason());
  }
  std::string error;
  switch (create_key_file(file, key, error)) {
    case CreateOutcome::Created:
      log()->info("[crypto] 已创建主密钥文件: {}", file.string());
      return key;
    case CreateOutcome::Exists: {
      // Another instance created it in the meantime: use what it wrote.
      OPENSSL_cleanse(key.data(), key.size());
      if (auto stored = read_key_file(file)) return *stored;
      return std::unexpected(fmt::format("密钥文件无法读取，已保留原文件: {}", file.string()));
    }
    case CreateOutcome::Failed:
      break;
  }
  OPENSSL_cleanse(key.data(), key.size());
  // Without a stored key, secrets written now could never be read again: refuse instead.
  log()->warn("[crypto] 持久化主密钥失败: {}", error);
  return std::unexpected(error);
}

// Version part: optional "+", one or more decimal digits, value 0 to 255.
std::optional<unsigned> parse_version(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so v never exceeds 2559 and cannot overflow however long the input
    // is. "+001" gives 1, while "256" is refused at its third digit.
    if (v > 255) return std::nullopt;
  }
  return v;
}

}  // namespace

// ---- key file -------------------------------------------------------------------------------

std::expected<MasterKey, std::string> load_or_create_key_file(const std::filesystem::path& file) {
  return compute_master_key_impl(file);
}

void key_file_path(const std::filesystem::path& app_data_dir) {
  auto& l = location();
  std::lock_guard lock(l.mutex);
  // The master key is computed only once, so moving the location later would leave the path and
  // the key in use out of step.
  if (!l.file) l.file = app_data_dir / kKeyFileName;
}

std::optional<std::filesystem::path> key_file_location() {
  auto& l = location();
  std::lock_guard lock(l.mutex);
  return l.file;
}

std::optional<MasterKey> read_key_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes;
  char buf[4096];
  // The last, short block makes read() fail but still sets gcount. A 38-byte file fails at once
  // with gcount 38 and is appended; the next round has gcount 0 and ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    if (bytes.size() > kMaxKeyFileBytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  std::optional<MasterKey> result;
  // The size is tested first, because the magic and the mode byte are read straight from the
  // buffer.
  if (bytes.size() >= 6 && std::string_view(bytes.data(), 4) == kMagic) {
    // Mode 1 is a blob of the Windows data-protection API, which this platform cannot open;
    // every other mode carries the key itself (protected by the file's permissions).
    const auto mode = static_cast<std::uint8_t>(bytes[5]);
    if (mode != 1 && bytes.size() - 6 == 32) {
      MasterKey key{};
      std::memcpy(key.data(), bytes.data() + 6, 32);
      result = key;
    }
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return result;
}

// Unlike load_or_create_key_file, this treats a file that is already there as an error.
// create_key_file sets no text for that case, so the message is made here.
std::expected<void, std::string> store_master_key(const std::filesystem::path& file, const MasterKey& key) {
  std::string error;
  switch (create_key_file(file, key, error)) {
    case CreateOutcome::Created: return {};
    case CreateOutcome::Exists: return std::unexpected("写入密钥文件失败: " + std::string(std::strerror(EEXIST)));
    case CreateOutcome::Failed: break;
  }
  return std::unexpected(error);
}

std::expected<MasterKey, std::string> load_or_create_master_key() {
  const auto file = key_file_location();
  // Tested ahead of call_once, so a call made before the location is known does not use up the
  // single attempt.
  if (!file) return std::unexpected(std::string("未设置密钥文件位置，本地加密不可用"));
  auto& s = key_state();
  // Concurrent first callers wait here for the one computation. An error is kept as well: a key
  // file repaired later is picked up only by a new process.
  std::call_once(s.once, [&] { s.result = load_or_create_key_file(*file); });
  return s.result;
}

// Makes sure the key exists, or reports why not, without handing it to the caller.
std::expected<void, std::string> ensure_master_key() {
  auto key = load_or_create_master_key();
  if (!key) return std::unexpected(std::move(key.error()));
  return {};
}

// ---- fields ---------------------------------------------------------------------------------

std::expected<std::string, std::string> encrypt_with_key(const MasterKey& key, std::string_view plain) {
  std::array<std::uint8_t, kSaltLen> salt{};
  std::array<std::uint8_t, kNonceLen> nonce{};
  // A field is never written with a salt or nonce that did not come from the random source.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
      RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return std::unexpected("创建加密器失败: " + openssl_reason());
  }
  std::array<std::uint8_t, 32> field_key{};
  if (!derive_field_key(key, salt, field_key)) return std::unexpected("创建加密器失败: " + openssl_reason());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  const bool ready = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                     EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
                     EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, field_key.data(), nonce.data()) == 1;
  OPENSSL_cleanse(field_key.data(), field_key.size());
  if (!ready) return std::unexpected("创建加密器失败: " + openssl_reason());
  if (plain.size() > (std::size_t{1} << 36) - 32) return std::unexpected(std::string("加密失败: aead::Error"));

  // GCM cipher text is as long as the plain text, so the tag starts at plain.size(): 5 bytes of
  // text give 21 sealed bytes.
  std::vector<std::uint8_t> sealed(plain.size() + kTagLen);
  int len = 0;
  // An empty text skips this step and leaves len at 0; the sealed value is then the 16-byte tag
  // alone.
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), sealed.data(), &len,
                                          reinterpret_cast<const unsigned char*>(plain.data()),
                                          static_cast<int>(plain.size())) != 1) {
    return std::unexpected("加密失败: " + openssl_reason());
  }
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), sealed.data() + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), sealed.data() + plain.size()) != 1) {
    return std::unexpected("加密失败: " + openssl_reason());
  }
  // The standard base64 alphabet has no "$", so the separators stay unambiguous when
  // decrypt_with_keys splits the text.
  return fmt::format("$ENC$1${}${}${}", base64_encode(salt), base64_encode(nonce), base64_encode(sealed));
}

std::expected<std::string, std::string> decrypt_with_keys(std::span<const MasterKey> keys, std::string_view stored) {
  // Splits at every "$": "$ENC$1$S$N$C" gives "", "ENC", "1", "S", "N" and "C". The leading "$" is
  // why the first part must be empty, and one more or one fewer separator fails the count of six.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = stored.find('$', start);
    parts.push_back(stored.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  if (parts.size() != 6 || !parts[0].empty() || parts[1] != "ENC") return std::unexpected(std::string("加密数据格式无效"));
  const auto version = parse_version(parts[2]);
  if (!version) return std::unexpected(std::string("无效的加密版本号"));
  if (*version != 1) return std::unexpected(fmt::format("不支持的加密版本: {}", *version));
  auto salt = base64_decode(parts[3]);
  if (!salt) return std::unexpected("Salt 解码失败: " + salt.error());
  auto nonce = base64_decode(parts[4]);
  if (!nonce) return std::unexpected("Nonce 解码失败: " + nonce.error());
  auto sealed = base64_decode(parts[5]);
  if (!sealed) return std::unexpected("密文解码失败: " + sealed.error());
  if (nonce->size() != kNonceLen) return std::unexpected(fmt::format("Nonce 长度无效: {} 字节", nonce->size()));
  // A wrong key fails the tag check, so the first key that opens the value is the right one. With
  // no keys at all the loop is skipped and the mismatch error below is returned.
  for (const auto& key : keys) {
    std::string plain;
    if (open_gcm(key, *salt, *nonce, *sealed, plain)) {
      // The key did fit here, so trying the others would be pointless; the bytes are wiped because
      // they are decrypted data.
      if (!utf8::is_valid(plain)) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(std::string("解密结果不是有效的 UTF-8 字符串"));
      }
      return plain;
    }
  }
  return std::unexpected(std::string("解密失败：密钥不匹配或数据已损坏"));
}

std::expected<std::optional<std::string>, std::string> encrypt_field(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::optional<std::string>();
  if (value->starts_with(kEncryptedPrefix)) return value;
  auto key = load_or_create_master_key();
  // Without a key the caller gets an error, never the plain value back, so it cannot store the
  // secret unsealed by mistake.
  if (!key) return std::unexpected("创建加密器失败: " + key.error());
  auto sealed = encrypt_with_key(*key, *value);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::optional<std::string>(std::move(*sealed));
}

std::expected<std::optional<std::string>, std::string> decrypt_field(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::optional<std::string>();
  if (value->size() < kEncryptedPrefix.size() || !value->starts_with(kEncryptedPrefix)) return value;
  std::vector<MasterKey> keys;
  // A missing key is not reported on its own: keys stays empty, so a malformed value still gets
  // its format error and a well-formed one ends in the mismatch error.
  if (auto key = load_or_create_master_key()) keys.push_back(*key);
  auto plain = decrypt_with_keys(keys, *value);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return std::optional<std::string>(std::move(*plain));
}

}  // namespace marvolt::crypto
