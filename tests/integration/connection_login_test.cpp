// The host form's connection test and the jump-host chain against real sshd servers on
// loopback: the method plan of the test for each kind of credential, a new host key put to
// the user with no credential sent, and chains of jump hosts with their failures.

#include "auth_support.hpp"
#include "closed_port.hpp"
#include "commands/store_test_support.hpp"
#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/hostkey.hpp"
#include "session/ssh/jump_host.hpp"
#include "session/ssh/route.hpp"
#include "session/ssh/test_connection.hpp"

#include <gtest/gtest.h>

#include <poll.h>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;
using sshtest::Server;
using testing::EventRecorder;
using testing::run_async;
using Lines = std::vector<std::string>;

std::string first_two_fields(const std::string& pub) {
  const auto a = pub.find(' ');
  const auto b = pub.find_first_of(" \n", a + 1);
  return pub.substr(0, b);
}

// The server's Ed25519 key recorded as trusted, as the user's earlier confirmation would.
void trust(const Server& s) {
  const auto pub = sshtest::read_file(s.path("host_ed25519.pub"));
  ASSERT_TRUE(trust_host_key("127.0.0.1", s.port(), "ssh-ed25519", authtest::keygen_fingerprint(s.path("host_ed25519.pub")),
                             first_two_fields(pub)));
}

models::OkLogsResult run_test(TestConnectionInput in) {
  return run_async(test_ssh_connection(std::move(in)), std::chrono::seconds(90)).value_or(models::OkLogsResult{});
}

std::string login_user() {
  std::string out;
  sshtest::run_shell("id -un", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A key made with ssh-keygen in `dir`, its public half allowed on the server.
std::string make_key(const Server& s, const std::string& name, const std::string& args) {
  const std::string path = s.path(name);
  EXPECT_EQ(sshtest::run_shell("ssh-keygen -q " + args + " -C " + name + " -f " + sshtest::shell_quote(path)), 0);
  sshtest::run_shell("cat " + sshtest::shell_quote(path + ".pub") + " >> " + sshtest::shell_quote(s.path("authorized_keys")));
  return sshtest::read_file(path);
}

class TestConnectionFlow : public commands::testing::StoreTest {};

TEST_F(TestConnectionFlow, ANewHostKeyIsAskedAndNoCredentialIsSent) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  EventRecorder events;
  TestConnectionInput in{"127.0.0.1", sshd.port(), login_user(), sshd.password()};
  auto first = run_test(in);
  EXPECT_FALSE(first.ok);
  const std::string fingerprint = authtest::keygen_fingerprint(sshd.path("host_ed25519.pub"));
  EXPECT_EQ(first.logs, (Lines{fmt::format("连接到 127.0.0.1:{}", sshd.port()), "连接失败: Unknown server key",
                               fmt::format("主机密钥尚未受信任: ssh-ed25519 {}，未发送任何凭据", fingerprint)}));
  std::string test_id;
  for (const auto& e : events.all())
    if (e.name == "ssh-hostkey-verify") test_id = std::string(e.payload.at("session_id").as_string());
  ASSERT_TRUE(test_id.starts_with("ssh-test-")) << test_id;
  EXPECT_EQ(test_id.size(), 45u);
  EXPECT_EQ(test_id[9 + 14], '4');
  // sshd never saw a login request.
  const std::string log = sshd.log();
  EXPECT_EQ(log.find("Failed "), std::string::npos) << log;
  EXPECT_EQ(log.find("Accepted "), std::string::npos) << log;
  EXPECT_EQ(log.find("authenticating user"), std::string::npos) << log;

  // The user trusts it in the dialog; the rerun logs in.
  ASSERT_TRUE(confirm_host_key(test_id));
  auto second = run_test(in);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.logs, (Lines{fmt::format("连接到 127.0.0.1:{}", sshd.port()), "TCP连接成功", "尝试密码认证", "密码认证成功"}));
}

TEST_F(TestConnectionFlow, MethodPlanAgainstSshd) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  trust(sshd);
  const std::string user = login_user();
  const std::string pw = sshd.password();
  const std::string ed25519 = sshtest::read_file(sshd.path("user_ed25519"));
  const std::string rsa = sshtest::read_file(sshd.path("user_rsa"));
  const std::string ecdsa = sshtest::read_file(sshd.path("user_ecdsa384"));
  const std::string openssh_encrypted = make_key(sshd, "enc_ed25519", "-t ed25519 -N pass-ed");
  const std::string pem_encrypted = make_key(sshd, "enc_rsa_pem", "-t rsa -b 2048 -m PEM -N pass-pem");
  const std::string pkcs8_encrypted = make_key(sshd, "enc_ecdsa_pkcs8", "-t ecdsa -b 256 -m PKCS8 -N pass-p8");
  const std::string cert_key = sshtest::read_file(sshd.path("user_cert_ed25519"));
  const std::string cert = sshtest::read_file(sshd.path("user_cert_ed25519-cert.pub"));
  const std::string stranger = make_key(sshd, "stranger", "-t ed25519 -N ''");
  // The stranger's key is not allowed after all.
  sshtest::run_shell("sed -i '/stranger/d' " + sshtest::shell_quote(sshd.path("authorized_keys")));

  struct Case {
    const char* name;
    TestConnectionInput in;
    bool ok;
    Lines tail;  // the lines after "连接到 …" and "TCP连接成功"
  };
  auto input = [&](std::optional<std::string> method, std::optional<std::string> password,
                   std::optional<std::string> key = std::nullopt, std::optional<std::string> phrase = std::nullopt,
                   std::optional<std::string> certificate = std::nullopt) {
    return TestConnectionInput{"127.0.0.1", sshd.port(), user, password, key, phrase, certificate, method};
  };
  const std::string advice =
      "排查建议：1) 确认用户名正确；2) 该用户的 ~/.ssh/authorized_keys 已添加对应公钥；3) 服务器 sshd_config 未禁用 "
      "PubkeyAuthentication；4) 若服务器较老/堡垒机，可能需要 RSA/ED25519 算法兼容";
  const std::vector<Case> cases = {
      {"password", input("PASSWORD", pw + "\r\n"), true, {"尝试密码认证", "密码认证成功"}},
      {"password wins over a key", input(std::nullopt, pw, ed25519), true, {"尝试密码认证", "密码认证成功"}},
      {"wrong password", input("PASSWORD", "wrong"), false,
       {"尝试密码认证", "密码认证失败: 用户名或密码错误", "尝试键盘交互密码兼容认证", "尝试键盘交互认证（兼容交换机/老设备）",
        "检测到单个密码提示，自动使用已保存密码应答", "键盘交互认证被服务器拒绝", "所有认证方式都失败"}},
      {"Ed25519 key", input(std::nullopt, std::nullopt, ed25519), true,
       {"passphrase 未提供", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"RSA key", input("KEY", std::nullopt, rsa), true, {"passphrase 未提供", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"ECDSA key", input("key", std::nullopt, ecdsa), true,
       {"passphrase 未提供", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"encrypted OpenSSH key", input("KEY", std::nullopt, openssh_encrypted, "pass-ed\n"), true,
       {"passphrase 已提供 (len=7)", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"legacy encrypted PEM key", input("KEY", std::nullopt, pem_encrypted, "pass-pem"), true,
       {"passphrase 已提供 (len=8)", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"encrypted PKCS#8 key", input("KEY", std::nullopt, pkcs8_encrypted, "pass-p8"), true,
       {"passphrase 已提供 (len=7)", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"passphrase for a plain key", input("KEY", std::nullopt, ed25519, "not-needed"), true,
       {"passphrase 已提供 (len=10)", "尝试不带密码解析私钥...", "私钥解析成功（私钥无需密码）", "尝试密钥认证", "密钥认证成功"}},
      {"ciphertext passphrase", input("KEY", std::nullopt, ed25519, "$ENC$1$abc"), true,
       {"⚠ passphrase 异常：检测到数据库加密密文，已忽略", "私钥解析成功", "尝试密钥认证", "密钥认证成功"}},
      {"certificate", input("KEY", std::nullopt, cert_key, std::nullopt, cert), true,
       {"passphrase 未提供", "私钥解析成功", "尝试证书认证", "证书认证成功"}},
      {"a key the server does not know, and a password", input("KEY", pw, stranger), false,
       {"passphrase 未提供", "私钥解析成功", "尝试密钥认证", "密钥认证失败（服务器拒绝）", advice, "所有认证方式都失败"}},
      {"a public key pasted as the private key", input("KEY", std::nullopt, "ssh-ed25519 AAAA"), false,
       {"私钥解析失败: 这是 SSH 公钥，不是私钥，请粘贴私钥文件内容"}},
      {"NONE with nothing", input("NONE", std::nullopt), true, {"认证方式为 NONE，跳过认证测试"}},
      {"NONE with a password", input("NONE", pw), false, {"所有认证方式都失败"}},
      {"interactive, password first", input("INTERACTIVE", pw), true, {"尝试密码认证", "密码认证成功"}},
      {"interactive without a password", input("INTERACTIVE", std::nullopt), false,
       {"Auth mode requests keyboard-interactive, but no saved password is available for test connection",
        "所有认证方式都失败"}},
      {"KEY_MFA without a key: keyboard-interactive first (PAM)", input("KEY_MFA", pw), true,
       {"Trying keyboard-interactive first because interactive auth is explicitly selected",
        "尝试键盘交互认证（兼容交换机/老设备）", "检测到单个密码提示，自动使用已保存密码应答", "键盘交互认证成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_test(c.in);
    EXPECT_EQ(r.ok, c.ok);
    Lines want = {fmt::format("连接到 127.0.0.1:{}", sshd.port()), "TCP连接成功"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    if (std::string_view(c.name) == "a public key pasted as the private key") {
      ASSERT_EQ(r.logs.size(), 3u);
      EXPECT_TRUE(r.logs[2].starts_with("私钥解析失败: ")) << r.logs[2];
      continue;
    }
    EXPECT_EQ(r.logs, want);
  }
}

TEST_F(TestConnectionFlow, RsaRetryAndAlgorithmAdvice) {
  // A server that takes RSA keys only with SHA-1 signatures.
  Server old_rsa(Server::Kind::OpenSsh, {"-o", "PubkeyAcceptedAlgorithms=ssh-rsa"});
  ASSERT_TRUE(old_rsa.ok());
  trust(old_rsa);
  auto r = run_test({"127.0.0.1", old_rsa.port(), login_user(), {}, sshtest::read_file(old_rsa.path("user_rsa")), {}, {},
                     "KEY"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Lines(r.logs.end() - 4, r.logs.end()),
            (Lines{"尝试密钥认证", "密钥认证失败（服务器拒绝）", "尝试 RSA 兼容模式：ssh-rsa (SHA1)", "密钥认证成功（ssh-rsa 兼容模式）"}));

  // Only a key exchange the test's lists leave out.
  Server odd_kex(Server::Kind::OpenSsh, {"-o", "KexAlgorithms=diffie-hellman-group-exchange-sha256"});
  ASSERT_TRUE(odd_kex.ok());
  auto n = run_test({"127.0.0.1", odd_kex.port(), login_user(), odd_kex.password()});
  EXPECT_FALSE(n.ok);
  ASSERT_EQ(n.logs.size(), 3u);
  EXPECT_EQ(n.logs[1], "连接失败: No common key exchange algorithm");
  EXPECT_TRUE(n.logs[2].starts_with("算法协商失败：")) << n.logs[2];

  // A port nobody listens on; jump hosts text that is not an array.
  const marvolt::test_ports::ClosedPort closed_port;
  const std::uint16_t closed = closed_port.port();
  auto c = run_test({"127.0.0.1", closed});
  EXPECT_EQ(c.logs, (Lines{fmt::format("连接到 127.0.0.1:{}", closed), "连接失败: Connection refused"}));
  TestConnectionInput bad_json{"127.0.0.1", closed};
  bad_json.jump_hosts_json = "{";
  auto j = run_test(bad_json);
  EXPECT_FALSE(j.ok);
  ASSERT_EQ(j.logs.size(), 2u);
  EXPECT_TRUE(j.logs[1].starts_with("跳板机配置无效: ")) << j.logs[1];
}

// ---- jump-host chains -----------------------------------------------------------------

models::JumpHostInfo hop(const Server& s, std::string id, std::string name, std::optional<std::string> password) {
  return {std::move(id), std::move(name), "127.0.0.1", s.port(), login_user(), "PASSWORD", std::move(password),
          std::nullopt, std::nullopt, std::nullopt};
}

std::string chain_json(const std::vector<models::JumpHostInfo>& hops) { return models::write_text(hops); }

TEST_F(TestConnectionFlow, ThroughTwoJumpHosts) {
  // Should a hop hang up, its server's debug log (printed when the test fails) and the
  // client's own lines tell whether the server sent a disconnect of its own, or the tunnel
  // through the hop before it ended ahead of the server's identification.
  const std::vector<std::string> debug_log = {"-o", "LogLevel=DEBUG3"};
  Server a(Server::Kind::OpenSsh, debug_log), b(Server::Kind::OpenSsh, debug_log),
      target(Server::Kind::OpenSsh, debug_log);
  ASSERT_TRUE(a.ok() && b.ok() && target.ok());
  trust(a), trust(b), trust(target);
  EventRecorder events;
  testing::LogCapture client_log("marvolt_lib::session::ssh::client");
  testing::LogCapture jump_log("marvolt_lib::session::ssh::jump_host");
  TestConnectionInput in{"127.0.0.1", target.port(), login_user(), target.password()};
  in.jump_hosts_json = chain_json({hop(a, "ja", "A", a.password() + "\n"), hop(b, "jb", "B", b.password())});
  auto r = run_test(in);
  EXPECT_TRUE(r.ok) << fmt::format("{}\n{}", fmt::join(jump_log.lines(), "\n"), fmt::join(client_log.lines(), "\n"));
  EXPECT_EQ(r.logs, (Lines{fmt::format("连接到 127.0.0.1:{}", target.port()),
                           fmt::format("通过跳板机 [A -> B] 连接目标 127.0.0.1:{}", target.port()), "跳板机隧道建立成功",
                           "通过跳板机连接成功", "尝试密码认证", "密码认证成功"}));
  std::string test_id;
  for (const auto& e : events.all())
    if (e.name == "ssh-progress") test_id = std::string(e.payload.at("id").as_string());
  EXPECT_EQ(events.progress(test_id),
            (Lines{"[跳板机链] 开始连接 2 个跳板机", fmt::format("[跳板机] 正在连接: A ({}@127.0.0.1:{})", login_user(), a.port()),
                   fmt::format("[跳板机] TCP 连接成功: 127.0.0.1:{}", a.port()), "[跳板机] 正在认证: A (方式: PASSWORD)",
                   "[跳板机] ✓ 连接成功: A", "[跳板机链] 通过 A 连接到 B (2/2)",
                   fmt::format("[跳板机隧道] 通过 A 连接到 127.0.0.1:{}", b.port()),
                   fmt::format("[跳板机隧道] ✓ 隧道已建立: A → 127.0.0.1:{}", b.port()), "[跳板机链] ✓ 已连接: B (2/2)",
                   fmt::format("[跳板机链] ✓ 所有跳板机已连接，正在建立到目标 127.0.0.1:{} 的隧道", target.port()),
                   fmt::format("[跳板机隧道] 通过 B 连接到 127.0.0.1:{}", target.port()),
                   fmt::format("[跳板机隧道] ✓ 隧道已建立: B → 127.0.0.1:{}", target.port())}));
}

struct ChainRun {
  std::string error;
  double seconds = 0;
};

ChainRun run_chain(std::string id, std::vector<models::JumpHostInfo> hops, std::uint16_t target_port,
                   std::uint32_t connect_secs = 5, std::optional<std::chrono::seconds> inactivity = std::nullopt) {
  auto task = [](std::string id, std::vector<models::JumpHostInfo> hops, std::uint16_t port, std::uint32_t secs,
                 std::optional<std::chrono::seconds> inactivity) -> asio::awaitable<std::string> {
    auto settings = vaska::default_client_config();
    settings.inactivity_timeout = inactivity;
    auto config = std::make_shared<const vaska::Config>(std::move(settings));
    auto chain = co_await connect_jump_chain(id, std::move(hops), "127.0.0.1", port, JumpLimits{secs, {}}, config);
    co_return chain ? std::string() : chain.error();
  };
  const auto start = std::chrono::steady_clock::now();
  ChainRun run;
  run.error =
      run_async(task(std::move(id), std::move(hops), target_port, connect_secs, inactivity)).value_or("no result");
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// No TCP connection to the server is left open (waits a little for the closes to land).
bool all_closed(const Server& s) {
  for (int i = 0; i < 100; ++i) {
    std::string out;
    sshtest::run_shell("ss -Htn state established '( sport = :" + std::to_string(s.port()) + " )'", &out);
    if (out.find_first_not_of(" \n") == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(TestConnectionFlow, ChainFailuresCloseEveryHop) {
  Server a(Server::Kind::OpenSsh);
  Server no_forwarding(Server::Kind::OpenSsh, {"-o", "AllowTcpForwarding=no"});
  Server permit_open(Server::Kind::OpenSsh, {"-o", "PermitOpen=127.0.0.1:1"});
  Server target(Server::Kind::OpenSsh);
  Server unknown(Server::Kind::OpenSsh);
  ASSERT_TRUE(a.ok() && no_forwarding.ok() && permit_open.ok() && target.ok() && unknown.ok());
  trust(a), trust(no_forwarding), trust(permit_open), trust(target);
  const std::string user = login_user();
  struct Case {
    const char* name;
    std::vector<models::JumpHostInfo> hops;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hop 2 forbids forwarding",
       {hop(a, "ja", "A", a.password()), hop(no_forwarding, "jn", "N", no_forwarding.password())},
       fmt::format("[跳板机隧道失败] 无法通过 N 连接到 127.0.0.1:{} | 错误: Failed to open channel (AdministrativelyProhibited)",
                   target.port())},
      {"hop 2 permits another target only",
       {hop(a, "ja", "A", a.password()), hop(permit_open, "jp", "P", permit_open.password())},
       fmt::format("[跳板机隧道失败] 无法通过 P 连接到 127.0.0.1:{} | 错误: Failed to open channel (AdministrativelyProhibited)",
                   target.port())},
      {"bad credentials on hop 2", {hop(a, "ja", "A", a.password()), hop(target, "jt", "T", "wrong")},
       fmt::format("[跳板机链认证失败] T ({}@127.0.0.1:{})", user, target.port())},
      {"unknown key on hop 1", {hop(unknown, "ju", "U", unknown.password()), hop(a, "ja", "A", a.password())},
       fmt::format("[跳板机连接失败] U (127.0.0.1:{}) | 错误: Unknown server key", unknown.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_chain(std::string("chain-") + c.name, c.hops, target.port());
    EXPECT_EQ(run.error, c.error);
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_TRUE(all_closed(a));
    EXPECT_TRUE(all_closed(target));
  }
}

TEST_F(TestConnectionFlow, AHopSilentOnTheTunnelIsBounded) {
  Server a(Server::Kind::OpenSsh);
  ASSERT_TRUE(a.ok());
  trust(a);
  // The tunnel through A reaches a port that accepts and never speaks SSH.
  testing::ScriptedPeer silent([](int fd) { testing::ScriptedPeer::hold(fd); });
  auto task = [](std::vector<models::JumpHostInfo> hops, std::uint16_t port) -> asio::awaitable<std::string> {
    auto config = std::make_shared<const vaska::Config>(vaska::default_client_config());
    auto chain = co_await connect_jump_chain("silent-hop", std::move(hops), "127.0.0.1", port, JumpLimits{2, {}}, config);
    if (!chain) co_return chain.error();
    auto shaken = co_await handshake_within(std::move(chain->stream), config,
                                            std::make_unique<sshtest::AcceptingHandler>(), std::chrono::seconds(2));
    co_return shaken ? std::string() : shaken.error().text;
  };
  const auto start = std::chrono::steady_clock::now();
  auto error = run_async(task({hop(a, "ja", "A", a.password())}, silent.port()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(error, "连接超时(2s)");
  EXPECT_LT(seconds, 2.0 + 2.0 + 1.0);
}

// Forwards a connection to `port` on loopback, but only after holding it for `hold` with
// nothing sent back, as a server does whose per-connection process is slow to start: what the
// client sent meanwhile is passed on once the hold ends. A client that gives up during the hold
// ends it early.
testing::ScriptedPeer::Script slow_to_answer(std::uint16_t port, std::chrono::milliseconds hold) {
  return [port, hold](int client) {
    std::string early;
    const auto until = std::chrono::steady_clock::now() + hold;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return;
      early.append(buf, static_cast<std::size_t>(n));
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) testing::ScriptedPeer::write_all(server, early);
    for (pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};;) {
      if (::poll(p, 2, -1) <= 0) break;
      char buf[16384];
      const int from = (p[0].revents != 0) ? 0 : 1;
      const ssize_t n = ::read(p[from].fd, buf, sizeof buf);
      if (n <= 0) break;
      testing::ScriptedPeer::write_all(p[1 - from].fd, {buf, static_cast<std::size_t>(n)});
    }
    ::close(server);
  };
}

TEST_F(TestConnectionFlow, AHopOutlastsItsInactivityTimerWhileTheServerBehindItIsSlowToAnswer) {
  // The second hop takes longer to answer than the configuration's inactivity timeout (its
  // server starting up on a busy machine), well within the chain's limit. The first hop sees
  // no packet meanwhile; it must carry the handshake to the end, not hang up on it.
  Server a(Server::Kind::OpenSsh);
  ASSERT_TRUE(a.ok());
  trust(a);
  const auto inactivity = std::chrono::seconds(1);
  testing::ScriptedPeer slow(slow_to_answer(a.port(), 5 * inactivity));
  ASSERT_TRUE(trust_host_key("127.0.0.1", slow.port(), "ssh-ed25519",
                             authtest::keygen_fingerprint(a.path("host_ed25519.pub")),
                             first_two_fields(sshtest::read_file(a.path("host_ed25519.pub")))));
  auto second = hop(a, "js", "S", a.password());
  second.port = slow.port();
  auto run = run_chain("slow-second-hop", {hop(a, "ja", "A", a.password()), second}, a.port(), 30, inactivity);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(slow.accepted(), 1);
}

}  // namespace
}  // namespace marvolt::session::ssh
