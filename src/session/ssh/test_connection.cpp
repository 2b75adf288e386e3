#include "session/ssh/test_connection.hpp"

#include "models/host.hpp"
#include "runtime/logging.hpp"
#include "runtime/text.hpp"
#include "session/ssh/algorithms.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/connection_plan.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/jump_host.hpp"
#include "session/ssh/key_decode.hpp"
#include "session/ssh/keyboard_interactive.hpp"
#include "session/ssh/route.hpp"

#include <fmt/format.h>

namespace marvolt::session::ssh {
namespace asio = boost::asio;

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("marvolt_lib::session::ssh::session"); }

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

bool non_blank(const std::optional<std::string>& s) { return s && !marvolt::text::trim_unicode(*s).empty(); }

std::shared_ptr<const vaska::Config> test_client_config(const std::optional<std::string>& algorithms) {
  auto c = vaska::default_client_config();
  c.client_id = {vaska::ClientIdentification::Form::AppendCrLf, std::string(kClientIdentification)};
  c.preferred = build_preferred_algorithms(algorithms ? std::optional<std::string_view>(*algorithms)
                                                      : std::optional<std::string_view>(""));
  c.inactivity_timeout = std::chrono::seconds(10);
  return std::make_shared<const vaska::Config>(std::move(c));
}

struct Outcome {
  std::optional<vaska::Handle> handle;
  std::string error;
};

asio::awaitable<std::expected<vaska::Handle, vaska::Error>> direct_handshake(
    std::string host, std::uint16_t port, std::shared_ptr<const vaska::Config> config,
    std::unique_ptr<vaska::Handler> handler) {
  auto socket = co_await connect_any(host, port);
  if (!socket) co_return std::unexpected(vaska::Error::io(socket.error()));
  auto ex = co_await asio::this_coro::executor;
  co_return co_await vaska::client_connect(ex, std::move(config),
                                           std::make_unique<vaska::async::TcpStream>(std::move(*socket)),
                                           std::move(handler));
}

// The authentication steps on a connected handle; appends to `logs`, answers ok.
struct AuthTests {
  vaska::Handle& handle;
  std::vector<std::string>& logs;
  std::string user;
  std::optional<std::string> password, private_key, passphrase, certificate;
  std::string method;
  bool interactive = false;
  bool key_method = false;
  SharedKeyPair key;

  void add(std::string line) { logs.push_back(std::move(line)); }

  // Step 2; false ends the test early (no disconnect).
  asio::awaitable<bool> prepare_key() {
    const bool wants_key =
        method == "KEY" || method == "KEY_MFA" || method == "INTERACTIVE" || method == "KEYBOARD-INTERACTIVE";
    if (!wants_key || !private_key) co_return true;
    const std::string text = normalize_private_key_text(*private_key);
    if (auto bad = check_private_key_text(text)) {
      add(fmt::format("私钥解析失败: {}", *bad));
      co_return false;
    }
    std::optional<std::string> phrase;
    if (!passphrase || passphrase->empty()) {
      log()->info("[ssh-test] no passphrase provided (None)");
      add("passphrase 未提供");
    } else if (passphrase->size() >= 5 && passphrase->starts_with("$ENC$")) {
      log()->error("[ssh-test] BUG: passphrase is encrypted ciphertext ($ENC$...), len={}", passphrase->size());
      add("⚠ passphrase 异常：检测到数据库加密密文，已忽略");
    } else {
      log()->info("[ssh-test] passphrase provided, len={}", passphrase->size());
      add(fmt::format("passphrase 已提供 (len={})", passphrase->size()));
      phrase = passphrase;
    }
    const bool used_phrase = phrase.has_value();
    auto decoded = co_await decode_private_key_async(text, std::move(phrase));
    if (decoded) {
      add("私钥解析成功");
      key = *decoded;
      co_return true;
    }
    const std::string lower = ascii_lower(decoded.error());
    if (used_phrase && (lower.find("already decrypted") != std::string::npos ||
                        lower.find("bad decrypt") != std::string::npos)) {
      add("尝试不带密码解析私钥...");
      auto again = co_await decode_private_key_async(text, std::nullopt);
      if (again) {
        add("私钥解析成功（私钥无需密码）");
        key = *again;
        co_return true;
      }
      add(fmt::format("私钥解析失败: {}", describe_key_decrypt_error(again.error())));
      co_return false;
    }
    add(fmt::format("私钥解析失败: {}", describe_key_decrypt_error(decoded.error())));
    co_return false;
  }

  asio::awaitable<bool> keyboard_interactive(std::uint64_t start_limit) {
    std::string u = user;
    co_return co_await try_keyboard_interactive_password(handle, std::move(u), *password, start_limit, logs);
  }

  asio::awaitable<bool> run() {
    const bool K = key != nullptr;
    const bool C = non_blank(certificate);
    const bool P = password && !password->empty();
    const bool N = method == "INTERACTIVE" || method == "KEYBOARD-INTERACTIVE";
    const bool Q = N && !C && !K && P;
    if (interactive && !K && method != "PASSWORD_MFA" && !Q) {
      if (!P) {
        add("Auth mode requests keyboard-interactive, but no saved password is available for test connection");
      } else {
        add("Trying keyboard-interactive first because interactive auth is explicitly selected");
        if (co_await keyboard_interactive(15)) co_return true;
        add("Keyboard-interactive did not complete; strict interactive mode will not try password auth fallback");
      }
    }
    if (certificate && K) {
      add("尝试证书认证");
      auto cert = vaska::OpenSshCertificate::parse(*certificate);
      if (!cert) {
        add(fmt::format("证书解析失败: {}", cert.error().text()));
      } else {
        std::string u = user;
        auto r = co_await handle.authenticate_openssh_cert(std::move(u), key, std::move(*cert));
        if (r && *r) {
          add("证书认证成功");
          co_return true;
        }
        add(r ? std::string("证书认证失败") : fmt::format("证书认证错误: {}", r.error().text()));
      }
    }
    if (K) {
      add("尝试密钥认证");
      std::string u = user;
      auto r = co_await handle.authenticate_publickey(std::move(u), key);
      if (r && *r) {
        add("密钥认证成功");
        co_return true;
      }
      if (!r) {
        add(fmt::format("密钥认证错误: {}", r.error().text()));
      } else {
        add("密钥认证失败（服务器拒绝）");
        if (auto compat = ssh_rsa_compat_key(*key)) {
          add("尝试 RSA 兼容模式：ssh-rsa (SHA1)");
          std::string u2 = user;
          auto again = co_await handle.authenticate_publickey(std::move(u2), compat);
          if (again && *again) {
            add("密钥认证成功（ssh-rsa 兼容模式）");
            co_return true;
          }
          add(again ? std::string("密钥认证失败（ssh-rsa 兼容模式也被拒绝）")
                    : fmt::format("密钥认证错误（ssh-rsa 兼容模式）: {}", again.error().text()));
        }
        add("排查建议：1) 确认用户名正确；2) 该用户的 ~/.ssh/authorized_keys 已添加对应公钥；3) 服务器 sshd_config 未禁用 "
            "PubkeyAuthentication；4) 若服务器较老/堡垒机，可能需要 RSA/ED25519 算法兼容");
      }
    }
    if (method == "PASSWORD" || method == "PASSWORD_MFA" || Q) {
      if (!P) {
        add("Password auth selected, but no password was provided");
      } else {
        add("尝试密码认证");
        std::string u = user;
        auto r = co_await handle.authenticate_password(std::move(u), *password);
        if (r && *r) {
          add("密码认证成功");
          co_return true;
        }
        if (r) {
          add("密码认证失败: 用户名或密码错误");
          add("尝试键盘交互密码兼容认证");
        } else {
          add(fmt::format("密码认证错误: {}", r.error().text()));
          add("密码认证出错后尝试键盘交互密码兼容认证");
        }
        if (co_await keyboard_interactive(5)) co_return true;
      }
    }
    if (method == "NONE" && !private_key && !P) {
      add("认证方式为 NONE，跳过认证测试");
      co_return true;
    }
    add("所有认证方式都失败");
    co_return false;
  }
};

}  // namespace

std::string new_test_id() { return "ssh-test-" + marvolt::text::new_uuid_v4(); }

asio::awaitable<models::OkLogsResult> test_ssh_connection(TestConnectionInput in) {
  const std::uint16_t port = in.port.value_or(22);
  const std::string user = effective_username(view(in.username));
  const auto password = trim_trailing_newlines(view(in.password));
  const auto passphrase = trim_trailing_newlines(view(in.passphrase));
  const std::string method = resolve_auth_method(view(in.auth_method), view(in.private_key), view(in.certificate),
                                                 view(password));
  const bool interactive = method == "KEYBOARD-INTERACTIVE" || method == "INTERACTIVE" || method == "KEY_MFA" ||
                           method == "PASSWORD_MFA" || method == "PASSWORD_MFA_COMBINED";
  models::OkLogsResult result{false, {}};
  auto& logs = result.logs;
  logs.push_back(fmt::format("连接到 {}:{}", in.host, port));

  std::vector<models::JumpHostInfo> hops;
  if (in.jump_hosts_json) {
    const std::string_view text = marvolt::text::trim_unicode(*in.jump_hosts_json);
    if (!text.empty()) {
      auto read = models::jump_host_list_from_text(text);
      if (!read) {
        logs.push_back(fmt::format("跳板机配置无效: {}", read.error()));
        co_return result;
      }
      hops = std::move(*read);
    }
  }
  auto config = test_client_config(in.ssh_algorithms_json);
  std::vector<JumpHostConnection> jump_connections;
  std::string test_id;
  auto handler = std::make_unique<TestConnectionHandler>("", in.host, port);
  std::expected<vaska::Handle, vaska::Error> connected = std::unexpected(vaska::Error(vaska::ErrorKind::Disconnect));
  if (hops.empty()) {
    test_id = new_test_id();
    handler = std::make_unique<TestConnectionHandler>(test_id, in.host, port);
    auto untrusted = handler->untrusted_key();
    auto connecting = direct_handshake(in.host, port, config, std::move(handler));
    auto done = co_await within(kTestDirectLimit, std::move(connecting));
    if (!done)
      connected = std::unexpected(vaska::Error(vaska::ErrorKind::ConnectionTimeout));
    else
      connected = std::move(*done);
    handler.reset();
    if (!connected) {
      logs.push_back(fmt::format("连接失败: {}", done ? connected.error().text()
                                                      : fmt::format("连接超时({}s)", kTestDirectLimit.count())));
    }
    if (untrusted->has_value() && !connected)
      logs.push_back(fmt::format("主机密钥尚未受信任: {}，未发送任何凭据", **untrusted));
  } else {
    std::vector<std::string> labels;
    for (const auto& h : hops) labels.push_back(h.name);
    logs.push_back(fmt::format("通过跳板机 [{}] 连接目标 {}:{}", fmt::join(labels, " -> "), in.host, port));
    test_id = new_test_id();
    auto chain = co_await connect_jump_chain(test_id, hops, in.host, port, JumpLimits{kTestJumpConnectSecs, {}}, config);
    if (!chain) {
      logs.push_back(fmt::format("跳板机连接失败: {}", chain.error()));
      co_return result;
    }
    logs.push_back("跳板机隧道建立成功");
    jump_connections = std::move(chain->hops);
    auto target_handler = std::make_unique<TestConnectionHandler>(test_id, in.host, port);
    auto untrusted = target_handler->untrusted_key();
    auto shaken = co_await handshake_within(std::move(chain->stream), config, std::move(target_handler),
                                            std::chrono::seconds(kTestJumpConnectSecs));
    if (shaken)
      connected = std::move(*shaken);
    else
      logs.push_back(fmt::format("连接失败: {}", shaken.error().text));
    if (!shaken && untrusted->has_value())
      logs.push_back(fmt::format("主机密钥尚未受信任: {}，未发送任何凭据", **untrusted));
  }
  if (!connected) {
    const std::string& text = logs.back();
    if (text.find("No common key exchange algorithm") != std::string::npos ||
        text.find("No common key algorithm") != std::string::npos)
      logs.push_back(
          "算法协商失败：当前已兼容 diffie-hellman-group1-sha1、diffie-hellman-group14-sha1、ssh-rsa；若设备仅支持 "
          "diffie-hellman-group-exchange-sha1 或 ssh-dss，需要升级设备 SSH 配置或后续接入外部 OpenSSH 兼容模式");
    co_return result;
  }
  logs.push_back(jump_connections.empty() ? "TCP连接成功" : "通过跳板机连接成功");

  vaska::Handle handle = std::move(*connected);
  AuthTests tests{handle, logs, user, password, in.private_key, passphrase, in.certificate, method, interactive,
                  method == "KEY", nullptr};
  if (co_await tests.prepare_key()) {
    result.ok = co_await tests.run();
    auto bye = handle.disconnect(vaska::DisconnectCode::ByApplication, "", "");
    co_await std::move(bye);
  }
  co_return result;
}

}  // namespace marvolt::session::ssh
