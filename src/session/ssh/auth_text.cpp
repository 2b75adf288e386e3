#include "session/ssh/auth_text.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace marvolt::session::ssh {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool blank(std::optional<std::string_view> s) { return !s || utf8::trim(*s).empty(); }

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view classify_progress_level(std::string_view message) {
  if (contains_any(message, {"[错误]", "[认证失败]", "[连接失败]", "[连接超时]", "错误", "失败", "超时"})) return "error";
  if (contains_any(message, {"警告", "拒绝", "取消", "重试"})) return "warn";
  return "info";
}

boost::json::object secret_shape_diagnostics(std::optional<std::string_view> secret) {
  boost::json::object o;
  if (!secret) {
    o["present"] = false;
    return o;
  }
  const std::string_view s = *secret;
  o["byteCount"] = s.size();
  o["charCount"] = utf8::char_count(s);
  o["hasLeadingWhitespace"] = utf8::trim_start(s).size() != s.size();
  o["hasTrailingLineEnding"] = !s.empty() && (s.back() == '\r' || s.back() == '\n');
  o["hasTrailingWhitespace"] = utf8::trim_end(s).size() != s.size();
  o["isEmpty"] = s.empty();
  o["looksEncryptedCiphertext"] = s.size() > 4 && s.starts_with("$ENC$");
  o["present"] = true;
  return o;
}

std::string describe_connect_error(std::string_view raw, std::string_view host, std::uint16_t port) {
  struct Group {
    std::initializer_list<std::string_view> markers;
    const char* message;  // {0} host, {1} port
  };
  // Searched in this order; the first group with a marker in the text speaks. Linux adds
  // the resolver's "Host not found" and the stream's "End of file" / closed-connection texts.
  // The bracketed code is the system's error name on this platform (the errno of the text
  // strerror gives; EAI_NONAME for the resolver).
  static const std::array<Group, 19> kGroups{{
      {{"10061", "Connection refused"}, "Socket 连接被拒绝 ({0}:{1}) - 端口 {1} 未开放或服务未运行 [ECONNREFUSED]"},
      {{"10060", "timed out", "timeout"}, "Socket 连接超时 ({0}:{1}) - 网络不可达或防火墙阻止 [ETIMEDOUT]"},
      {{"10054", "Connection reset"}, "连接被远程主机重置 ({0}:{1}) - 服务器主动断开 [ECONNRESET]"},
      {{"10053", "Software caused connection abort"},
       "连接被本地软件中止 ({0}:{1}) - 可能是防火墙或网络问题 [ECONNABORTED]"},
      {{"10051", "Network is unreachable"}, "网络不可达 ({0}:{1}) - 检查网络连接和路由 [ENETUNREACH]"},
      {{"10065"}, "无法到达主机 ({0}:{1}) - 主机不存在或路由问题 [EHOSTUNREACH]"},
      {{"No route to host"}, "无法到达主机 ({0}:{1}) - 请检查主机地址和路由 [EHOSTUNREACH]"},
      {{"11001", "getaddrinfo", "Name or service not known", "Host not found"},
       "DNS 解析失败 ({0}) - 无法解析主机名 [EAI_NONAME]"},
      {{"10048", "Address already in use"}, "地址已被使用 ({0}:{1}) - 本地端口冲突 [EADDRINUSE]"},
      {{"server key", "Server key"}, "主机密钥验证中 ({0}:{1}) - 等待用户确认"},
      {{"authentication", "Authentication"}, "SSH 认证失败 ({0}:{1}) - 用户名或密码/密钥错误"},
      {{"No common key exchange algorithm", "No common key algorithm"},
       "SSH 算法协商失败 ({0}:{1}) - 设备可能只支持极老算法。已内置兼容 diffie-hellman-group1/group14-sha1 与 "
       "ssh-rsa；若设备仅支持 diffie-hellman-group-exchange-sha1 或 ssh-dss，当前内置 SSH 引擎无法协商"},
      {{"kex", "key exchange"}, "SSH 密钥交换失败 ({0}:{1}) - 算法不兼容或网络中断"},
      {{"protocol", "Protocol"}, "SSH 协议错误 ({0}:{1}) - 服务器可能不是 SSH 服务"},
      {{"banner", "Banner"}, "SSH 协议版本不匹配 ({0}:{1}) - 服务器 Banner 解析失败"},
      {{"certificate", "Certificate"}, "TLS 证书错误 ({0}:{1}) - 证书验证失败"},
      {{"proxy", "Proxy"}, "代理服务器错误 ({0}:{1}) - 代理连接失败"},
      {{"EOF", "end of file", "End of file", "Connection closed by the remote side"},
       "连接意外关闭 ({0}:{1}) - 服务器关闭了连接"},
      {{"Disconnected", "断开"}, "连接已断开 ({0}:{1}) - 会话被终止"},
  }};
  for (const auto& g : kGroups)
    if (contains_any(raw, g.markers)) return fmt::format(fmt::runtime(g.message), host, port);
  return fmt::format("连接错误 ({}:{}) - {}", host, port, raw);
}

std::string effective_username(std::optional<std::string_view> username) {
  if (blank(username)) return "root";
  return std::string(utf8::trim(*username));
}

std::string resolve_auth_method(std::optional<std::string_view> method, std::optional<std::string_view> private_key,
                                std::optional<std::string_view> certificate, std::optional<std::string_view> password) {
  std::string resolved = blank(method) ? std::string("PASSWORD") : ascii_upper(utf8::trim(*method));
  if (resolved == "PASSWORD" && blank(password) && (!blank(private_key) || !blank(certificate))) resolved = "KEY";
  return resolved;
}

std::uint64_t effective_auth_timeout_secs(std::optional<std::string_view> method,
                                          std::optional<std::uint32_t> configured_secs) {
  std::uint64_t secs = configured_secs.value_or(30);
  if (method) {
    const std::string m = ascii_upper(utf8::trim(*method));
    if (m == "KEY_MFA" || m == "INTERACTIVE" || m == "PASSWORD_MFA" || m == "KEYBOARD-INTERACTIVE" ||
        m == "PASSWORD_MFA_COMBINED")
      secs = std::max<std::uint64_t>(secs, 360);
  }
  return secs;
}

bool partial_success(std::string_view method, std::span<const std::string> before,
                     std::span<const std::string> after) {
  auto has = [](std::span<const std::string> list, std::string_view m) {
    return std::find(list.begin(), list.end(), m) != list.end();
  };
  if (has(after, method)) return false;
  return std::any_of(after.begin(), after.end(), [&](const std::string& m) { return !m.empty() && !has(before, m); });
}

std::optional<std::vector<std::string>> classify_auth_prompt(std::span<const vaska::Prompt> prompts,
                                                             std::optional<std::string_view> password) {
  if (!password || password->empty() || prompts.size() != 1) return std::nullopt;
  const std::string text = ascii_lower(prompts[0].prompt);
  // "one-time" and "oath": PAM's OATH module asks "One-time password (OATH) for `user':",
  // a code although it says password.
  if (contains_any(text, {"otp", "totp", "mfa", "2fa", "token", "verification", "verify code", "verification code",
                          "authenticator", "one-time", "oath", "验证码", "动态码", "二次", "双因素"}))
    return std::nullopt;
  const bool asks_password = contains_any(text, {"password", "passwd", "pass phrase", "passphrase", "密码", "口令"});
  // A prompt that names nothing (a bare ":" or a word in another language): taken for the
  // password when the input is hidden and the text is blank or has a colon.
  const bool bare_hidden = !prompts[0].echo && (utf8::trim(text).empty() || text.find(':') != std::string::npos);
  if (!asks_password && !bare_hidden) return std::nullopt;
  return std::vector<std::string>{std::string(*password)};
}

}  // namespace marvolt::session::ssh
