#include "sql/sqlite_vfs.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace marvolt::sql {
namespace {

namespace fs = std::filesystem;

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

Db open(const std::string& path, const char* vfs) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  Db db(raw);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(raw);
  return db;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "") << " in " << sql;
}

// The one value of a one-row statement, or the error's text.
std::string scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    return std::string("error: ") + sqlite3_errmsg(db);
  const int rc = sqlite3_step(s);
  std::string out = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                                     : std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return out;
}

class SqliteVfs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("marvolt-sqlite-vfs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "t.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // 4,000 rows of about 300 bytes: some 300 pages, read in blocks by a scan. Another table
  // first, so that reaching t's root from the schema's page is not a sequential read.
  void fill(sqlite3* db, const std::string& journal) {
    exec(db, "PRAGMA journal_mode=" + journal);
    exec(db,
         "CREATE TABLE pad (x); INSERT INTO pad VALUES (1);"
         "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, v TEXT);"
         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 4000) "
         "INSERT INTO t SELECT i, i, printf('%.300c', 'x') FROM k");
  }

  fs::path dir_;
  std::string path_;
};

// A connection reading through the layer keeps seeing the file as it is: it stops a scan
// halfway (the pages after it already read in a block), another connection then writes every
// page (directly, or by a checkpoint of the WAL), and a lookup of the rows after the stop
// reads the new bytes, never the block read before.
TEST_F(SqliteVfs, ReadsSeeWhatAnotherConnectionWroteSinceTheBlockWasRead) {
  for (const std::string journal : {"delete", "wal"}) {
    SCOPED_TRACE(journal);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Db writer = open(path_, nullptr);
    fill(writer.get(), journal);
    Db reader = open(path_, sqlite_vfs_name());
    // A small page cache, so that the reads below go to the file.
    exec(reader.get(), "PRAGMA cache_size=10");
    for (int round = 1; round <= 3; ++round) {
      const std::string r = std::to_string(round);
      EXPECT_EQ(scalar(reader.get(), "SELECT n FROM t LIMIT 1 OFFSET 2000"), std::to_string(2001 + round - 1));
      exec(writer.get(), "UPDATE t SET n = n + 1, v = printf('%.300c', char(96 + " + r + "))");
      if (journal == "wal") exec(writer.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
      EXPECT_EQ(scalar(reader.get(), "SELECT sum(n) FROM t WHERE id BETWEEN 2001 AND 2200"),
                std::to_string((2001 + 2200) * 100 + 200 * round));
      EXPECT_EQ(scalar(reader.get(),
                       "SELECT count(*) FROM t WHERE id BETWEEN 2001 AND 2200 AND v = printf('%.300c', "
                       "char(96 + " +
                           r + "))"),
                "200");
    }
    // Its own writes too.
    EXPECT_EQ(scalar(reader.get(), "SELECT n FROM t LIMIT 1 OFFSET 2000"), "2004");
    exec(reader.get(), "UPDATE t SET n = 0 WHERE id > 2000");
    EXPECT_EQ(scalar(reader.get(), "SELECT sum(n) FROM t"), std::to_string(2000 * 2001 / 2 + 2000 * 3));
  }
}

// A file cut by another program under an open connection: an error, never the rows of the
// part that is gone and never a crash; memory mapping stays off whatever the statement asks.
TEST_F(SqliteVfs, CutFileIsAnErrorAndMappingStaysOff) {
  Db writer = open(path_, nullptr);
  fill(writer.get(), "delete");
  writer.reset();
  Db reader = open(path_, sqlite_vfs_name());
  exec(reader.get(), "PRAGMA mmap_size=268435456");
  EXPECT_EQ(scalar(reader.get(), "PRAGMA mmap_size"), "0");
  EXPECT_EQ(scalar(reader.get(), "SELECT count(*) FROM t"), "4000");
  fs::resize_file(path_, fs::file_size(path_) / 2);
  EXPECT_EQ(scalar(reader.get(), "SELECT count(*) FROM t").rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace marvolt::sql
