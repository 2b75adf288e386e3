#pragma once
// Requests of the sync and backup commands whose forms are shared.

#include "models/json.hpp"
#include "models/record.hpp"

#include <string>
#include <vector>

namespace marvolt::models {

// The `request` of `webdav_upload_record`.
struct WebDavUploadRequest {
  std::string content;
  std::string number_content;
  friend bool operator==(const WebDavUploadRequest&, const WebDavUploadRequest&) = default;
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

MARVOLT_RECORD_FIELDS(WebDavUploadRequest, field("content", &R::content), field("numberContent", &R::number_content))
MARVOLT_RECORD_FIELDS(DecryptSyncRequest, field("password", &R::password), field("content", &R::content),
                      field("numberContent", &R::number_content))
MARVOLT_RECORD_FIELDS(SyncData, field("hosts", &R::hosts), field("hostOrder", &R::host_order).def({}),
                      field("tags", &R::tags), field("groups", &R::groups), field("snippets", &R::snippets),
                      field("snippetGroups", &R::snippet_groups), field("notes", &R::notes),
                      field("noteGroups", &R::note_groups), field("credentials", &R::credentials).def({}))

}  // namespace marvolt::models
