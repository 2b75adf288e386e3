// The SQL client's commands through the command table, connect included, timed for
// bench/sql_vs_cli: each figure is the median of RUNS calls. Checks every answer (row counts,
// hasMore) and prints the core's resident memory while the whole-table statement runs.
//
//   sql_client CONFIG_JSON TABLE ROWS [RUNS [FIGURE | serve]]
//
// Output lines: "<figure> <median ms>" and "rss_idle_kib N", "rss_peak_kib N". With FIGURE
// (connect_test, first_page_500, first_page_1000, page_500000, page_999000, select_all) only
// that one. With "serve", the process stays, as the application does: after one connection
// test that is not timed, each line read names a figure to run RUNS times, so that a script can
// take turns with another client.
#include "commands/command_registry.hpp"
#include "dispatch/command_table.hpp"
#include "runtime/runtime.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace marvolt;

struct Answer {
  bool ok;
  std::string text;
};

Answer call(const dispatch::CommandTable& table, const std::string& command, const std::string& payload) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  dispatch::InvokeMessage m;
  m.command = command;
  m.payload = boost::json::parse(payload);
  m.responder = std::make_shared<dispatch::Responder>([&promise](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
  if (!table.invoke(std::move(m))) std::abort();
  return future.get();
}

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sql_client: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: sql_client CONFIG_JSON TABLE ROWS [RUNS]");
  const std::string config = argv[1], table = argv[2];
  const long rows = std::atol(argv[3]);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  std::string only = argc > 5 ? argv[5] : "";
  const bool serve = only == "serve";
  const auto wanted = [&](const char* figure) { return only.empty() || only == figure; };
  runtime::start();
  const auto commands = commands::build_command_table();
  const std::string quoted_table = boost::json::serialize(boost::json::value(table.c_str()));

  auto run_figures = [&] {
  auto timed = [&](const std::string& name, const std::string& command, const std::string& args, std::size_t want_rows,
                   bool want_more) {
    if (!wanted(name.c_str())) return;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const Answer a = call(commands, command, "{\"config\":" + config + "," + args + "}");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!a.ok) fail(name + " failed: " + a.text);
      const auto v = boost::json::parse(a.text);
      const auto got = v.at("rows").as_array().size();
      const bool more = v.at("hasMore").as_bool() || v.at("truncated").as_bool();
      if (got != want_rows || more != want_more)
        fail(name + ": " + std::to_string(got) + " rows (want " + std::to_string(want_rows) + "), more " +
             std::to_string(more));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s %.2f\n", name.c_str(), ms[ms.size() / 2]);
    std::fflush(stdout);
  };
  auto page = [&](long limit, long offset) {
    return "\"table\":" + quoted_table + ",\"limit\":" + std::to_string(limit) + ",\"offset\":" + std::to_string(offset);
  };
  if (wanted("connect_test")) {
    // Connect and SELECT 1 alone, for the record (not compared).
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const Answer a = call(commands, "sql_test_connection", "{\"config\":" + config + "}");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!a.ok) fail("sql_test_connection failed: " + a.text);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("connect_test %.2f\n", ms[ms.size() / 2]);
  }
  timed("first_page_500", "sql_read_table", page(500, 0), 500, true);
  timed("first_page_1000", "sql_read_table", page(1000, 0), 1000, true);
  timed("page_500000", "sql_read_table", page(500, 500000), 500, true);
  timed("page_999000", "sql_read_table", page(500, rows - 1000), 500, true);
  if (wanted("select_all")) {
    std::printf("rss_idle_kib %ld\n", status_kib("VmRSS:"));
    // The peak from here on belongs to the whole-table statement.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    timed("select_all", "sql_execute_query", "\"sql\":\"SELECT * FROM " + table + "\"", 1000, true);
    std::printf("rss_peak_kib %ld\n", status_kib("VmHWM:"));
  }
  std::fflush(stdout);
  };
  if (serve) {
    if (!call(commands, "sql_test_connection", "{\"config\":" + config + "}").ok) fail("sql_test_connection failed");
    std::string line;
    while (std::getline(std::cin, line)) {
      only = line;
      run_figures();
    }
  } else {
    run_figures();
  }
  runtime::stop();
  return 0;
}
