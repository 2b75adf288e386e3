#include "shell/serve/files.hpp"

#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "shell/serve/access.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace marvolt::shell::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using asio::awaitable;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kUploadPath = "/__files/upload";
constexpr std::string_view kOfferPath = "/__files/offer";
constexpr std::string_view kFetchPrefix = "/__files/get/";
// Bytes moved per read or write of a body.
constexpr std::size_t kChunkBytes = 256 * 1024;
// An offer request is a short JSON text.
constexpr std::uint64_t kOfferBodyLimit = 64 * 1024;
// Free space an upload leaves on the staging folder's file system.
constexpr std::uint64_t kFreeSpaceReserve = 64ull * 1024 * 1024;
constexpr std::size_t kMaxNameBytes = 255;

auto log() { return logging::get("marvolt_lib::shell::serve"); }

std::string_view path_part(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  target = target.substr(0, target.find('#'));
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  auto params = url->params();
  auto it = params.find(key);
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

// The answers of this part: short texts or JSON, never cached, never sniffed.
template <class Body>
void plain_headers(http::response<Body>& res) {
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
}

awaitable<bool> answer_typed(beast::tcp_stream& stream, unsigned version, http::status status, std::string body,
                             bool keep, std::string type) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, type);
  plain_headers(res);
  res.keep_alive(keep);
  res.body() = std::move(body);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, res, kAwait);
  co_return !ec && keep;
}

awaitable<bool> answer(beast::tcp_stream& stream, unsigned version, http::status status, std::string body, bool keep) {
  return answer_typed(stream, version, status, std::move(body), keep, "text/plain; charset=utf-8");
}

awaitable<bool> answer_json(beast::tcp_stream& stream, unsigned version, http::status status, const json::object& body) {
  return answer_typed(stream, version, status, json::serialize(body), true, "application/json");
}

bool below(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return q != p.end();
}

// An absolute path without "." or ".." parts, strictly below `root`.
std::expected<fs::path, std::string> inside(const fs::path& root, std::string_view requested) {
  if (requested.empty() || requested.front() != '/') return std::unexpected(std::string("the path must be absolute"));
  if (requested.find('\0') != std::string_view::npos) return std::unexpected(std::string("the path holds a NUL"));
  const fs::path p(requested);
  for (const auto& part : p) {
    if (part == "." || part == "..") return std::unexpected(std::string("the path must not name . or .."));
  }
  fs::path normal = p.lexically_normal();
  if (normal.has_filename() == false) return std::unexpected(std::string("the path names a folder"));
  if (root.empty() || !below(root, normal)) return std::unexpected(std::string("the path lies outside the staging folder"));
  return normal;
}

std::string canonical_or_empty(const fs::path& root) {
  if (root.empty()) return {};
  std::error_code ec;
  auto c = fs::weakly_canonical(root, ec);
  return ec ? std::string() : c.string();
}

// A name the browser may save: no separators, quotes or control characters, at most 255 bytes.
std::string clean_name(std::string_view name, const fs::path& fallback) {
  std::string out;
  for (unsigned char c : utf8::lossy(name)) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '"') continue;
    out.push_back(static_cast<char>(c));
  }
  if (out.empty() || out == "." || out == "..") out = fallback.filename().string();
  if (out.size() > kMaxNameBytes) {
    // Cut at a character boundary.
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool authorised(const FileDeskConfig& config, const http::request_header<>& req) {
  return token_matches(config.token, req[kTokenHeader]) && origin_is_ours(req[http::field::origin], config.port);
}

// Makes the folders between `root` and `dir` (each 0700, none a link).
std::expected<void, std::string> make_folders(const fs::path& root, const fs::path& dir) {
  fs::path at = root;
  const fs::path rest = dir.lexically_relative(root);
  for (const auto& part : rest) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("cannot create {}: {}", at.string(), std::strerror(errno)));
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return std::unexpected(fmt::format("{} is not a folder", at.string()));
    }
  }
  return {};
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool is_files_target(std::string_view target) { return path_part(target).starts_with(kFilesPrefix); }

std::string attachment_disposition(std::string_view name) {
  std::string ascii;
  std::string encoded;
  for (unsigned char c : name) {
    ascii.push_back(c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' ? static_cast<char>(c) : '_');
    const bool plain = std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr;
    if (plain && c != 0) encoded.push_back(static_cast<char>(c));
    else encoded += fmt::format("%{:02X}", c);
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

std::expected<fs::path, std::string> upload_destination(const fs::path& root, std::string_view requested) {
  return inside(root, requested);
}

void release_offer(const FileDesk::Offer& offer, const fs::path& root) {
  std::error_code ec;
  fs::remove(offer.file, ec);
  if (!offer.cleanup.empty()) fs::remove_all(offer.cleanup, ec);
  // The folders the file was staged in go with their last file.
  for (fs::path dir = offer.file.parent_path(); !root.empty() && below(root, dir); dir = dir.parent_path()) {
    if (::rmdir(dir.c_str()) != 0) break;
  }
}

FileDesk::FileDesk(FileDeskConfig config) : config_(std::move(config)) {
  config_.upload_root = canonical_or_empty(config_.upload_root);
  config_.download_root = canonical_or_empty(config_.download_root);
  // What an earlier run offered and never served is nobody's any more.
  if (!config_.download_root.empty()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(config_.download_root, ec)) fs::remove_all(entry.path(), ec);
  }
}

FileDesk::~FileDesk() {
  std::map<std::string, Offer, std::less<>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(offers_);
  }
  for (const auto& [id, offer] : left) release_offer(offer, config_.download_root);
}

void FileDesk::drop_expired() {
  std::vector<Offer> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = offers_.begin(); it != offers_.end();) {
      if (it->second.expires <= now) {
        expired.push_back(std::move(it->second));
        it = offers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& offer : expired) release_offer(offer, config_.download_root);
}

std::expected<std::string, std::string> FileDesk::offer(const fs::path& file, std::string name, const fs::path& cleanup) {
  drop_expired();
  auto id = new_token();
  if (!id) return std::unexpected(id.error());
  Offer o{file, std::move(name), cleanup, std::chrono::steady_clock::now() + config_.offer_lifetime};
  std::lock_guard lock(mutex_);
  offers_.emplace(*id, std::move(o));
  return *id;
}

std::optional<FileDesk::Offer> FileDesk::take(std::string_view id) {
  drop_expired();
  std::lock_guard lock(mutex_);
  auto it = offers_.find(id);
  if (it == offers_.end()) return std::nullopt;
  Offer o = std::move(it->second);
  offers_.erase(it);
  return o;
}

awaitable<bool> FileDesk::serve(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser& head) {
  const auto& req = head.get();
  const unsigned version = req.version();
  const std::string target(req.target());
  const std::string_view path = path_part(target);
  const bool has_body = !head.is_done();

  if (!host_is_ours(req[http::field::host], config_.port)) {
    co_return co_await answer(stream, version, http::status::misdirected_request, "Misdirected Request", false);
  }

  // ---- a download, once -------------------------------------------------------------
  if (path.starts_with(kFetchPrefix)) {
    if (req.method() != http::verb::get) {
      co_return co_await answer(stream, version, http::status::method_not_allowed, "Method Not Allowed", false);
    }
    auto offer = take(path.substr(kFetchPrefix.size()));
    if (!offer) co_return co_await answer(stream, version, http::status::not_found, "Not Found", !has_body);
    Fd file{::open(offer->file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      release_offer(*offer, config_.download_root);
      co_return co_await answer(stream, version, http::status::gone, "Gone", false);
    }
    // The open descriptor is all the transfer needs: the file and its folders leave the disk
    // before the first byte goes out, so neither a browser that stops reading nor a process
    // that ends mid-transfer leaves an offered file behind, and the end of the download
    // never comes before its removal.
    release_offer(*offer, config_.download_root);
    http::response<http::empty_body> res{http::status::ok, version};
    res.set(http::field::content_type, "application/octet-stream");
    res.set(http::field::content_disposition, attachment_disposition(offer->name));
    plain_headers(res);
    res.content_length(static_cast<std::uint64_t>(st.st_size));
    res.keep_alive(false);
    http::response_serializer<http::empty_body> serializer{res};
    stream.expires_after(config_.stall_limit);
    auto [hec, hn] = co_await http::async_write_header(stream, serializer, kAwait);
    std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
    std::vector<char> chunk(kChunkBytes);
    bool whole = !hec;
    while (whole && left > 0) {
      const ssize_t n = ::read(file.fd, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = false;  // the file shrank: the browser sees a short body and fails the download
        break;
      }
      stream.expires_after(config_.stall_limit);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(chunk.data(), static_cast<std::size_t>(n)), kAwait);
      if (wec) whole = false;
      left -= static_cast<std::uint64_t>(n);
    }
    if (!whole) log()->warn("download of {} ended early", offer->name);
    co_return false;
  }

  // ---- an offer ---------------------------------------------------------------------
  if (path == kOfferPath) {
    if (req.method() != http::verb::post) {
      co_return co_await answer(stream, version, http::status::method_not_allowed, "Method Not Allowed", false);
    }
    if (!authorised(config_, req)) co_return co_await answer(stream, version, http::status::forbidden, "Forbidden", false);
    http::request_parser<http::string_body> body{std::move(head)};
    body.body_limit(kOfferBodyLimit);
    stream.expires_after(config_.stall_limit);
    auto [rec, rn] = co_await http::async_read(stream, buffer, body, kAwait);
    if (rec) co_return false;
    boost::system::error_code jec;
    const json::value doc = json::parse(body.get().body(), jec);
    const auto* o = jec ? nullptr : doc.if_object();
    const auto* p = o ? o->if_contains("path") : nullptr;
    if (!p || !p->is_string()) {
      co_return co_await answer(stream, version, http::status::bad_request, "the offer names no path", true);
    }
    auto file = inside(config_.download_root, std::string_view(p->as_string()));
    fs::path cleanup;
    std::string refusal = file ? std::string() : file.error();
    if (file) {
      struct stat st {};
      if (::lstat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) refusal = "the path is not a file";
    }
    if (const auto* c = o ? o->if_contains("cleanup") : nullptr; refusal.empty() && c && c->is_string()) {
      auto folder = inside(config_.download_root, std::string_view(c->as_string()));
      if (!folder || !below(*folder, *file)) refusal = "the clean-up folder does not hold the file";
      else cleanup = *folder;
    }
    if (!refusal.empty()) co_return co_await answer(stream, version, http::status::bad_request, refusal, true);
    const auto* n = o->if_contains("name");
    std::string name = clean_name(n && n->is_string() ? std::string_view(n->as_string()) : std::string_view(), *file);
    auto id = offer(*file, std::move(name), cleanup);
    if (!id) co_return co_await answer(stream, version, http::status::internal_server_error, id.error(), false);
    const json::object reply{{"url", std::string(kFetchPrefix) + *id}};
    co_return co_await answer_json(stream, version, http::status::ok, reply);
  }

  // ---- an upload --------------------------------------------------------------------
  if (path == kUploadPath) {
    if (req.method() != http::verb::put) {
      co_return co_await answer(stream, version, http::status::method_not_allowed, "Method Not Allowed", false);
    }
    if (!authorised(config_, req)) co_return co_await answer(stream, version, http::status::forbidden, "Forbidden", false);
    const auto requested = query_value(target, "path");
    auto dest = inside(config_.upload_root, requested.value_or(std::string()));
    if (!dest) co_return co_await answer(stream, version, http::status::bad_request, dest.error(), false);
    const auto length = head.content_length();
    if (!length) co_return co_await answer(stream, version, http::status::length_required, "Length Required", false);
    struct statvfs fs_info {};
    if (::statvfs(config_.upload_root.c_str(), &fs_info) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(fs_info.f_bavail) * fs_info.f_frsize;
      if (*length + kFreeSpaceReserve > free) {
        co_return co_await answer(stream, version, http::status::insufficient_storage,
                                  fmt::format("not enough free space for {} bytes ({} free)", *length, free), false);
      }
    }
    if (auto made = make_folders(config_.upload_root, dest->parent_path()); !made) {
      co_return co_await answer(stream, version, http::status::conflict, made.error(), false);
    }
    Fd file{::open(dest->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
      co_return co_await answer(stream, version, errno == EEXIST ? http::status::conflict : http::status::internal_server_error,
                                fmt::format("cannot create {}: {}", dest->string(), std::strerror(errno)), false);
    }
    std::uint64_t left = *length;
    std::string failure;
    // The bytes that came with the header first, then the socket's.
    if (buffer.size() > 0 && left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!write_all(file.fd, static_cast<const char*>(buffer.data().data()), n)) failure = std::strerror(errno);
      buffer.consume(n);
      left -= n;
    }
    std::vector<char> chunk(kChunkBytes);
    while (failure.empty() && left > 0) {
      stream.expires_after(config_.stall_limit);
      auto [ec, n] = co_await stream.async_read_some(
          asio::buffer(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()))), kAwait);
      if (ec) {
        failure = "the upload ended early";
        break;
      }
      if (!write_all(file.fd, chunk.data(), n)) failure = std::strerror(errno);
      left -= n;
    }
    if (failure.empty() && ::close(std::exchange(file.fd, -1)) != 0) failure = std::strerror(errno);
    if (!failure.empty()) {
      std::error_code ec;
      fs::remove(*dest, ec);
      log()->warn("upload to {} failed: {}", dest->string(), failure);
      co_return co_await answer(stream, version, http::status::internal_server_error, failure, false);
    }
    const json::object reply{{"path", dest->string()}, {"size", *length}};
    co_return co_await answer_json(stream, version, http::status::created, reply);
  }

  co_return co_await answer(stream, version, http::status::not_found, "Not Found", !has_body);
}

}  // namespace marvolt::shell::serve
