/*
 * Drives the store's start-up against real files in a sandbox and checks what it leaves behind:
 * progress values, log and error lines, schema, rows, file modes and backups. Parameterised
 * fixtures take databases of several earlier versions through the same upgrade test. Further tests
 * cover failed starts, deletion and forced migration, connection set-up, the migration runner and
 * the error texts. The installed connection and the log lists are process-wide, so a test works
 * through its own StoreSandbox and compares only the lines that are new to it.
 */
#include "db/init.hpp"

#include "db/connection.hpp"
#include "db/init_log.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db/store_test_support.hpp"
#include "repositories/setting_repo.hpp"
#include "services/host_service.hpp"

#include <boost/json/serialize.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace marvolt::db {
namespace {

using testing::StoreSandbox;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Sorted, so the result can be compared with a fixed list. SQLite's own objects, such as the
// automatic indexes behind primary keys, are left out by their name prefix.
std::vector<std::string> names(const StoreSandbox& s, const std::string& type) {
  auto c = s.side();
  auto stmt = c.prepare("SELECT name FROM sqlite_master WHERE type = '" + type + "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> out;
  while (stmt->step().value()) out.push_back(stmt->row().text(0).value());
  return out;
}

TEST(InitDatabase, NewFileGetsTheWholeSchemaAndDefaults) {
  StoreSandbox s;
  s.init();
  // The path of a new file: 25, 35 and 70 belong to existing files and must not appear.
  EXPECT_THAT(s.progress_values(), ElementsAre(0, 10, 15, 30, 50, 60, 85, 90, 100));
  EXPECT_EQ(s.progress().front(), (DbInitProgress{"初始化", "正在准备...", 0}));
  EXPECT_EQ(s.progress().back(), (DbInitProgress{"完成", "数据库就绪", 100}));
  // Index 3 is the event with progress 30. Comparing the serialised text fixes the key order and
  // shows that failed is absent from an ordinary event.
  EXPECT_EQ(boost::json::serialize(to_json(s.progress()[3])),
            R"({"step":"创建表结构","message":"正在创建数据表...","progress":30})");

  EXPECT_THAT(names(s, "table"),
              ElementsAre("credentials", "group_tags", "groups", "host_tags", "hosts", "known_hosts", "note_groups",
                          "notes", "rdp_credentials", "schema_version", "settings", "shortcuts", "snippet_groups",
                          "snippets", "tags"));
  EXPECT_THAT(names(s, "index"),
              ElementsAre("idx_host_tags_host", "idx_host_tags_tag", "idx_hosts_group", "idx_hosts_ip",
                          "idx_hosts_protocol", "idx_known_hosts_host_port", "idx_notes_updated",
                          "idx_snippets_updated"));
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM schema_version"), 1);
  // Only one row exists, with the current version and the checksum INITIAL, because a new file is
  // created complete rather than migrated.
  EXPECT_EQ(s.text("SELECT version || '/' || checksum FROM schema_version"), "24/INITIAL");
  // The fraction is optional but has 3, 6 or 9 digits when present, and the zone must be a numeric
  // offset; a trailing Z would not match.
  EXPECT_THAT(s.text("SELECT applied_at FROM schema_version"), ::testing::MatchesRegex(
      R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?[+-][0-9][0-9]:[0-9][0-9])"));
  // Ordering by rowid shows the tags in the order in which they were inserted.
  EXPECT_EQ(s.text("SELECT group_concat(name || '=' || color, ',') FROM (SELECT * FROM tags ORDER BY rowid)"),
            "生产=red,开发=blue,测试=green");
  EXPECT_EQ(s.text("SELECT path || '|' || ifnull(parent_path, 'NULL') FROM groups"), "默认分组|NULL");
  EXPECT_EQ(s.text("SELECT value FROM settings WHERE key = 'default_tags_seeded'"), "true");
  EXPECT_EQ(s.text("PRAGMA journal_mode"), "wal");

  const auto lines = s.new_log_lines();
  // The complete list in order, so a line added to or removed from start-up has to be changed here
  // too.
  EXPECT_THAT(lines, ElementsAre("========== 开始数据库初始化 ==========", "数据库路径: " + s.db_path().string(),
                                 "数据库状态: 新建", "日志模式: wal", "场景: 新数据库 - 创建完整 Schema",
                                 "✓ 所有表创建成功", "✓ 索引创建成功", "✓ Schema 版本设置为 v24",
                                 "验证 Schema 完整性...", "✓ Schema 验证通过", "✓ 默认标签就绪", "✓ 创建默认分组",
                                 "========== 数据库初始化完成 =========="));
  EXPECT_TRUE(s.new_error_lines().empty());

  // The master key was made on this first start, readable by the user alone.
  struct stat st{};
  ASSERT_EQ(::stat((testing::key_dir() / "credential.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second start in the same run only notes that it is ready.
  const auto before = s.new_log_lines().size();
  // Called without a sink, which also exercises the empty callback. Skipping the first `before`
  // lines leaves just those of the second call.
  ASSERT_TRUE(init_database());
  const auto after = s.new_log_lines();
  EXPECT_THAT(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              ElementsAre("数据库已初始化，跳过"));
}

// The store holds hosts, users, notes and addresses: its folder and files are the user's
// alone, also when an earlier run left them open to others.
TEST(InitDatabase, FolderAndFilesArePrivate) {
  // The mask 07777 includes the set-id and sticky bits, so 0700 and 0600 mean that none of those
  // is set either.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  {
    // The scope ends this sandbox before the next one is made, since the connection slot is shared
    // by the process.
    StoreSandbox s;
    s.init();
    ASSERT_TRUE(repositories::set_setting_value("k", "v"));  // the write-ahead log holds it
    EXPECT_EQ(mode(s.data_dir()), 0700u);
    for (const char* name : {"marvolt.db", "marvolt.db-wal", "marvolt.db-shm"}) {
      EXPECT_EQ(mode(s.data_dir() / name), 0600u) << name;
    }
  }
  StoreSandbox s;
  // A current fixture needs no migration, so tightening the modes cannot depend on an upgrade. The
  // two chmod calls below open the folder and file to others, and the start must undo that.
  s.build_fixture("v24");
  ::chmod(s.data_dir().c_str(), 0755);
  ::chmod(s.db_path().c_str(), 0644);
  s.init();
  EXPECT_EQ(mode(s.data_dir()), 0700u);
  EXPECT_EQ(mode(s.db_path()), 0600u);
  // SQLite creates this log with the mode of the database file, so it is private only if that file
  // was tightened before opening.
  EXPECT_EQ(mode(wal_path(s.db_path())), 0600u);
}

// Without an absolute data folder nothing is created below the working folder: start-up
// stops with the reason.
TEST(InitDatabase, DataFolderThatIsNotAbsoluteStopsStartUp) {
  StoreSandbox s;
  const auto cwd = testing::make_temp_dir("cwd");
  const auto old_cwd = std::filesystem::current_path();
  // With an empty working folder, anything created under the relative path would show up in the
  // is_empty check below.
  std::filesystem::current_path(cwd);
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "relative-home", 1);
  auto r = s.try_init();
  ::setenv("HOME", old_home.c_str(), 1);
  // The folder and HOME are put back before the first ASSERT, because a failing ASSERT leaves the
  // test at once and would pass the changed state on to later tests.
  std::filesystem::current_path(old_cwd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "无法获取应用数据目录: HOME 不是绝对路径: relative-home");
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
  EXPECT_FALSE(db_connection_installed());
  std::filesystem::remove_all(cwd);
}

// The file exists with size 0, so start-up reaches the new-file path through the size check and
// not through the error of a missing file. The progress values are the same as for a missing one.
TEST(InitDatabase, ZeroLengthFileIsANewDatabase) {
  StoreSandbox s;
  std::filesystem::create_directories(s.data_dir());
  std::ofstream(s.db_path()).close();
  s.init();
  EXPECT_THAT(s.progress_values(), ElementsAre(0, 10, 15, 30, 50, 60, 85, 90, 100));
  EXPECT_THAT(s.new_log_lines(), ::testing::Contains("数据库状态: 新建"));
}

// One stored database and what its upgrade must show: the version it starts from, the progress
// values, the log lines and the row counts afterwards.
struct FixtureCase {
  std::string name;
  std::uint32_t from;
  std::vector<int> progress;
  std::vector<std::string> version_lines;  // log lines between the scenario line and 验证
  std::map<std::string, std::int64_t> rows;
};

class FixtureUpgrade : public ::testing::TestWithParam<FixtureCase> {};

// Starts the store on a copy of an earlier layout, then checks in turn the progress, the log
// lines, the version rows, the row counts, the number of backups and reading hosts through the
// service.
TEST_P(FixtureUpgrade, KeepsEveryRowAndLogsEachStep) {
  const auto& c = GetParam();
  StoreSandbox s;
  s.build_fixture(c.name);
  s.init();
  EXPECT_THAT(s.progress_values(), ElementsAreArray(c.progress));

  auto lines = s.new_log_lines();
  const auto scenario = std::find(lines.begin(), lines.end(), "场景: 已有数据库 - 检查版本并迁移");
  const auto validate = std::find(lines.begin(), lines.end(), "验证 Schema 完整性...");
  ASSERT_NE(scenario, lines.end());
  // Leaves out both the scenario line and the validation line, so only the lines about versions,
  // backup and migration are compared.
  std::vector<std::string> middle(scenario + 1, validate);
  // Backup lines carry the time in their file name; compare their shape.
  for (auto& l : middle) {
    if (l.starts_with("创建备份: ") || l.starts_with("✓ 备份完成: ")) {
      EXPECT_THAT(l, ::testing::MatchesRegex(".*marvolt\\.db\\.backup_[0-9]{8}_[0-9]{6}$")) << l;
      // Keeps the label with its colon and space and replaces the path, so 创建备份: followed by a
      // path becomes 创建备份: <backup>.
      l = l.substr(0, l.find(": ") + 2) + "<backup>";
    }
  }
  EXPECT_THAT(middle, ElementsAreArray(c.version_lines));
  EXPECT_TRUE(s.new_error_lines().empty());

  EXPECT_EQ(s.scalar("SELECT MAX(version) FROM schema_version"), 24);
  // MAX alone would hide gaps and duplicates. Each version from 1 to 24 must have exactly one row,
  // also after the repair has run migrations a second time.
  for (int v = 1; v <= 24; ++v) {
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM schema_version WHERE version = " + std::to_string(v)), 1) << v;
  }
  for (const auto& [table, count] : c.rows) {
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM " + table), count) << table;
  }
  // A backup is expected only where migrations ran. The v24_no_keepalive fixture starts at 24 but
  // is repaired, so it counts as migrated although its number is current.
  const bool migrated = c.from < 24 || c.name == "v24_no_keepalive";
  std::size_t backups = 0;
  // Counts the copied databases; a copied write-ahead log has the same prefix and is excluded by
  // its ending.
  for (const auto& e : std::filesystem::directory_iterator(s.data_dir())) {
    backups += e.path().filename().string().starts_with("marvolt.db.backup_") &&
               !e.path().filename().string().ends_with("-wal");
  }
  EXPECT_EQ(backups, migrated ? 1u : 0u);

  // Every kept host reads back through the repository, with its tags and plain legacy secrets.
  auto hosts = services::list_all();
  ASSERT_TRUE(hosts) << hosts.error().text();
  // Each case needs a hosts entry in its rows, since at() throws without one.
  EXPECT_EQ(static_cast<std::int64_t>(hosts->size()), c.rows.at("hosts"));
}

// The same placeholder that the test body puts in place of a backup path.
const std::string kBackup = "<backup>";

// The lines of an ordinary upgrade. The count is the distance to version 24: from 5 it is 19, from
// 22 it is 2.
std::vector<std::string> migration_lines(std::uint32_t from) {
  std::vector<std::string> v = {fmt::format("当前版本: v{}, 目标版本: v24", from), "创建备份: " + kBackup,
                                "✓ 备份完成: " + kBackup, fmt::format("✓ 完成 {} 个迁移", 24 - from)};
  return v;
}

// The v24 case is the one without 35 and 50, because it takes neither a backup nor a migration. In
// v24_no_keepalive 18 migrations run, since the repair restarts from version 6.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureUpgrade,
    ::testing::Values(
        FixtureCase{"v0",
                    0,
                    {0, 10, 15, 25, 35, 50, 70, 85, 90, 100},
                    [] {
                      auto v = migration_lines(0);
                      // The v0 fixture has no version table, which start-up logs before it names
                      // the version.
                      v.insert(v.begin(), "检测到旧版本数据库（无版本记录）");
                      return v;
                    }(),
                    {{"hosts", 2}, {"host_tags", 2}, {"tags", 2}, {"groups", 1}, {"notes", 2}, {"snippets", 2},
                     {"settings", 2}}},
        FixtureCase{"v5",
                    5,
                    {0, 10, 15, 25, 35, 50, 70, 85, 90, 100},
                    migration_lines(5),
                    {{"hosts", 2}, {"host_tags", 1}, {"groups", 2}, {"notes", 1}, {"note_groups", 1},
                     {"snippets", 1}, {"known_hosts", 1}, {"settings", 2}}},
        FixtureCase{"v10",
                    10,
                    {0, 10, 15, 25, 35, 50, 70, 85, 90, 100},
                    migration_lines(10),
                    {{"hosts", 2}, {"host_tags", 1}, {"notes", 1}, {"note_groups", 1}, {"snippets", 1},
                     {"snippet_groups", 1}, {"known_hosts", 1}, {"settings", 2}}},
        FixtureCase{"v22",
                    22,
                    {0, 10, 15, 25, 35, 50, 70, 85, 90, 100},
                    migration_lines(22),
                    {{"hosts", 2}, {"credentials", 1}, {"note_groups", 2}, {"known_hosts", 1}, {"settings", 2}}},
        FixtureCase{"v23",
                    23,
                    {0, 10, 15, 25, 35, 50, 70, 85, 90, 100},
                    migration_lines(23),
                    {{"hosts", 2}, {"group_tags", 1}, {"credentials", 1}, {"groups", 2}, {"tags", 1},
                     {"rdp_credentials", 0}}},
        FixtureCase{"v24",
                    24,
                    {0, 10, 15, 25, 70, 85, 90, 100},
                    {"当前版本: v24, 目标版本: v24", "✓ 数据库版本已是最新，无需迁移"},
                    {{"hosts", 2}, {"group_tags", 1}, {"credentials", 1}, {"groups", 2}, {"tags", 1}}},
        FixtureCase{"v24_no_keepalive",
                    24,
                    {0, 10, 15, 25, 35, 50, 70, 85, 90, 100},
                    {"当前版本: v24, 目标版本: v24", "警告：版本号为v7但列不存在，强制重新执行迁移",
                     "创建备份: " + kBackup, "✓ 备份完成: " + kBackup, "✓ 强制完成 18 个迁移"},
                    {{"hosts", 2}, {"group_tags", 1}, {"credentials", 1}}}),
    [](const auto& info) { return info.param.name; });

// Checks the values of converted rows, where the fixture test counts them. Joining the columns
// into one text lets a single comparison cover a whole row.
TEST(InitDatabase, EarlierLayoutsOfNotesAndSnippetsAreCarriedOver) {
  StoreSandbox s;
  s.build_fixture("v0");
  s.init();
  // Integer ids become texts, epoch times ISO texts, the old snippet command the content.
  EXPECT_EQ(s.text("SELECT id || '|' || title || '|' || content || '|' || plain_text || '|' || group_id || '|' || "
                   "tags || '|' || created_at || '|' || updated_at FROM notes WHERE title = '旧笔记'"),
            "1|旧笔记|first note body|first note body|default|[]|2020-09-13T12:26:40.000Z|2020-09-13T12:26:45.000Z");
  // The text starts with the separator because the content is empty. In SQLite joining with NULL
  // gives NULL, so this also shows that the content is an empty text and not NULL.
  EXPECT_EQ(s.text("SELECT content || '|' || created_at FROM notes WHERE title = 'second'"), "|2020-09-13T12:26:40.000Z");
  EXPECT_EQ(s.text("SELECT name || '|' || content || '|' || description || '|' || params FROM snippets WHERE id = 's-old-1'"),
            "disk|df -h|disk usage|[]");
  EXPECT_EQ(s.text("SELECT description FROM snippets WHERE id = 's-old-2'"), "");
  // No table or index with legacy in its name may remain once the rows have been carried over.
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%legacy%'"), 0);
  // Existing files get no default tags, but the empty group table its default group.
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM tags WHERE name = '生产'"), 0);
  // The marker is set although no default tag was added, so a later start will not add them
  // either.
  EXPECT_EQ(s.text("SELECT value FROM settings WHERE key = 'default_tags_seeded'"), "true");

  auto hosts = services::list_all();
  ASSERT_TRUE(hosts) << hosts.error().text();
  const auto& web = *std::find_if(hosts->begin(), hosts->end(), [](const auto& h) { return h.id == "h-old-1"; });
  EXPECT_EQ(web.password, std::optional<std::string>("legacy-pass-0"));  // stored in plain by the old release
  EXPECT_EQ(web.tags, std::vector<std::string>{"prod"});
  EXPECT_EQ(web.ip, "10.0.0.1");
  EXPECT_EQ(web.keepalive.interval_secs, 30u);
}

// The file is not empty, so it counts as existing, but it has neither hosts nor schema_version.
// Start-up therefore takes it as version 0, and migration 1 fails on the missing hosts table.
TEST(InitDatabase, FileWithoutTablesFailsAtTheFirstMigration) {
  StoreSandbox s;
  std::filesystem::create_directories(s.data_dir());
  {
    auto c = Connection::open(s.db_path());
    ASSERT_TRUE(c->execute_batch("CREATE TABLE unrelated (x)"));
  }
  auto r = s.try_init();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::MigrationFailed);
  // The text is nested: the migration error wraps the text of a Query error, which wraps SQLite's
  // own message.
  EXPECT_EQ(r.error().text(), "数据库迁移失败 (v0 -> v1): 查询失败: 添加列 hosts.protocol 失败: no such table: hosts");
  // Ends at 50, the migration step; the backup at 35 was already taken.
  EXPECT_THAT(s.progress_values(), ElementsAre(0, 10, 15, 25, 35, 50));
  EXPECT_FALSE(db_connection_installed());
  // A failed start installs nothing, so a repository call gets the fixed text for an empty slot.
  EXPECT_EQ(repositories::db_get_setting("x").error().text(), "数据库尚未初始化");

  // Start-up names the failure to the user: one error line (nothing was recorded on the
  // way) and the closing event the page's dialog shows.
  const auto text = init_failure_text(r.error());
  log_db_init_failure(text);
  EXPECT_THAT(s.new_error_lines(),
              ElementsAre("数据库初始化失败: 数据库迁移失败 (v0 -> v1): 查询失败: 添加列 hosts.protocol 失败: no such table: hosts"));
  EXPECT_EQ(boost::json::serialize(to_json(failed_progress(text))),
            R"({"step":"初始化失败","message":")" + text + R"(","progress":100,"failed":true})");
}

// The fixture is at version 24, so no migration runs, and completing the tables does not bring
// back columns of an existing hosts table. The gap is therefore left for validation to find.
TEST(InitDatabase, MissingRequiredColumnIsRecordedAndStopsStartUp) {
  StoreSandbox s;
  s.build_fixture("v24");
  {
    auto c = s.side();
    ASSERT_TRUE(c.execute_batch("ALTER TABLE hosts DROP COLUMN rdp_options; ALTER TABLE hosts DROP COLUMN jump_host_ids"));
  }
  auto r = s.try_init();
  ASSERT_FALSE(r);
  // Both dropped columns are missing, but validation stops at the first one in its list, and
  // rdp_options comes before jump_host_ids.
  EXPECT_EQ(r.error().text(), "数据库结构验证失败: hosts 表缺少列: rdp_options");
  EXPECT_THAT(s.new_error_lines(), ElementsAre("hosts 表缺少列: rdp_options"));
  EXPECT_THAT(s.new_log_lines(), ::testing::Contains("❌ hosts 表缺少列: rdp_options"));
  // The last event is the validation step; seeding at 90 is not reached.
  EXPECT_EQ(s.progress_values().back(), 85);
  // The failure only repeats the line found while validating: the user sees one problem.
  log_db_init_failure(init_failure_text(r.error()));
  // The error list is unchanged, because the failure text contains the line recorded during
  // validation. The full text still goes to the log, as the next check shows.
  EXPECT_THAT(s.new_error_lines(), ElementsAre("hosts 表缺少列: rdp_options"));
  EXPECT_THAT(s.new_log_lines(), ::testing::Contains("❌ 数据库初始化失败: 数据库结构验证失败: hosts 表缺少列: rdp_options"));
}

TEST(Maintenance, DeleteAndForceMigrate) {
  StoreSandbox s;
  s.init();
  // A new store is already at the current version, so the repair has nothing to run and says so.
  EXPECT_EQ(force_migrate().value(), "数据库已是最新版本 v24");
  ASSERT_TRUE(repositories::set_setting_value("k", "v"));
  // Makes sure there is a write-ahead log, so that the check for its removal below means
  // something.
  ASSERT_TRUE(std::filesystem::exists(wal_path(s.db_path())));

  ASSERT_TRUE(delete_database_files());
  EXPECT_FALSE(std::filesystem::exists(s.db_path()));
  EXPECT_FALSE(std::filesystem::exists(wal_path(s.db_path())));
  EXPECT_FALSE(std::filesystem::exists(shm_path(s.db_path())));
  // The slot stays empty after deletion, so reading a setting and forcing a migration both report
  // an uninitialised store.
  EXPECT_EQ(repositories::db_get_setting("k").error().text(), "数据库尚未初始化");
  EXPECT_EQ(force_migrate().error().text(), "数据库尚未初始化");
  EXPECT_THAT(s.new_log_lines(), ::testing::Contains("已删除数据库: " + s.db_path().string()));
  // Deleting again with no connection and no file still succeeds.
  EXPECT_TRUE(delete_database_files());
}

// Covers two separate things: settings applied to a connection that is not installed, and the
// refusal of a second connection once the slot is taken.
TEST(Connection, ConfigurationAndInstallation) {
  StoreSandbox s;
  auto mem = open_db_connection(":memory:");
  ASSERT_TRUE(mem);
  DbConfig off = default_db_config();
  off.foreign_keys = false;
  const auto applied = configure_db_connection(*mem, off);
  // SQLite does not support WAL for an in-memory database and keeps its own journal mode.
  EXPECT_EQ(applied.journal_mode, "memory");  // what SQLite answers, not what was asked
  EXPECT_EQ(mem->query_int("PRAGMA foreign_keys").value(), 0);
  EXPECT_EQ(mem->query_int("PRAGMA busy_timeout").value(), 5000);

  s.init();
  auto second = open_db_connection(":memory:");
  // The slot is already filled by s.init(), so this connection is refused; the last check shows
  // that the first one still works.
  auto r = install_db_connection(":memory:", std::move(*second));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "数据库已初始化");
  EXPECT_TRUE(repositories::set_setting_value("still", "works"));
}

TEST(Migrations, RunnerEdgesAndRollback) {
  StoreSandbox s;
  std::filesystem::create_directories(s.data_dir());
  auto c = open_db_connection(s.db_path());
  ASSERT_TRUE(c);
  // Nothing runs when the start equals the target or lies above it: 23 to 23 and 30 to 23 both
  // give 0.
  EXPECT_EQ(run_migrations(*c, 23, 23).value(), 0u);
  EXPECT_EQ(run_migrations(*c, 30, 23).value(), 0u);
  // Without a version table the answer is no version rather than an error; upgrade_existing reads
  // that as 0.
  EXPECT_EQ(read_schema_version(*c).value(), std::nullopt);

  // SQLite compares column names without case, our probe with case: the third column of
  // migration 7 then fails to add, and the first two must go with it.
  ASSERT_TRUE(c->execute_batch(std::string(schema::kSchemaVersion) +
                               "; CREATE TABLE hosts (id TEXT PRIMARY KEY, KEEPALIVE_MAX_COUNT INTEGER)"));
  EXPECT_EQ(read_schema_version(*c).value(), std::nullopt);  // empty table
  auto r = run_migrations(*c, 6, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "数据库迁移失败 (v6 -> v7): 查询失败: 添加列 hosts.keepalive_max_count 失败: duplicate column name: "
            "keepalive_max_count");
  // Both columns were added before the third one failed, so their absence shows that the whole
  // migration was undone.
  EXPECT_FALSE(column_exists(*c, "hosts", "keepalive_enabled").value());
  EXPECT_FALSE(column_exists(*c, "hosts", "keepalive_interval_secs").value());
  // The failed step left no version row, so a later run would try it again.
  EXPECT_EQ(c->query_int("SELECT COUNT(*) FROM schema_version").value(), 0);
}

TEST(Migrations, RepeatingSevenToTwentyThreeChangesNoTable) {
  StoreSandbox s;
  s.init();
  auto c = s.side();
  // sqlite_master holds the CREATE text of tables and indexes, and SQLite rewrites that text when
  // a column is added, so comparing it reveals even a single new column.
  const auto before = s.text("SELECT group_concat(sql, ';') FROM sqlite_master");
  // From 6 up to 23 there are 17 migrations, which must all accept a schema that is already
  // complete.
  EXPECT_EQ(run_migrations(c, 6, 23).value(), 17u);
  EXPECT_EQ(s.text("SELECT group_concat(sql, ';') FROM sqlite_master"), before);
  // The new file had only the row for version 24, so these 17 rows come from the run above.
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM schema_version WHERE version BETWEEN 7 AND 23"), 17);
}

// Fixes the exact wording of each variant, including an empty reason after the migration prefix
// and an empty Other, which stays empty.
TEST(DbErrorTexts, EachVariant) {
  const std::vector<std::pair<DbError, std::string>> cases = {
      {DbError::file_access("/x/marvolt.db", std::make_error_code(std::errc::permission_denied)),
       "无法访问数据库文件: /x/marvolt.db"},
      {DbError::connection(SqliteError{19, "UNIQUE constraint failed: tags.name"}),
       "数据库连接失败: UNIQUE constraint failed: tags.name"},
      {DbError::version_mismatch(30, 23), "数据库版本不兼容: 当前 30, 需要 23"},
      {DbError::migration_failed(7, 8, "x"), "数据库迁移失败 (v7 -> v8): x"},
      {DbError::migration_failed(7, 8, ""), "数据库迁移失败 (v7 -> v8): "},
      {DbError::schema_validation("缺少必需的表: hosts"), "数据库结构验证失败: 缺少必需的表: hosts"},
      {DbError::not_initialized(), "数据库尚未初始化"},
      {DbError::already_initialized(), "数据库已初始化"},
      {DbError::backup_failed("复制失败: e"), "数据库备份失败: 复制失败: e"},
      {DbError::query("q"), "查询失败: q"},
      {DbError::integrity("i"), "数据完整性错误: i"},
      {DbError::other(""), ""},
  };
  // On a mismatch debug() names the variant that failed, which an empty text could not.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text) << e.debug();
  EXPECT_EQ(DbError::migration_failed(1, 2, "r").debug(), R"(MigrationFailed { from: 1, to: 2, reason: "r" })");
  EXPECT_EQ(DbError::query("q").debug(), R"(Query("q"))");

  // The store error passes its source's text on with nothing added.
  EXPECT_EQ(StoreError(SqliteError{19, "UNIQUE constraint failed: notes.id"}).text(), "UNIQUE constraint failed: notes.id");
  EXPECT_EQ(StoreError(DbError::not_initialized()).text(), "数据库尚未初始化");
  // A plain literal becomes a message through the implicit constructor.
  EXPECT_EQ(StoreError("分组不存在: a").text(), "分组不存在: a");
  EXPECT_EQ(StoreError(SqliteError::no_rows()).text(), "Query returned no rows");
}

}  // namespace
}  // namespace marvolt::db
