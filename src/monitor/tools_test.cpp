// The remote tools' command lines and the readers of what the host prints, on fixed texts.

#include "monitor/large_files.hpp"
#include "monitor/monitor_script.hpp"
#include "monitor/network_scripts.hpp"
#include "monitor/network_tools.hpp"
#include "monitor/process_tools.hpp"
#include "models/json.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace marvolt::monitor {
namespace {

TEST(RemoteToolScripts, AreSentAsTheyAreWritten) {
  const struct {
    const char* name;
    std::string_view text;
    std::size_t bytes;
  } cases[] = {
      {"listening ports", kListeningPortScript, 2516},
      {"connection counts", kConnectionCountScript, 1532},
      {"file handles", kFileHandleScript, 479},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.size(), c.bytes);
    EXPECT_TRUE(c.text.starts_with("\n        "));
    EXPECT_TRUE(c.text.ends_with("\n    "));
    EXPECT_EQ(c.text.find('\t'), std::string_view::npos);
  }
  // The monitor script travels with every sample: it stays small, and in one piece.
  EXPECT_EQ(kMonitorScript.size(), 7118u);
  EXPECT_LE(kMonitorScript.size(), kMonitorScriptLimit);
  EXPECT_TRUE(kMonitorScript.starts_with("export LC_ALL=C LANG=C\n"));
  EXPECT_TRUE(kMonitorScript.ends_with("echo \"$D\"\necho EOF\n"));
}

TEST(ProcessTools, CommandLines) {
  const std::string head =
      R"(ps aux | awk 'NR>1 {printf "%s|%s|%s|%s|%s|", $2, $1, $3, $4, $6; for(i=11;i<=NF;i++) printf "%s ", $i; printf "\n"}' | sort -t'|' -k3 -nr | head -n )";
  ASSERT_EQ(head.size(), 149u);
  const struct {
    std::optional<std::uint32_t> limit;
    ProcessOrder order;
    std::string expected;
  } listings[] = {
      {std::nullopt, ProcessOrder::Cpu, head + "15"},
      {500, ProcessOrder::Cpu, head + "100"},
      {0, ProcessOrder::Cpu, head + "0"},
      {7, ProcessOrder::Memory, std::string(head).replace(head.find("-k3"), 3, "-k4") + "7"},
  };
  for (const auto& c : listings)
    EXPECT_EQ(process_listing_command(c.order, effective_process_limit(c.limit)), c.expected);

  EXPECT_EQ(kill_command(3, false), R"(kill -15 3 2>/dev/null || kill -9 3; echo "__MARVOLT_EXIT:$?__")");
  EXPECT_EQ(kill_command(1234, true), R"(kill -9 1234; echo "__MARVOLT_EXIT:$?__")");
}

TEST(ProcessTools, ReadsTheListing) {
  const std::string text =
      "1234|root|0.5|1.2|20480|/usr/sbin/nginx -g daemon off; \n"
      "\x1b[32m2|root|0.0|0.0|0|[kthreadd]\x1b[0m\r\n"
      "3|u| 1,5 |abc|x| \n"
      "4|u|1|2|3|sh -c a|b|c\n"
      "0|root|1|1|1|zero\n"
      "abc|root|1|1|1|letters\n"
      "5|root|1|1|1\n"
      "+6|u|1e1|2|1024|C:/dir/\n"
      "4294967296|u|1|1|1|too big\n"
      "\x1b]0;title\x07" "7|u|1|1|1|\xe4\xb8\xad\xe6\x96\x87\xe3\x80\x80" "arg\n";
  const auto list = parse_process_list(text);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].pid, 1234u);
  EXPECT_EQ(list[0].user, "root");
  EXPECT_DOUBLE_EQ(list[0].cpu, 0.5);
  EXPECT_DOUBLE_EQ(list[0].mem, 1.2);
  EXPECT_DOUBLE_EQ(list[0].mem_mb, 20);
  EXPECT_EQ(list[0].command, "/usr/sbin/nginx -g daemon off;");
  EXPECT_EQ(list[0].name, "nginx");
  EXPECT_EQ(list[1].command, "[kthreadd]");
  EXPECT_EQ(list[1].name, "[kthreadd]");
  // A decimal comma and letters do not read; a blank command has no name.
  EXPECT_EQ(list[2].cpu, 0);
  EXPECT_EQ(list[2].mem, 0);
  EXPECT_EQ(list[2].command, "");
  EXPECT_EQ(list[2].name, "unknown");
  // The command keeps its text before the first "|".
  EXPECT_EQ(list[3].command, "sh -c a");
  EXPECT_EQ(list[3].name, "sh");
  EXPECT_EQ(list[4].pid, 6u);
  EXPECT_DOUBLE_EQ(list[4].cpu, 10);
  EXPECT_DOUBLE_EQ(list[4].mem_mb, 1);
  EXPECT_EQ(list[4].name, "");
  // A Unicode blank ends the first word.
  EXPECT_EQ(list[5].name, "\xe4\xb8\xad\xe6\x96\x87");

  const auto json = models::write_value(list[0]);
  EXPECT_EQ(models::serialize(json),
            R"({"pid":1234,"user":"root","cpu":0.5,"mem":1.2,"memMb":20.0,"command":"/usr/sbin/nginx -g daemon off;","name":"nginx"})");
}

TEST(RemoteTools, AHostCannotMakeAnswersLongerThanAskedFor) {
  std::string procs, ports, files;
  for (int i = 1; i <= 300; ++i) {
    procs += fmt::format("{}|u|1|1|1|p{}\n", i, i);
    ports += fmt::format("{}|TCP|0.0.0.0|p|{}\n", i, i);
    files += fmt::format("{}M /f{}\n", i, i);
  }
  EXPECT_EQ(parse_process_list(procs, 15).size(), 15u);
  EXPECT_EQ(parse_process_list(procs, 0).size(), 0u);
  EXPECT_EQ(parse_listening_ports(ports).size(), kMaxListeningPorts);
  EXPECT_EQ(parse_large_files(files, 20).size(), 20u);
  EXPECT_EQ(scan_outcome(files, 7).value().size(), 7u);
}

TEST(ProcessTools, KillReportsWhatTheShellSaid) {
  const struct {
    const char* output;
    std::optional<int> status;
    const char* text;
  } cases[] = {
      {"__MARVOLT_EXIT:0__\n", 0, ""},
      {"sh: 1: kill: No such process\n\n__MARVOLT_EXIT:1__\n", 1, "sh: 1: kill: No such process"},
      {"banner\r\n__MARVOLT_EXIT:0__", 0, "banner"},
      {"forced command answer\n", std::nullopt, "forced command answer"},
      {"__MARVOLT_EXIT:+0__\n", std::nullopt, "__MARVOLT_EXIT:+0__"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto report = parse_kill_output(c.output);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.text, c.text);
  }
}

TEST(NetworkTools, ReadsListeningPorts) {
  const auto ports = parse_listening_ports(
      "22|TCP|0.0.0.0|sshd|812\n"
      "53|UDP|127.0.0.53%lo|-|\n"
      "8080|TCP|[::]|unknown|1234\n"
      "+9|TCP|::1| node |x\n"
      "1|TCP|a|b\n"
      "1|TCP|a|b|c|d\n"
      "0|TCP|a|b|1\n"
      "ab|TCP|a|b|1\n"
      "70000|TCP|a|b|1\n");
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(models::serialize(models::write_value(ports[0])),
            R"({"port":22,"protocol":"TCP","process":"sshd","pid":812,"address":"0.0.0.0"})");
  EXPECT_EQ(ports[1].address, "127.0.0.53%lo");
  EXPECT_EQ(ports[1].process, "");
  EXPECT_EQ(ports[1].pid, std::nullopt);
  EXPECT_EQ(ports[2].address, "[::]");
  EXPECT_EQ(ports[2].process, "");
  EXPECT_EQ(ports[2].pid, 1234u);
  EXPECT_EQ(ports[3].port, 9u);
  EXPECT_EQ(ports[3].process, "node");
  EXPECT_EQ(ports[3].pid, std::nullopt);
  EXPECT_TRUE(parse_listening_ports("").empty());
}

TEST(NetworkTools, ReadsCountsAndLimits) {
  const auto stats = parse_network_stats("TCP_ESTABLISHED=12\nTCP_TIMEWAIT=3\n  TCP_LISTEN=5\nUDP=4\nTOTAL=40\n");
  EXPECT_EQ(models::serialize(models::write_value(stats)),
            R"({"totalConnections":40,"tcpEstablished":12,"tcpListen":5,"tcpTimeWait":3,"udpConnections":4})");
  const auto odd = parse_network_stats("TCP_LISTEN=abc\nUDP= 4\nTOTAL=1\nTOTAL=2\nnoise\n");
  EXPECT_EQ(odd.tcp_listen, 0u);
  EXPECT_EQ(odd.udp_connections, 0u);
  EXPECT_EQ(odd.total_connections, 2u);
  EXPECT_EQ(odd.tcp_established, 0u);

  const struct {
    const char* text;
    std::uint32_t used, max;
    std::optional<std::uint32_t> soft, hard;
    double percent;
  } limits[] = {
      {"USED=1504\nSYSTEM_MAX=9223372036854775807\n", 1504, 0, {}, {}, 0},
      {"USED=2048\nSYSTEM_MAX=1048576\nUSER_SOFT=1024\nUSER_HARD=unlimited\n", 2048, 1048576, 1024, {}, 0.1953125},
      {"USED=0\nSYSTEM_MAX=0\nUSER_SOFT=0\nUSER_HARD=524288\n", 0, 0, {}, 524288, 0},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(c.text);
    const auto l = parse_file_handle_limits(c.text);
    EXPECT_EQ(l.current_used, c.used);
    EXPECT_EQ(l.system_max, c.max);
    EXPECT_EQ(l.user_soft, c.soft);
    EXPECT_EQ(l.user_hard, c.hard);
    EXPECT_DOUBLE_EQ(l.usage_percent, c.percent);
  }
}

TEST(LargeFiles, ChecksAndPlansTheScan) {
  const struct {
    std::string_view paths;
    std::uint32_t min, top;
    std::string error;
  } refused[] = {
      {"/home", 0, 20, "文件大小范围必须在 1MB - 10GB 之间"},
      {"/home", 10241, 20, "文件大小范围必须在 1MB - 10GB 之间"},
      {"relative", 1, 0, "返回数量必须在 1 - 1000 之间"},
      {"/home", 1, 1001, "返回数量必须在 1 - 1000 之间"},
      {" \t\u3000", 1, 1, "搜索路径不能为空"},
      {"/home var", 1, 1, "必须使用绝对路径: var"},
      {"/proc", 1, 1, "不允许扫描虚拟文件系统路径: /proc"},
      {"/home /sys/kernel", 1, 1, "不允许扫描虚拟文件系统路径: /sys/kernel"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.paths);
    const auto plan = plan_large_file_scan(c.paths, c.min, c.top);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.error);
  }
  const auto two = plan_large_file_scan("  /home   /var  ", 100, 20);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->timeout_secs, 330u);
  EXPECT_EQ(two->command,
            "{ if command -v timeout >/dev/null 2>&1; then timeout 300s find '/home' -type f -size +100M -exec du -h {} + "
            "2>/dev/null; else find '/home' -type f -size +100M -exec du -h {} + 2>/dev/null; fi; "
            "if command -v timeout >/dev/null 2>&1; then timeout 300s find '/var' -type f -size +100M -exec du -h {} + "
            "2>/dev/null; else find '/var' -type f -size +100M -exec du -h {} + 2>/dev/null; fi; } "
            "| sort -u | sort -hr | head -n 20");
  const auto one = plan_large_file_scan("/home/data", 1, 5);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->timeout_secs, 150u);
  const auto root = plan_large_file_scan("/", 1, 5);
  ASSERT_TRUE(root);
  EXPECT_NE(root->command.find(R"(find '/' -maxdepth 4 \( -path /dev -o -path /proc -o -path /sys -o -path /run \) -prune -o -type f)"),
            std::string::npos);
  // /devices and /runner are not the virtual roots; a quote stays inside the shell word.
  for (const char* ok : {"/devices", "/runner"}) EXPECT_TRUE(plan_large_file_scan(ok, 1, 1)) << ok;
  const std::string nul("/data/a\0b", 9);
  EXPECT_EQ(plan_large_file_scan(nul, 1, 1).error(), "命令参数包含 NUL 字符");
  EXPECT_EQ(plan_clean_file(nul, "delete").error(), "命令参数包含 NUL 字符");
  const auto quote = plan_large_file_scan("/data/it's", 1, 1);
  ASSERT_TRUE(quote);
  EXPECT_NE(quote->command.find(R"('/data/it'\''s')"), std::string::npos);
}

TEST(LargeFiles, ReadsDuLines) {
  const auto files = parse_large_files(
      "\n1.5G\t/var/log/big.log\n"
      "\x1b[0m120M /home/a b.iso\n"
      "1.5G\t/var/log/big.log\n"
      "abc /x\n"
      "12k /y\n"
      "nospace\n"
      "\n"
      "sort: invalid option -- 'h'\n"
      "7 relative/path\n"
      "1.2.3M /weird\n"
      "999999999999T /huge\n"
      "3\xe3\x80\x80/ideographic\n");
  const std::vector<LargeFileEntry> expected = {
      {"/var/log/big.log", "1.5G", 1610612736ull},
      {"/home/a b.iso", "120M", 125829120ull},
      {"/weird", "1.2.3M", 0},
      {"/huge", "999999999999T", UINT64_MAX},
      {"/ideographic", "3", 3},
  };
  EXPECT_EQ(files, expected);
  EXPECT_EQ(size_text_bytes("1,5G"), 0u);
  EXPECT_EQ(size_text_bytes("12k"), 0u);
  EXPECT_EQ(size_text_bytes("4096"), 4096u);
}

TEST(LargeFiles, ChecksTheCleanUp) {
  const struct {
    std::string_view path, action;
    std::string error;
  } refused[] = {
      {"/home/u/big.iso", "Delete", "操作类型必须是 truncate 或 delete"},
      {"home/u/big.iso", "delete", "必须使用绝对路径"},
      {"/var/lib/x.log", "truncate", "不允许操作系统关键文件: /var/lib/x.log"},
      {"/data/swapfile", "delete", "不允许操作系统关键文件: /data/swapfile"},
      {"/home/u/etc/hosts.bak", "delete", "不允许操作系统关键文件: /home/u/etc/hosts.bak"},
      {"/boot/vmlinuz", "delete", "不允许操作系统关键文件: /boot/vmlinuz"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    const auto plan = plan_clean_file(c.path, c.action);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), c.error);
  }
  EXPECT_EQ(plan_clean_file("/home/u/big.iso", "delete").value(),
            "rm -f '/home/u/big.iso' && { [ ! -e '/home/u/big.iso' ] && echo 'OK' || echo 'FAIL: file still exists'; }");
  EXPECT_EQ(plan_clean_file("/tmp/it's.log", "truncate").value(),
            R"((truncate -s 0 '/tmp/it'\''s.log' 2>/dev/null || : > '/tmp/it'\''s.log') && echo 'OK')");
}

}  // namespace
}  // namespace marvolt::monitor
