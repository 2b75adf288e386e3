#pragma once
// The WebDAV sync store: the folders of `remotePath` and its `snapshots` folder, index.json
// listing every backup with its summary (newest first), and one file snapshots/<id>.json per
// backup. Each command call validates the configuration, makes its own HTTP client, makes sure
// the folders exist and does its work; nothing is kept between calls.
//
// Requests: Basic authentication when a user name is set (one Authorization header, never
// logged), the user agent "Marvolt/0.1.0", 30 s for each request, TLS checked unless
// `acceptInvalidCerts`, no redirect followed (a 3xx fails with its status). No XML is read:
// the bodies of successful PROPFIND, MKCOL, PUT and DELETE answers are dropped unread. Bodies
// read are bounded: error bodies 64 KiB, index.json 64 MiB, a record 256 MiB.
//
// index.json is changed with conditional writes: If-Match on the strong ETag it was read with
// (If-None-Match: * when it is created), and a 412 reads it again, makes the change again and
// retries, three times at most. A server without strong ETags gets a plain write.

#include "models/sync.hpp"
#include "sync/record_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace marvolt::sync {

inline constexpr std::string_view kWebDavUserAgent = "Marvolt/0.1.0";
inline constexpr std::string_view kWebDavTestMessage = "WebDAV 连接可用，同步目录已就绪";

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, std::string>>;

Answer<models::WebDavTestResult> webdav_test_connection(models::WebDavConfig config);
Answer<std::vector<models::WebDavSyncRecordListItem>> webdav_list_records(models::WebDavConfig config);
// The view's content is sent from where it lies, which must outlive the upload.
Answer<models::WebDavSyncRecordListItem> webdav_upload_record(models::WebDavConfig config,
                                                              models::WebDavUploadRequestView request);
Answer<models::WebDavSyncRecordListItem> webdav_upload_record(models::WebDavConfig config,
                                                              models::WebDavUploadRequest request);
// The record file as the page's answer: the record's compact JSON text. A backup's content is
// passed on as the file holds it (the file's other members read strictly); a file the strict
// reader refuses fails with its error.
Answer<std::string> webdav_download_record_text(models::WebDavConfig config, std::string record_id);
Answer<models::WebDavSyncRecord> webdav_download_record(models::WebDavConfig config, std::string record_id);
Answer<void> webdav_delete_record(models::WebDavConfig config, std::string record_id);

}  // namespace marvolt::sync
