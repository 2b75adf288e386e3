// The authentication chain against Debian's sshd (PAM as in the client library's tests, and
// one-time passwords with pam_oath) and Dropbear: every credential kind, prompts answered
// through the command table, cancels, refusals, and an answer that comes after the deadline.
// The matrix prints its table of cases.

#include "auth_support.hpp"

#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/keyboard_interactive.hpp"

#include <cstdio>
#include <map>

using namespace authtest;

namespace {

// The current one-time password of the test's OATH secret.
constexpr const char* kOathSecret = "3132333435363738393031323334353637383930";
std::string totp_now() {
  std::string out;
  run_shell(std::string("oathtool --totp -d 6 ") + kOathSecret, &out);
  out.erase(out.find_last_not_of("\r\n") + 1);
  return out;
}

// One time-based code per 30-second step: sshd's PAM stack refuses a code it has seen. A
// test that needs a fresh code waits for the next step.
std::string fresh_totp() {
  static std::mutex m;
  static std::string last;
  std::lock_guard lock(m);
  for (;;) {
    auto code = totp_now();
    if (code != last) return last = code;
    std::this_thread::sleep_for(500ms);
  }
}

std::vector<std::pair<std::string, std::string>> totp_files() {
  return {{"pam-sshd.in",
           "auth required pam_unix.so\n"
           "auth required pam_oath.so usersfile=@DIR@/users.oath window=4 digits=6\n"
           "account required pam_permit.so\nsession required pam_permit.so\npassword required pam_deny.so\n"},
          {"users.oath", "HOTP/T30/6 " + user() + " - " + kOathSecret + "\n"}};
}

struct Case {
  std::string name;
  const Server* server = nullptr;
  std::optional<std::string> method;
  std::optional<std::string> password;
  std::string key_file;      // in the server folder
  std::optional<std::string> passphrase;
  bool with_certificate = false;
  std::deque<std::optional<std::string>> typed;  // password prompts, in order
  std::string otp = "fresh";
  bool want = true;
  std::vector<std::string> want_prompts;  // reasons of "ssh-password-required", "ki" per keyboard-interactive round
  std::vector<std::string> want_progress;  // texts some progress message must contain, in this order
};

struct Outcome {
  bool authed = false;
  std::vector<std::string> prompts;
  std::vector<std::string> progress;
};

struct Run {
  const Case* c = nullptr;
  std::string id;
  bool result = false;
};

asio::awaitable<bool> login(void* arg) {
  auto& r = *static_cast<Run*>(arg);
  const Case& c = *r.c;
  auto h = co_await connect(c.server->port(), std::make_shared<vaska::Config>());
  if (!h) co_return false;
  std::optional<std::string> key;
  if (!c.key_file.empty()) key = read_file(c.server->path(c.key_file));
  std::optional<std::string> cert;
  if (c.with_certificate) cert = read_file(c.server->path("user_cert_ed25519-cert.pub"));
  r.result = co_await ssh::authenticate_session(*h, r.id, user(), c.password, key, c.passphrase, cert, c.method);
  if (r.result) {
    auto e = co_await exec(*h, "echo in");
    r.result = e.ok && e.out == "in\n";
  }
  co_return r.result;
}

Outcome run_case(const Case& c, const std::string& id) {
  auto typed = std::make_shared<std::deque<std::optional<std::string>>>(c.typed);
  const std::string server_password = c.server->password();
  Page page([&, typed](const Event& e) -> std::optional<std::pair<std::string, json::object>> {
    if (e.name == "ssh-password-required") {
      json::object a{{"id", e.payload.at("session_id")}};
      if (!typed->empty()) {
        if (typed->front()) a["password"] = *typed->front();
        typed->pop_front();
      }
      return std::pair{std::string("ssh_password_response"), a};
    }
    if (e.name == "ssh-keyboard-interactive") {
      json::array answers;
      for (const auto& p : e.payload.at("prompts").as_array()) {
        const std::string prompt(p.as_array().at(0).as_string());
        if (prompt.find("OATH") != std::string::npos) answers.emplace_back(c.otp == "fresh" ? fresh_totp() : c.otp);
        else if (prompt.find("assword") != std::string::npos) answers.emplace_back(server_password);
        else answers.emplace_back("");
      }
      return std::pair{std::string("ssh_keyboard_interactive_response"),
                       json::object{{"id", e.payload.at("session_id")}, {"responses", answers}}};
    }
    return std::nullopt;
  });
  Run r{&c, id};
  Outcome o;
  run<bool>(login, &r, 120s);
  o.authed = r.result;
  for (const auto& e : page.events()) {
    if (e.name == "ssh-password-required") o.prompts.push_back(text_of(e.payload, "reason"));
    if (e.name == "ssh-keyboard-interactive") o.prompts.push_back("ki");
  }
  o.progress = page.progress(id);
  return o;
}

// The wanted texts appear in this order among the messages.
std::string missing_progress(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  std::size_t at = 0;
  for (const auto& w : want) {
    while (at < got.size() && got[at].find(w) == std::string::npos) ++at;
    if (at == got.size()) return w;
    ++at;
  }
  return "";
}

std::string joined(const std::vector<std::string>& v, const char* sep = " | ") {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

void add_authorized_key(const Server& s, const std::string& name, const std::string& passphrase) {
  ASSERT_EQ(run_shell("ssh-keygen -q -t ed25519 -N " + shell_quote(passphrase) + " -f " + shell_quote(s.path(name))), 0);
  ASSERT_EQ(run_shell("cat " + shell_quote(s.path(name + ".pub")) + " >> " + shell_quote(s.path("authorized_keys"))), 0);
}

TEST(AuthChain, Matrix) {
  Server sshd(Server::Kind::OpenSsh);
  Server kbd_only(Server::Kind::OpenSsh, {"-o", "PasswordAuthentication=no"});
  Server totp(Server::Kind::OpenSsh, {"-o", "PasswordAuthentication=no", "-o", "AuthenticationMethods=keyboard-interactive"},
              totp_files());
  Server key_then_kbd(Server::Kind::OpenSsh, {"-o", "AuthenticationMethods=publickey,keyboard-interactive"});
  Server password_then_kbd(Server::Kind::OpenSsh, {"-o", "AuthenticationMethods=password,keyboard-interactive"});
  Server kbd_then_key(Server::Kind::OpenSsh, {"-o", "AuthenticationMethods=keyboard-interactive,publickey"});
  Server sha1_rsa(Server::Kind::OpenSsh, {"-o", "PubkeyAcceptedAlgorithms=ssh-rsa"});
  Server dropbear(Server::Kind::Dropbear);
  for (const Server* s : {&sshd, &kbd_only, &totp, &key_then_kbd, &password_then_kbd, &kbd_then_key, &sha1_rsa, &dropbear})
    ASSERT_TRUE(s->ok());
  add_authorized_key(sshd, "enc_ed25519", "key pass phrase");
  // A key the server does not know.
  ASSERT_EQ(run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote(sshd.path("stranger"))), 0);
  const std::string pw = sshd.password();
  const std::string wrong = "not-the-password";

  const std::vector<Case> cases = {
      {"password", &sshd, "PASSWORD", pw, "", {}, false, {}, "", true, {}, {"服务器支持的认证方式", "认证成功"}},
      {"dropbear password", &dropbear, "PASSWORD", dropbear.password(), "", {}, false, {}, "", true, {}, {"密码认证成功"}},
      {"dropbear key", &dropbear, "KEY", std::nullopt, "user_ed25519", {}, false, {}, "", true, {}, {"密钥认证成功"}},
      {"key ed25519 (PEM)", &sshd, "KEY", std::nullopt, "user_ed25519", {}, false, {}, "", true, {}, {"密钥认证成功"}},
      {"key ed25519 (OpenSSH)", &sshd, std::nullopt, std::nullopt, "openssh_ed25519", {}, false, {}, "", true, {},
       {"密钥认证成功"}},
      {"key rsa", &sshd, "KEY", std::nullopt, "user_rsa", {}, false, {}, "", true, {}, {"rsa-sha2-256", "密钥认证成功"}},
      {"key ecdsa 256", &sshd, "KEY", std::nullopt, "user_ecdsa256", {}, false, {}, "", true, {}, {"密钥认证成功"}},
      {"key ecdsa 384", &sshd, "KEY", std::nullopt, "user_ecdsa384", {}, false, {}, "", true, {}, {"密钥认证成功"}},
      {"key ecdsa 521", &sshd, "KEY", std::nullopt, "user_ecdsa521", {}, false, {}, "", true, {}, {"密钥认证成功"}},
      {"encrypted key, saved passphrase", &sshd, "KEY", std::nullopt, "enc_ed25519", "key pass phrase", false, {}, "",
       true, {}, {"密钥认证成功"}},
      {"encrypted key, passphrase asked", &sshd, "KEY", std::nullopt, "enc_ed25519", {}, false, {"key pass phrase"}, "",
       true, {"key_passphrase_required"}, {"私钥已加密", "密钥认证成功"}},
      {"encrypted key, wrong passphrase asked again once", &sshd, "KEY", std::nullopt, "enc_ed25519", "wrong", false,
       {"also wrong", pw}, "", true, {"key_passphrase_required", "key_failed_fallback"},
       {"私钥口令不正确", "私钥解析失败", "密码认证成功"}},
      {"certificate", &sshd, "KEY", std::nullopt, "user_cert_ed25519", {}, true, {}, "", true, {}, {"证书认证成功"}},
      {"saved password answers PAM's Password:", &kbd_only, "PASSWORD", pw, "", {}, false, {}, "", true, {},
       {"检测到密码提示", "键盘交互认证成功"}},
      {"one-time password", &totp, "PASSWORD_MFA", pw, "", {}, false, {}, "fresh", true, {"ki"},
       {"检测到密码提示", "等待用户输入", "键盘交互认证成功"}},
      {"wrong one-time password stops", &totp, "PASSWORD_MFA", pw, "", {}, false, {}, "000000", false, {"ki"},
       {"[认证失败] 服务器拒绝了输入的验证信息"}},
      {"publickey,keyboard-interactive", &key_then_kbd, "KEY_MFA", pw, "user_ed25519", {}, false, {}, "", true, {},
       {"publickey 已通过", "键盘交互认证成功"}},
      {"password,keyboard-interactive", &password_then_kbd, "PASSWORD_MFA", pw, "", {}, false, {}, "", true, {},
       {"password 已通过", "键盘交互认证成功"}},
      // The user's answers pass as one of two methods: a partial success, not a refusal.
      {"keyboard-interactive (typed),publickey", &kbd_then_key, "KEY_MFA", std::nullopt, "user_ed25519", {}, false, {},
       "", true, {"ki"}, {"keyboard-interactive 已通过", "密钥认证成功"}},
      // Combined mode: the keyboard-interactive question is the user's to answer, never the
      // saved password's.
      {"combined: password, then keyboard-interactive", &password_then_kbd, "PASSWORD_MFA_COMBINED", pw, "", {},
       false, {}, "", true, {"ki"}, {"password 已通过", "等待用户输入", "键盘交互认证成功"}},
      {"server takes ssh-rsa only", &sha1_rsa, "KEY", std::nullopt, "user_rsa", {}, false, {}, "", true, {},
       {"RSA 兼容模式", "ssh-rsa 兼容模式"}},
      {"no saved password: asked", &sshd, "PASSWORD", std::nullopt, "", {}, false, {pw}, "", true,
       {"password_required"}, {"等待用户输入密码", "密码认证成功"}},
      {"typed password wrong three times", &sshd, "PASSWORD", std::nullopt, "", {}, false, {wrong, wrong, wrong}, "",
       false, {"password_required", "password_required", "password_required"}, {"(3/3)", "[认证失败]"}},
      {"cancel", &sshd, "PASSWORD", std::nullopt, "", {}, false, {std::nullopt}, "", false, {"password_required"},
       {"[认证] 用户已取消密码输入，认证终止"}},
      {"key refused, password asked", &sshd, "KEY", std::nullopt, "stranger", {}, false, {pw}, "", true,
       {"key_failed_fallback"}, {"密钥认证被服务器拒绝", "密码认证成功"}},
      {"KEY without a key", &sshd, "KEY", std::nullopt, "", {}, false, {pw}, "", true, {"no_key_provided_fallback"},
       {"密码认证成功"}},
      {"saved password wrong", &sshd, "PASSWORD", wrong, "", {}, false, {}, "", false, {},
       {"密码认证被服务器拒绝", "[认证失败] 所有认证方式均失败"}},
  };

  // Texts no progress message of a case may hold. The server drops methods after failures,
  // which is no partial success.
  const std::map<std::string, std::string> never = {{"typed password wrong three times", "已通过"}};

  std::vector<std::string> table;
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto o = run_case(c, "chain-" + std::to_string(i));
    std::string gap = missing_progress(c.want_progress, o.progress);
    if (auto n = never.find(c.name); n != never.end() && joined(o.progress).find(n->second) != std::string::npos)
      gap = "(has) " + n->second;
    if (std::getenv("AUTH_TEST_VERBOSE")) std::printf("%s: %s\n", c.name.c_str(), joined(o.progress).c_str());
    const bool pass = o.authed == c.want && o.prompts == c.want_prompts && gap.empty() &&
                      (c.want || (!o.progress.empty() && (o.progress.back().find("[认证失败]") != std::string::npos ||
                                                          o.progress.back().find("取消") != std::string::npos)));
    EXPECT_EQ(o.authed, c.want);
    EXPECT_EQ(o.prompts, c.want_prompts);
    EXPECT_EQ(gap, "") << joined(o.progress);
    if (!c.want) {
      EXPECT_FALSE(o.progress.empty());
      if (!o.progress.empty() && c.typed != std::deque<std::optional<std::string>>{std::nullopt}) {
        EXPECT_NE(o.progress.back().find("[认证失败]"), std::string::npos) << o.progress.back();
      }
    }
    failures += pass ? 0 : 1;
    char line[256];
    std::snprintf(line, sizeof line, "%-50s %-8s %s", c.name.c_str(), c.want ? "login" : "refused",
                  pass ? "pass" : "FAIL");
    table.emplace_back(line);
  }
  std::printf("\nauthentication chain matrix (%d failed)\n", failures);
  for (const auto& l : table) std::printf("  %s\n", l.c_str());
  std::fflush(stdout);
}

// An answer that comes after the stage's deadline is not used: the chain is gone, and with it
// its prompt.
TEST(AuthChain, AnswerAfterTheDeadlineIsNotUsed) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  Page page;  // answers nothing by itself
  struct Ctx {
    const Server* server;
    bool timed_out = false;
  } ctx{&sshd};
  run<bool>(
      [](void* arg) -> asio::awaitable<bool> {
        auto& c = *static_cast<Ctx*>(arg);
        auto h = co_await connect(c.server->port(), std::make_shared<vaska::Config>());
        if (!h) co_return false;
        std::optional<std::string> none, method = std::string("PASSWORD");
        auto chain = ssh::authenticate_session(*h, "late-1", user(), none, none, none, none, method);
        auto done = co_await ssh::within(1s, std::move(chain));
        c.timed_out = !done;
        co_return true;
      },
      &ctx);
  EXPECT_TRUE(ctx.timed_out);
  ASSERT_EQ(page.events("ssh-password-required").size(), 1u);
  EXPECT_FALSE(ssh::has_pending_prompt(ssh::PromptKind::Password, "late-1"));
  EXPECT_EQ(page.call("ssh_password_response", {{"id", "late-1"}, {"password", sshd.password()}}),
            marvolt::commands::testing::err("未找到等待中的密码认证请求"));
  EXPECT_EQ(sshd.log().find("Accepted"), std::string::npos);
}

}  // namespace

// The password compatibility exchange of connection tests and jump hosts: it answers only a
// single password question and never asks anybody; its steps go to the test's log.
TEST(AuthChain, PasswordCompatibilityExchange) {
  Server kbd_only(Server::Kind::OpenSsh, {"-o", "PasswordAuthentication=no"});
  Server totp(Server::Kind::OpenSsh, {"-o", "PasswordAuthentication=no", "-o", "AuthenticationMethods=keyboard-interactive"},
              totp_files());
  Server dropbear(Server::Kind::Dropbear);
  for (const Server* s : {&kbd_only, &totp, &dropbear}) ASSERT_TRUE(s->ok());
  struct Row {
    const Server* server;
    std::string password;
    bool want;
    std::vector<std::string> log;
  };
  const std::string pw = kbd_only.password();
  const Row rows[] = {
      {&kbd_only, pw, true,
       {"尝试键盘交互认证（兼容交换机/老设备）", "检测到单个密码提示，自动使用已保存密码应答", "键盘交互认证成功"}},
      {&kbd_only, "wrong", false,
       {"尝试键盘交互认证（兼容交换机/老设备）", "检测到单个密码提示，自动使用已保存密码应答", "键盘交互认证被服务器拒绝"}},
      // The password answers PAM's first question; the one-time password is not typed for a test.
      {&totp, pw, false,
       {"尝试键盘交互认证（兼容交换机/老设备）", "检测到单个密码提示，自动使用已保存密码应答",
        "键盘交互需要手动输入或多因子认证（1 个提示），测试连接不自动提交"}},
      // Dropbear has no keyboard-interactive logins.
      {&dropbear, pw, false, {"尝试键盘交互认证（兼容交换机/老设备）", "键盘交互认证被服务器拒绝"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log.back());
    Page page;
    struct Ctx {
      const Row* row;
      std::vector<std::string> log;
      bool ok = false;
    } ctx{&row, {}};
    run<bool>(
        [](void* arg) -> asio::awaitable<bool> {
          auto& c = *static_cast<Ctx*>(arg);
          auto h = co_await connect(c.row->server->port(), std::make_shared<vaska::Config>());
          if (!h) co_return false;
          std::string password = c.row->password;
          c.ok = co_await ssh::try_keyboard_interactive_password(*h, user(), std::move(password), 5, c.log);
          co_return c.ok;
        },
        &ctx);
    EXPECT_EQ(ctx.ok, row.want);
    EXPECT_EQ(ctx.log, row.log);
    EXPECT_TRUE(page.events().empty());  // nothing reaches the page
  }
}

// The chain's progress and attempts go to the session's diagnostic capture, with the levels
// their markers give; neither the capture nor a progress message holds a password, a
// passphrase or a typed code.
TEST(AuthChain, TheCaptureTellsTheStepsButNoSecret) {
  Server totp(Server::Kind::OpenSsh, {"-o", "PasswordAuthentication=no", "-o", "AuthenticationMethods=keyboard-interactive"},
              totp_files());
  ASSERT_TRUE(totp.ok());
  const std::string id = "capture-1";
  const std::string password = totp.password();
  const std::string code = fresh_totp();
  marvolt::session::SshDiagnosticStart start;
  start.id = id;
  start.host = "127.0.0.1";
  start.port = totp.port();
  start.username = user();
  start.password = password;
  marvolt::session::start_ssh_diagnostic(start);
  Page page([&](const Event& e) -> std::optional<std::pair<std::string, json::object>> {
    if (e.name != "ssh-keyboard-interactive") return std::nullopt;
    return std::pair{std::string("ssh_keyboard_interactive_response"),
                     json::object{{"id", id}, {"responses", json::array{json::value(code)}}}};
  });
  struct Ctx {
    const Server* server;
    std::string id, password;
    bool ok = false;
  } ctx{&totp, id, password};
  run<bool>(
      [](void* arg) -> asio::awaitable<bool> {
        auto& c = *static_cast<Ctx*>(arg);
        auto h = co_await connect(c.server->port(), std::make_shared<vaska::Config>());
        if (!h) co_return false;
        std::optional<std::string> pw = c.password, none, method = std::string("PASSWORD_MFA"),
                                   passphrase = std::string("never shown");
        c.ok = co_await ssh::authenticate_session(*h, c.id, user(), pw, none, passphrase, none, method);
        co_return c.ok;
      },
      &ctx);
  ASSERT_TRUE(ctx.ok);
  auto report = marvolt::session::ssh_diagnostic_report(id);
  ASSERT_TRUE(report);
  std::vector<std::string> auth_messages;
  for (const auto& e : report->events)
    if (e.phase == "auth") auth_messages.push_back(e.message);
  // Every progress message is in the capture, in order, beside the chain's own records.
  const auto progress = page.progress(id);
  EXPECT_EQ(missing_progress(progress, auth_messages), "") << joined(auth_messages);
  EXPECT_NE(std::find(auth_messages.begin(), auth_messages.end(), "keyboard-interactive information request"),
            auth_messages.end());
  // The events' texts (not their time stamps, whose digits could hold a code by chance).
  std::string text = marvolt::models::write_text(report->summary) + joined(progress);
  for (const auto& e : report->events)
    text += e.message + (e.details ? boost::json::serialize(*e.details) : std::string());
  for (const auto& secret : {password, code, std::string("never shown")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}
