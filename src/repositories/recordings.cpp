/*
 * Keeps recordings as files in one folder: finds the folder, creates it when something is saved,
 * and reads, writes, lists and deletes what is in it. An id is checked before it becomes part of a
 * path. Loading, listing and deleting only ask where the folder is and create nothing. Import
 * reads a file from elsewhere and saves it under a new id, while export writes to the path the
 * caller gives. Failures come back as texts that name the step and the reason.
 */
#include "repositories/recordings.hpp"

#include "runtime/utf8.hpp"

#include "db/clock.hpp"
#include "db/sqlite.hpp"
#include "repositories/setting_repo.hpp"
#include "runtime/app_paths.hpp"
#include "runtime/text.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::repositories {
namespace {

namespace fs = std::filesystem;

// An identifier names one file in the folder and nothing else.
bool is_safe_id(std::string_view id) {
  // The id is joined to the folder path, so ../x would lead out of it, and a NUL would cut short
  // the name that open() sees. A dot inside a name is allowed.
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> check_id(std::string_view id) {
  if (!is_safe_id(id)) return std::unexpected("录制 ID 无效: " + std::string(id));
  return {};
}

// Has to be called right after the failing call, before something else sets errno.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// A recording holds what a terminal showed and what was typed: a new file is the user's
// alone (0600). `private_file` also narrows an existing one (the recordings folder's own
// files); an export the user chose to overwrite keeps its mode.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view content, bool private_file) {
  // The mode given here counts only when the file is created; an existing file keeps its own and
  // loses its content at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  std::expected<void, std::string> result;
  // Done before the first byte is written, so the mode is already narrow when the content arrives.
  if (private_file && ::fchmod(fd, 0600) != 0) result = std::unexpected(errno_text());
  // write() may take less than it is given: if 4 of 10 bytes go out, `at` becomes 4 and the next
  // call sends the other 6. An interrupted call is repeated; another error lands in `result`,
  // which ends the loop.
  for (std::size_t at = 0; result && at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = std::unexpected(errno_text());
    else at += static_cast<std::size_t>(n);
  }
  // close() can report a write error that came late, so it counts as a failure, but it does not
  // replace an earlier one.
  if (::close(fd) != 0 && result) result = std::unexpected(errno_text());
  return result;
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::ostringstream buf;
  buf << in.rdbuf();
  // An empty file sets no bad bit on `in`, so it reads as an empty text.
  if (in.bad()) return std::unexpected(std::string("read error"));
  std::string text = buf.str();
  if (!utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Follows symbolic links, so a dangling link counts as absent, and so does a path whose status
// cannot be read.
bool metadata_ok(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

std::expected<fs::path, std::string> documents_dir() {
  if (const char* d = std::getenv("XDG_DOCUMENTS_DIR"); d && *d == '/') return fs::path(d);
  auto documents = paths::xdg_user_dir("DOCUMENTS", "Documents");
  if (!documents) return std::unexpected(std::string("无法获取文档目录"));
  return *documents;
}

std::expected<std::string, std::string> get_recording_dir() {
  // A failed read, a missing setting and an empty one are treated alike: the default folder is
  // used.
  if (auto v = db_get_setting("recording_dir"); v && *v && !(*v)->empty()) return **v;
  auto docs = documents_dir();
  if (!docs) return std::unexpected(std::move(docs.error()));
  return (*docs / "Calvex" / "recordings").string();
}

std::expected<std::string, std::string> ensure_recording_dir() {
  auto dir = get_recording_dir();
  if (!dir) return dir;
  // The folders made for the recordings are the user's alone (0700), the default one also
  // when an older version made it open to all; a folder the user chose keeps its mode.
  const bool chosen = [] {
    auto v = db_get_setting("recording_dir");
    return v && *v && !(*v)->empty();
  }();
  const fs::path path(*dir);
  std::vector<fs::path> missing;
  // Climbs to the nearest folder that exists: for /d/a/b with only /d present, the list becomes
  // /d/a/b, /d/a. The break stops at the root, which is its own parent.
  for (fs::path p = path; !p.empty() && !metadata_ok(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Runs backwards so that parents are made before children. EEXIST is accepted because the folder
  // may have appeared since the check.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected("创建录制目录失败: " + errno_text());
  }
  // 077 covers the bits of group and others: 0755 leaves 055 and is narrowed. lstat() does not
  // follow a link, so a linked default folder is left as it is.
  if (!chosen && missing.empty()) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path.c_str(), 0700);
  }
  return dir;
}

std::expected<void, std::string> save_recording(std::string_view id, std::string_view content) {
  if (auto c = check_id(id); !c) return c;
  auto dir = ensure_recording_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const fs::path target = fs::path(*dir) / (std::string(id) + ".json");
  if (auto w = write_file(target, content, true); !w) return std::unexpected("保存录制失败: " + w.error());
  return {};
}

std::expected<std::string, std::string> load_recording(std::string_view id) {
  if (auto c = check_id(id); !c) return std::unexpected(std::move(c.error()));
  auto dir = get_recording_dir();
  if (!dir) return dir;
  const fs::path target = fs::path(*dir) / (std::string(id) + ".json");
  if (!metadata_ok(target)) return std::unexpected(std::string("录制文件不存在"));
  auto text = read_utf8_file(target);
  if (!text) return std::unexpected("读取录制失败: " + text.error());
  return text;
}

std::expected<std::vector<std::string>, std::string> list_recordings() {
  auto dir = get_recording_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  // A folder that was not made yet means no recordings, not a failure.
  if (!metadata_ok(*dir)) return std::vector<std::string>();
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected("读取录制目录失败: " + ec.message());
  std::vector<std::string> names;
  // The names come in directory order and keep their suffix, which has to be removed before one is
  // used as an id, since load_recording adds .json itself. An error midway ends the list with the
  // names found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.starts_with("rec_") && name.ends_with(".json")) names.push_back(std::move(name));
  }
  return names;
}

std::expected<void, std::string> delete_recording(std::string_view id) {
  if (auto c = check_id(id); !c) return c;
  auto dir = get_recording_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const fs::path target = fs::path(*dir) / (std::string(id) + ".json");
  // Deleting what is already gone succeeds.
  if (!metadata_ok(target)) return {};
  std::error_code ec;
  fs::remove(target, ec);
  if (ec) return std::unexpected("删除录制失败: " + ec.message());
  return {};
}

// The id takes no part: content and destination come from the caller, and the recordings folder is
// not touched.
std::expected<void, std::string> export_recording(std::string_view, std::string_view dest_path,
                                                  std::string_view content) {
  if (auto w = write_file(fs::path(std::string(dest_path)), content, false); !w) {
    return std::unexpected("导出录制失败: " + w.error());
  }
  return {};
}

std::expected<std::string, std::string> import_recording_file(std::string_view source_path) {
  auto text = read_utf8_file(fs::path(std::string(source_path)));
  if (!text) return std::unexpected("读取文件失败: " + text.error());
  // The prefix makes the import show up in list_recordings. The first six characters of a UUID lie
  // before its first dash, so they are hex digits; they keep apart imports made in the same
  // millisecond.
  std::string id = "rec_" + std::to_string(db::now_millis()) + "_" + text::new_uuid_v4().substr(0, 6);
  if (auto s = save_recording(id, *text); !s) return std::unexpected(std::move(s.error()));
  return id;
}

}  // namespace marvolt::repositories
