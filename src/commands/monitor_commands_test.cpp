// The monitor, tool and diagnostic rows as the page calls them: arguments, the monitor's
// error objects, the refusals that run nothing on a host, and the reports' JSON.

#include "commands/monitor_commands.hpp"
#include "commands/table_test_support.hpp"
#include "runtime/runtime.hpp"
#include "session/connection_diagnostics.hpp"
#include "session/ssh/diagnostics.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace marvolt::commands {
namespace {

namespace json = boost::json;

dispatch::CommandTable& table() {
  static dispatch::CommandTable t = [] {
    runtime::start();
    dispatch::CommandTable made;
    register_monitor_commands(made);
    return made;
  }();
  return t;
}

TEST(MonitorCommands, AnswersWithoutAHost) {
  const std::string gone = "SSH 会话不存在或已断开: none（请重新连接）";
  const struct {
    const char* command;
    const char* payload;
    bool ok;
    std::string answer;  // the JSON text; empty: any argument error
  } cases[] = {
      {"monitor_is_running", R"({"sessionId":"none"})", true, "false"},
      {"monitor_stop", R"({"sessionId":"none"})", false, R"({"code":"NOT_RUNNING","message":"监控未运行"})"},
      {"monitor_set_interval", R"({"sessionId":"none","intervalSecs":5})", false,
       R"({"code":"NOT_RUNNING","message":"监控未运行"})"},
      {"monitor_set_interval", R"({"sessionId":"none"})", false, ""},
      {"monitor_set_interval", R"({"sessionId":"none","intervalSecs":-1})", false, ""},
      {"monitor_start", R"({"sessionId":"none"})", false,
       R"({"code":"SESSION_NOT_FOUND","message":"SSH 会话不存在或已断开（请重新连接）"})"},
      {"monitor_start", R"({"sessionId":"none","intervalSecs":1.5})", false, ""},
      {"kill_process", R"({"sessionId":"none","pid":2})", false, R"x("不能终止系统关键进程 (PID <= 2)")x"},
      {"kill_process", R"({"sessionId":"none","pid":"12"})", false, ""},
      {"kill_process", R"({"sessionId":"none","pid":3,"force":null})", false, json::serialize(json::value("终止进程失败: " + gone))},
      {"get_top_cpu_processes", R"({"sessionId":"none","limit":null})", false,
       json::serialize(json::value("执行命令失败: " + gone))},
      {"get_top_memory_processes", R"({"sessionId":"none","limit":4294967296})", false, ""},
      {"get_listening_ports", R"({"sessionId":"none"})", false, json::serialize(json::value("获取监听端口失败: " + gone))},
      {"get_network_stats", R"({"sessionId":"none"})", false, json::serialize(json::value("获取网络统计失败: " + gone))},
      {"get_file_handle_limits", R"({"sessionId":"none"})", false,
       json::serialize(json::value("获取文件句柄限制失败: " + gone))},
      {"scan_large_files", R"({"sessionId":"none","searchPaths":"/home","minSizeMb":0,"topN":20})", false,
       R"("文件大小范围必须在 1MB - 10GB 之间")"},
      {"scan_large_files", R"({"sessionId":"none","searchPaths":"/home","minSizeMb":1,"topN":1001})", false,
       R"("返回数量必须在 1 - 1000 之间")"},
      {"scan_large_files", R"({"sessionId":"none","searchPaths":"/home","minSizeMb":1})", false, ""},
      {"scan_large_files", R"({"sessionId":"none","searchPaths":"/home","minSizeMb":1,"topN":5})", false,
       json::serialize(json::value("扫描文件失败: " + gone))},
      {"clean_file", R"({"sessionId":"none","filePath":"/home/a","action":"Delete"})", false,
       R"("操作类型必须是 truncate 或 delete")"},
      {"clean_file", R"({"sessionId":"none","filePath":"/home/a","action":"delete"})", false,
       json::serialize(json::value("清理文件失败: " + gone))},
      {"connection_diagnostic_report", R"({"id":"never"})", true, "null"},
      {"ssh_diagnostic_report", R"({"id":"never"})", true, "null"},
      {"connection_diagnostic_record", R"({"id":"never","level":"info","phase":"p","message":"m"})", true, "null"},
      {"connection_diagnostic_record", R"({"id":"never","level":1,"phase":"p","message":"m"})", false, ""},
      {"connection_diagnostic_finish", R"({"id":"never","outcome":"failed","reason":"r"})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    const auto a = call_command(table(), c.command, c.payload);
    EXPECT_EQ(a.ok, c.ok) << a.text;
    if (!c.answer.empty()) EXPECT_EQ(a.text, c.answer);
  }
}

TEST(MonitorCommands, ConnectionReportsKeepTheFirstFinishAndSortKeys) {
  session::start_connection_diagnostic("serial-r", "serial", "/dev/ttyS9", std::nullopt,
                                       json::parse(R"({"port":"/dev/ttyS9","baud":9600,"lines":{"rts":true,"dtr":false}})"));
  auto record = [](const char* payload) { EXPECT_TRUE(call_command(table(), "connection_diagnostic_record", payload).ok); };
  record(R"({"id":"serial-r","level":"WARN","phase":"serial","message":"serial port closed","details":{"reason":"x","error":"y"}})");
  record(R"({"id":"serial-r","level":"info","phase":"frontend","message":"later","details":null})");
  record(R"({"id":"serial-r","level":"info","phase":"frontend","message":"listed","details":[{"b":1,"a":2}]})");
  EXPECT_TRUE(call_command(table(), "connection_diagnostic_finish", R"({"id":"serial-r","outcome":"failed","reason":"gone"})").ok);
  EXPECT_TRUE(call_command(table(), "connection_diagnostic_finish", R"({"id":"serial-r","outcome":"closed","reason":"again"})").ok);

  const auto a = call_command(table(), "connection_diagnostic_report", R"({"id":"serial-r"})");
  ASSERT_TRUE(a.ok) << a.text;
  const auto report = json::parse(a.text).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : report) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "protocol", "target", "label", "startedAt", "endedAt",
                                            "outcome", "finalReason", "lastError", "summary", "events"}));
  EXPECT_EQ(report.at("label"), nullptr);
  EXPECT_EQ(report.at("outcome"), "failed");
  EXPECT_EQ(report.at("finalReason"), "gone");
  EXPECT_EQ(report.at("lastError"), "serial: serial port closed");
  EXPECT_EQ(json::serialize(report.at("summary")), R"({"baud":9600,"lines":{"dtr":false,"rts":true},"port":"/dev/ttyS9"})");
  const auto& events = report.at("events").as_array();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(json::serialize(events[0].at("details")), R"({"version":1})");
  EXPECT_EQ(events[0].at("message"), "diagnostic capture started");
  EXPECT_EQ(json::serialize(events[1].at("details")), R"({"error":"y","reason":"x"})");
  EXPECT_EQ(events[1].at("level"), "WARN");
  EXPECT_EQ(events[2].at("details"), nullptr);
  EXPECT_EQ(json::serialize(events[3].at("details")), R"([{"a":2,"b":1}])");
}

TEST(MonitorCommands, SshReportHoldsNoSecret) {
  session::SshDiagnosticStart start;
  start.id = "ssh-r";
  start.host = "10.0.0.5";
  start.username = "admin";
  start.password = "hunter2-secret";
  start.private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\nkey-material\n";
  start.passphrase = "pass-phrase-secret";
  start.encoding = "utf-8";
  session::start_ssh_diagnostic(start);
  session::record_ssh_diagnostic("ssh-r", "info", "connect", "dialing", json::parse(R"({"z":1,"a":0})"));
  const auto a = call_command(table(), "ssh_diagnostic_report", R"({"id":"ssh-r"})");
  ASSERT_TRUE(a.ok) << a.text;
  for (const char* secret : {"hunter2-secret", "key-material", "pass-phrase-secret"})
    EXPECT_EQ(a.text.find(secret), std::string::npos) << secret;
  const auto report = json::parse(a.text).as_object();
  EXPECT_EQ(report.at("summary").at("hasPassword"), true);
  EXPECT_EQ(report.at("summary").at("hasPrivateKey"), true);
  EXPECT_EQ(report.at("summary").at("hasCertificate"), false);
  EXPECT_EQ(json::serialize(report.at("events").as_array().back().at("details")), R"({"a":0,"z":1})");
}

}  // namespace
}  // namespace marvolt::commands
