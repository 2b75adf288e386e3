// session_create as the page calls it: the kinds it records, what it hands to the starts,
// the fallbacks from a real store with encrypted credentials, the debug switch, and no
// secret in standard error or the log file.
#include "commands/session_test_support.hpp"

#include "db/connection.hpp"
#include "repositories/credential_repo.hpp"
#include "runtime/logging.hpp"
#include "services/host_service.hpp"

#include <boost/json/serialize.hpp>

#include <fstream>
#include <sstream>

namespace marvolt::commands {
namespace {

using namespace testing;
using session::SessionKind;
using O = std::optional<std::string>;
namespace json = boost::json;

// A session_create payload: the pane's keys for `type`, with `extra` members put over them.
std::string create_args(std::string_view id, std::string_view type, std::string_view extra = "") {
  std::string args =
      fmt::format(R"({{"id":{},"sessionType":{},"cols":80,"rows":24)", json::serialize(json::value(json::string(id))),
                  json::serialize(json::value(json::string(type))));
  if (!extra.empty()) args += "," + std::string(extra);
  return args + "}";
}

// The log file of this test process.
const std::filesystem::path& log_file() {
  static const std::filesystem::path path = [] {
    const auto dir = db::testing::make_temp_dir("session-log");
    logging::init(dir);
    return dir / logging::kLogFileName;
  }();
  return path;
}

std::string read_file(const std::filesystem::path& p) {
  logging::flush();
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SessionCreate : public SessionCommandTest {
 protected:
  FakeFeatureScope fakes;
  FakeFeatures& features = FakeFeatures::get();
};

TEST_F(SessionCreate, RecordsTheKindAndHandsOverByType) {
  const struct {
    std::string id;
    std::string type;
    std::string extra;
    O failure;  // what the start answers
    Answer answer;
    SessionKind kind;
  } cases[] = {
      {"k-upper", "SSH", R"("host":"h")", {}, err("未知的会话类型: SSH"), SessionKind::NotRegistered},
      {"k-blank", " ssh", R"("host":"h")", {}, err("未知的会话类型:  ssh"), SessionKind::NotRegistered},
      {"k-nohost", "ssh", R"("host":" \t ")", {}, err("SSH 需要 host 参数"), SessionKind::NotRegistered},
      {"k-tnohost", "telnet", R"("host":null)", {}, err("Telnet 需要 host 参数"), SessionKind::NotRegistered},
      {"k-pty",
       "pty",
       R"("shell":"/bin/zsh","shellArgs":["-l"],"localPtyEnvMode":"system")",
       {},
       ok("null"),
       SessionKind::LocalTerminal},
      // A failed start records no kind, whatever the session's kind.
      {"k-ptyfail", "pty", "", "execvp `nosh` failed", err("execvp `nosh` failed"), SessionKind::NotRegistered},
      {"k-telnet",
       "telnet",
       R"("host":" t.example ","encoding":"GBK","telnetLineEnding":"lf")",
       {},
       ok("null"),
       SessionKind::Telnet},
      {"k-tfail", "telnet", R"("host":"t.example","port":2323)", "连接 t.example:2323 超时",
       err("连接 t.example:2323 超时"), SessionKind::NotRegistered},
      {"k-ssh", "ssh", R"("host":"h")", {}, ok("null"), SessionKind::Ssh},
      {"k-sshfail", "ssh", R"("host":"h","encoding":"x")", "不支持的终端编码：x", err("不支持的终端编码：x"),
       SessionKind::NotRegistered},
  };
  for (const auto& c : cases) {
    features.failure = c.failure;
    EXPECT_EQ(call_async(table, "session_create", create_args(c.id, c.type, c.extra)), c.answer) << c.id;
    EXPECT_EQ(session::lookup_session_kind(c.id), c.kind) << c.id;
    session::remove_session_kind(c.id);
  }
  ASSERT_EQ(features.pty_starts.size(), 2u);
  const auto& pty = features.pty_starts[0];
  EXPECT_EQ(pty.id, "k-pty");
  EXPECT_EQ(pty.shell, "/bin/zsh");
  EXPECT_EQ(pty.shell_args, std::vector<std::string>{"-l"});
  EXPECT_EQ(pty.local_cwd, std::nullopt);
  EXPECT_EQ(pty.local_pty_env_mode, "system");
  ASSERT_EQ(features.telnet_starts.size(), 2u);
  const auto& telnet = features.telnet_starts[0];
  EXPECT_EQ(telnet.host, "t.example");
  EXPECT_EQ(telnet.port, 23);         // none given
  EXPECT_EQ(telnet.encoding, "GBK");  // as sent: the start normalises it
  EXPECT_EQ(telnet.telnet_line_ending, "lf");
  EXPECT_EQ(features.telnet_starts[1].port, 2323);
  EXPECT_EQ(features.ssh_starts.size(), 2u);
}

// A creation that fails under an identifier a live session holds (a second tab's start, a
// reconnect) leaves that session's kind, which the commands acting on it look up.
TEST_F(SessionCreate, AFailedCreationLeavesTheKindOfTheSessionBefore) {
  const struct {
    std::string type, extra;
    O failure;
  } cases[] = {
      {"pty", "", "execvp `nosh` failed"},
      {"ssh", R"("host":"h","encoding":"x")", "不支持的终端编码：x"},
      {"ssh", R"("host":"h","jumpHostsJson":"not json")", {}},
  };
  for (const auto& c : cases) {
    for (SessionKind before : {SessionKind::Ssh, SessionKind::LocalTerminal, SessionKind::Serial}) {
      session::register_session_kind("held", before);
      features.failure = c.failure;
      EXPECT_FALSE(call_async(table, "session_create", create_args("held", c.type, c.extra)).ok) << c.type << c.extra;
      EXPECT_EQ(session::lookup_session_kind("held"), before) << c.type << c.extra;
    }
  }
  features.failure.reset();
  session::remove_session_kind("held");
}

TEST_F(SessionCreate, NormalisesWhatItHandsToTheSshStart) {
  const struct {
    std::string extra;
    std::function<void(const session::SshStartParams&)> check;
  } cases[] = {
      {R"("host":" abc ","force":false)",
       [](const auto& p) {
         EXPECT_EQ(p.host, "abc");
         EXPECT_EQ(p.id, " n-1 ");  // the identifier is used as sent
         EXPECT_FALSE(p.force);
         EXPECT_EQ(p.port, std::nullopt);  // the default belongs to the connection
         EXPECT_TRUE(p.jump_hosts.empty());
       }},
      {R"("host":"h","force":true,"port":2200,"password":"pw\r\n","passphrase":"  ","privateKey":"   ",
          "certificate":" CERT ","username":"  ops ","authMethod":" KEY ","proxyUsername":"   ",
          "proxyPassword":"\n\n","localCmdPreConnect":"  ","localCmdPostConnect":" cd /srv ",
          "jumpHostsJson":"","encoding":"GBK","sshAlgorithmsJson":"{\"mode\":\"modern\"}","debugSeq":3)",
       [](const auto& p) {
         EXPECT_TRUE(p.force);
         EXPECT_EQ(p.port, 2200);
         EXPECT_EQ(p.password, "pw");
         EXPECT_EQ(p.passphrase, "  ");  // two blanks stay two blanks
         EXPECT_EQ(p.private_key, std::nullopt);
         EXPECT_EQ(p.certificate, " CERT ");  // a text with content is kept exactly
         EXPECT_EQ(p.username, "ops");
         EXPECT_EQ(p.auth_method, "KEY");
         EXPECT_EQ(p.proxy_username, std::nullopt);
         EXPECT_EQ(p.proxy_password, std::nullopt);
         EXPECT_EQ(p.local_cmd_pre_connect, std::nullopt);
         EXPECT_EQ(p.local_cmd_post_connect, "cd /srv");
         EXPECT_TRUE(p.jump_hosts.empty());
         EXPECT_EQ(p.encoding, "GBK");  // normalised by the start
         EXPECT_EQ(p.ssh_algorithms_json, R"({"mode":"modern"})");
         EXPECT_EQ(p.debug_seq, 3u);
       }},
      {R"("host":"h","jumpHostsJson":"[{\"id\":\"j1\",\"name\":\"bastion\",\"host\":\"b.example\",\"port\":2222,)"
       R"(\"username\":\"jump\",\"authMethod\":\"PASSWORD\",\"password\":\"pw\"}]","host_id":"ignored")",
       [](const auto& p) {
         ASSERT_EQ(p.jump_hosts.size(), 1u);
         EXPECT_EQ(p.jump_hosts[0].host, "b.example");
         EXPECT_EQ(p.jump_hosts[0].password, "pw");
         EXPECT_EQ(p.jump_hosts[0].private_key, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    features.ssh_starts.clear();
    ASSERT_EQ(call_async(table, "session_create", create_args(" n-1 ", "ssh", c.extra)), ok("null")) << c.extra;
    ASSERT_EQ(features.ssh_starts.size(), 1u);
    c.check(features.ssh_starts[0]);
  }
  session::remove_session_kind(" n-1 ");
}

TEST_F(SessionCreate, AnUnreadableJumpHostListStartsNothing) {
  for (const char* text : {R"(not json)", R"({\"id\":\"j\"})", R"([{\"id\":\"j\",\"host\":\"b\"}])"}) {
    const auto answer =
        call_async(table, "session_create",
                   create_args("j-bad", "ssh", std::string(R"("host":"target","jumpHostsJson":")") + text + "\""));
    EXPECT_FALSE(answer.ok) << text;
    EXPECT_TRUE(json::parse(answer.text).as_string().subview().starts_with("跳板机配置无效: ")) << answer;
    EXPECT_TRUE(features.ssh_starts.empty()) << "connected straight to the target";
    EXPECT_EQ(session::lookup_session_kind("j-bad"), SessionKind::NotRegistered);
  }
  // Blank is no jump host at all.
  EXPECT_EQ(
      call_async(table, "session_create", create_args("j-bad", "ssh", R"("host":"target","jumpHostsJson":" \n ")")),
      ok("null"));
  session::remove_session_kind("j-bad");
}

TEST_F(SessionCreate, TheDebugSwitchSendsTheSessionLinesToStandardErrorOnly) {
  (void)log_file();
  const struct {
    O value;
    bool on;
  } cases[] = {{"TRUE", true}, {"1", true}, {"true", true}, {"yes", false}, {" 1", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    std::optional<ScopedEnv> env;
    if (c.value)
      env.emplace("CALVEX_DEBUG_LOGS", *c.value);
    else
      ::unsetenv("CALVEX_DEBUG_LOGS");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call_async(table, "session_create",
                         create_args("dbg", "ssh", R"("host":"h","debugSource":"TerminalPane:init:ssh","debugSeq":4)")),
              ok("null"));
    const std::string written = ::testing::internal::GetCapturedStderr();
    const bool has_lines = written.find("[session] ====== session_create") != std::string::npos;
    EXPECT_EQ(has_lines, c.on) << c.value.value_or("<unset>") << "\n" << written;
    if (c.on) {
      EXPECT_NE(written.find("[session] id=dbg, type=ssh, force=false, debug_source=Some(\"TerminalPane:init:ssh\"), "
                             "debug_seq=Some(4)\n"),
                std::string::npos)
          << written;
      EXPECT_NE(written.find("[session] jump_hosts_json=None\n"), std::string::npos) << written;
    }
  }
  EXPECT_EQ(read_file(log_file()).find("[session]"), std::string::npos);
  session::remove_session_kind("dbg");
}

// ---- the fallbacks from the store ---------------------------------------------------------

class SessionCreateOnTheStore : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    runtime::start();
    register_session_commands(table);
    add_credential("c-pw", models::CredentialType::Password, " admin ", {}, {}, "s3cret-PW\r\n");
    add_credential("c-key", models::CredentialType::Key, "deploy", kKey, "phr4se-FIXTURE\n", {});
    add_host("h-pw", "10.1.0.1", 22, "root", {"pre-pw", "post-pw", "disc-pw"}, "c-pw");
    add_host("h-key", "10.1.0.2", 2222, "deploy", {}, " c-key ");
    add_host("h-lost", "10.1.0.3", 22, "root", {}, "c-gone");
    add_host("e-1", "10.9.9.9", 22, "ops", {{}, "uptime", {}}, {});
    add_host("e-2", "10.9.9.9", 22, "ops", {{}, "w", {}}, {});
    add_host("e-3", "10.9.9.8", 22, "ops", {"pre-e3", "  df -h  ", "disc-e3"}, {});
    add_host("e-4", "10.9.9.8", 22, "ops", {{}, "   ", {}}, {});
  }
  void add_credential(std::string id, models::CredentialType type, O username, O key, O passphrase, O password) {
    models::CreateCredentialInput in;
    in.id = std::move(id);
    in.name = *in.id;
    in.credential_type = type;
    in.username = std::move(username);
    in.private_key = std::move(key);
    in.passphrase = std::move(passphrase);
    in.password = std::move(password);
    ASSERT_TRUE(repositories::db_create_credential(in));
  }
  void add_host(std::string id, std::string ip, std::int64_t port, std::string user, models::LocalCommandConfig local,
                O credential) {
    models::CreateHostInput in;
    in.id = std::move(id);
    in.name = "name-" + *in.id;
    in.ip = std::move(ip);
    in.port = port;
    in.username = std::move(user);
    in.local_commands = std::move(local);
    in.credential_id = std::move(credential);
    auto made = services::create_host_record(in);
    ASSERT_TRUE(made) << made.error().text();
  }

  static constexpr const char* kKey =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nKEYDATA-FIXTURE\n-----END OPENSSH PRIVATE KEY-----\n";
  dispatch::CommandTable table;
  FakeFeatureScope fakes;
  FakeFeatures& features = FakeFeatures::get();
};

TEST_F(SessionCreateOnTheStore, TheSecretsAreStoredEncrypted) {
  for (const char* secret : {"s3cret-PW", "phr4se-FIXTURE", "KEYDATA-FIXTURE"}) {
    EXPECT_EQ(sandbox_.scalar(fmt::format("SELECT COUNT(*) FROM credentials WHERE password LIKE '%{0}%' OR "
                                          "passphrase LIKE '%{0}%' OR private_key LIKE '%{0}%'",
                                          secret)),
              0)
        << secret;
  }
  EXPECT_EQ(sandbox_.scalar("SELECT COUNT(*) FROM credentials WHERE password LIKE '$ENC$%'"), 1);
}

TEST_F(SessionCreateOnTheStore, FallbacksFillOnlyWhatIsMissing) {
  struct Expect {
    O username, auth_method, password, private_key, passphrase, pre, post, pre_disc;
  };
  const struct {
    std::string what;
    std::string extra;
    Expect e;
  } cases[] = {
      {"password credential, method key: password filled, method PASSWORD, local commands from the host",
       R"("host":"10.1.0.1","hostId":"h-pw","authMethod":"key")",
       {"admin", "PASSWORD", "s3cret-PW", {}, {}, "pre-pw", "post-pw", "disc-pw"}},
      {"the request's own post-connect command stays; PASSWORD_MFA stays",
       R"("host":"10.1.0.1","hostId":"h-pw","authMethod":"PASSWORD_MFA","localCmdPostConnect":" own ")",
       {"admin", "PASSWORD_MFA", "s3cret-PW", {}, {}, "pre-pw", "own", "disc-pw"}},
      {"all three commands given: kept, the credential still applied",
       R"("host":"10.1.0.1","hostId":"h-pw","localCmdPreConnect":"a","localCmdPostConnect":"b","localCmdPreDisconnect":"c")",
       {"admin", "PASSWORD", "s3cret-PW", {}, {}, "a", "b", "c"}},
      {"a trailing blank: no host for the commands, the credential found by the trimmed identifier",
       R"("host":"10.1.0.1","hostId":"h-pw ")",
       {"admin", "PASSWORD", "s3cret-PW", {}, {}, {}, {}, {}}},
      {"key credential, method password becomes KEY; the request's user name stays",
       R"("host":"10.1.0.2","hostId":"h-key","authMethod":"password","username":"me")",
       {"me", "KEY", {}, kKey, "phr4se-FIXTURE", {}, {}, {}}},
      {"key credential, KEY_MFA stays; the endpoint has no post-connect command",
       R"("host":"10.1.0.2","hostId":"h-key","authMethod":"KEY_MFA","port":2222)",
       {"deploy", "KEY_MFA", {}, kKey, "phr4se-FIXTURE", {}, {}, {}}},
      {"a credential that no longer exists, a host that does not: nothing filled",
       R"("host":"10.1.0.3","hostId":"h-lost")",
       {{}, {}, {}, {}, {}, {}, {}, {}}},
      {"unknown host",
       R"("host":"10.1.0.3","hostId":"nope","username":"root","port":22)",
       {"root", {}, {}, {}, {}, {}, {}, {}}},
      {"two saved hosts of the endpoint with a post-connect command: none chosen",
       R"("host":"10.9.9.9","port":22,"username":"ops")",
       {"ops", {}, {}, {}, {}, {}, {}, {}}},
      {"one saved host of the endpoint with a non-blank command: chosen, trimmed, alone",
       R"("host":" 10.9.9.8 ","port":22,"username":"ops")",
       {"ops", {}, {}, {}, {}, {}, "df -h", {}}},
      {"no port: no endpoint fallback", R"("host":"10.9.9.8","username":"ops")", {"ops", {}, {}, {}, {}, {}, {}, {}}},
      {"only the snake-case twin: no fallback from the host",
       R"("host":"10.1.0.1","host_id":"h-pw","port":22,"username":"other")",
       {"other", {}, {}, {}, {}, {}, {}, {}}},
      {"the endpoint of a saved host supplies its post-connect command only",
       R"("host":"10.1.0.1","port":22,"username":"root")",
       {"root", {}, {}, {}, {}, {}, "post-pw", {}}},
  };
  for (const auto& c : cases) {
    features.ssh_starts.clear();
    ASSERT_EQ(call_async(table, "session_create", create_args("fb", "ssh", c.extra)), ok("null")) << c.what;
    ASSERT_EQ(features.ssh_starts.size(), 1u) << c.what;
    const auto& p = features.ssh_starts[0];
    EXPECT_EQ(p.username, c.e.username) << c.what;
    EXPECT_EQ(p.auth_method, c.e.auth_method) << c.what;
    EXPECT_EQ(p.password, c.e.password) << c.what;
    EXPECT_EQ(p.private_key, c.e.private_key) << c.what;
    EXPECT_EQ(p.passphrase, c.e.passphrase) << c.what;
    EXPECT_EQ(p.certificate, std::nullopt) << c.what;
    EXPECT_EQ(p.local_cmd_pre_connect, c.e.pre) << c.what;
    EXPECT_EQ(p.local_cmd_post_connect, c.e.post) << c.what;
    EXPECT_EQ(p.local_cmd_pre_disconnect, c.e.pre_disc) << c.what;
  }
  session::remove_session_kind("fb");
}

TEST_F(SessionCreateOnTheStore, TheFallbackLinesTellWhatWasLookedUp) {
  ScopedEnv debug("CALVEX_DEBUG_LOGS", "1");
  const auto lines_of = [&](std::string_view extra) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call_async(table, "session_create", create_args("fl", "ssh", extra)), ok("null"));
    return ::testing::internal::GetCapturedStderr();
  };
  const std::string given = lines_of(
      R"("host":"10.1.0.1","hostId":"h-pw","localCmdPreConnect":"a","localCmdPostConnect":"b","localCmdPreDisconnect":"c")");
  EXPECT_EQ(given.find("fallback host found"), std::string::npos) << given;
  EXPECT_NE(given.find("[session] applied linked credential c-pw from host_id=h-pw (has_password=true, "
                       "has_private_key=false, has_certificate=false, auth_method=Some(\"PASSWORD\"))\n"),
            std::string::npos)
      << given;

  const std::string filled =
      lines_of(R"("host":"10.9.9.8","hostId":"h-pw","port":22,"username":"ops","localCmdPostConnect":null)");
  for (const char* line : {
           "[session] fallback host found: id=h-pw, name=name-h-pw, ip=10.1.0.1, port=22, username=root\n",
           "[session] local_cmd_* fallback from host_id=h-pw => pre=Some(\"pre-pw\"), post=Some(\"post-pw\"), "
           "pre_disc=Some(\"disc-pw\")\n",
       }) {
    EXPECT_NE(filled.find(line), std::string::npos) << line << "\n" << filled;
  }
  const std::string endpoint = lines_of(R"("host":"10.9.9.8","port":22,"username":"ops")");
  for (const char* line : {
           "[session] local_cmd_* missing but host_id is None; cannot fallback from DB\n",
           "[session] endpoint candidates (ip=10.9.9.8, port=22, username=ops) count=2 (original host_id=None)\n",
           "[session]   cand id=e-3, name=name-e-3, pre=Some(len=6, preview=pre-e3), post=Some(len=5, preview=df -h), "
           "pre_disc=Some(len=7, preview=disc-e3)\n",
           "[session]   cand id=e-4, name=name-e-4, pre=None, post=Some(<empty>), pre_disc=None\n",
           "[session] endpoint fallback selected host_id=e-3 for post_connect (original host_id=None)\n",
       }) {
    EXPECT_NE(endpoint.find(line), std::string::npos) << line << "\n" << endpoint;
  }
  const std::string skipped = lines_of(R"("host":"10.9.9.8","hostId":"h-key ")");
  for (const char* line : {
           "[session] host_id=h-key  not found; skip local_cmd_* fallback\n",
           "[session] endpoint fallback skipped: port/username missing (port=None, username_present=true)\n",
       }) {
    EXPECT_NE(skipped.find(line), std::string::npos) << line << "\n" << skipped;
  }
  session::remove_session_kind("fl");
}

TEST_F(SessionCreateOnTheStore, AClosedStoreEndsTheCreationWithoutAKindRecorded) {
  db::close_db_connection();
  EXPECT_EQ(call_async(table, "session_create", create_args("closed", "ssh", R"("host":"10.1.0.1","hostId":"h-pw")")),
            err("数据库尚未初始化"));
  EXPECT_EQ(session::lookup_session_kind("closed"), SessionKind::NotRegistered);
  EXPECT_TRUE(features.ssh_starts.empty());
  // Without a host identifier only the endpoint lookup is tried, and its failure is no failure.
  EXPECT_EQ(call_async(table, "session_create",
                       create_args("closed", "ssh", R"("host":"10.1.0.1","port":22,"username":"root")")),
            ok("null"));
  EXPECT_EQ(features.ssh_starts.size(), 1u);
  session::remove_session_kind("closed");
}

TEST_F(SessionCreateOnTheStore, NoSecretReachesStandardErrorOrTheLog) {
  const auto& log = log_file();
  logging::get(session::kSshSessionLogTarget)->set_level(spdlog::level::debug);
  ScopedEnv debug("CALVEX_DEBUG_LOGS", "true");
  const std::vector<std::string> secrets = {"s3cret-PW",         "PW-FIXTURE-1",       "KEY-FIXTURE-2",
                                            "PHRASE-FIXTURE-3",  "PROXY-FIXTURE-4",    "CERT-FIXTURE-5",
                                            "JUMP-PW-FIXTURE-6", "JUMP-KEY-FIXTURE-7", "JUMP-PHRASE-FIXTURE-8"};
  const std::string jump =
      R"([{"id":"j1","name":"bastion","host":"bastion.example","port":2222,"username":"jump","authMethod":"KEY",)"
      R"("password":"JUMP-PW-FIXTURE-6","privateKey":"JUMP-KEY-FIXTURE-7","passphrase":"JUMP-PHRASE-FIXTURE-8"},)"
      R"({"id":"j2","name":"v6","host":"fd00::1","port":22,"username":"jump","authMethod":"PASSWORD"}])";
  const std::string extra = fmt::format(
      R"("host":"10.1.0.1","hostId":"h-pw","port":22,"username":"root","authMethod":"KEY","password":"PW-FIXTURE-1",)"
      R"("privateKey":"KEY-FIXTURE-2","passphrase":"PHRASE-FIXTURE-3","proxyPassword":"PROXY-FIXTURE-4",)"
      R"("certificate":"CERT-FIXTURE-5","proxyEnabled":true,"proxyHost":"p","proxyPort":1080,"jumpHostsJson":{})",
      json::serialize(json::value(json::string(jump))));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_async(table, "session_create", create_args("secret", "ssh", extra)), ok("null"));
  // With a blank password the saved one is filled in; it must not show either.
  EXPECT_EQ(call_async(table, "session_create", create_args("secret", "ssh", R"("host":"10.1.0.1","hostId":"h-pw")")),
            ok("null"));
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(features.ssh_starts.size(), 2u);
  EXPECT_EQ(features.ssh_starts[1].password, "s3cret-PW");
  const std::string logged = read_file(log);
  const std::string summary =
      "jump_hosts_json=Some(hops=2: [bastion.example:2222, [fd00::1]:22], len=" + std::to_string(jump.size()) + ")";
  EXPECT_NE(written.find("[session] " + summary + "\n"), std::string::npos) << written;
  EXPECT_NE(
      logged.find("[INFO][marvolt_lib::session::ssh::session] [ssh] session_create called: id=secret, " + summary),
      std::string::npos)
      << logged;
  EXPECT_NE(logged.find("[ssh] Using 2 jump host(s) for session secret"), std::string::npos) << logged;
  for (const auto& s : secrets) {
    EXPECT_EQ(written.find(s), std::string::npos) << s << " on standard error";
    EXPECT_EQ(logged.find(s), std::string::npos) << s << " in the log";
  }
  logging::get(session::kSshSessionLogTarget)->set_level(logging::default_level(session::kSshSessionLogTarget));
  session::remove_session_kind("secret");
}

}  // namespace
}  // namespace marvolt::commands
