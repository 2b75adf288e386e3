#pragma once
// The WebDAV configuration's addresses: the check of its URL, and the request URLs made from
// the base URL, the configured folder and file names. Credentials written into the URL are
// dropped from every request URL: the one Authorization header comes from `username` and
// `password`.

#include "http/url.hpp"
#include "models/sync.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::sync {

// Nothing, or "请填写 WebDAV 地址", "WebDAV 地址无效: <reason>", "WebDAV 地址必须使用 http 或 https，当前为: <scheme>".
std::expected<void, std::string> validate_webdav_url(const models::WebDavConfig& config);

// The base URL's path segments (as written) followed by `segments` (each may hold "/"), each
// escaped as one path segment; no trailing "/".
std::expected<http::Url, std::string> join_webdav_url(const models::WebDavConfig& config,
                                                      std::span<const std::string> segments);
// The same, ending in "/" (a collection).
std::expected<http::Url, std::string> webdav_collection_url(const models::WebDavConfig& config,
                                                            std::span<const std::string> segments);
// A file below `remotePath`: {"index.json"}, or {"snapshots", "<id>.json"}.
std::expected<http::Url, std::string> remote_sync_url(const models::WebDavConfig& config,
                                                      std::span<const std::string> file_segments);

// The parts of a "/"-separated text that are not empty after trimming, untrimmed.
std::vector<std::string> path_parts(std::string_view text);

// A server's reply for an error text: trimmed, and cut after 500 characters with "...".
std::string truncate_error_body(std::string_view body);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long code);

}  // namespace marvolt::sync
