#include "session/ssh/key_decode.hpp"

#include "runtime/blocking.hpp"
#include "runtime/utf8.hpp"
#include "session/ssh/auth_text.hpp"
#include "ssh_protocol/private_key.hpp"

#include <array>
#include <string.h>  // explicit_bzero

namespace marvolt::session::ssh {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

std::string normalize_private_key_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

std::optional<std::string> check_private_key_text(std::string_view normalized) {
  static constexpr std::array<std::string_view, 6> kHeaders{
      "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----",
      "-----BEGIN DSA PRIVATE KEY-----",     "-----BEGIN EC PRIVATE KEY-----",
      "-----BEGIN PRIVATE KEY-----",         "-----BEGIN ENCRYPTED PRIVATE KEY-----"};
  const std::string_view text = utf8::trim(normalized);
  if (text.empty()) return "私钥内容为空";
  for (auto h : kHeaders)
    if (text.starts_with(h)) return std::nullopt;
  if (text.starts_with("PuTTY-User-Key-File-"))
    return "不支持 PuTTY .ppk 格式的私钥，请先用 PuTTYgen 导出为 OpenSSH 格式（Conversions → Export OpenSSH key）后再导入";
  if (text.starts_with("ssh-rsa ") || text.starts_with("ssh-ed25519 ") || text.starts_with("ecdsa-sha2-nistp"))
    return "这是 SSH 公钥（.pub 文件的内容），不是私钥；请导入与之对应的私钥文件";
  return "私钥格式无法识别，请确保导入的是 OpenSSH 或 PEM 格式的私钥文件";
}

std::expected<SharedKeyPair, std::string> decode_private_key(std::string_view text,
                                                             std::optional<std::string_view> passphrase,
                                                             const std::atomic<bool>* stop) {
  std::string normalized = normalize_private_key_text(text);
  auto key = vaska::load_private_key(normalized, passphrase, {}, stop);
  wipe(normalized);
  if (!key) return std::unexpected(key.error().text());
  return std::make_shared<const vaska::KeyPair>(std::move(*key));
}

boost::asio::awaitable<std::expected<SharedKeyPair, std::string>> decode_private_key_async(
    std::string text, std::optional<std::string> passphrase) {
  auto decode = [text = std::move(text), passphrase = std::move(passphrase)](
                    const std::atomic<bool>& stop) mutable -> std::expected<SharedKeyPair, std::string> {
    auto key = decode_private_key(text, passphrase ? std::optional<std::string_view>(*passphrase) : std::nullopt,
                                  &stop);
    wipe(text);
    if (passphrase) wipe(*passphrase);
    return key;
  };
  auto done = co_await runtime::run_blocking(std::move(decode));
  if (!done) co_return std::unexpected(done.error());
  co_return std::move(*done);
}

std::string describe_key_decrypt_error(std::string_view error) {
  const std::string lower = ascii_lower(error);
  if (contains(lower, "already decrypted"))
    return "私钥被声明为已加密，但内容实际上并未加密，或者私钥内容已损坏。\n"
           "请从私钥的来源重新完整复制私钥文件（包括首行 -----BEGIN ... 与末行 -----END ...），不要改动其中内容。\n"
           "如果该私钥没有设置口令，请清空 passphrase 后再试。";
  if (contains(lower, "encrypted") || contains(lower, "bad decrypt") || contains(lower, "passphrase"))
    return std::string(error) + "（可能是私钥加密口令/passphrase 不正确）";
  if (contains(lower, "invalid") || contains(lower, "format"))
    return std::string(error) + "（可能是私钥格式不受支持或内容被截断）";
  return std::string(error);
}

SharedKeyPair ssh_rsa_compat_key(const vaska::KeyPair& key) {
  if (key.kind() != vaska::KeyKind::Rsa) return nullptr;
  vaska::KeyPair compat = key;
  compat.set_rsa_hash(vaska::RsaHash::Sha1);
  return std::make_shared<const vaska::KeyPair>(std::move(compat));
}

}  // namespace marvolt::session::ssh
