/*
 * Packs a folder into a gzip-compressed tar file. A scan first walks the tree and lists folders
 * and files, resolving links and dropping those that lead outside. compress_folder then writes the
 * root, the folders and the files through libarchive, whose output callback feeds the gzip writer
 * on the open output file. These three layers must be closed in that order, as each one still
 * writes into the next when it ends. Cancelling removes the output, while an error during writing
 * leaves a closed partial archive.
 */
#include "archive/compress.hpp"

#include "archive/gzip_stream.hpp"
#include "archive/operations.hpp"
#include "archive/posix_file.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace marvolt::archive {
namespace {

auto log() { return logging::get(kLogTarget); }

// root_real must be set before walk() is called, because each link's resolved target is compared
// with it. The results of all levels of the recursion gather in the one scan.
struct Walker {
  std::string root_real;
  FolderScan scan;

  void walk(const fs::path& dir, const std::string& relative_dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;  // an unreadable listing contributes nothing
    // Closes the listing on every way out. One listing stays open per level while walk() recurses,
    // so the depth of the tree decides how many descriptors are in use.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
    while (dirent* ent = ::readdir(d)) {
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      const fs::path child = dir / std::string(name);
      // Two forms of the name are kept: child has the raw bytes, needed to open the file again,
      // and relative has the converted text that goes into the archive and the progress messages.
      std::string relative = relative_dir.empty() ? utf8::lossy(name) : relative_dir + "/" + utf8::lossy(name);
      struct stat st;
      // lstat looks at the link itself; with stat, a link could not be told apart from its target.
      // An entry that vanished since the listing is skipped.
      if (::lstat(child.c_str(), &st) != 0) continue;
      bool via_link = false;
      if (S_ISLNK(st.st_mode)) {
        auto target = real_path(child.string());
        if (!target) continue;  // a broken link is left out
        if (!path_inside(*target, root_real)) {
          ++scan.links_skipped;
          log()->info("[archive] 跳过指向文件夹之外的链接: {} -> {}", utf8::lossy(child.native()),
                      utf8::lossy(*target));
          continue;
        }
        // Replaces the link's data with its target's, so the type tests and the size below are
        // about what the link leads to.
        if (::stat(child.c_str(), &st) != 0) continue;
        via_link = true;
      }
      if (S_ISDIR(st.st_mode)) {
        // Recorded before its contents, so in the list a parent comes ahead of its children.
        scan.dirs.push_back({child, relative});
        // A linked folder becomes an empty folder entry and is not entered. This keeps the
        // recursion finite: a link to the root itself would otherwise be walked again and again.
        if (!via_link) walk(child, relative);
      } else if (S_ISREG(st.st_mode)) {
        // This size serves the totals only; the archive header uses the size read when the file is
        // opened. FIFOs, sockets and devices match neither branch and are left out.
        const auto size = static_cast<std::uint64_t>(st.st_size);
        scan.files.push_back({child, std::move(relative), size, via_link});
        scan.total_bytes += size;
      }
    }
  }
};

// Times before 1970 are negative and are stored as 0.
std::int64_t seconds_of(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec; }

// The tar stream goes through libarchive into our gzip writer.
struct Sink {
  // Borrowed, and used even by the tar writer's destructor, so it has to outlive that writer.
  GzipWriter* gzip = nullptr;
  std::string error;
};

// libarchive calls this for each block of tar output. The full length is reported as taken on
// success and -1 on failure. The gzip error is also set on the archive, so that TarWriter::error()
// returns it; it goes through "%s" because a percent sign in it must not be read as a format.
la_ssize_t sink_write(struct archive* a, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<Sink*>(data);
  auto r = sink->gzip->write({static_cast<const std::byte*>(buffer), length});
  if (!r) {
    sink->error = r.error();
    archive_set_error(a, EIO, "%s", r.error().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// Owns the libarchive handle. After opened() is checked, each file takes file_header(), data() any
// number of times and finish_entry(); a folder is a header alone. close() comes last and is the
// only way to learn whether the end of the archive was written.
class TarWriter {
 public:
  explicit TarWriter(Sink& sink) : a_(archive_write_new()) {
    archive_write_set_format_gnutar(a_);
    // No filter here, because the sink does the compressing.
    archive_write_add_filter_none(a_);
    archive_write_set_bytes_per_block(a_, 64 * 1024);
    archive_write_set_bytes_in_last_block(a_, 1);  // the stream ends with its two zero blocks
    open_ = archive_write_open2(a_, &sink, nullptr, sink_write, nullptr, nullptr) == ARCHIVE_OK;
  }
  ~TarWriter() {
    // Without an earlier close() this still writes the end of the tar through the sink, so the
    // sink and its gzip writer must exist at this point.
    if (!closed_) archive_write_close(a_);
    archive_write_free(a_);
  }
  bool opened() const { return open_; }
  std::string error() const {
    const char* e = archive_error_string(a_);
    return e ? e : "unknown error";
  }

  // st may be null when the folder could not be read; it then gets 0755 and time 0. Only the
  // owner's write bit is carried over: 0500 is stored as 0555, and 0700 as 0755.
  std::expected<void, std::string> directory(const std::string& name, const struct stat* st) {
    Entry e;
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_entry_set_perm(e.get(), st && !(st->st_mode & S_IWUSR) ? 0555 : 0755);
    archive_entry_set_size(e.get(), 0);
    archive_entry_set_mtime(e.get(), st ? seconds_of(*st) : 0, 0);
    return header(e.get());
  }

  std::expected<void, std::string> file_header(const std::string& name, const struct stat& st) {
    Entry e;
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    // The file's own permission bits (an executable stays one); never set-id or sticky bits.
    archive_entry_set_perm(e.get(), st.st_mode & 0777);
    // A promise to the reader: exactly this many bytes follow in the archive, whatever the file
    // does later.
    archive_entry_set_size(e.get(), st.st_size);
    archive_entry_set_mtime(e.get(), seconds_of(st), 0);
    return header(e.get());
  }

  std::expected<void, std::string> data(const void* bytes, std::size_t size) {
    if (archive_write_data(a_, bytes, size) < 0) return std::unexpected(error());
    return {};
  }

  // Fills up whatever data() left short of the header's size with zeros. libarchive's codes are
  // negative and worse the lower they are, so "below ARCHIVE_WARN" lets warnings pass and stops on
  // real failures.
  std::expected<void, std::string> finish_entry() {
    if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return std::unexpected(error());
    return {};
  }

  std::expected<void, std::string> close() {
    // Set before the attempt, so the destructor does not close a second time even if this one
    // fails.
    closed_ = true;
    if (archive_write_close(a_) != ARCHIVE_OK) return std::unexpected(error());
    return {};
  }

 private:
  // Frees the entry on every return. It must not be copied, since both copies would free the same
  // pointer.
  struct Entry {
    Entry() : p(archive_entry_new()) {}
    ~Entry() { archive_entry_free(p); }
    archive_entry* get() { return p; }
    archive_entry* p;
  };
  std::expected<void, std::string> header(archive_entry* e) {
    if (archive_write_header(a_, e) < ARCHIVE_WARN) return std::unexpected(error());
    return {};
  }

  struct archive* a_;
  bool open_ = false;
  bool closed_ = false;
};

// Repeats until neither ending is left: "/a/b/./" becomes "/a/b/.", then "/a/b". The size checks
// keep "/" and "/." from being cut down to nothing.
std::string strip_trailing_separators(std::string path) {
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.pop_back();
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.resize(path.size() - 2);
    } else {
      return path;
    }
  }
}

}  // namespace

FolderScan scan_folder(const fs::path& folder) {
  Walker w;
  // If the folder cannot be resolved, the path as given is used for comparing link targets.
  w.root_real = real_path(folder.string()).value_or(folder.string());
  w.walk(folder, "");
  w.scan.root_real = w.root_real;
  // A member is not moved by a plain return, so without std::move the whole scan would be copied.
  return std::move(w.scan);
}

// "/home/u/docs/" gives "docs". "/", "." and ".." have no usable last part and give "archive", as
// does a name that is not valid UTF-8.
std::string root_name_of(const std::string& folder_path) {
  const std::string path = strip_trailing_separators(folder_path);
  const auto slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) return "archive";
  return last;
}

std::expected<CompressResult, std::string> compress_folder(const std::string& folder_path,
                                                           const std::string& output_path, const std::string& op_id,
                                                           const CompressOptions& options) {
  OperationGuard op(op_id);
  log()->info("[archive:{}] 开始压缩文件夹: {} -> {}", op_id, folder_path, output_path);

  struct stat root_st;
  if (::stat(folder_path.c_str(), &root_st) != 0) return std::unexpected("源文件夹不存在: " + folder_path);
  if (!S_ISDIR(root_st.st_mode)) return std::unexpected("路径不是文件夹: " + folder_path);

  ProgressReporter progress(op_id, "compressing");
  progress.scanning("正在扫描文件...", 0);
  const FolderScan scan = scan_folder(folder_path);
  log()->info("[archive:{}] 扫描完成: {} 个文件, {} 字节", op_id, scan.files.size(), scan.total_bytes);
  if (scan.links_skipped > 0) {
    log()->info("[archive:{}] 跳过 {} 个指向文件夹之外的链接", op_id, scan.links_skipped);
  }
  // The walk itself does not look for cancellation, so it takes effect here at the earliest. No
  // output file exists yet, so nothing has to be removed.
  if (op.cancelled()) {
    log()->info("[archive:{}] 操作已取消（扫描阶段）", op_id);
    return std::unexpected(std::string(kCancelledText));
  }
  progress.open_work(scan.files.size(), scan.total_bytes, "准备压缩...");

  const fs::path output(output_path);
  if (output.has_parent_path()) {
    std::error_code ec;
    if (!fs::is_directory(output.parent_path(), ec)) {
      fs::create_directories(output.parent_path(), ec);
      if (ec) return std::unexpected("创建输出目录失败: " + ec.message());
    }
  }
  UniqueFd out(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return std::unexpected("创建输出文件失败: " + errno_text());

  GzipWriter gzip(out.get());
  Sink sink{&gzip, {}};
  auto writer = std::make_unique<TarWriter>(sink);
  // A failure past this point leaves the partial archive closed in order: tar end, gzip
  // trailer, file.
  auto close_partial = [&] {
    (void)writer->close();
    (void)gzip.finish();
  };
  // The order matters: destroying the writer still sends the tar's end through gzip, so the
  // descriptor is closed after that and the file removed last.
  auto cancelled = [&](std::string_view where) {
    log()->info("[archive:{}] {}", op_id, where);
    writer.reset();
    out.reset();
    ::unlink(output_path.c_str());
    return std::unexpected(std::string(kCancelledText));
  };
  if (!writer->opened()) {
    close_partial();
    return std::unexpected("创建输出文件失败: " + writer->error());
  }

  const std::string root = root_name_of(folder_path);
  // Written first and in every case, so an empty folder still gives an archive with its root in
  // it.
  if (auto r = writer->directory(root, &root_st); !r) {
    close_partial();
    return std::unexpected("添加根目录到归档失败: " + r.error());
  }
  for (const auto& dir : scan.dirs) {
    if (op.cancelled()) return cancelled("archive compression cancelled while adding directories");
    const std::string name = root + "/" + dir.relative;
    struct stat st;
    // stat follows links, so a linked folder is stored with its target's mode and time. A folder
    // gone since the scan keeps its entry, with the defaults of directory().
    const bool have = ::stat(dir.path.c_str(), &st) == 0;
    if (auto r = writer->directory(name, have ? &st : nullptr); !r) {
      close_partial();
      return std::unexpected("添加目录到归档失败 " + name + ": " + r.error());
    }
  }

  std::vector<char> buffer(256 * 1024);
  CompressResult result;
  for (const auto& file : scan.files) {
    // Checked between files only; a large file is copied to its end before a cancellation is seen.
    if (op.cancelled()) return cancelled("操作已取消（压缩阶段）");
    const std::string name = root + "/" + file.relative;
    auto fail = [&](std::string text) {
      close_partial();
      return std::unexpected(std::move(text));
    };
    if (file.via_link) {
      // The link was checked by the scan; check its target again now that it is read.
      auto target = real_path(file.path.string());
      if (!target || !path_inside(*target, scan.root_real)) {
        return fail("打开文件失败 " + file.path.string() + ": 链接指向文件夹之外");
      }
    }
    // A path that was a regular file in the scan must still be one: if a link has taken its place,
    // O_NOFOLLOW makes the open fail. Files found through a link need to be followed.
    UniqueFd in(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | (file.via_link ? 0 : O_NOFOLLOW)));
    if (!in) return fail("打开文件失败 " + file.path.string() + ": " + errno_text());
    struct stat st;
    // Read from the open descriptor, so the header describes the very file whose bytes are copied,
    // not what the scan saw.
    if (::fstat(in.get(), &st) != 0) return fail("读取文件元数据失败: " + errno_text());
    if (auto r = writer->file_header(name, st); !r) return fail("添加文件到归档失败: " + r.error());
    // Runs when the header with its size is written and no content has been read yet.
    if (options.on_file_opened) options.on_file_opened(file.relative);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t copied = 0;
    while (copied < size) {
      // Never asks for more than the header promised. A file of 300000 bytes is read as 262144 and
      // then 37856, and one that grows meanwhile is not followed further.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - copied));
      const ssize_t n = read_some(in.get(), buffer.data(), want);
      if (n < 0) return fail("读取文件内容失败: " + errno_text());
      if (n == 0) break;
      if (auto r = writer->data(buffer.data(), static_cast<std::size_t>(n)); !r) {
        return fail("添加文件到归档失败: " + r.error());
      }
      copied += static_cast<std::uint64_t>(n);
    }
    // A file that changed while it was read is stored as read (the header's size holds, a
    // shorter file is padded with zeros, a longer one is cut at that size) and reported, as
    // GNU tar reports "file changed as we read it".
    struct stat after;
    const bool restated = ::fstat(in.get(), &after) == 0;
    const auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    // ctime is compared as well, because a program can set mtime back after a change but ctime
    // moves on regardless.
    if (copied < size || !restated || after.st_size != st.st_size || !same_time(after.st_mtim, st.st_mtim) ||
        !same_time(after.st_ctim, st.st_ctim)) {
      // Of a 1000-byte file that shrank, with 400 bytes read, this logs 1000 -> 400; if it grew to
      // 1500 instead, 1000 -> 1500.
      log()->warn("[archive:{}] 文件在读取时发生变化: {} ({} -> {} 字节)", op_id, file.path.string(), size,
                  copied < size ? copied : static_cast<std::uint64_t>(restated ? after.st_size : st.st_size));
      ++result.changed;
      // changed counts each such file, while the list of names stops at kChangedExamples.
      if (result.changed_examples.size() < kChangedExamples) result.changed_examples.push_back(file.relative);
    }
    if (auto r = writer->finish_entry(); !r) return fail("添加文件到归档失败: " + r.error());
    progress.file_done(size, file.relative);
  }

  if (auto r = writer->close(); !r) {
    (void)gzip.finish();
    return std::unexpected("完成归档失败: " + r.error());
  }
  if (auto r = gzip.finish(); !r) return std::unexpected("完成归档失败: " + r.error());
  // Closed explicitly because a write error can surface as late as close, and a destructor could
  // not report it.
  if (auto r = out.close(); !r) return std::unexpected("完成归档失败: " + r.error());

  struct stat done_st;
  const std::uint64_t size = ::stat(output_path.c_str(), &done_st) == 0 ? static_cast<std::uint64_t>(done_st.st_size) : 0;
  // The share saved: 1000 bytes packed to 250 give 75.0, and an archive larger than its input
  // gives a negative value. Without any bytes to pack it is 0, which avoids dividing by zero.
  const double ratio =
      scan.total_bytes > 0 ? (1.0 - static_cast<double>(size) / static_cast<double>(scan.total_bytes)) * 100.0 : 0.0;
  log()->info("[archive:{}] 压缩完成: {} 个文件, {} -> {} 字节 (压缩率: {:.1f}%)", op_id, scan.files.size(),
              scan.total_bytes, size, ratio);
  if (result.changed > 0) log()->warn("[archive:{}] {} 个文件在读取时发生变化", op_id, result.changed);
  progress.done_all();
  return result;
}

}  // namespace marvolt::archive
