#pragma once
// The files of the WebDAV sync store as text: index.json and a record file in their pretty
// form, and a downloaded record file turned into the page's answer.

#include "models/sync.hpp"

#include <expected>
#include <string>
#include <vector>

namespace marvolt::sync {

// The pretty forms of the files on the server. A record's comes in pieces to be sent one after
// another: its content, when it needs no escape, is a piece of its own, moved, not copied.
std::string index_file_text(const models::WebDavSyncIndex& index);
std::vector<std::string> record_file_parts(models::WebDavSyncRecord record);
std::string record_file_text(const models::WebDavSyncRecord& record);

// A record file's text as the compact JSON text of the record it holds (write_text's form), or
// the strict reader's error. Its content string is moved over unread when it needs no decoding.
std::expected<std::string, std::string> record_answer_text(std::string file);

}  // namespace marvolt::sync
