#pragma once
// Records of the sync and backup commands: the requests, the bundle and its snapshot, the
// summaries, the WebDAV configuration and the files of the WebDAV store.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::models {

// The `request` of `webdav_upload_record`.
struct WebDavUploadRequest {
  std::string content;
  std::string number_content;
  friend bool operator==(const WebDavUploadRequest&, const WebDavUploadRequest&) = default;
};

// The same request with its content read in place from the page's message (a backup's content
// is most of the call); it lives only while the message does.
struct WebDavUploadRequestView {
  std::string_view content;
  std::string number_content;
};

// The `request` of `sync_decrypt_data`.
struct DecryptSyncRequest {
  std::string password;
  std::string content;
  std::string number_content;
  friend bool operator==(const DecryptSyncRequest&, const DecryptSyncRequest&) = default;
};

// The local data as one snapshot; the entries are kept as the page sent them.
struct SyncData {
  std::vector<json::value> hosts;
  std::vector<std::string> host_order;
  std::vector<json::value> tags;
  std::vector<json::value> groups;
  std::vector<json::value> snippets;
  std::vector<json::value> snippet_groups;
  std::vector<json::value> notes;
  std::vector<json::value> note_groups;
  std::vector<json::value> credentials;
  friend bool operator==(const SyncData&, const SyncData&) = default;
};

// The `request` of `sync_encrypt_data`.
struct UploadSyncRequest {
  std::string password;
  std::string app_version;
  SyncData data;
};

// The plain text a backup encrypts: the bundle and the facts of its making.
struct SyncSnapshot {
  std::uint32_t schema_version = 1;
  std::string app_version;
  std::string platform;
  std::string device_id;
  std::string created_at;
  SyncData data;
  friend bool operator==(const SyncSnapshot&, const SyncSnapshot&) = default;
};

// The bundle of backups made by earlier versions; only read.
struct LegacySyncData {
  std::vector<json::value> hosts;
  std::vector<json::value> commands;
  std::vector<json::value> certificates;
  std::vector<json::value> groups;
  std::vector<json::value> command_groups;
  std::vector<json::value> notes;
  std::vector<json::value> note_groups;
  std::vector<json::value> forwards;
  friend bool operator==(const LegacySyncData&, const LegacySyncData&) = default;
};

// The plain summary beside every backup (`numberContent`).
struct SyncSummary {
  std::uint8_t enc_version = 2;
  std::uint32_t schema_version = 1;
  std::string app_version;
  std::string platform;
  std::uint64_t hosts = 0;
  std::uint64_t snippets = 0;
  std::uint64_t notes = 0;
  std::uint64_t groups = 0;
  std::uint64_t credentials = 0;
  std::uint32_t size = 0;
  std::string checksum;
  friend bool operator==(const SyncSummary&, const SyncSummary&) = default;
};

struct LegacySummary {
  // First, so that the record ends on a 64-bit member: libc++ 16 keeps std::expected's flag in a
  // trivially copyable value's tail padding, where copying the value overwrites it. (The JSON
  // order is the table's, below.)
  std::uint32_t size = 0;
  std::uint64_t hosts = 0;
  std::uint64_t commands = 0;
  std::uint64_t certificates = 0;
  std::uint64_t groups = 0;
  std::uint64_t command_groups = 0;
  std::uint64_t notes = 0;
  std::uint64_t note_groups = 0;
  std::uint64_t forwards = 0;
  friend bool operator==(const LegacySummary&, const LegacySummary&) = default;
};

struct EncryptedSyncContent {
  std::string content;
  std::string number_content;
};

// `isLegacy`, then exactly one of `snapshot` and `legacyData` (the other is left out).
struct SyncDownloadResult {
  std::optional<SyncSnapshot> snapshot;
  std::optional<LegacySyncData> legacy_data;
};

// `isLegacy`, then exactly one of `summary` and `legacySummary`.
struct SyncSummaryResult {
  std::optional<SyncSummary> summary;
  std::optional<LegacySummary> legacy_summary;
};

// The `config` of every WebDAV command.
struct WebDavConfig {
  std::string url;
  std::string username;
  std::string password;
  std::string remote_path = "Marvolt/sync";
  bool accept_invalid_certs = false;
};

struct WebDavSyncRecordListItem {
  std::string id;
  std::int64_t user_id = 0;
  std::string create_at;
  std::string number_content;
  friend bool operator==(const WebDavSyncRecordListItem&, const WebDavSyncRecordListItem&) = default;
};

// A record file, snapshots/<id>.json.
struct WebDavSyncRecord {
  std::string id;
  std::int64_t user_id = 0;
  std::string content;
  std::string create_at;
  std::string number_content;
  friend bool operator==(const WebDavSyncRecord&, const WebDavSyncRecord&) = default;
};

// index.json.
struct WebDavSyncIndex {
  std::uint32_t version = 1;
  std::string updated_at;
  std::vector<WebDavSyncRecordListItem> records;
  friend bool operator==(const WebDavSyncIndex&, const WebDavSyncIndex&) = default;
};

struct WebDavTestResult {
  bool ok = true;
  std::string message;
};

MARVOLT_RECORD_FIELDS(WebDavUploadRequest, field("content", &R::content), field("numberContent", &R::number_content))
// Read under the owning request's name, so that its argument errors read the same.
template <>
struct RecordTraits<WebDavUploadRequestView> {
  static constexpr std::string_view name = "WebDavUploadRequest";
  static const auto& fields() {
    using R = WebDavUploadRequestView;
    static const auto table = std::tuple{field("content", &R::content), field("numberContent", &R::number_content)};
    return table;
  }
};
MARVOLT_RECORD_FIELDS(DecryptSyncRequest, field("password", &R::password), field("content", &R::content),
                      field("numberContent", &R::number_content))
MARVOLT_RECORD_FIELDS(SyncData, field("hosts", &R::hosts), field("hostOrder", &R::host_order).def({}),
                      field("tags", &R::tags), field("groups", &R::groups), field("snippets", &R::snippets),
                      field("snippetGroups", &R::snippet_groups), field("notes", &R::notes),
                      field("noteGroups", &R::note_groups), field("credentials", &R::credentials).def({}))
MARVOLT_RECORD_FIELDS(UploadSyncRequest, field("password", &R::password), field("appVersion", &R::app_version),
                      field("data", &R::data))
MARVOLT_RECORD_FIELDS(SyncSnapshot, field("schemaVersion", &R::schema_version), field("appVersion", &R::app_version),
                      field("platform", &R::platform), field("deviceId", &R::device_id),
                      field("createdAt", &R::created_at), field("data", &R::data))
MARVOLT_RECORD_FIELDS(LegacySyncData, field("hosts", &R::hosts).def({}), field("commands", &R::commands).def({}),
                      field("certificates", &R::certificates).def({}), field("groups", &R::groups).def({}),
                      field("commandGroups", &R::command_groups).def({}), field("notes", &R::notes).def({}),
                      field("noteGroups", &R::note_groups).def({}), field("forwards", &R::forwards).def({}))
MARVOLT_RECORD_FIELDS(SyncSummary, field("encVersion", &R::enc_version), field("schemaVersion", &R::schema_version),
                      field("appVersion", &R::app_version), field("platform", &R::platform),
                      field("hosts", &R::hosts), field("snippets", &R::snippets), field("notes", &R::notes),
                      field("groups", &R::groups), field("credentials", &R::credentials).def(0),
                      field("size", &R::size), field("checksum", &R::checksum))
MARVOLT_RECORD_FIELDS(LegacySummary, field("hosts", &R::hosts).def(0), field("commands", &R::commands).def(0),
                      field("certificates", &R::certificates).def(0), field("groups", &R::groups).def(0),
                      field("commandGroups", &R::command_groups).def(0), field("notes", &R::notes).def(0),
                      field("noteGroups", &R::note_groups).def(0), field("forwards", &R::forwards).def(0),
                      field("size", &R::size).def(0))
MARVOLT_RECORD_FIELDS(EncryptedSyncContent, field("content", &R::content), field("numberContent", &R::number_content))
MARVOLT_RECORD_FIELDS(WebDavConfig, field("url", &R::url), field("username", &R::username).def(""),
                      field("password", &R::password).def(""), field("remotePath", &R::remote_path).def("Marvolt/sync"),
                      field("acceptInvalidCerts", &R::accept_invalid_certs).def(false))
MARVOLT_RECORD_FIELDS(WebDavSyncRecordListItem, field("id", &R::id), field("userId", &R::user_id),
                      field("createAt", &R::create_at), field("numberContent", &R::number_content))
MARVOLT_RECORD_FIELDS(WebDavSyncRecord, field("id", &R::id), field("userId", &R::user_id), field("content", &R::content),
                      field("createAt", &R::create_at), field("numberContent", &R::number_content))
MARVOLT_RECORD_FIELDS(WebDavSyncIndex, field("version", &R::version), field("updatedAt", &R::updated_at),
                      field("records", &R::records))
MARVOLT_RECORD_FIELDS(WebDavTestResult, field("ok", &R::ok), field("message", &R::message))

// The two results with one of two members: written by hand, the absent member left out.
template <>
struct Codec<SyncDownloadResult> {
  static json::value write(const SyncDownloadResult& r) {
    json::object o;
    o.emplace("isLegacy", !r.snapshot);
    if (r.snapshot) o.emplace("snapshot", write_value(*r.snapshot));
    else if (r.legacy_data) o.emplace("legacyData", write_value(*r.legacy_data));
    return o;
  }
};
// The same text without the tree: a download's snapshot is the whole bundle.
template <>
struct TextWriter<SyncDownloadResult> {
  static void append(std::string& out, const SyncDownloadResult& r) {
    out += r.snapshot ? "{\"isLegacy\":false" : "{\"isLegacy\":true";
    if (r.snapshot) {
      out += ",\"snapshot\":";
      TextWriter<SyncSnapshot>::append(out, *r.snapshot);
    } else if (r.legacy_data) {
      out += ",\"legacyData\":";
      TextWriter<LegacySyncData>::append(out, *r.legacy_data);
    }
    out += '}';
  }
};
template <>
struct Codec<SyncSummaryResult> {
  static json::value write(const SyncSummaryResult& r) {
    json::object o;
    o.emplace("isLegacy", !r.summary);
    if (r.summary) o.emplace("summary", write_value(*r.summary));
    else if (r.legacy_summary) o.emplace("legacySummary", write_value(*r.legacy_summary));
    return o;
  }
};

}  // namespace marvolt::models
