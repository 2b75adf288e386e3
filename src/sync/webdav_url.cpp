#include "sync/webdav_url.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>

namespace marvolt::sync {
namespace {

std::expected<http::Url, std::string> parse_base(const models::WebDavConfig& config) {
  auto url = http::parse_url(utf8::trim(config.url));
  if (!url) return std::unexpected(fmt::format("WebDAV 地址无效: {}", http::url_error_text(url.error())));
  return std::move(*url);
}

// Appends a segment already in its written form.
void push_written(http::Url& url, std::string segment) {
  if (url.path.empty() || (url.path.size() == 1 && url.path.front().empty())) url.path.assign(1, std::move(segment));
  else url.path.push_back(std::move(segment));
}

}  // namespace

std::vector<std::string> path_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const auto part = text.substr(start, end - start);
    if (!utf8::trim(part).empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::expected<void, std::string> validate_webdav_url(const models::WebDavConfig& config) {
  const auto text = utf8::trim(config.url);
  if (text.empty()) return std::unexpected("请填写 WebDAV 地址");
  auto url = parse_base(config);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return std::unexpected("WebDAV 地址必须使用 http 或 https，当前为: " + url->scheme);
  }
  return {};
}

std::expected<http::Url, std::string> join_webdav_url(const models::WebDavConfig& config,
                                                      std::span<const std::string> segments) {
  auto url = parse_base(config);
  if (!url) return url;
  if (url->opaque_path || !url->host) return std::unexpected("WebDAV 地址不能作为目录使用");
  std::vector<std::string> base;
  for (const auto& s : url->path) {
    if (!utf8::trim(s).empty()) base.push_back(s);
  }
  url->path.assign(1, std::string());
  url->username.clear();
  url->password.clear();
  for (auto& s : base) push_written(*url, std::move(s));
  for (const auto& text : segments) {
    for (const auto& part : path_parts(text)) http::push_path_segment(*url, part);
  }
  return url;
}

std::expected<http::Url, std::string> webdav_collection_url(const models::WebDavConfig& config,
                                                            std::span<const std::string> segments) {
  auto url = join_webdav_url(config, segments);
  if (!url) return url;
  if (!url->path_text().ends_with('/')) push_written(*url, std::string());
  if (!url->path_text().ends_with('/')) return std::unexpected("WebDAV 地址不能作为目录使用");
  return url;
}

std::expected<http::Url, std::string> remote_sync_url(const models::WebDavConfig& config,
                                                      std::span<const std::string> file_segments) {
  std::vector<std::string> all = path_parts(utf8::trim(config.remote_path));
  for (const auto& s : file_segments) {
    for (auto& part : path_parts(s)) all.push_back(std::move(part));
  }
  return join_webdav_url(config, all);
}

std::string truncate_error_body(std::string_view body) {
  const std::string_view trimmed = utf8::trim(body);
  if (utf8::char_count(trimmed) <= 500) return std::string(trimmed);
  const std::u32string chars = utf8::code_points(trimmed);
  return utf8::from_code_points(std::u32string_view(chars).substr(0, 500)) + "...";
}

std::string status_text(long code) {
  const char* phrase = nullptr;
  switch (code) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return fmt::format("{} {}", code, phrase ? phrase : "<unknown status code>");
}

}  // namespace marvolt::sync
