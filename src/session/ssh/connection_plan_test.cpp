#include "session/ssh/algorithms.hpp"
#include "session/ssh/client.hpp"
#include "session/ssh/connection_plan.hpp"
#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/progress.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace marvolt::session::ssh {
namespace {

using testing::EventRecorder;
using testing::LogCapture;
using Names = std::vector<std::string>;

const Names kMarkers = {"ext-info-c", "ext-info-s", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"};

Names plus_markers(Names v) {
  v.insert(v.end(), kMarkers.begin(), kMarkers.end());
  return v;
}

TEST(BuildPreferredAlgorithms, ModesAndCustomLists) {
  const auto compat = all_supported_algorithms();
  const auto modern = modern_algorithms();
  ASSERT_EQ(compat.kex.size(), 13u);
  ASSERT_EQ(modern.kex.size(), 11u);
  EXPECT_EQ(compat.mac, (Names{"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-256",
                               "hmac-sha2-512", "hmac-sha1-etm@openssh.com", "hmac-sha1"}));
  EXPECT_EQ(modern.mac[2], "hmac-sha2-512");
  Names compat_kex_twice = compat.kex;
  compat_kex_twice.insert(compat_kex_twice.end(), kMarkers.begin(), kMarkers.end());

  struct Case {
    const char* name;
    std::optional<std::string> json = std::nullopt;
    // Expected categories; nothing means the compatible list.
    std::optional<Names> kex = std::nullopt, key = std::nullopt, cipher = std::nullopt, mac = std::nullopt,
                         compression = std::nullopt;
    bool modern = false;
    bool warns = false;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt},
      {"empty", ""},
      {"blanks", " \t\n "},
      {"not json", "{mode", {}, {}, {}, {}, {}, false, true},
      {"repeated key", R"({"mode":"custom","mode":"modern"})", {}, {}, {}, {}, {}, false, true},
      {"number as mode", R"({"mode":5})", {}, {}, {}, {}, {}, false, true},
      {"text where a list belongs", R"({"mode":"custom","kex":"curve25519-sha256"})", {}, {}, {}, {}, {}, false, true},
      {"Modern with a capital", R"({"mode":"Modern"})"},
      {"modern with a blank", R"({"mode":" modern"})"},
      {"modern ignores its lists", R"({"mode":"modern","kex":["diffie-hellman-group1-sha1"]})", {}, {}, {}, {}, {},
       true},
      {"compatibility ignores custom lists", R"({"mode":"compatibility","ciphers":["3des-cbc"]})"},
      {"custom without lists", R"({"mode":"custom"})", compat_kex_twice},
      {"custom trims names", R"({"mode":"custom","kex":[" curve25519-sha256 "]})", plus_markers({"curve25519-sha256"})},
      {"custom drops an adjacent kex repeat", R"({"mode":"custom","kex":["curve25519-sha256","curve25519-sha256"]})",
       plus_markers({"curve25519-sha256"})},
      {"custom keeps cipher repeats", R"({"mode":"custom","ciphers":["aes128-ctr","aes128-ctr"]})", compat_kex_twice,
       {}, Names{"aes128-ctr", "aes128-ctr"}},
      {"custom is case-sensitive", R"({"mode":"custom","ciphers":["aes128-ctr","AES256-CTR"]})", compat_kex_twice, {},
       Names{"aes128-ctr"}},
      {"a marker is no kex name", R"({"mode":"custom","kex":["ext-info-c"]})", compat_kex_twice},
      {"compression picked", R"({"mode":"custom","compression":["zlib"]})", compat_kex_twice, {}, {}, {},
       Names{"zlib"}},
      {"compression unknown falls back", R"({"mode":"custom","compression":["gzip"]})", compat_kex_twice},
      {"macs in the user's order", R"({"mode":"custom","macs":["hmac-sha2-512","hmac-sha2-256"]})", compat_kex_twice,
       {}, {}, Names{"hmac-sha2-512", "hmac-sha2-256"}},
      {"host keys and nulls", R"({"mode":"custom","kex":null,"hostKeys":["ssh-rsa","bogus"],"other":1})",
       compat_kex_twice, Names{"ssh-rsa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("marvolt_lib::session::ssh::session");
    const auto got = build_preferred_algorithms(c.json);
    const auto& base = c.modern ? modern : compat;
    EXPECT_EQ(got.kex, c.kex.value_or(base.kex));
    EXPECT_EQ(got.key, c.key.value_or(base.key));
    EXPECT_EQ(got.cipher, c.cipher.value_or(base.cipher));
    EXPECT_EQ(got.mac, c.mac.value_or(base.mac));
    EXPECT_EQ(got.compression, c.compression.value_or(base.compression));
    EXPECT_EQ(log.has("[ssh] Failed to parse SSH algorithm preferences: "), c.warns);
  }
  EXPECT_EQ(build_preferred_algorithms(R"({"mode":"custom"})").kex.size(), 17u);
}

TEST(ConnectionPlan, KeepaliveIntervalIsClampedToFiveToFifteen) {
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> cases = {
      {0, 5}, {5, 5}, {6, 6}, {15, 15}, {16, 15}, {30, 15}, {std::nullopt, 15}};
  for (auto [configured, effective] : cases) EXPECT_EQ(effective_keepalive_interval(configured), effective);
}

SshConnectRequest sample_request() {
  SshConnectRequest r;
  r.id = "plan-1";
  r.host = "10.0.0.5";
  r.port = 2222;
  r.username = "ops";
  r.password = "   ";
  r.private_key = " \n ";
  r.remote_shell = "  ";
  return r;
}

TEST(ConnectionPlan, RecordCarriesFlagsAndNeverASecret) {
  auto r = sample_request();
  r.password = "s3cret-pw  ";
  auto rec = connection_plan_record(r, 7);
  const std::string text = boost::json::serialize(rec);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(rec.at("mode").as_string(), "direct");
  EXPECT_TRUE(rec.at("auth").at("hasPassword").as_bool());
  EXPECT_TRUE(rec.at("auth").at("passwordMeta").at("hasTrailingWhitespace").as_bool());
  EXPECT_FALSE(rec.at("auth").at("hasPrivateKey").as_bool());
  EXPECT_FALSE(rec.at("auth").at("hasPassphrase").as_bool());
  EXPECT_FALSE(rec.at("auth").at("passphraseMeta").at("present").as_bool());
  EXPECT_EQ(rec.at("auth").at("passphraseMeta").as_object().size(), 1u);
  EXPECT_TRUE(rec.at("auth").at("selectedMethod").is_null());
  EXPECT_FALSE(rec.at("terminal").at("remoteShellConfigured").as_bool());
  EXPECT_EQ(rec.at("timeouts").at("connectSecs").to_number<std::int64_t>(), 15);
  EXPECT_EQ(rec.at("timeouts").at("authSecs").to_number<std::int64_t>(), 30);
  EXPECT_EQ(rec.at("timeouts").at("inactivitySecs").to_number<std::int64_t>(), 600);
  EXPECT_TRUE(rec.at("keepalive").at("enabled").as_bool());
  EXPECT_EQ(rec.at("keepalive").at("intervalSecs").to_number<std::int64_t>(), 30);
  EXPECT_EQ(rec.at("session").at("generation").to_number<std::int64_t>(), 7);
  EXPECT_TRUE(rec.at("session").at("debugSeq").is_null());
  // Keys sorted at every level.
  EXPECT_EQ(text.rfind(R"({"auth":{"hasCertificate":false,"hasPassphrase":false,"hasPassword":true,)", 0), 0u) << text;

  // Jump hosts win over a complete proxy.
  r.jump_hosts = {{"j1", "A", "a", 22, "u", "KEY", std::string("pw"), std::nullopt, std::nullopt, std::nullopt},
                  {"j2", "B", "b", 22, "u", "PASSWORD", std::nullopt, std::string("  "), std::nullopt, std::nullopt}};
  r.proxy_enabled = true;
  r.proxy_host = "proxy";
  r.proxy_port = 3128;
  r.via_jump_hosts = true;
  rec = connection_plan_record(r, 7);
  EXPECT_EQ(rec.at("mode").as_string(), "jump_host");
  EXPECT_FALSE(rec.at("proxy").at("enabled").as_bool());
  EXPECT_EQ(rec.at("proxy").at("port").to_number<std::int64_t>(), 3128);
  EXPECT_EQ(rec.at("jumpHost").at("count").to_number<std::int64_t>(), 2);
  EXPECT_EQ(boost::json::serialize(rec.at("jumpHost").at("chain").at(1)),
            R"({"authMethod":"PASSWORD","hasCertificate":false,"hasPassphrase":false,"hasPassword":false,)"
            R"("hasPrivateKey":false,"host":"b","id":"j2","index":1,"name":"B","port":22,"username":"u"})");
}

TEST(ConnectionPlan, AnnouncementNamesTheRoute) {
  auto r = sample_request();
  EXPECT_EQ(route_announcement(r), "[连接] 直连模式，目标: 10.0.0.5:2222");
  r.via_proxy = true;
  r.proxy_type = "HTTP";
  r.proxy_host = "p";
  r.proxy_port = 8080;
  EXPECT_EQ(route_announcement(r), "[连接] 通过 HTTP 代理 p:8080 连接目标 10.0.0.5:2222");
  r.via_jump_hosts = true;
  r.jump_hosts.resize(1);
  r.jump_hosts[0].name = "A";
  EXPECT_EQ(route_announcement(r), "[连接] 通过跳板机 [A] 连接目标 10.0.0.5:2222");
  r.jump_hosts.resize(3);
  r.jump_hosts[1].name = "B";
  r.jump_hosts[2].name = "C";
  EXPECT_EQ(route_announcement(r), "[连接] 通过跳板机 [A → B → C] 连接目标 10.0.0.5:2222");
}

TEST(ConnectionPlan, ClientConfigurationAndKeepaliveRecords) {
  auto r = sample_request();
  r.id = "plan-config";
  testing::open_capture(r.id);
  LogCapture log("marvolt_lib::session::ssh::session");
  r.keepalive_interval_secs = 40;
  r.keepalive_max_count = 6;
  auto plan = plan_connection(r, 1);
  EXPECT_EQ(plan.config->client_id.text, "SSH-2.0-OpenSSH_8.9");
  EXPECT_EQ(plan.config->window_size, 4'194'304u);
  EXPECT_EQ(plan.config->maximum_packet_size, 32'768u);
  EXPECT_EQ(*plan.config->inactivity_timeout, std::chrono::seconds(600));
  EXPECT_EQ(*plan.config->keepalive_interval, std::chrono::seconds(15));
  EXPECT_EQ(plan.config->keepalive_max, 6u);
  EXPECT_EQ(plan.config->limits.rekey_after_bytes_written, 1ull << 30);
  EXPECT_EQ(plan.config->preferred.kex, all_supported_algorithms().kex);
  EXPECT_TRUE(log.has("[ssh] Keep-alive configured: interval=15s"));

  r.keepalive_enabled = false;
  r.keepalive_interval_secs = 6;
  LogCapture quiet("marvolt_lib::session::ssh::session");
  plan = plan_connection(r, 1);
  EXPECT_FALSE(plan.config->keepalive_interval.has_value());
  EXPECT_FALSE(quiet.has("Keep-alive configured"));
  auto report = ssh_diagnostic_report(r.id);
  ASSERT_TRUE(report);
  const auto& last = report->events.back();
  EXPECT_EQ(last.message, "keepalive effective interval computed");
  EXPECT_EQ(boost::json::serialize(*last.details),
            R"({"configuredIntervalSecs":6,"effectiveIntervalSecs":6,"enabled":false})");
}

TEST(Progress, LevelAndDetailsOfEachMessage) {
  const std::string id = "progress-1";
  testing::open_capture(id);
  EventRecorder events;
  struct Case {
    std::string step, message, level;
  };
  const std::vector<Case> cases = {
      {"ready", "[就绪] SSH 会话已建立 (u@h:22)", "info"},
      {"x11", "[X11警告] 未检测到本地 X Server，远程图形界面可能无法打开。\n请确认本地 X Server 已启动，并允许本机连接。",
       "warn"},
      {"channel", "[PTY警告] PTY 请求失败: x (将尝试继续)", "error"},
      {"connect", "[重试] 瞬态错误，等待 400ms 后重试 (2/3)...", "error"},
      {"connect", "[重试] 再来一次", "warn"},
      {"auth", "[认证超时] 30s 内未完成认证", "error"},
      {"auth", "plain error in English", "info"},
      {"shell", "[Shell] Shell 请求已发送，等待服务器确认", "info"},
      {"log", "", "info"},
  };
  for (const auto& c : cases) emit_ssh_progress(id, c.step, c.message);
  auto report = ssh_diagnostic_report(id);
  ASSERT_TRUE(report);
  const auto sent = events.all();
  ASSERT_EQ(sent.size(), cases.size());
  ASSERT_GE(report->events.size(), cases.size());
  const auto first = report->events.size() - cases.size();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message);
    const auto& e = report->events[first + i];
    EXPECT_EQ(e.level, cases[i].level);
    EXPECT_EQ(e.phase, cases[i].step);
    EXPECT_EQ(e.message, cases[i].message);
    EXPECT_EQ(boost::json::serialize(*e.details),
              fmt::format(R"({{"messageBytes":{},"source":"ssh-progress","step":"{}"}})", cases[i].message.size(),
                          cases[i].step));
    EXPECT_EQ(sent[i].name, "ssh-progress");
    EXPECT_EQ(boost::json::serialize(sent[i].payload),
              boost::json::serialize(boost::json::value{{"id", id}, {"step", cases[i].step}, {"message", cases[i].message}}));
  }
  EXPECT_EQ(boost::json::serialize(*report->events[first + 7].details).find("\"messageBytes\":53"), 1u);
  emit_ssh_error(id, "[认证超时] 30s 内未完成认证");
  EXPECT_EQ(boost::json::serialize(events.all().back().payload),
            R"({"id":"progress-1","message":"[认证超时] 30s 内未完成认证"})");
}

TEST(RemoteForwards, LookupBySessionAndPortOnly) {
  LogCapture log("marvolt_lib::session::ssh::client");
  EXPECT_FALSE(find_remote_forward("rf-s1", "127.0.0.1", 9000));
  register_remote_forward("rf-s1", "localhost", 9000, "127.0.0.1", 80);
  register_remote_forward("rf-s1", "localhost", 9000, "127.0.0.1", 8080);  // replaces
  EXPECT_TRUE(log.has("[ssh] 注册远程转发: session=rf-s1, remote=localhost:9000 -> local=127.0.0.1:8080"));
  EXPECT_EQ(find_remote_forward("rf-s1", "127.0.0.1", 9000), (RemoteForwardTarget{"127.0.0.1", 8080}));
  EXPECT_TRUE(log.has("[ssh] find_remote_forward: 找到匹配!"));
  EXPECT_FALSE(find_remote_forward("rf-s2", "localhost", 9000));
  EXPECT_TRUE(log.has("[ssh] find_remote_forward: 未找到匹配"));
  EXPECT_FALSE(find_remote_forward("rf-s1", "localhost", 9001));
  unregister_remote_forward("rf-s1", "never", 1);
  EXPECT_TRUE(log.has("[ssh] 注销远程转发: session=rf-s1, remote=never:1"));
  EXPECT_TRUE(find_remote_forward("rf-s1", "localhost", 9000));
  unregister_remote_forward("rf-s1", "localhost", 9000);
  EXPECT_FALSE(find_remote_forward("rf-s1", "localhost", 9000));
}

}  // namespace
}  // namespace marvolt::session::ssh
