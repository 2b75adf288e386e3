#include "db/migrations.hpp"

#include "db/clock.hpp"
#include "db/connection.hpp"
#include "db/init.hpp"
#include "db/init_log.hpp"
#include "db/schema.hpp"
#include "runtime/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>

namespace marvolt::db {
namespace {

auto log() { return logging::get(kMigrationsLogTarget); }

struct ColumnAdd {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

DbResult<void> exec(Connection& conn, std::string_view sql) {
  if (auto r = conn.execute_batch(sql); !r) return std::unexpected(DbError::connection(std::move(r.error())));
  return {};
}

// How one column of a rebuilt table is filled from the rows of its earlier layout.
enum class Fill { Text, Integer, Time };
struct RebuildColumn {
  std::string_view name;
  Fill fill;
  std::string_view default_sql;               // literal used when the old layout has no value
  std::vector<std::string_view> sources = {};  // old column names that hold the value, in preference order
};

std::string time_expr(std::string_view col, const std::string& now_literal) {
  // Earlier layouts kept times as epoch numbers (seconds or milliseconds); the page wants ISO
  // 8601 UTC texts with milliseconds, which also keep the listings' text order.
  return fmt::format(
      "CASE WHEN \"{0}\" IS NULL THEN {1} "
      "WHEN typeof(\"{0}\") IN ('integer','real') AND \"{0}\" > 100000000000 "
      "THEN strftime('%Y-%m-%dT%H:%M:%fZ', \"{0}\" / 1000.0, 'unixepoch') "
      "WHEN typeof(\"{0}\") IN ('integer','real') THEN strftime('%Y-%m-%dT%H:%M:%fZ', \"{0}\", 'unixepoch') "
      "ELSE CAST(\"{0}\" AS TEXT) END",
      col, now_literal);
}

// Brings `table` to its current layout. A table of an earlier layout is renamed, the table
// is created afresh and every old row is copied over column by column, so no row is lost.
DbResult<void> rebuild_with_rows(Connection& conn, std::string_view table, std::string_view create_sql,
                                 const std::vector<RebuildColumn>& layout) {
  auto exists = table_exists(conn, table);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return exec(conn, create_sql);

  auto cols = table_columns(conn, table);
  if (!cols) return std::unexpected(std::move(cols.error()));
  const std::set<std::string, std::less<>> old(cols->begin(), cols->end());
  const bool current = std::all_of(layout.begin(), layout.end(),
                                   [&](const RebuildColumn& c) { return old.contains(c.name); });
  if (current) return exec(conn, create_sql);

  const std::string legacy = fmt::format("{}_legacy_layout", table);
  if (auto r = exec(conn, fmt::format("DROP TABLE IF EXISTS \"{}\"", legacy)); !r) return r;
  if (auto r = exec(conn, fmt::format("ALTER TABLE \"{}\" RENAME TO \"{}\"", table, legacy)); !r) return r;
  if (auto r = exec(conn, create_sql); !r) return r;

  const std::string now_literal = "'" + [] {
    auto ms = now_millis();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
  }() + "'";

  auto source_of = [&](const RebuildColumn& c) -> std::optional<std::string_view> {
    if (old.contains(c.name)) return c.name;
    for (auto s : c.sources) {
      if (old.contains(s)) return s;
    }
    return std::nullopt;
  };

  std::string names;
  std::string exprs;
  for (const auto& c : layout) {
    std::string expr;
    if (auto src = source_of(c)) {
      switch (c.fill) {
        case Fill::Text: expr = fmt::format("COALESCE(CAST(\"{}\" AS TEXT), {})", *src, c.default_sql); break;
        case Fill::Integer: expr = fmt::format("COALESCE(CAST(\"{}\" AS INTEGER), {})", *src, c.default_sql); break;
        case Fill::Time: expr = time_expr(*src, now_literal); break;
      }
    } else if (c.name == "id") {
      expr = "CAST(rowid AS TEXT)";
    } else if (c.fill == Fill::Time) {
      expr = now_literal;
    } else {
      expr = std::string(c.default_sql);
    }
    if (!names.empty()) {
      names += ", ";
      exprs += ", ";
    }
    names += c.name;
    exprs += expr;
  }
  if (auto r = exec(conn, fmt::format("INSERT INTO {} ({}) SELECT {} FROM \"{}\"", table, names, exprs, legacy)); !r) {
    return r;
  }
  return exec(conn, fmt::format("DROP TABLE \"{}\"", legacy));
}

const std::vector<RebuildColumn>& notes_layout() {
  static const std::vector<RebuildColumn> layout = {
      {"id", Fill::Text, "''"},
      {"title", Fill::Text, "''"},
      {"content", Fill::Text, "''"},
      {"plain_text", Fill::Text, "''", {"content"}},
      {"group_id", Fill::Text, "'default'"},
      {"type", Fill::Integer, "0"},
      {"tags", Fill::Text, "'[]'"},
      {"sync_status", Fill::Integer, "0"},
      {"version", Fill::Integer, "1"},
      {"created_at", Fill::Time, "", {"updated_at"}},
      {"updated_at", Fill::Time, "", {"created_at"}},
  };
  return layout;
}

const std::vector<RebuildColumn>& snippets_layout() {
  static const std::vector<RebuildColumn> layout = {
      {"id", Fill::Text, "''"},
      {"name", Fill::Text, "''", {"title"}},
      {"content", Fill::Text, "''", {"command"}},
      {"description", Fill::Text, "''"},
      {"group_id", Fill::Text, "'default'"},
      {"tags", Fill::Text, "'[]'"},
      {"params", Fill::Text, "'[]'"},
      {"sync_status", Fill::Integer, "0"},
      {"version", Fill::Integer, "1"},
      {"created_at", Fill::Time, "", {"updated_at"}},
      {"updated_at", Fill::Time, "", {"created_at"}},
  };
  return layout;
}

// A migration that only adds columns, then logs its line (if any).
Migration columns(std::uint32_t to, std::string_view description, std::vector<ColumnAdd> adds,
                  std::string_view done = {}) {
  return Migration{description,
                   [adds = std::move(adds), done](Connection& c) -> DbResult<void> {
                     for (const auto& a : adds) {
                       auto r = add_column_if_missing(c, a.table, a.column, a.definition);
                       if (!r) return std::unexpected(std::move(r.error()));
                     }
                     if (!done.empty()) log()->info("{}", done);
                     return {};
                   },
                   to - 1, to};
}

Migration statements(std::uint32_t to, std::string_view description, std::vector<std::string_view> sql,
                     std::string_view done = {}) {
  return Migration{description,
                   [sql = std::move(sql), done](Connection& c) -> DbResult<void> {
                     for (auto s : sql) {
                       if (auto r = exec(c, s); !r) return r;
                     }
                     if (!done.empty()) log()->info("{}", done);
                     return {};
                   },
                   to - 1, to};
}

std::vector<Migration> build_migrations() {
  std::vector<Migration> m;
  m.push_back(columns(1, "初始 Schema：补充旧数据库缺失字段",
                      {
                          {"hosts", "protocol", "TEXT DEFAULT 'SSH'"},
                          {"hosts", "ip", "TEXT DEFAULT ''"},
                          {"hosts", "private_key", "TEXT DEFAULT ''"},
                          {"hosts", "proxy_enabled", "INTEGER DEFAULT 0"},
                          {"hosts", "proxy_ip", "TEXT DEFAULT ''"},
                          {"hosts", "proxy_port", "INTEGER DEFAULT 0"},
                          {"hosts", "proxy_username", "TEXT DEFAULT ''"},
                          {"hosts", "proxy_password", "TEXT DEFAULT ''"},
                          {"hosts", "group_path", "TEXT DEFAULT ''"},
                          {"hosts", "description", "TEXT DEFAULT ''"},
                          {"hosts", "os_type", "TEXT DEFAULT ''"},
                          {"hosts", "os_distribution", "TEXT DEFAULT ''"},
                          {"hosts", "backspace_sequence", "TEXT NOT NULL DEFAULT 'DEL'"},
                          {"hosts", "telnet_line_ending", "TEXT NOT NULL DEFAULT 'CRLF'"},
                          {"groups", "path", "TEXT DEFAULT ''"},
                          {"groups", "parent_path", "TEXT"},
                      }));
  m.push_back(statements(2, "添加 known_hosts 表用于 SSH Host Key 验证", {schema::kKnownHosts, schema::kKnownHostsIndex},
                         "已创建 known_hosts 表"));
  m.push_back(columns(3, "添加 passphrase 和 certificate 列到 hosts 表",
                      {{"hosts", "passphrase", "TEXT"}, {"hosts", "certificate", "TEXT"}},
                      "已添加 passphrase 和 certificate 列到 hosts 表"));
  m.push_back(columns(4, "添加 proxy_type 列支持 SOCKS5/HTTP/HTTPS 代理", {{"hosts", "proxy_type", "TEXT DEFAULT 'SOCKS5'"}},
                      "已添加 proxy_type 列到 hosts 表"));
  m.push_back(Migration{"重构 notes 表并添加 note_groups 表",
                        [](Connection& c) -> DbResult<void> {
                          if (auto r = exec(c, schema::kNoteGroups); !r) return r;
                          return rebuild_with_rows(c, "notes", schema::kNotes, notes_layout());
                        },
                        4, 5});
  m.push_back(Migration{"重构 snippets 表并添加 snippet_groups 表",
                        [](Connection& c) -> DbResult<void> {
                          if (auto r = exec(c, schema::kSnippetGroups); !r) return r;
                          return rebuild_with_rows(c, "snippets", schema::kSnippets, snippets_layout());
                        },
                        5, 6});
  m.push_back(columns(7, "添加 SSH 增强功能：Keep-Alive、连接超时、会话日志、本地命令",
                      {
                          {"hosts", "keepalive_enabled", "INTEGER NOT NULL DEFAULT 1"},
                          {"hosts", "keepalive_interval_secs", "INTEGER NOT NULL DEFAULT 30"},
                          {"hosts", "keepalive_max_count", "INTEGER NOT NULL DEFAULT 3"},
                          {"hosts", "timeout_connect_secs", "INTEGER NOT NULL DEFAULT 15"},
                          {"hosts", "timeout_auth_secs", "INTEGER NOT NULL DEFAULT 30"},
                          {"hosts", "session_log_mode", "TEXT NOT NULL DEFAULT 'disabled'"},
                          {"hosts", "session_log_dir", "TEXT"},
                          {"hosts", "session_log_auto_filename", "INTEGER NOT NULL DEFAULT 1"},
                          {"hosts", "local_cmd_pre_connect", "TEXT"},
                          {"hosts", "local_cmd_post_connect", "TEXT"},
                          {"hosts", "local_cmd_pre_disconnect", "TEXT"},
                      },
                      "已添加 SSH 增强功能列到 hosts 表"));
  m.push_back(columns(8, "添加 rdp_options 列用于保存 RDP 高级选项", {{"hosts", "rdp_options", "TEXT"}}));
  m.push_back(statements(9, "确保 note_groups/snippet_groups 表存在（修复早期版本新库漏建）",
                         {schema::kNoteGroups, schema::kSnippetGroups}));
  m.push_back(columns(10, "添加 X11 转发配置列（x11_forward_enabled, x11_forward_trusted）",
                      {{"hosts", "x11_forward_enabled", "INTEGER NOT NULL DEFAULT 0"},
                       {"hosts", "x11_forward_trusted", "INTEGER NOT NULL DEFAULT 0"}}));
  m.push_back(columns(11, "添加 serial_config 列用于保存串口配置", {{"hosts", "serial_config", "TEXT"}}));
  m.push_back(columns(12, "添加 last_connect_timestamp 列用于记录上次连接时间",
                      {{"hosts", "last_connect_timestamp", "INTEGER"}}));
  m.push_back(columns(13, "添加 encoding 列用于保存终端编码设置", {{"hosts", "encoding", "TEXT NOT NULL DEFAULT 'UTF-8'"}}));
  m.push_back(columns(14, "添加跳板机配置列（jump_host_enabled, jump_host_ids）",
                      {{"hosts", "jump_host_enabled", "INTEGER NOT NULL DEFAULT 0"},
                       {"hosts", "jump_host_ids", "TEXT DEFAULT ''"}},
                      "已添加跳板机配置列到 hosts 表"));
  m.push_back(columns(15, "添加 note_groups.parent_id 列支持多级目录", {{"note_groups", "parent_id", "TEXT"}}));
  m.push_back(statements(16, "添加凭证管理表（credentials）", {schema::kCredentials}, "已创建 credentials 凭证管理表"));
  m.push_back(columns(17, "凭证表添加 sync_enabled 列（是否云同步）",
                      {{"credentials", "sync_enabled", "INTEGER NOT NULL DEFAULT 0"}},
                      "已为 credentials 表添加 sync_enabled 列"));
  m.push_back(columns(18, "主机表添加 credential_id 列用于关联凭证", {{"hosts", "credential_id", "TEXT"}},
                      "已为 hosts 表添加 credential_id 列（关联凭证）"));
  m.push_back(columns(19, "Add username column to credentials", {{"credentials", "username", "TEXT"}},
                      "Added username column to credentials table"));
  m.push_back(columns(20, "主机表添加 disable_monitoring 列（堡垒机模式/禁用监控）",
                      {{"hosts", "disable_monitoring", "INTEGER NOT NULL DEFAULT 0"}},
                      "已为 hosts 表添加 disable_monitoring 列（堡垒机模式/禁用监控）"));
  m.push_back(columns(21, "主机表添加 backspace_sequence 列用于保存 Backspace 发送序列",
                      {{"hosts", "backspace_sequence", "TEXT NOT NULL DEFAULT 'DEL'"}},
                      "已为 hosts 表添加 backspace_sequence 列（Backspace 发送序列）"));
  m.push_back(columns(22, "主机表添加 telnet_line_ending 列用于保存 Telnet 换行发送序列",
                      {{"hosts", "telnet_line_ending", "TEXT NOT NULL DEFAULT 'CRLF'"}},
                      "已为 hosts 表添加 telnet_line_ending 列（Telnet 换行发送序列）"));
  m.push_back(statements(23, "添加分组-标签关联表", {schema::kGroupTags}));
  m.push_back(statements(24, "添加 RDP 凭据表（rdp_credentials）", {schema::kRdpCredentials}, "已创建 rdp_credentials 表"));
  return m;
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = build_migrations();
  return list;
}

DbResult<bool> table_exists(Connection& conn, std::string_view name) {
  auto n = conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1",
                          {text_value(std::string(name))});
  if (!n) return std::unexpected(DbError::connection(std::move(n.error())));
  return *n > 0;
}

DbResult<std::vector<std::string>> table_columns(Connection& conn, std::string_view table) {
  auto stmt = conn.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!stmt) return std::unexpected(DbError::connection(std::move(stmt.error())));
  std::vector<std::string> names;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(DbError::connection(std::move(has.error())));
    if (!*has) break;
    auto name = stmt->row().text(1);
    if (!name) return std::unexpected(DbError::connection(std::move(name.error())));
    names.push_back(std::move(*name));
  }
  return names;
}

DbResult<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  auto cols = table_columns(conn, table);
  if (!cols) return std::unexpected(std::move(cols.error()));
  return std::find(cols->begin(), cols->end(), column) != cols->end();
}

DbResult<std::optional<std::uint32_t>> read_schema_version(Connection& conn) {
  auto has_table = conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='schema_version'");
  if (!has_table || *has_table <= 0) return std::optional<std::uint32_t>();
  auto stmt = conn.prepare("SELECT MAX(version) FROM schema_version");
  if (!stmt) return std::unexpected(DbError::connection(std::move(stmt.error())));
  auto has = stmt->step();
  if (!has) return std::unexpected(DbError::connection(std::move(has.error())));
  if (!*has) return std::optional<std::uint32_t>();
  auto v = stmt->row().opt_integer(0);
  if (!v) return std::unexpected(DbError::connection(std::move(v.error())));
  if (!*v) return std::optional<std::uint32_t>();
  if (**v < 0) return std::optional<std::uint32_t>(0);
  if (**v > 0xFFFFFFFFLL) return std::optional<std::uint32_t>(0xFFFFFFFFu);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**v));
}

DbResult<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                     std::string_view definition) {
  auto exists = column_exists(conn, table, column);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return false;
  auto r = conn.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
  if (!r) return std::unexpected(DbError::query(fmt::format("添加列 {}.{} 失败: {}", table, column, r.error().message)));
  log()->debug("已添加列: {}.{}", table, column);
  return true;
}

DbResult<std::uint32_t> run_migrations(Connection& conn, std::uint32_t from, std::uint32_t to) {
  if (from >= to) return 0u;
  std::vector<const Migration*> selected;
  for (const auto& m : migrations()) {
    if (m.from_version >= from && m.to_version <= to) selected.push_back(&m);
  }
  if (selected.empty()) {
    return std::unexpected(
        DbError::migration_failed(from, to, fmt::format("找不到从 v{} 到 v{} 的迁移路径", from, to)));
  }
  std::uint32_t count = 0;
  for (const Migration* m : selected) {
    log()->info("执行迁移 v{} -> v{}: {}", m->from_version, m->to_version, m->description);
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(DbError::migration_failed(m->from_version, m->to_version, tx.error().message));
    if (auto r = m->apply(conn); !r) {
      tx->rollback();
      return std::unexpected(DbError::migration_failed(m->from_version, m->to_version, r.error().text()));
    }
    auto stamp = conn.execute("INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (?1, ?2)",
                              {int_value(m->to_version), text_value(local_rfc3339_now())});
    if (!stamp) {
      tx->rollback();
      return std::unexpected(DbError::connection(std::move(stamp.error())));
    }
    if (auto c = tx->commit(); !c) {
      return std::unexpected(
          DbError::migration_failed(m->from_version, m->to_version, "事务提交失败: " + c.error().message));
    }
    log()->info("✓ 迁移 v{} 完成", m->to_version);
    ++count;
  }
  return count;
}

DbResult<std::string> repair_and_migrate() {
  ConnectionHandle handle = current_connection();
  if (!handle) return std::unexpected(DbError::not_initialized());
  std::lock_guard lock(handle->mutex);
  Connection& conn = handle->conn;

  auto version = read_schema_version(conn);
  if (!version) return std::unexpected(std::move(version.error()));
  const std::uint32_t v = version->value_or(0);
  log_db_init(fmt::format("当前版本: v{}, 目标版本: v{}", v, CURRENT_SCHEMA_VERSION));

  auto backup = [&]() -> DbResult<void> {
    auto path = resolve_db_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto b = backup_database(*path);
    if (!b) return std::unexpected(std::move(b.error()));
    return {};
  };

  if (v < CURRENT_SCHEMA_VERSION) {
    if (auto b = backup(); !b) return std::unexpected(std::move(b.error()));
    auto n = run_migrations(conn, v, CURRENT_SCHEMA_VERSION);
    if (!n) return std::unexpected(std::move(n.error()));
    log_db_init(fmt::format("✓ 完成 {} 个迁移", *n));
    return fmt::format("成功从 v{} 升级到 v{}，执行了 {} 个迁移", v, CURRENT_SCHEMA_VERSION, *n);
  }

  auto has_keepalive = column_exists(conn, "hosts", "keepalive_enabled");
  if (!has_keepalive) return std::unexpected(std::move(has_keepalive.error()));
  if (*has_keepalive) return fmt::format("数据库已是最新版本 v{}", v);

  log_db_init("警告：版本号为v7但列不存在，强制重新执行迁移");
  if (auto r = conn.execute("DELETE FROM schema_version WHERE version = 7"); !r) {
    return std::unexpected(DbError::connection(std::move(r.error())));
  }
  if (auto b = backup(); !b) return std::unexpected(std::move(b.error()));
  auto n = run_migrations(conn, 6, CURRENT_SCHEMA_VERSION);
  if (!n) return std::unexpected(std::move(n.error()));
  log_db_init(fmt::format("✓ 强制完成 {} 个迁移", *n));
  return fmt::format("已修复数据库结构不一致问题，执行了 {} 个迁移", *n);
}

}  // namespace marvolt::db
