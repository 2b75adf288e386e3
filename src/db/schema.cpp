#include "db/schema.hpp"

namespace marvolt::db {

namespace schema {

const std::string_view kHosts = R"(CREATE TABLE IF NOT EXISTS hosts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    protocol TEXT NOT NULL DEFAULT 'SSH',
    ip TEXT NOT NULL DEFAULT '',
    port INTEGER NOT NULL DEFAULT 22,
    username TEXT NOT NULL DEFAULT '',
    auth_method TEXT NOT NULL DEFAULT 'PASSWORD',
    password TEXT,
    private_key TEXT,
    passphrase TEXT,
    certificate TEXT,
    proxy_enabled INTEGER NOT NULL DEFAULT 0,
    proxy_type TEXT DEFAULT 'SOCKS5',
    proxy_ip TEXT DEFAULT '',
    proxy_port INTEGER DEFAULT 0,
    proxy_username TEXT DEFAULT '',
    proxy_password TEXT DEFAULT '',
    group_path TEXT DEFAULT '',
    description TEXT DEFAULT '',
    os_type TEXT DEFAULT '',
    os_distribution TEXT DEFAULT '',
    keepalive_enabled INTEGER NOT NULL DEFAULT 1,
    keepalive_interval_secs INTEGER NOT NULL DEFAULT 30,
    keepalive_max_count INTEGER NOT NULL DEFAULT 3,
    timeout_connect_secs INTEGER NOT NULL DEFAULT 15,
    timeout_auth_secs INTEGER NOT NULL DEFAULT 30,
    session_log_mode TEXT NOT NULL DEFAULT 'disabled',
    session_log_dir TEXT,
    session_log_auto_filename INTEGER NOT NULL DEFAULT 1,
    local_cmd_pre_connect TEXT,
    local_cmd_post_connect TEXT,
    local_cmd_pre_disconnect TEXT,
    rdp_options TEXT,
    serial_config TEXT,
    x11_forward_enabled INTEGER NOT NULL DEFAULT 0,
    x11_forward_trusted INTEGER NOT NULL DEFAULT 0,
    encoding TEXT NOT NULL DEFAULT 'UTF-8',
    backspace_sequence TEXT NOT NULL DEFAULT 'DEL',
    telnet_line_ending TEXT NOT NULL DEFAULT 'CRLF',
    jump_host_enabled INTEGER NOT NULL DEFAULT 0,
    jump_host_ids TEXT DEFAULT '',
    credential_id TEXT,
    disable_monitoring INTEGER NOT NULL DEFAULT 0,
    last_connect_timestamp INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
))";

const std::string_view kTags = R"(CREATE TABLE IF NOT EXISTS tags (
    name TEXT PRIMARY KEY,
    color TEXT NOT NULL DEFAULT 'zinc'
))";

const std::string_view kHostTags = R"(CREATE TABLE IF NOT EXISTS host_tags (
    host_id TEXT NOT NULL,
    tag_name TEXT NOT NULL,
    PRIMARY KEY (host_id, tag_name),
    FOREIGN KEY (host_id) REFERENCES hosts(id) ON DELETE CASCADE,
    FOREIGN KEY (tag_name) REFERENCES tags(name) ON DELETE CASCADE
))";

const std::string_view kGroups = R"(CREATE TABLE IF NOT EXISTS groups (
    path TEXT PRIMARY KEY,
    parent_path TEXT,
    FOREIGN KEY (parent_path) REFERENCES groups(path) ON DELETE SET NULL
))";

const std::string_view kGroupTags = R"(CREATE TABLE IF NOT EXISTS group_tags (
    group_path TEXT NOT NULL,
    tag_name TEXT NOT NULL,
    PRIMARY KEY (group_path, tag_name),
    FOREIGN KEY (group_path) REFERENCES groups(path) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (tag_name) REFERENCES tags(name) ON DELETE CASCADE
))";

const std::string_view kNotes = R"(CREATE TABLE IF NOT EXISTS notes (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    plain_text TEXT NOT NULL DEFAULT '',
    group_id TEXT NOT NULL DEFAULT 'default',
    type INTEGER NOT NULL DEFAULT 0,
    tags TEXT NOT NULL DEFAULT '[]',
    sync_status INTEGER NOT NULL DEFAULT 0,
    version INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

const std::string_view kNoteGroups = R"(CREATE TABLE IF NOT EXISTS note_groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    parent_id TEXT,
    sync_status INTEGER NOT NULL DEFAULT 0,
    version INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

const std::string_view kSnippets = R"(CREATE TABLE IF NOT EXISTS snippets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    group_id TEXT NOT NULL DEFAULT 'default',
    tags TEXT NOT NULL DEFAULT '[]',
    params TEXT NOT NULL DEFAULT '[]',
    sync_status INTEGER NOT NULL DEFAULT 0,
    version INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

const std::string_view kSnippetGroups = R"(CREATE TABLE IF NOT EXISTS snippet_groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sync_status INTEGER NOT NULL DEFAULT 0,
    version INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

const std::string_view kShortcuts = R"(CREATE TABLE IF NOT EXISTS shortcuts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    description TEXT DEFAULT '',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
))";

const std::string_view kSettings = R"(CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
))";

const std::string_view kSchemaVersion = R"(CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL,
    checksum TEXT
))";

const std::string_view kKnownHosts = R"(CREATE TABLE IF NOT EXISTS known_hosts (
    id TEXT PRIMARY KEY,
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    key_type TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    public_key TEXT NOT NULL,
    first_seen_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    trust_level TEXT NOT NULL DEFAULT 'trusted',
    comment TEXT DEFAULT '',
    UNIQUE(host, port, key_type)
))";

const std::string_view kCredentials = R"(CREATE TABLE IF NOT EXISTS credentials (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    username TEXT,
    credential_type TEXT NOT NULL DEFAULT 'KEY',
    private_key TEXT,
    passphrase TEXT,
    certificate TEXT,
    password TEXT,
    description TEXT DEFAULT '',
    sync_enabled INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
))";

const std::string_view kRdpCredentials = R"(CREATE TABLE IF NOT EXISTS rdp_credentials (
    target TEXT PRIMARY KEY,
    username TEXT NOT NULL,
    password TEXT NOT NULL,
    comment TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL
))";

const std::string_view kKnownHostsIndex =
    "CREATE INDEX IF NOT EXISTS idx_known_hosts_host_port ON known_hosts(host, port)";

}  // namespace schema

const std::array<std::string_view, 15> SCHEMA_TABLES = {
    schema::kHosts,         schema::kTags,      schema::kHostTags,      schema::kGroups,
    schema::kGroupTags,     schema::kNotes,     schema::kNoteGroups,    schema::kSnippets,
    schema::kSnippetGroups, schema::kShortcuts, schema::kSettings,      schema::kSchemaVersion,
    schema::kKnownHosts,    schema::kCredentials,
    schema::kRdpCredentials,
};

const std::array<std::string_view, 8> SCHEMA_INDEXES = {
    "CREATE INDEX IF NOT EXISTS idx_hosts_ip ON hosts(ip)",
    "CREATE INDEX IF NOT EXISTS idx_hosts_group ON hosts(group_path)",
    "CREATE INDEX IF NOT EXISTS idx_hosts_protocol ON hosts(protocol)",
    "CREATE INDEX IF NOT EXISTS idx_host_tags_host ON host_tags(host_id)",
    "CREATE INDEX IF NOT EXISTS idx_host_tags_tag ON host_tags(tag_name)",
    "CREATE INDEX IF NOT EXISTS idx_notes_updated ON notes(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_snippets_updated ON snippets(updated_at)",
    schema::kKnownHostsIndex,
};

namespace {
template <std::size_t N>
std::string join_batch(const std::array<std::string_view, N>& list) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ";\n";
    out += list[i];
  }
  return out;
}
}  // namespace

std::string schema_tables_batch() { return join_batch(SCHEMA_TABLES); }
std::string schema_indexes_batch() { return join_batch(SCHEMA_INDEXES); }

}  // namespace marvolt::db
