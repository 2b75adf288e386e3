/*
 * Encrypts and decrypts backup payloads with a password. Encryption writes a JSON envelope whose
 * salt, nonce and AES-256-GCM ciphertext are Base64 text, with the key derived by PBKDF2.
 * Decryption looks at the content: an envelope of the current version takes the GCM path, and
 * anything else is read as the older Base64 form in AES-128-CBC. Failures are returned as
 * SyncCryptoError, and a wrong password gives the same DecryptFailed as damaged data.
 */
#include "sync/envelope.hpp"

#include "models/json.hpp"
#include "runtime/base64.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <sys/random.h>

namespace marvolt::sync {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Error = SyncCryptoError;
using Kind = SyncCryptoError::Kind;

constexpr std::uint64_t kGcmMaxPlaintext = 68'719'476'736ULL;  // 2^36 - 32 plus the 32 the limit leaves

// Lets unique_ptr free the context on every return path.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Wipes a key when it goes.
template <std::size_t N>
struct Key {
  unsigned char bytes[N];
  // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
  ~Key() { OPENSSL_cleanse(bytes, N); }
};

// Reports the earliest queued error and clears the rest, so that a later failure does not pick up
// a stale reason.
std::string openssl_reason() {
  const unsigned long e = ERR_get_error();
  if (!e) return "OpenSSL error";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Random bytes from the kernel's source.
bool fill_random(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // A call may deliver only part of the request, so each pass asks for what is still lacking.
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Encryption and decryption both derive the key here. Changing the iteration count or the hash
// would leave existing envelopes unreadable, since neither is recorded in them.
bool derive_key(std::string_view password, const Bytes& salt, Key<32>& key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                           kKeyIterations, EVP_sha256(), 32, key.bytes) == 1;
}

struct Envelope {
  std::uint8_t v = 0;
  std::string salt, iv, ct;
};

// The content as an envelope: one JSON object holding each of v, salt, iv and ct once, v an
// integer from 0 to 255 and the others strings; anything else is not one.
std::optional<Envelope> read_envelope(std::string_view content) {
  auto parsed = models::parse_text(content);
  if (!parsed || parsed->kind != models::ValueKind::Object) return std::nullopt;
  Envelope e;
  bool seen[4] = {};
  for (std::size_t i = 0; i < parsed->keys.size(); ++i) {
    const std::string& key = parsed->keys[i];
    models::TextValue& value = parsed->items[i];
    int slot = key == "v" ? 0 : key == "salt" ? 1 : key == "iv" ? 2 : key == "ct" ? 3 : -1;
    // Unknown members are skipped, but a second copy of a known one makes the content no envelope.
    if (slot < 0) continue;
    if (seen[slot]) return std::nullopt;
    seen[slot] = true;
    if (slot == 0) {
      // The parser can report a whole number as either kind, so both are accepted within the same
      // range: 2 passes, while 256 and -1 do not.
      if (value.kind == models::ValueKind::Uint64 && value.uint64 <= 255) e.v = static_cast<std::uint8_t>(value.uint64);
      else if (value.kind == models::ValueKind::Int64 && value.int64 >= 0 && value.int64 <= 255) e.v = static_cast<std::uint8_t>(value.int64);
      else return std::nullopt;
      continue;
    }
    if (value.kind != models::ValueKind::String) return std::nullopt;
    (slot == 1 ? e.salt : slot == 2 ? e.iv : e.ct) = std::move(value.text);  // the ciphertext is most of it
  }
  if (!(seen[0] && seen[1] && seen[2] && seen[3])) return std::nullopt;
  return e;
}

std::expected<Bytes, Error> decode(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(Error{Kind::Base64, bytes.error()});
  return std::move(*bytes);
}

// Checks the password and the version before decoding, so those errors win over a Base64 error.
// The key is derived only once the lengths fit, as that is the slow step.
std::expected<std::string, Error> decrypt_payload_v2(const Envelope& e, std::string_view password) {
  if (password.empty()) return std::unexpected(Error{Kind::EmptyPassword});
  if (e.v != kEnvelopeVersion) return std::unexpected(Error{Kind::UnsupportedVersion, {}, e.v});
  auto salt = decode(e.salt);
  if (!salt) return std::unexpected(salt.error());
  auto iv = decode(e.iv);
  if (!iv) return std::unexpected(iv.error());
  auto ct = decode(e.ct);
  if (!ct) return std::unexpected(ct.error());
  // Only a 12-byte nonce was ever written; any other length cannot be ours.
  if (iv->size() != 12 || ct->size() < 16) return std::unexpected(Error{Kind::DecryptFailed});
  Key<32> key;
  if (!derive_key(password, *salt, key)) return std::unexpected(Error{Kind::DecryptFailed});
  Cipher c(EVP_CIPHER_CTX_new());
  // The last 16 bytes are the GCM tag. A ct of exactly 16 bytes therefore stands for an empty
  // plaintext.
  const std::size_t n = ct->size() - 16;
  std::string plain(n, '\0');
  int len = 0, tail = 0;
  // The tag must be set before the final call, because that call checks it. Until it returns 1 the
  // bytes in plain are unverified and must not be handed out.
  const bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.bytes, iv->data()) == 1 &&
                  EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, ct->data(),
                                    static_cast<int>(n)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, ct->data() + n) == 1 &&
                  EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
  ERR_clear_error();
  if (!ok || !utf8::is_valid(plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(Error{Kind::DecryptFailed});
  }
  return plain;
}

std::expected<std::string, Error> decrypt_legacy_payload(std::string_view content, std::string_view password) {
  if (password.empty()) return std::unexpected(Error{Kind::EmptyPassword});
  auto data = decode(content);
  if (!data) return std::unexpected(data.error());
  // The key text: the password's characters in reverse order, joined by "*".
  const std::u32string chars = utf8::code_points(password);
  // Working on code points keeps multi-byte characters whole when reversed: the password "abc"
  // gives "c*b*a".
  std::string key_text;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    if (it != chars.rbegin()) key_text += '*';
    utf8::append(key_text, *it);
  }
  Key<32> digest;
  unsigned int dlen = 0;
  EVP_Digest(key_text.data(), key_text.size(), digest.bytes, &dlen, EVP_sha256(), nullptr);
  OPENSSL_cleanse(key_text.data(), key_text.size());
  // CBC works on whole 16-byte blocks, and refusing empty data also keeps plain.back() below
  // valid.
  if (data->empty() || data->size() % 16 != 0) return std::unexpected(Error{Kind::DecryptFailed});
  Cipher c(EVP_CIPHER_CTX_new());
  std::string plain(data->size(), '\0');
  int len = 0;
  // The digest is split in two: its first 16 bytes are the AES key and the last 16 the IV.
  // OpenSSL's own padding is turned off, so the output is as long as the input and the padding is
  // checked by hand below.
  const bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, digest.bytes, digest.bytes + 16) == 1 &&
                  EVP_CIPHER_CTX_set_padding(c.get(), 0) == 1 &&
                  EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, data->data(),
                                    static_cast<int>(data->size())) == 1;
  ERR_clear_error();
  if (!ok || static_cast<std::size_t>(len) != data->size()) return std::unexpected(Error{Kind::DecryptFailed});
  // PKCS#7: the last byte n from 1 to 16, and the last n bytes all n.
  const auto pad = static_cast<unsigned char>(plain.back());
  bool padded = pad >= 1 && pad <= 16;
  // For a last byte of 3 the last three bytes must all be 3. The plaintext has at least 16 bytes
  // and pad is at most 16, so the index stays in range.
  for (std::size_t i = 0; padded && i < pad; ++i) padded = static_cast<unsigned char>(plain[plain.size() - 1 - i]) == pad;
  if (!padded) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(Error{Kind::DecryptFailed});
  }
  plain.resize(plain.size() - pad);
  // This format carries no authentication tag, so a wrong password can only show through the
  // padding or through text that is not UTF-8.
  if (!utf8::is_valid(plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(Error{Kind::DecryptFailed});
  }
  return plain;
}

}  // namespace

std::string SyncCryptoError::text() const {
  switch (kind) {
    case Kind::EmptyPassword: return "密码不能为空";
    case Kind::Encrypt: return "加密失败: " + cause;
    case Kind::DecryptFailed: return "解密失败: 密码错误或数据已损坏";
    case Kind::Base64: return "Base64 解码失败: " + cause;
    case Kind::Json: return "JSON 解析失败: " + cause;
    case Kind::UnsupportedVersion: return fmt::format("不支持的加密版本: {}", version);
    case Kind::InvalidFormat: return "数据格式无效";
  }
  // Reached only if kind holds a value outside the enumerators above.
  return "数据格式无效";
}

std::expected<std::string, SyncCryptoError> encrypt_payload_v2(std::string_view plaintext, std::string_view password) {
  if (password.empty()) return std::unexpected(Error{Kind::EmptyPassword});
  // Fresh for each call, so the same text and password give a different envelope every time. GCM
  // must not see one nonce twice under the same key.
  Bytes salt(16), iv(12);
  if (!fill_random(salt.data(), salt.size()) || !fill_random(iv.data(), iv.size())) {
    return std::unexpected(Error{Kind::Encrypt, "no random bytes from the system"});
  }
  if (plaintext.size() > kGcmMaxPlaintext - 32) return std::unexpected(Error{Kind::Encrypt, "plaintext too long for AES-GCM"});
  Key<32> key;
  if (!derive_key(password, salt, key)) return std::unexpected(Error{Kind::Encrypt, openssl_reason()});
  Cipher c(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as its plaintext; the extra 16 bytes hold the tag at the end, where
  // decrypt_payload_v2 looks for it.
  Bytes ct(plaintext.size() + 16);
  int len = 0, tail = 0;
  // EVP takes int lengths: the plaintext goes in pieces.
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.bytes, iv.data()) == 1;
  std::size_t done = 0;
  while (ok && done < plaintext.size()) {
    // At most 1 GiB goes in at a time: 2.5 GiB takes three passes, the last of 0.5 GiB.
    const int piece = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
    ok = EVP_EncryptUpdate(c.get(), ct.data() + done, &len, reinterpret_cast<const unsigned char*>(plaintext.data()) + done,
                           piece) == 1;
    done += static_cast<std::size_t>(len);
  }
  // The tag exists only after the final call, so the order of these two matters.
  ok = ok && EVP_EncryptFinal_ex(c.get(), ct.data() + done, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, ct.data() + plaintext.size()) == 1;
  if (!ok) return std::unexpected(Error{Kind::Encrypt, openssl_reason()});
  std::string out;
  const std::string ct_text = base64::encode(ct);
  out.reserve(ct_text.size() + 64);
  // The JSON can be put together by hand because Base64 text needs no escaping. The 2 written here
  // must equal kEnvelopeVersion, or decrypt_sync_payload would send this output down the legacy
  // path.
  out += "{\"v\":2,\"salt\":\"";
  out += base64::encode(salt);
  out += "\",\"iv\":\"";
  out += base64::encode(iv);
  out += "\",\"ct\":\"";
  out += ct_text;
  out += "\"}";
  return out;
}

std::expected<std::string, SyncCryptoError> decrypt_sync_payload(std::string_view content, std::string_view password) {
  if (auto envelope = read_envelope(content); envelope && envelope->v == kEnvelopeVersion) {
    return decrypt_payload_v2(*envelope, password);
  }
  return decrypt_legacy_payload(content, password);
}

// Only the presence of either spelling counts, not its value, so a null member also gives true.
// Text that is not a JSON object gives false.
bool has_enc_version(std::string_view summary) {
  auto parsed = models::parse_text(summary);
  if (!parsed || parsed->kind != models::ValueKind::Object) return false;
  for (const auto& key : parsed->keys) {
    if (key == "encVersion" || key == "enc_version") return true;
  }
  return false;
}

}  // namespace marvolt::sync
