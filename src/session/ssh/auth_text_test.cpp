#include "session/ssh/auth_text.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace marvolt::session::ssh {
namespace {

TEST(ProgressLevel, ErrorMarkersWinOverWarningMarkers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[认证失败] 所有认证方式均失败", "error"},
      {"[重试] 第 2 次连接失败，正在重试", "error"},  // 失败 before 重试
      {"[认证] 开始用户认证（超时: 30s）", "error"},   // any 超时 counts, even in a time limit
      {"[连接超时] 10s", "error"},
      {"[认证] 用户已取消密码输入，认证终止", "warn"},
      {"[认证] 服务器拒绝了公钥", "warn"},
      {"[警告] 无法设置 TCP keep-alive", "warn"},
      {"[重试] 3s 后再次连接", "warn"},
      {"[SSH] 握手完成", "info"},
      {"error in English is not a marker", "info"},
      {"", "info"},
  };
  for (const auto& [message, level] : cases) EXPECT_EQ(classify_progress_level(message), level) << message;
}

TEST(SecretShape, DescribesWithoutTheContent) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, R"({"present":false})"},
      {"", R"({"byteCount":0,"charCount":0,"hasLeadingWhitespace":false,"hasTrailingLineEnding":false,)"
           R"("hasTrailingWhitespace":false,"isEmpty":true,"looksEncryptedCiphertext":false,"present":true})"},
      {" 密码\n", R"({"byteCount":8,"charCount":4,"hasLeadingWhitespace":true,"hasTrailingLineEnding":true,)"
                  R"("hasTrailingWhitespace":true,"isEmpty":false,"looksEncryptedCiphertext":false,"present":true})"},
      {"pw\xe3\x80\x80", R"({"byteCount":5,"charCount":3,"hasLeadingWhitespace":false,"hasTrailingLineEnding":false,)"
                         R"("hasTrailingWhitespace":true,"isEmpty":false,"looksEncryptedCiphertext":false,"present":true})"},
      {"$ENC$", R"({"byteCount":5,"charCount":5,"hasLeadingWhitespace":false,"hasTrailingLineEnding":false,)"
                R"("hasTrailingWhitespace":false,"isEmpty":false,"looksEncryptedCiphertext":true,"present":true})"},
      {"$ENC", R"({"byteCount":4,"charCount":4,"hasLeadingWhitespace":false,"hasTrailingLineEnding":false,)"
               R"("hasTrailingWhitespace":false,"isEmpty":false,"looksEncryptedCiphertext":false,"present":true})"},
  };
  for (const auto& [secret, json] : cases) EXPECT_EQ(boost::json::serialize(secret_shape_diagnostics(secret)), json);
}

TEST(ConnectError, FirstMatchingGroupPicksTheMessage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Connection refused (os error 111)",
       "Socket 连接被拒绝 (h.example:2222) - 端口 2222 未开放或服务未运行 [ECONNREFUSED]"},
      {"Connection refused after timeout", "Socket 连接被拒绝 (h.example:2222) - 端口 2222 未开放或服务未运行 [ECONNREFUSED]"},
      {"Connection timed out", "Socket 连接超时 (h.example:2222) - 网络不可达或防火墙阻止 [ETIMEDOUT]"},
      {"Connection reset by peer", "连接被远程主机重置 (h.example:2222) - 服务器主动断开 [ECONNRESET]"},
      {"Software caused connection abort", "连接被本地软件中止 (h.example:2222) - 可能是防火墙或网络问题 [ECONNABORTED]"},
      {"Network is unreachable", "网络不可达 (h.example:2222) - 检查网络连接和路由 [ENETUNREACH]"},
      {"os error 10065", "无法到达主机 (h.example:2222) - 主机不存在或路由问题 [EHOSTUNREACH]"},
      {"No route to host", "无法到达主机 (h.example:2222) - 请检查主机地址和路由 [EHOSTUNREACH]"},
      {"Host not found (authoritative)", "DNS 解析失败 (h.example) - 无法解析主机名 [EAI_NONAME]"},
      {"failed to lookup address information: Name or service not known",
       "DNS 解析失败 (h.example) - 无法解析主机名 [EAI_NONAME]"},
      {"Address already in use", "地址已被使用 (h.example:2222) - 本地端口冲突 [EADDRINUSE]"},
      {"Unknown server key", "主机密钥验证中 (h.example:2222) - 等待用户确认"},
      {"Authentication failed", "SSH 认证失败 (h.example:2222) - 用户名或密码/密钥错误"},
      {"No common key algorithm",
       "SSH 算法协商失败 (h.example:2222) - 设备可能只支持极老算法。已内置兼容 diffie-hellman-group1/group14-sha1 与 "
       "ssh-rsa；若设备仅支持 diffie-hellman-group-exchange-sha1 或 ssh-dss，当前内置 SSH 引擎无法协商"},
      {"Key exchange init failed: kex", "SSH 密钥交换失败 (h.example:2222) - 算法不兼容或网络中断"},
      {"Inconsistent state of the protocol", "SSH 协议错误 (h.example:2222) - 服务器可能不是 SSH 服务"},
      {"bad Banner", "SSH 协议版本不匹配 (h.example:2222) - 服务器 Banner 解析失败"},
      {"Certificate rejected", "TLS 证书错误 (h.example:2222) - 证书验证失败"},
      {"Proxy returned 407", "代理服务器错误 (h.example:2222) - 代理连接失败"},
      {"early EOF", "连接意外关闭 (h.example:2222) - 服务器关闭了连接"},
      {"End of file", "连接意外关闭 (h.example:2222) - 服务器关闭了连接"},
      {"Connection closed by the remote side", "连接意外关闭 (h.example:2222) - 服务器关闭了连接"},
      {"Disconnected", "连接已断开 (h.example:2222) - 会话被终止"},
      {"Operation canceled", "连接错误 (h.example:2222) - Operation canceled"},
  };
  for (const auto& [raw, message] : cases) EXPECT_EQ(describe_connect_error(raw, "h.example", 2222), message) << raw;
}

TEST(LoginInputs, UserNameMethodAndTimeLimit) {
  EXPECT_EQ(effective_username(std::nullopt), "root");
  EXPECT_EQ(effective_username(" \t"), "root");
  EXPECT_EQ(effective_username(" alice\n"), "alice");
  EXPECT_EQ(effective_username("\xe3\x80\x80" "bob"), "bob");

  using O = std::optional<std::string_view>;
  const std::pair<O, O> trimmed[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"\r\n\n", std::nullopt},  // only line ends: absent, like an empty text
      {std::string_view("pw\r\n\0\0", 6), "pw"},
      {" pw \n", " pw "},  // spaces stay: they may be part of the password
      {std::string_view("p\0w\r", 4), std::string_view("p\0w", 3)},  // only trailing ones go
  };
  for (const auto& [in, want] : trimmed) {
    const auto got = trim_trailing_newlines(in);
    EXPECT_EQ(got.has_value(), want.has_value()) << in.value_or("(none)");
    if (got && want) {
      EXPECT_EQ(*got, *want);
    }
  }

  struct Method {
    O method, key, cert, password;
    std::string_view want;
  };
  const Method methods[] = {
      {std::nullopt, std::nullopt, std::nullopt, "pw", "PASSWORD"},
      {"  key_mfa ", std::nullopt, std::nullopt, std::nullopt, "KEY_MFA"},
      {"password", "-----BEGIN...", std::nullopt, std::nullopt, "KEY"},
      {"", std::nullopt, "ssh-ed25519-cert-v01@openssh.com AAAA", "  ", "KEY"},  // a blank password is none
      {"PASSWORD", "-----BEGIN...", std::nullopt, "pw", "PASSWORD"},
      {"PASSWORD", " \n", " ", std::nullopt, "PASSWORD"},  // blank key material is none
      {"password_mfa", "-----BEGIN...", std::nullopt, std::nullopt, "PASSWORD_MFA"},  // only PASSWORD turns into KEY
  };
  for (const auto& m : methods)
    EXPECT_EQ(resolve_auth_method(m.method, m.key, m.cert, m.password), m.want) << m.method.value_or("(none)");

  struct Limit {
    O method;
    std::optional<std::uint32_t> configured;
    std::uint64_t want;
  };
  const Limit limits[] = {
      {"PASSWORD", std::nullopt, 30}, {" key_mfa ", 45, 360}, {"PASSWORD_MFA", 600, 600}, {"KEY", 45, 45},
      {std::nullopt, std::nullopt, 30}, {std::nullopt, 7, 7}, {"keyboard-interactive", 0, 360},
      {"INTERACTIVE", std::nullopt, 360}, {"PASSWORD_MFA_COMBINED", 359, 360},
  };
  for (const auto& l : limits) EXPECT_EQ(effective_auth_timeout_secs(l.method, l.configured), l.want);
}

TEST(AuthPrompt, OnlyASinglePasswordPromptGetsTheSavedPassword) {
  struct Case {
    std::vector<vaska::Prompt> prompts;
    std::optional<std::string_view> password;
    bool answered;
  };
  const Case cases[] = {
      {{{"Password: ", false}}, "pw", true},
      {{{"user@host's password:", false}}, "pw", true},
      {{{"Enter passphrase for key", true}}, "pw", true},  // named: echo does not matter
      {{{"请输入密码", false}}, "pw", true},
      {{{"口令", true}}, "pw", true},
      {{{"", false}}, "pw", true},           // blank, hidden
      {{{"Kennwort:", false}}, "pw", true},   // unnamed, hidden, with a colon
      {{{"Kennwort", false}}, "pw", false},   // unnamed, no colon
      {{{"Kennwort:", true}}, "pw", false},   // unnamed and shown
      {{{"Verification code: ", false}}, "pw", false},
      {{{"One-time password (OTP):", false}}, "pw", false},  // a code, although it says password
      {{{"One-time password (OATH) for `root': ", false}}, "pw", false},  // pam_oath's question
      {{{"Google Authenticator code:", false}}, "pw", false},
      {{{"请输入动态码:", false}}, "pw", false},
      {{{"Token PIN:", false}}, "pw", false},
      {{{"Password:", false}}, "", false},
      {{{"Password:", false}}, std::nullopt, false},
      {{{"Password:", false}, {"Code:", false}}, "pw", false},
      {{}, "pw", false},
  };
  for (const auto& c : cases) {
    auto answer = classify_auth_prompt(c.prompts, c.password);
    const std::string label = c.prompts.empty() ? "(no prompt)" : c.prompts[0].prompt;
    ASSERT_EQ(answer.has_value(), c.answered) << label;
    if (answer) {
      EXPECT_EQ(*answer, std::vector<std::string>{"pw"}) << label;
    }
  }
}

TEST(PartialSuccess, OnlyWhenTheMethodLeftAndANewOneCameIn) {
  using L = std::vector<std::string>;
  struct Case {
    std::string_view method;
    L before, after;
    bool want;
  };
  const Case cases[] = {
      {"publickey", {"publickey"}, {"keyboard-interactive"}, true},
      {"password", {"password"}, {"publickey", "keyboard-interactive"}, true},
      {"password", {"publickey", "password", "keyboard-interactive"}, {"publickey", "password", "keyboard-interactive"},
       false},  // a plain refusal
      {"password", {"publickey", "password", "keyboard-interactive"}, {"publickey"}, false},  // the server gave up
      {"publickey", {"publickey", "password"}, {"password"}, false},  // cannot be told from giving up: not claimed
      {"publickey", {"publickey"}, {""}, false},  // an empty list
  };
  for (const auto& c : cases) EXPECT_EQ(partial_success(c.method, c.before, c.after), c.want) << c.method;
}

}  // namespace
}  // namespace marvolt::session::ssh
