#pragma once
// The layout of a database at the current schema version: fourteen tables, eight indexes
// and the version bookkeeping table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace marvolt::db {

inline constexpr std::uint32_t CURRENT_SCHEMA_VERSION = 24;

namespace schema {
extern const std::string_view kHosts;
extern const std::string_view kTags;
extern const std::string_view kHostTags;
extern const std::string_view kGroups;
extern const std::string_view kGroupTags;
extern const std::string_view kNotes;
extern const std::string_view kNoteGroups;
extern const std::string_view kSnippets;
extern const std::string_view kSnippetGroups;
extern const std::string_view kShortcuts;
extern const std::string_view kSettings;
extern const std::string_view kSchemaVersion;
extern const std::string_view kKnownHosts;
extern const std::string_view kCredentials;
extern const std::string_view kKnownHostsIndex;
// The RDP passwords the remote-desktop commands keep, by entry name (secrets encrypted).
extern const std::string_view kRdpCredentials;
}  // namespace schema

// "CREATE TABLE IF NOT EXISTS" statements in execution order.
extern const std::array<std::string_view, 15> SCHEMA_TABLES;
extern const std::array<std::string_view, 8> SCHEMA_INDEXES;

// Each list as one batch: the statements joined with ";" and a line break.
std::string schema_tables_batch();
std::string schema_indexes_batch();

}  // namespace marvolt::db
