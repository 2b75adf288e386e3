/*
 * Unpacks a gzip-compressed tar archive below an output folder, reading it twice. The first pass
 * writes nothing: it picks the one root folder, adds up the files under it and notes where
 * inflation can restart. Then come the checks for cancellation and free space, and the choice of
 * another root name when a file or link holds the wanted one. The second pass writes entry by
 * entry through folder descriptors, following no links below the output. Both passes feed
 * libarchive through a read callback and apply the same path tests, so the scan's totals match
 * what gets written.
 */
#include "archive/extract.hpp"

#include "archive/gzip_stream.hpp"
#include "archive/operations.hpp"
#include "archive/posix_file.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace fs = std::filesystem;

namespace marvolt::archive {
namespace {

auto log() { return logging::get(kLogTarget); }

// Both slashes separate components on every platform, so "a\..\b" is seen to climb just as
// "a/../b" is.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// libarchive turns header names into the thread's multibyte form; in a UTF-8 locale that is
// the archive's own bytes (pax names are UTF-8 already), whatever the process's locale.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  // The previous locale goes back before the new one is freed, because freeing a locale that a
  // thread still uses is undefined. When newlocale failed, nothing was switched and there is
  // nothing to undo.
  ~Utf8ThreadLocale() {
    if (locale_) {
      ::uselocale(previous_);
      ::freelocale(locale_);
    }
  }

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

std::string too_many_entries_text(const ExtractLimits& limits) {
  return fmt::format("归档条目过多（超过 {} 个），已停止解压", limits.max_entries);
}
std::string too_large_text(std::uint64_t cap) {
  return fmt::format("归档解压后的数据超过上限（{} 字节），已停止解压", cap);
}

enum class EntryKind { File, Directory, Other };

// The hard link test comes first because such an entry can also report itself as a regular file.
// Sparse files count as Other too, so the writer does not have to recreate holes. Entries of kind
// Other are neither counted by the scan nor written, and they do not appear among the skipped
// ones.
EntryKind kind_of(archive_entry* e) {
  if (archive_entry_hardlink(e)) return EntryKind::Other;
  switch (archive_entry_filetype(e)) {
    case AE_IFDIR: return EntryKind::Directory;
    case AE_IFREG: return archive_entry_sparse_count(e) > 0 ? EntryKind::Other : EntryKind::File;
    default: return EntryKind::Other;
  }
}

// An unset or negative size counts as 0, so it cannot turn into a huge unsigned number in the
// totals.
std::uint64_t size_of(archive_entry* e) {
  const auto s = archive_entry_size(e);
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// The UTF-8 form is the fallback when libarchive cannot give the name in the thread's locale. An
// entry without any name yields an empty text, which matches no root, so both passes drop it.
std::string path_text(archive_entry* e) {
  if (const char* p = archive_entry_pathname(e)) return utf8::lossy(p);
  if (const char* p = archive_entry_pathname_utf8(e)) return utf8::lossy(p);
  return {};
}

// One pass over the archive: the file, the gzip member and libarchive's tar reader. The
// scan inflates the member once and notes where inflation can start again; the unpacking
// pass then reads the same file again in stretches inflated side by side (or, when the
// scan found stretches too long to hold, once more from the start).
class TarSource {
 public:
  TarSource(const ExtractLimits& limits) : limits_(limits) {}
  // The body runs before the members are destroyed, so libarchive is closed while the descriptor
  // and the inflater that its callback reads from still exist.
  ~TarSource() {
    if (a_) archive_read_free(a_);
  }

  // "打开归档文件失败: " or "读取归档条目失败: " on failure. With `index` (from the scan of the
  // same file) the member is read in parallel stretches.
  std::expected<void, std::string> open(const std::string& path, const GzipIndex* index = nullptr) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) return std::unexpected("打开归档文件失败: " + errno_text());
    if (index && index->usable) {
      // The index holds positions in the file as it was scanned. Device, inode, size and
      // modification time to the nanosecond must all still match, or inflation would start in the
      // middle of unrelated bytes.
      struct stat now;
      if (::fstat(fd_.get(), &now) != 0 || now.st_ino != index->file.st_ino || now.st_dev != index->file.st_dev ||
          now.st_size != index->file.st_size || now.st_mtim.tv_sec != index->file.st_mtim.tv_sec ||
          now.st_mtim.tv_nsec != index->file.st_mtim.tv_nsec)
        return std::unexpected("读取归档条目失败: " + std::string("the archive changed while it was read"));
      segments_.emplace(fd_.get(), *index);
    } else {
      gzip_.emplace(fd_.get(), limits_.max_stream_bytes);
    }
    a_ = archive_read_new();
    archive_read_support_format_tar(a_);
    // With the empty format enabled, an archive without any data opens normally and ends at once,
    // where the tar format alone would fail to recognise it.
    archive_read_support_format_empty(a_);
    // libarchive keeps `this` for the callback and may read right away. So the inflater must be
    // set up before this call, and the object must not move afterwards.
    if (archive_read_open(a_, this, nullptr, &TarSource::read_cb, nullptr) != ARCHIVE_OK) {
      return std::unexpected(error_text());
    }
    return {};
  }

  // The scan's reader notes inflate points (before open).
  void record_points() { record_ = true; }

  // The next entry; nullptr at the end of the archive. Fails past the entry bound.
  std::expected<archive_entry*, std::string> next() {
    // The entry belongs to libarchive and is reused, so a caller must be done with it before the
    // next call.
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a_, &e);
    if (r == ARCHIVE_EOF) return nullptr;
    // libarchive's codes get more negative with severity, so warnings pass and whatever is worse
    // ends the pass.
    if (r < ARCHIVE_WARN) return std::unexpected(error_text());
    // Counting comes before comparing: a bound of 3 lets three entries through and fails on the
    // fourth. Entries of every kind count, including those that are not written.
    if (++entries_ > limits_.max_entries) return std::unexpected(too_many_entries_text(limits_));
    return e;
  }

  struct archive* handle() { return a_; }

  std::string reader_error() const {
    // The text saved by read_cb names the actual cause of a failed read, so it is preferred over
    // libarchive's own message.
    if (!source_error_.empty()) return source_error_;
    const char* e = archive_error_string(a_);
    return e ? e : "unknown error";
  }
  bool over_cap() const { return gzip_ && gzip_->over_cap(); }

  // After the scan: where the member can be read again from, with the file's identity.
  // Reads the member to its end first (the tar stream may stop before it).
  std::expected<GzipIndex, std::string> take_index() {
    if (!gzip_) return GzipIndex{};
    // libarchive stops at the tar's end blocks, which can lie before the end of the gzip member.
    // Reading on until an empty chunk brings out errors and cap overruns in the rest, and
    // completes the index.
    for (;;) {
      auto chunk = gzip_->read();
      if (!chunk) return std::unexpected(error_text_for(chunk.error()));
      if (chunk->empty()) break;
    }
    GzipIndex index = gzip_->take_index();
    // Without the file's identity the later comparison in open() has nothing to go by, so the
    // index is marked unusable and the second pass inflates from the start.
    if (::fstat(fd_.get(), &index.file) != 0) index.usable = false;
    return index;
  }

 private:
  std::string error_text() const { return error_text_for(reader_error()); }
  std::string error_text_for(const std::string& reader) const {
    // Passing the cap also reaches this point as a failed read, so it is tested first to give the
    // message about the limit instead of a generic one.
    if (over_cap()) return fmt::format("归档解压后的数据超过上限（{} 字节），已停止解压", limits_.max_stream_bytes);
    return "读取归档条目失败: " + reader;
  }

  static la_ssize_t read_cb(struct archive* a, void* data, const void** buffer) {
    auto* self = static_cast<TarSource*>(data);
    if (!self->gzip_ && !self->segments_) return 0;
    // Recording starts with the first read, since the inflater does not exist yet when
    // record_points() sets the flag. `recording_` keeps it from being started again on later
    // reads.
    if (self->record_ && self->gzip_ && !self->recording_) {
      self->gzip_->record_points(kPointSpacing, kMaxPoints);
      self->recording_ = true;
    }
    // libarchive goes on using the buffer after the callback returns, until it asks for more, so
    // the bytes have to live in the reader and not in the local `chunk`. An empty chunk returns 0,
    // which means end of data.
    auto chunk = self->gzip_ ? self->gzip_->read() : self->segments_->read();
    if (!chunk) {
      self->source_error_ = chunk.error();
      archive_set_error(a, EIO, "%s", chunk.error().c_str());
      return -1;
    }
    *buffer = chunk->data();
    return static_cast<la_ssize_t>(chunk->size());
  }

  static constexpr std::uint64_t kPointSpacing = 4ull << 20;
  static constexpr std::size_t kMaxPoints = 256;

  const ExtractLimits& limits_;
  // The descriptor is declared before the two readers that use it, so it is destroyed after them.
  // open() fills exactly one of the readers once it gets past its checks.
  UniqueFd fd_;
  std::optional<GzipReader> gzip_;
  std::optional<GzipSegments> segments_;
  bool record_ = false, recording_ = false;
  struct archive* a_ = nullptr;
  std::string source_error_;
  std::uint64_t entries_ = 0;
};

struct ScanResult {
  std::optional<std::string> root;
  std::uint64_t files = 0;  // of the files inside the root
  std::uint64_t bytes = 0;
  GzipIndex index;
};

// The first component of the entry path that is not "." ("./a/b" gives "a").
std::string root_component(std::string_view path) { return first_component(without_dot_prefix(path)); }

// Counts the regular files (those inside the root only: nothing else is written) and notes
// where the member can be read again from.
std::expected<ScanResult, std::string> scan(const std::string& archive_path, const ExtractLimits& limits,
                                            std::uint64_t cap) {
  TarSource source(limits);
  source.record_points();
  if (auto r = source.open(archive_path); !r) return std::unexpected(r.error());
  ScanResult result;
  for (;;) {
    auto e = source.next();
    if (!e) return std::unexpected(e.error());
    if (!*e) break;
    const std::string path = path_text(*e);
    // The first entry that yields a component sets the root, whatever its kind. For "./",
    // "./proj/", "./proj/a" the first gives nothing and the second gives "proj".
    if (!result.root) {
      std::string first = root_component(path);
      if (!first.empty()) result.root = std::move(first);
    }
    if (kind_of(*e) == EntryKind::File && result.root && root_component(path) == *result.root &&
        !escapes_output(without_dot_prefix(path))) {
      ++result.files;
      result.bytes += size_of(*e);
      // Checking after each header stops the scan at the file that crosses the cap, before
      // anything has been written.
      if (result.bytes > cap) return std::unexpected(too_large_text(cap));
    }
  }
  auto index = source.take_index();
  if (!index) return std::unexpected(index.error());
  result.index = std::move(*index);
  return result;
}

// The free bytes of the file system holding `path` (or its nearest existing parent).
std::optional<std::uint64_t> free_bytes(const ExtractLimits& limits, const std::string& path) {
  // The output folder may not exist yet, so the question is put to the nearest parent that does.
  // If the system cannot answer, the result is empty and the callers go on without the check.
  fs::path at(path);
  std::error_code ec;
  while (!at.empty() && !fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  if (limits.free_space) return limits.free_space(at.string());
  struct statvfs st;
  if (::statvfs(at.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes are 4096000 bytes.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string no_space_text(std::uint64_t needed, std::uint64_t free) {
  return fmt::format("磁盘空间不足：解压还需要 {} 字节，可用 {} 字节，已停止解压", needed, free);
}

// Is `name` (a plain name) free for the root below `output`: missing, or a real folder?
// A link of that name counts as taken, so the root never lands behind one.
bool usable_root(const fs::path& output, const std::string& name) {
  struct stat st;
  // The name also counts as free when the output folder itself does not exist yet.
  if (::lstat((output / name).c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}

// A root can also be "/", ".." or a drive such as "C:". These are not looked up on disk or
// renamed, and the entries below them are dropped later by escapes_output.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && !has_drive_prefix(name) &&
         name.find_first_of("/\\") == std::string::npos;
}

// Writes below one folder, opening every component relative to it without following links.
// It notes what it creates, so that a failed extraction can take it away again.
class FolderWriter {
 public:
  FolderWriter(UniqueFd root, std::string root_text) : root_(std::move(root)), root_text_(std::move(root_text)) {}

  // Removes the files and folders this writer created, the newest first (a folder only
  // when it is empty by then). Links are never followed.
  void remove_created() {
    cached_.reset();
    cached_key_.clear();
    // Going backwards empties a folder before its own turn comes: after creating "r", "r/a" and
    // "r/a/f", the file goes first, then "r/a", then "r". Folders that existed before are not in
    // the list.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      auto segments = split(it->path);
      if (segments.empty()) continue;
      int dir = root_.get();
      // `dir` is a bare number, so the descriptors are held here to keep it open while the next
      // component is looked up.
      std::vector<UniqueFd> opened;
      bool reached = true;
      for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        UniqueFd fd(::openat(dir, segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
          reached = false;
          break;
        }
        dir = fd.get();
        opened.push_back(std::move(fd));
      }
      // Failures are ignored on purpose: a folder that holds something else stays, and a path
      // recorded twice is already gone the second time.
      if (reached) (void)::unlinkat(dir, segments.back().c_str(), it->folder ? AT_REMOVEDIR : 0);
    }
    created_.clear();
  }

  std::expected<void, std::string> directory(const std::string& relative, const std::string& entry_path) {
    auto segments = split(relative);
    if (segments.empty()) return {};
    // The entry's mode and time are not applied to the folder. A folder stored as read-only
    // therefore does not block the files that come after it.
    auto fd = open_dirs(segments, segments.size(), /*for_file=*/false, entry_path);
    if (!fd) return std::unexpected(fd.error());
    return {};
  }

  // Creates the file (replacing what is there), copies the entry's data from `source`, and
  // sets its times and the read-only rule.
  std::expected<bool, std::string> file(const std::string& relative, const std::string& entry_path,
                                        archive_entry* entry, struct archive* source) {
    auto segments = split(relative);
    if (segments.empty()) return false;
    auto dir = open_dirs(segments, segments.size() - 1, /*for_file=*/true, entry_path);
    if (!dir) return std::unexpected(dir.error());
    const std::string& name = segments.back();
    auto failed = [&](const std::string& why) { return std::unexpected("解压文件失败 " + entry_path + ": " + why); };
    // O_EXCL refuses any existing name, links included, so data goes into a newly made file and
    // not into one that may be shared through another hard link.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd out(::openat(*dir, name.c_str(), kCreate, 0666));
    if (!out && errno == EEXIST) {
      struct stat st;
      if (::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return failed(errno_text(EISDIR));
      }
      // An existing file, or a link (the link itself goes, never what it points to).
      if (::unlinkat(*dir, name.c_str(), 0) != 0) return failed(errno_text());
      out.reset(::openat(*dir, name.c_str(), kCreate, 0666));
    }
    if (!out) return failed(errno_text());
    // The path is recorded as soon as the file exists, so the list covers it whatever happens to
    // its data.
    created_.push_back({joined(segments, segments.size()), false});
    for (;;) {
      const void* buffer = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(source, &buffer, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) {
        const char* e = archive_error_string(source);
        return failed(e ? e : "unknown error");
      }
      // Blocks normally follow each other: after 65536 bytes at offset 0 the next block starts at
      // 65536 and needs no seek.
      if (offset != written_at_ && ::lseek(out.get(), offset, SEEK_SET) < 0) return failed(errno_text());
      const auto* p = static_cast<const char*>(buffer);
      // write() may take fewer bytes than asked or be interrupted by a signal, so the rest is
      // offered again until the block is used up.
      while (size > 0) {
        const ssize_t n = ::write(out.get(), p, size);
        if (n < 0) {
          if (errno == EINTR) continue;
          return failed(errno_text());
        }
        p += n;
        size -= static_cast<size_t>(n);
        written_at_ = offset + (p - static_cast<const char*>(buffer));
      }
    }
    // The position is kept in the object, so it must return to 0 before the next file, whose first
    // block starts there.
    written_at_ = 0;
    const timespec mtime{archive_entry_mtime(entry), 0};
    const timespec times[2] = {mtime, mtime};
    // The times are set after the last write, since writing would move the modification time
    // again.
    if (::futimens(out.get(), times) != 0) return failed(errno_text());
    // Of the stored mode only the owner's write bit matters here. Without it the new file loses
    // its write bits, so 0644 becomes 0444; execute bits from the archive are not applied.
    if ((archive_entry_perm(entry) & 0200) == 0) {
      struct stat st;
      if (::fstat(out.get(), &st) != 0 || ::fchmod(out.get(), st.st_mode & 07555) != 0) return failed(errno_text());
    }
    // Some file systems report a failed write only at close, so the file counts as done after that
    // succeeds.
    if (auto c = out.close(); !c) return failed(c.error());
    return true;
  }

 private:
  // Empty and "." pieces vanish: "a//b/./c/" gives a, b, c. A ".." would be kept, so paths must
  // have passed escapes_output before they get here.
  static std::vector<std::string> split(const std::string& relative) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      std::string seg = relative.substr(start, end - start);
      if (!seg.empty() && seg != ".") out.push_back(std::move(seg));
      start = end + 1;
    }
    return out;
  }

  static std::string joined(const std::vector<std::string>& segments, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += '/';
      text += segments[i];
    }
    return text;
  }

  std::string shown(const std::vector<std::string>& segments, std::size_t count) const {
    std::string text = root_text_;
    for (std::size_t i = 0; i < count; ++i) text += "/" + segments[i];
    return text;
  }

  // Opens (creating what is missing) the folders segments[0..count) and returns the last
  // one's descriptor, which stays owned by the writer.
  std::expected<int, std::string> open_dirs(const std::vector<std::string>& segments, std::size_t count,
                                            bool for_file, const std::string& entry_path) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += segments[i] + '/';
    if (count == 0) return root_.get();
    // Files of one folder usually follow each other, so the last folder opened is kept and the
    // walk from the root is skipped. The descriptor returned holds until another folder is opened
    // or remove_created() runs.
    if (cached_ && key == cached_key_) return cached_.get();
    UniqueFd current;
    int at = root_.get();
    for (std::size_t i = 0; i < count; ++i) {
      const char* name = segments[i].c_str();
      constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int fd = ::openat(at, name, kOpenDir);
      if (fd < 0 && errno == ENOENT) {
        // Only a folder made by this call is recorded. EEXIST means that someone else created it
        // in between, so it is used but not taken away later.
        if (::mkdirat(at, name, 0777) == 0) {
          created_.push_back({joined(segments, i + 1), true});
        } else if (errno != EEXIST) {
          if (for_file) return std::unexpected("创建目录失败: " + errno_text());
          return std::unexpected("创建目录失败 " + entry_path + ": " + errno_text());
        }
        fd = ::openat(at, name, kOpenDir);
      }
      if (fd < 0) {
        // The fstatat below can overwrite errno, so the code is saved first. That call finds out
        // whether a link or a file is in the way, which the failed open does not say clearly.
        const int code = errno;
        struct stat st;
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(st.st_mode)) return std::unexpected("无法创建目录，路径已被符号链接占用: " + shown(segments, i + 1));
          if (!S_ISDIR(st.st_mode)) return std::unexpected("无法创建目录，路径已被文件占用: " + shown(segments, i + 1));
        }
        if (for_file) return std::unexpected("创建目录失败: " + errno_text(code));
        return std::unexpected("创建目录失败 " + entry_path + ": " + errno_text(code));
      }
      // This closes the parent's descriptor, which is no longer needed once the child is open.
      current.reset(fd);
      at = fd;
    }
    cached_ = std::move(current);
    cached_key_ = std::move(key);
    return cached_.get();
  }

  struct Created {
    std::string path;  // below the root, "/"-joined
    bool folder = false;
  };

  UniqueFd root_;
  std::string root_text_;
  UniqueFd cached_;
  std::string cached_key_;
  std::vector<Created> created_;
  off_t written_at_ = 0;  // where the file being written stands (no seek for data in order)
};

}  // namespace

// An absolute path gives its separator and a drive path gives its drive: "/etc/x" yields "/",
// "C:\x" yields "C:" and "a/b" yields "a". Such roots stay distinguishable from ordinary folder
// names.
std::string first_component(std::string_view path) {
  if (path.empty()) return {};
  if (has_drive_prefix(path)) return std::string(path.substr(0, 2));
  if (is_separator(path[0])) return std::string(1, path[0]);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) return std::string(path.substr(start, end - start));
    start = end + 1;
  }
  return {};
}

// Whole components are compared, so "a..b" passes. The path is not resolved: "a/../b" counts as
// escaping although it would end up inside.
bool escapes_output(std::string_view path) {
  if (path.empty()) return false;
  if (is_separator(path[0]) || has_drive_prefix(path)) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The whole first component must match: with "proj" becoming "proj_1", "proj/a" turns into
// "proj_1/a" while "project/a" is returned unchanged.
std::string rename_root(std::string_view path, std::string_view scanned, std::string_view final_name) {
  if (scanned == final_name || first_component(path) != scanned || !path.starts_with(scanned)) {
    return std::string(path);
  }
  return std::string(final_name) + std::string(path.substr(scanned.size()));
}

// Repeated prefixes all go: "././a" gives "a" and "./" gives nothing, while ".hidden" stays. The
// result points into the caller's text and must not outlive it.
std::string_view without_dot_prefix(std::string_view path) {
  for (;;) {
    if (path == ".") return {};
    if (path.size() < 2 || path[0] != '.' || !is_separator(path[1])) return path;
    path.remove_prefix(2);
  }
}

std::expected<ExtractResult, std::string> extract_archive(const std::string& archive_path,
                                                          const std::string& output_folder, const std::string& op_id,
                                                          const ExtractLimits& limits) {
  OperationGuard op(op_id);
  // Entry names are converted during both passes, so the locale has to stay switched until the
  // function returns.
  Utf8ThreadLocale utf8_names;
  log()->info("[archive:{}] 开始解压: {} -> {}", op_id, archive_path, output_folder);

  struct stat archive_st;
  if (::stat(archive_path.c_str(), &archive_st) != 0) return std::unexpected("归档文件不存在: " + archive_path);
  // What this extraction may write: a multiple of the archive's size, with a floor.
  const auto archive_size = static_cast<std::uint64_t>(archive_st.st_size);
  // Dividing first detects a product that would not fit into 64 bits, and the 1 avoids a division
  // by zero.
  const std::uint64_t ratio_cap =
      archive_size > UINT64_MAX / std::max<std::uint64_t>(limits.write_cap_ratio, 1) ? UINT64_MAX
                                                                                     : archive_size * limits.write_cap_ratio;
  // The floor helps small archives and the absolute limit has the last word. With ratio 10, floor
  // 1000 and limit 5000, an archive of 50 bytes may write 1000, one of 200 may write 2000 and one
  // of 900 may write 5000.
  const std::uint64_t cap = std::min(limits.max_file_bytes, std::max(ratio_cap, limits.min_write_cap));

  ProgressReporter progress(op_id, "extracting");
  {
    struct stat now;
    progress.scanning("正在扫描归档...", ::stat(archive_path.c_str(), &now) == 0 ? now.st_size : 0);
  }
  auto scanned = scan(archive_path, limits, cap);
  if (!scanned) return std::unexpected(scanned.error());
  const std::string root = scanned->root.value_or("extracted");
  log()->info("[archive:{}] 扫描完成: {} 个文件, {} 字节, 根目录: {}", op_id, scanned->files, scanned->bytes, root);
  if (op.cancelled()) {
    log()->info("[archive:{}] 操作已取消（扫描阶段）", op_id);
    return std::unexpected(std::string(kCancelledText));
  }
  // This comes before any folder is created, so a refusal leaves the disk untouched. The reserve
  // in keep_free is added to the comparison but not to the number in the message.
  if (auto free = free_bytes(limits, output_folder); free && *free < scanned->bytes + limits.keep_free) {
    log()->warn("[archive:{}] 磁盘空间不足: 需要 {} 字节, 可用 {} 字节", op_id, scanned->bytes, *free);
    return std::unexpected(no_space_text(scanned->bytes, *free));
  }

  const fs::path output(output_folder);
  std::string final_root = root;
  // An existing real folder is reused and the archive is unpacked into it. A file or link named
  // "proj" leads to "proj_1", "proj_2" and so on, up to "proj_1000".
  if (plain_name(root) && !usable_root(output, root)) {
    bool found = false;
    for (int i = 1; i <= 1000 && !found; ++i) {
      std::string candidate = fmt::format("{}_{}", root, i);
      if (usable_root(output, candidate)) {
        final_root = std::move(candidate);
        found = true;
      }
    }
    if (!found) return std::unexpected("无法找到可用的目录名，目标位置存在同名文件: " + root);
    log()->info("[archive:{}] 目标路径存在同名文件，重命名为: {}", op_id, final_root);
  }

  progress.open_work(scanned->files, scanned->bytes, "准备解压...");
  {
    std::error_code ec;
    if (!fs::is_directory(output, ec)) {
      fs::create_directories(output, ec);
      if (ec) return std::unexpected("创建输出目录失败: " + ec.message());
    }
  }
  // Links in the output path itself are followed, as the caller chose that path. From this
  // descriptor downwards the writer follows none.
  UniqueFd root_fd(::open(output_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::unexpected("创建输出目录失败: " + errno_text());
  FolderWriter writer(std::move(root_fd), output_folder);

  ExtractResult result;
  // A failure of the bounds takes back what this extraction wrote.
  auto fail_cleanly = [&](std::string text) {
    log()->warn("[archive:{}] {}; 删除本次已写入的文件", op_id, text);
    writer.remove_created();
    return std::unexpected(std::move(text));
  };
  TarSource source(limits);
  if (auto r = source.open(archive_path, &scanned->index); !r) return std::unexpected(r.error());
  std::uint64_t next_space_check = limits.space_check_every;
  for (;;) {
    auto e = source.next();
    if (!e) return std::unexpected(e.error());
    if (!*e) break;
    // Cancellation is looked at between entries, so a file already begun is finished first, and
    // what has been written stays in place.
    if (op.cancelled()) {
      log()->info("[archive:{}] 操作已取消（解压阶段）", op_id);
      return std::unexpected(std::string(kCancelledText));
    }
    const std::string entry_path = path_text(*e);
    const std::string_view inside = without_dot_prefix(entry_path);
    // Only the root folder is written: nothing beside it, nothing that climbs out.
    if (root_component(inside) != root || escapes_output(inside)) {
      // An entry that is just "./" is left out of the count, since it names the output folder
      // itself.
      if (!inside.empty()) {
        ++result.skipped;
        if (result.skipped_examples.size() < kSkippedExamples) result.skipped_examples.push_back(entry_path);
      }
      continue;
    }
    // `inside` begins with the root at this point, so cutting off its length leaves the rest:
    // "proj/a/b" with final root "proj_1" becomes "proj_1/a/b".
    const std::string relative = final_root + std::string(inside.substr(root.size()));
    switch (kind_of(*e)) {
      case EntryKind::Directory:
        if (auto r = writer.directory(relative, entry_path); !r) return std::unexpected(r.error());
        break;
      case EntryKind::File: {
        // The size in the header is tested before the file is created, so the entry that would
        // cross the cap is not begun.
        if (progress.bytes_processed() + size_of(*e) > cap) return fail_cleanly(too_large_text(cap));
        // The data has to be read now, while this entry is the reader's current one; the next
        // header would skip past it.
        auto r = writer.file(relative, entry_path, *e, source.handle());
        if (!r) return std::unexpected(r.error());
        if (*r) progress.file_done(size_of(*e), entry_path);
        if (progress.bytes_processed() >= next_space_check) {
          // The next check is counted from the bytes actually done: with a step of 100 and 120
          // bytes written it falls due at 220.
          next_space_check = progress.bytes_processed() + limits.space_check_every;
          // The inner minimum keeps the subtraction from wrapping around should more have been
          // written than the scan counted.
          const std::uint64_t left = scanned->bytes - std::min(scanned->bytes, progress.bytes_processed());
          if (auto free = free_bytes(limits, output_folder); free && *free < left + limits.keep_free)
            return fail_cleanly(no_space_text(left, *free));
        }
        break;
      }
      case EntryKind::Other:
        break;
    }
  }
  if (result.skipped > 0)
    log()->warn("[archive:{}] 跳过 {} 个位于根目录之外的条目", op_id, result.skipped);
  log()->info("[archive:{}] 解压完成: {} 个文件, 实际目录名: {}", op_id, progress.files_processed(), final_root);
  // The new name is reported only when the root had to be renamed.
  progress.done(final_root != root ? std::optional<std::string>(final_root) : std::nullopt);
  result.root = final_root;
  return result;
}

}  // namespace marvolt::archive
