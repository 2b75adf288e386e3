#pragma once
// Helpers for the store's tests (header only; included by *_test.cpp files): a private data
// folder per test, the store started on it, fixture databases built with the sqlite3 tool,
// and a side connection to look at the file as it is.

#include "db/connection.hpp"
#include "db/init.hpp"
#include "db/init_log.hpp"
#include "db/sqlite.hpp"
#include "runtime/test_support.hpp"
#include "utils/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace marvolt::db::testing {

inline std::filesystem::path fixtures_dir() {
  // The fixtures beside the tests, in the source tree.
  return std::filesystem::path(MARVOLT_SOURCE_DIR) / "tests" / "fixtures" / "db";
}

using marvolt::test_support::make_temp_dir;
using marvolt::test_support::read_bytes;

// The key file location is fixed once per process: every test of the binary shares one key,
// in a folder removed when the process ends.
inline const std::filesystem::path& key_dir() {
  static const marvolt::test_support::TempDir dir("keys");
  static const bool placed = [] {
    crypto::key_file_path(dir.path());
    return true;
  }();
  (void)placed;
  return dir.path();
}

// Log lines without their "[HH:MM:SS.mmm] " clock.
inline std::vector<std::string> strip_clock(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const auto close = l.find("] ");
    out.push_back(close == std::string::npos ? l : l.substr(close + 2));
  }
  return out;
}

class StoreSandbox {
 public:
  StoreSandbox() {
    (void)key_dir();
    close_db_connection();
    dir_ = make_temp_dir("store");
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    log_mark_ = init_log_lines().size();
    error_mark_ = init_error_lines().size();
  }
  ~StoreSandbox() {
    close_db_connection();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StoreSandbox(const StoreSandbox&) = delete;
  StoreSandbox& operator=(const StoreSandbox&) = delete;

  std::filesystem::path data_dir() const { return dir_ / "marvolt"; }
  std::filesystem::path db_path() const { return data_dir() / "marvolt.db"; }

  DbResult<void> try_init() {
    progress_.clear();
    return init_database([this](const DbInitProgress& p) { progress_.push_back(p); });
  }
  void init() {
    auto r = try_init();
    ASSERT_TRUE(r) << r.error().text();
  }
  std::vector<int> progress_values() const {
    std::vector<int> v;
    for (const auto& p : progress_) v.push_back(p.progress);
    return v;
  }
  const std::vector<DbInitProgress>& progress() const { return progress_; }

  // Builds tests/fixtures/db/<name>.sql into the database path.
  void build_fixture(const std::string& name) {
    std::filesystem::create_directories(data_dir());
    const std::string cmd = "cd '" + fixtures_dir().string() + "' && sqlite3 -bail '" + db_path().string() + "' < '" +
                            name + ".sql'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  std::vector<std::string> new_log_lines() const { return strip_clock(init_log_lines(), log_mark_); }
  std::vector<std::string> new_error_lines() const {
    auto all = init_error_lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(error_mark_), all.end()};
  }

  // A second connection to the file, to look at what is stored.
  Connection side() const {
    auto c = Connection::open(db_path());
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return std::move(*c);
  }
  std::int64_t scalar(const std::string& sql) const {
    auto c = side();
    auto v = c.query_int(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : -1;
  }
  std::string text(const std::string& sql) const {
    auto c = side();
    auto v = c.query_text(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : std::string();
  }

 private:
  std::filesystem::path dir_;
  std::size_t log_mark_ = 0;
  std::size_t error_mark_ = 0;
  std::vector<DbInitProgress> progress_;
};

}  // namespace marvolt::db::testing
