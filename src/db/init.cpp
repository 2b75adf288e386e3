/*
 * Takes the store from a file on disk to an installed connection, and also backs up, deletes or
 * repairs that file. init_database works on a local connection through opening, configuring,
 * schema work, validation and seeding, and moves it into the process-wide slot as the last step
 * that can fail, so a failed run never publishes a half-prepared store. A new or empty file goes
 * through create_new_schema, an existing one through upgrade_existing, and both paths meet again
 * at validate_schema. Errors travel up as DbError; progress events and log lines are side outputs
 * that do not steer the run.
 */
#include "db/init.hpp"

#include "db/clock.hpp"
#include "db/connection.hpp"
#include "db/init_log.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db/settings_rows.hpp"
#include "runtime/app_paths.hpp"
#include "utils/crypto.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <system_error>

namespace marvolt::db {
namespace {

// The views point at string literals; report() copies them into the owned strings of the event, so
// a sink may keep what it gets.
struct Step {
  std::uint8_t progress;
  std::string_view step;
  std::string_view message;
};

// The list is not in running order, because the two paths use different steps. A new file reports
// 0, 10, 15, 30, 50, 60, 85, 90, 100; an existing one 0, 10, 15, 25, 35, 50, 70, 85, 90, 100,
// without 35 and 50 when nothing is migrated. A new step needs a value that keeps its path rising.
constexpr Step kStart{0, "初始化", "正在准备..."};
constexpr Step kOpen{10, "打开数据库", "正在连接..."};
constexpr Step kConfigure{15, "配置数据库", "设置 PRAGMA..."};
constexpr Step kCreateTables{30, "创建表结构", "正在创建数据表..."};
constexpr Step kCreateIndexes{50, "创建索引", "优化查询性能..."};
constexpr Step kSetVersion{60, "设置版本", "记录 Schema 版本..."};
constexpr Step kCheckVersion{25, "检查版本", "读取数据库版本..."};
constexpr Step kBackup{35, "备份数据库", "正在创建安全备份..."};
constexpr Step kMigrate{50, "升级数据库", "正在升级..."};
constexpr Step kComplete{70, "补充结构", "确保表结构完整..."};
constexpr Step kValidate{85, "验证", "检查数据完整性..."};
constexpr Step kSeed{90, "初始化数据", "创建默认数据..."};
constexpr Step kDone{100, "完成", "数据库就绪"};

// The size is spelled out, so it has to change with the list: a name removed without lowering 15
// leaves an empty entry, which validate_schema would look up as a table and report missing.
constexpr std::array<std::string_view, 15> kRequiredTables = {
    "hosts",          "tags",      "host_tags", "groups",         "group_tags",  "notes",       "note_groups",
    "snippets",       "snippet_groups", "shortcuts", "settings", "schema_version", "known_hosts", "credentials",
    "rdp_credentials"};

// Columns that must be present in one table. Tables without such an entry are checked for
// existence alone.
struct RequiredColumns {
  std::string_view table;
  std::vector<std::string_view> columns;
};

// Built on the first call and kept for the process. Validation walks the lists in this order and
// stops at the first gap, so the order decides which missing column gets reported.
// keepalive_enabled is not listed; upgrade_existing probes for it separately.
const std::vector<RequiredColumns>& required_columns() {
  static const std::vector<RequiredColumns> list = {
      {"hosts", {"id",           "name",           "protocol",        "ip",
                 "port",         "username",       "auth_method",     "password",
                 "private_key",  "passphrase",     "certificate",     "proxy_enabled",
                 "proxy_ip",     "proxy_port",     "proxy_username",  "proxy_password",
                 "group_path",   "description",    "os_type",         "os_distribution",
                 "rdp_options",  "telnet_line_ending", "jump_host_enabled", "jump_host_ids",
                 "last_connect_timestamp", "created_at", "updated_at"}},
      {"groups", {"path", "parent_path"}},
      {"tags", {"name", "color"}},
      {"credentials", {"id", "name", "username", "credential_type", "private_key", "passphrase", "certificate",
                       "password", "description", "sync_enabled", "created_at", "updated_at"}},
  };
  return list;
}

struct CredentialColumn {
  std::string_view column;
  std::string_view definition;
};
// Columns that an older credentials table may lack. SQLite refuses to add a NOT NULL column
// without a non-null default, so those entries carry one. id and name are not here: a table
// without them is not completed and fails in validate_schema.
constexpr std::array<CredentialColumn, 10> kCredentialColumns = {{
    {"username", "TEXT"},
    {"credential_type", "TEXT NOT NULL DEFAULT 'KEY'"},
    {"private_key", "TEXT"},
    {"passphrase", "TEXT"},
    {"certificate", "TEXT"},
    {"password", "TEXT"},
    {"description", "TEXT DEFAULT ''"},
    {"sync_enabled", "INTEGER NOT NULL DEFAULT 0"},
    {"created_at", "INTEGER NOT NULL DEFAULT 0"},
    {"updated_at", "INTEGER NOT NULL DEFAULT 0"},
}};

// An empty sink makes this a no-op, which the default argument of init_database relies on.
void report(const ProgressSink& emit, const Step& s) {
  if (!emit) return;
  try {
    emit(DbInitProgress{std::string(s.step), std::string(s.message), s.progress});
  } catch (...) {
    // A progress event that cannot be delivered never stops start-up.
  }
}

// Runs statements whose results do not matter and turns a failure into a Connection error.
DbResult<void> sql(Connection& conn, std::string_view text) {
  if (auto r = conn.execute_batch(text); !r) return std::unexpected(DbError::connection(std::move(r.error())));
  return {};
}

// Tables, indexes and the version row share one transaction that is committed at the very end. An
// early return leaves it uncommitted, so a file with only part of the tables is never recorded as
// having the current version.
DbResult<void> create_new_schema(Connection& conn, const ProgressSink& emit) {
  log_db_init("场景: 新数据库 - 创建完整 Schema");
  report(emit, kCreateTables);
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(DbError::connection(std::move(tx.error())));
  if (auto r = conn.execute_batch(schema_tables_batch()); !r) {
    std::string text = "创建表失败: " + r.error().message;
    log_db_init_error(text);
    return std::unexpected(DbError::schema_validation(std::move(text)));
  }
  log_db_init("✓ 所有表创建成功");
  report(emit, kCreateIndexes);
  // Indexes only affect speed, so a failure here is logged as a warning and creation goes on,
  // unlike a failed table.
  if (auto r = conn.execute_batch(schema_indexes_batch()); !r) {
    log_db_init("⚠ 部分索引创建失败（不影响使用）: " + r.error().message);
  } else {
    log_db_init("✓ 索引创建成功");
  }
  report(emit, kSetVersion);
  // A new file gets a single row with the current version, since no migration ran on it. The table
  // comes from the batch above, so this insert cannot move before it.
  if (auto r = conn.execute("INSERT INTO schema_version (version, applied_at, checksum) VALUES (?1, ?2, 'INITIAL')",
                            {int_value(CURRENT_SCHEMA_VERSION), text_value(local_rfc3339_now())});
      !r) {
    return std::unexpected(DbError::connection(std::move(r.error())));
  }
  log_db_init(fmt::format("✓ Schema 版本设置为 v{}", CURRENT_SCHEMA_VERSION));
  if (auto c = tx->commit(); !c) return std::unexpected(DbError::connection(std::move(c.error())));
  return {};
}

// Finds the file's version, then repairs, migrates or leaves it, and finally fills in whatever
// tables, credential columns and indexes are still missing. Version 0 stands for no recorded
// version, whether the version table is missing or empty. A file with neither hosts nor
// schema_version also counts as version 0 and goes on to the migrations.
DbResult<void> upgrade_existing(Connection& conn, const std::filesystem::path& db_path, const ProgressSink& emit) {
  log_db_init("场景: 已有数据库 - 检查版本并迁移");
  report(emit, kCheckVersion);
  auto has_hosts = table_exists(conn, "hosts");
  if (!has_hosts) return std::unexpected(std::move(has_hosts.error()));
  auto has_version = table_exists(conn, "schema_version");
  if (!has_version) return std::unexpected(std::move(has_version.error()));

  std::uint32_t version = 0;
  if (*has_hosts && !*has_version) {
    log_db_init("检测到旧版本数据库（无版本记录）");
    // The version table has to exist before migrations can leave their rows in it.
    if (auto r = sql(conn, schema::kSchemaVersion); !r) return r;
  } else {
    auto v = read_schema_version(conn);
    if (!v) return std::unexpected(std::move(v.error()));
    version = v->value_or(0);
  }
  log_db_init(fmt::format("当前版本: v{}, 目标版本: v{}", version, CURRENT_SCHEMA_VERSION));

  // A file can claim a current version while its hosts table lacks the columns of migration 7
  // (an earlier release recorded the version without adding them). Every host read would then
  // fail, so the same repair the force-migrate command runs is applied here.
  bool needs_repair = false;
  // The probe is needed only where no migration would run anyway, and it asks about hosts only
  // when that table exists.
  if (version >= CURRENT_SCHEMA_VERSION && *has_hosts) {
    auto has_keepalive = column_exists(conn, "hosts", "keepalive_enabled");
    if (!has_keepalive) return std::unexpected(std::move(has_keepalive.error()));
    needs_repair = !*has_keepalive;
  }

  if (needs_repair) {
    log_db_init("警告：版本号为v7但列不存在，强制重新执行迁移");
    report(emit, kBackup);
    // The copy comes before the version row is deleted and before any migration, so a failed
    // backup ends the run with those untouched.
    if (auto b = backup_database(db_path); !b) return std::unexpected(std::move(b.error()));
    if (auto r = sql(conn, "DELETE FROM schema_version WHERE version = 7"); !r) return r;
    report(emit, kMigrate);
    // Starting from 6 makes migration 7 the first to run again, and the later ones follow: up to
    // version 24 that is 24 - 6 = 18 migrations. They therefore have to tolerate a schema that
    // already has their changes.
    auto n = run_migrations(conn, 6, CURRENT_SCHEMA_VERSION);
    if (!n) return std::unexpected(std::move(n.error()));
    log_db_init(fmt::format("✓ 强制完成 {} 个迁移", *n));
  } else if (version >= CURRENT_SCHEMA_VERSION) {
    log_db_init("✓ 数据库版本已是最新，无需迁移");
  } else {
    report(emit, kBackup);
    if (auto b = backup_database(db_path); !b) return std::unexpected(std::move(b.error()));
    report(emit, kMigrate);
    auto n = run_migrations(conn, version, CURRENT_SCHEMA_VERSION);
    if (!n) return std::unexpected(std::move(n.error()));
    log_db_init(fmt::format("✓ 完成 {} 个迁移", *n));
  }

  report(emit, kComplete);
  // This also runs on files that are fully up to date, so the batch must accept tables that
  // already exist.
  if (auto r = sql(conn, schema_tables_batch()); !r) return r;
  // The batch above does not reshape a credentials table that is already there, so its columns are
  // added one at a time. It has to run first, because it makes sure there is a table to add them
  // to.
  for (const auto& c : kCredentialColumns) {
    if (auto r = add_column_if_missing(conn, "credentials", c.column, c.definition); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  (void)conn.execute_batch(schema_indexes_batch());
  return {};
}

// Reads only and stops at the first gap. The same text goes to the error list and into the
// returned error, which is how log_db_init_failure later recognises the failure as already
// recorded.
DbResult<void> validate_schema(Connection& conn) {
  log_db_init("验证 Schema 完整性...");
  for (auto table : kRequiredTables) {
    auto exists = table_exists(conn, table);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) {
      std::string text = "缺少必需的表: " + std::string(table);
      log_db_init_error(text);
      return std::unexpected(DbError::schema_validation(std::move(text)));
    }
  }
  for (const auto& req : required_columns()) {
    // One query fetches the table's columns and the names are then compared exactly, including
    // case.
    auto cols = table_columns(conn, req.table);
    if (!cols) return std::unexpected(std::move(cols.error()));
    for (auto column : req.columns) {
      if (std::find(cols->begin(), cols->end(), column) == cols->end()) {
        std::string text = fmt::format("{} 表缺少列: {}", req.table, column);
        log_db_init_error(text);
        return std::unexpected(DbError::schema_validation(std::move(text)));
      }
    }
  }
  log_db_init("✓ Schema 验证通过");
  return {};
}

}  // namespace

// A boost::json::object keeps insertion order, so the order of these assignments is the order of
// the keys in the serialised text. Ordinary events have three keys, because failed is written only
// when set.
boost::json::value to_json(const DbInitProgress& p) {
  boost::json::object o;
  o["step"] = p.step;
  o["message"] = p.message;
  o["progress"] = p.progress;
  if (p.failed) o["failed"] = true;
  return o;
}

std::string init_failure_text(const DbError& error) { return "数据库初始化失败: " + error.text(); }

// Uses 100 like a successful end, so a listener waiting for that value is released after a failure
// too; the failed flag tells the two apart.
DbInitProgress failed_progress(std::string text) { return DbInitProgress{"初始化失败", std::move(text), 100, true}; }

// The stamp has a resolution of one second and existing targets are overwritten, so two backups
// within the same second end up as one file. Appending with += extends the file name and keeps the
// copy in the same folder.
DbResult<std::filesystem::path> backup_database(const std::filesystem::path& db_path) {
  auto backup = db_path;
  backup += ".backup_" + local_compact_stamp(std::chrono::system_clock::now());
  log_db_init("创建备份: " + backup.string());
  std::error_code ec;
  std::filesystem::copy_file(db_path, backup, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(DbError::backup_failed("复制失败: " + ec.message()));
  // Uncheckpointed pages live in the write-ahead log; keep them beside the copy under the name
  // SQLite itself looks for, so the backup opens with them.
  if (const auto wal = wal_path(db_path); std::filesystem::exists(wal, ec)) {
    std::error_code ignored;
    std::filesystem::copy_file(wal, wal_path(backup), std::filesystem::copy_options::overwrite_existing, ignored);
  }
  log_db_init("✓ 备份完成: " + backup.string());
  return backup;
}

// Makes two separate decisions. Default tags depend on a stored marker, so tags the user deletes
// do not return at the next start. The default group depends on the table being empty, so it does
// return once no group is left.
DbResult<void> seed_default_data(Connection& conn, bool is_new_file) {
  auto write_flag = [&]() -> DbResult<void> {
    auto r = write_setting_row(conn, "default_tags_seeded", "true");
    if (!r) return std::unexpected(DbError::other("写入默认标签初始化标记失败: " + r.error().text()));
    return {};
  };

  auto flag = read_setting_row(conn, "default_tags_seeded");
  if (!flag) return std::unexpected(DbError::other("读取默认标签初始化标记失败: " + flag.error().text()));
  // Only the exact text true counts; a missing row or another value is treated as not yet seeded.
  if (*flag && **flag == "true") {
    log_db_init("✓ 默认标签已初始化过，跳过");
  } else if (!is_new_file) {
    // An existing file gets the marker without the tags, so later starts take the first branch.
    if (auto r = write_flag(); !r) return r;
    log_db_init("✓ 已有数据库跳过默认标签补种");
  } else {
    auto count = conn.query_int("SELECT COUNT(*) FROM tags");
    if (!count) return std::unexpected(DbError::connection(std::move(count.error())));
    if (*count == 0) {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDefaultTags = {
          {{"生产", "red"}, {"开发", "blue"}, {"测试", "green"}}};
      for (const auto& [name, color] : kDefaultTags) {
        // One tag that cannot be inserted does not keep the others out.
        (void)conn.execute("INSERT OR IGNORE INTO tags (name, color) VALUES (?1, ?2)",
                           {text_value(std::string(name)), text_value(std::string(color))});
      }
      // Written after the inserts. A tag that failed is passed over, but a marker that cannot be
      // written stops the start-up.
      if (auto r = write_flag(); !r) return r;
      log_db_init("✓ 默认标签就绪");
    } else {
      if (auto r = write_flag(); !r) return r;
      log_db_init("✓ 标签表已有数据，标记默认标签已初始化并跳过");
    }
  }

  auto groups = conn.query_int("SELECT COUNT(*) FROM groups");
  if (!groups) return std::unexpected(DbError::connection(std::move(groups.error())));
  if (*groups == 0) {
    if (auto r = conn.execute("INSERT INTO groups (path, parent_path) VALUES ('默认分组', NULL)"); !r) {
      return std::unexpected(DbError::connection(std::move(r.error())));
    }
    log_db_init("✓ 创建默认分组");
  }
  return {};
}

// The order matters: the folder is made private before anything is put in it, the file's size is
// read before the file is created, and its mode is set before SQLite opens it. Calling this again
// while a connection is installed succeeds without touching the file or reporting progress.
DbResult<void> init_database(const ProgressSink& emit) {
  if (db_connection_installed()) {
    log_db_init("数据库已初始化，跳过");
    return {};
  }
  log_db_init("========== 开始数据库初始化 ==========");
  report(emit, kStart);

  auto path = resolve_db_path();
  if (!path) return std::unexpected(std::move(path.error()));
  log_db_init("数据库路径: " + path->string());

  // The folder and the database files are the user's alone (the key file already is).
  const auto folder = path->parent_path();
  // An error code converts to true when it holds an error, so the branch is the failure case.
  if (auto ec = paths::ensure_private_dir(folder)) return std::unexpected(DbError::file_access(folder.string(), ec));

  // The master key lives beside the database; a key file that cannot be used is reported
  // here and left as it is (values stay unreadable rather than being re-keyed).
  if (crypto::key_file_location()) {
    if (auto k = crypto::ensure_master_key(); !k) log_db_init_error(k.error());
  }

  // A zero-length file holds no database yet (SQLite treats it as empty too): start afresh.
  std::error_code ec;
  // Has to come before ensure_private_file, which creates a missing file. An error such as a
  // missing file counts as new, as does size 0; a file of 4096 bytes counts as existing.
  const auto size = std::filesystem::file_size(*path, ec);
  const bool is_new = ec || size == 0;
  log_db_init(std::string("数据库状态: ") + (is_new ? "新建" : "已存在"));
  // Made before SQLite opens it, so that the file (and the write-ahead log and shared
  // memory that SQLite creates with the file's mode) is never readable by others.
  if (auto created = paths::ensure_private_file(*path)) {
    return std::unexpected(DbError::file_access(path->string(), created));
  }
  // Companions left by an earlier run keep their old modes, so they are tightened here as well.
  paths::make_private_if_present(wal_path(*path));
  paths::make_private_if_present(shm_path(*path));

  report(emit, kOpen);
  auto conn = open_db_connection(*path);
  if (!conn) return std::unexpected(std::move(conn.error()));

  report(emit, kConfigure);
  const DbConfig applied = configure_db_connection(*conn, default_db_config());
  log_db_init("日志模式: " + applied.journal_mode);

  if (is_new) {
    if (auto r = create_new_schema(*conn, emit); !r) return r;
  } else {
    if (auto r = upgrade_existing(*conn, *path, emit); !r) return r;
  }

  report(emit, kValidate);
  if (auto r = validate_schema(*conn); !r) return r;

  report(emit, kSeed);
  // Runs after validation because it reads and writes tags, settings and groups, which are known
  // to exist by then.
  if (auto r = seed_default_data(*conn, is_new); !r) return r;

  // The local connection is moved from here and must not be used below.
  if (auto r = install_db_connection(*path, std::move(*conn)); !r) return r;

  report(emit, kDone);
  log_db_init("========== 数据库初始化完成 ==========");
  return {};
}

// The path is resolved first, so a failure there leaves the running store connected. The
// connection is closed before the files go. Having no connection and no file is also a success.
DbResult<void> delete_database_files() {
  auto path = resolve_db_path();
  if (!path) return std::unexpected(std::move(path.error()));
  close_db_connection();
  std::error_code ec;
  if (std::filesystem::exists(*path, ec)) {
    // remove returns false without an error when the file is already gone, and that is not a
    // failure.
    if (!std::filesystem::remove(*path, ec) && ec) return std::unexpected(DbError::file_access(path->string(), ec));
  }
  // SQLite may have removed its companions itself when the connection closed, so their result is
  // ignored.
  std::error_code ignored;
  std::filesystem::remove(wal_path(*path), ignored);
  std::filesystem::remove(shm_path(*path), ignored);
  log_db_init("已删除数据库: " + path->string());
  return {};
}

// Other adds no prefix, so the repair's own failure text reaches the caller unchanged.
DbResult<std::string> force_migrate() {
  log_db_init("强制执行数据库迁移...");
  auto r = repair_and_migrate();
  if (!r) return std::unexpected(DbError::other(r.error().text()));
  return r;
}

}  // namespace marvolt::db
