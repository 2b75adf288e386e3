// "plugin:fs|...": the page's file-system commands, each limited to the scopes of its call.

#include "shell/plugin_support.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::shell::plugin {
namespace fs = std::filesystem;

namespace {

// Gives every file error one shape, such as "failed to open /a/b: No such file or directory".
std::string io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fmt::format("failed to {} {}: {}", what, path.string(), ec.message());
}

// The argument path, checked against the scopes; nothing when the call was answered.
std::optional<fs::path> scoped(const PluginCall& call, std::string_view key = "path",
                               std::string_view base_key = "baseDir") {
  // The base folder is joined on before the scope check, so the scopes judge the path that will
  // really be used. Both steps answer the call themselves when they fail; callers just return.
  auto path = path_argument(call, key, base_key);
  if (!path || !check_scope(call, *path)) return std::nullopt;
  return path;
}

// The most a read hands to the page. A file's bytes travel as a JSON list of numbers, which
// takes several times the file's size in memory and in the page; a file larger than this is
// refused instead of taking the process's memory. Reading stops one byte past it, so a file
// that grows or a device that never ends is refused as well.
constexpr std::size_t kMaxReadBytes = 8 * 1024 * 1024;

// Returns the whole file, or nothing with error filled in. It never answers the call, which is
// left to the caller.
std::optional<std::string> read_all(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = io_error("open", path, std::error_code(errno, std::generic_category()));
    return std::nullopt;
  }
  std::string bytes;
  char buf[64 * 1024];
  // The last block is usually short: read then reports failure, but gcount is above zero and the
  // tail is still kept. A file of 70000 bytes comes as 65536 and then 4464, and the next attempt
  // gets 0 and ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so a file of exactly 8388608 bytes passes and memory runs over the
    // limit by one 64 KiB block at most.
    if (bytes.size() > kMaxReadBytes) {
      error = fmt::format("failed to read {}: the file is larger than {} bytes", path.string(), kMaxReadBytes);
      return std::nullopt;
    }
  }
  // Tells a real read error from the normal end of the file, which also stops the loop.
  if (in.bad()) {
    error = io_error("read", path, std::error_code(errno, std::generic_category()));
    return std::nullopt;
  }
  return bytes;
}

// Writes all of `bytes` to `fd`; the system's error, or none.
std::error_code write_fully(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are simply tried again.
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Shared end of write_file and write_text_file; it answers the call on every path. With no options
// it creates the file or replaces its content. The path must already have passed scoped.
void write_bytes(const PluginCall& call, const fs::path& path, std::string_view bytes) {
  const bool append = option_bool(call, "append", false);
  const bool create = option_bool(call, "create", true);
  const bool create_new = option_bool(call, "createNew", false);
  std::error_code ec;
  // These early checks give plain errors; the open flags below enforce the same rules if the file
  // appears or vanishes in between.
  const bool exists = fs::exists(path, ec);
  if (create_new && exists) return reject_text(call, io_error("create", path, std::make_error_code(std::errc::file_exists)));
  if (!create && !exists) {
    return reject_text(call, io_error("open", path, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  // A new file takes the page's `mode` as the system creates files: the permission bits only
  // (never set-user-ID, set-group-ID or sticky), less the process's umask. An existing file
  // keeps its mode.
  mode_t mode = 0666;
  // With a umask of 022, a page mode of 511 (octal 777) creates the file as 755, and the default
  // 666 becomes 644.
  if (const auto* m = option(call, "mode"); m && (m->is_int64() || m->is_uint64())) {
    mode = static_cast<mode_t>(m->to_number<std::uint64_t>() & 0777);
  }
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  // Makes the system itself refuse an existing file, even one created since the check above.
  if (create_new) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return reject_text(call, io_error("open", path, std::error_code(errno, std::generic_category())));
  const std::error_code written = write_fully(fd, bytes);
  // Closed before any error is reported, so a failed write does not leak the descriptor. Some file
  // systems report a failed write only on close, so that result counts too.
  const int closed = ::close(fd);
  if (written) return reject_text(call, io_error("write", path, written));
  if (closed != 0) return reject_text(call, io_error("write", path, std::error_code(errno, std::generic_category())));
  resolve(call, nullptr);
}

// Whole milliseconds since the epoch, the rest cut off: 5 s and 250000000 ns give 5250.
std::int64_t millis(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The caller passes is_symlink separately, because st may describe the link's target, where the
// link itself no longer shows.
json::object file_info(const struct stat& st, bool is_symlink) {
  json::object o;
  o["isFile"] = S_ISREG(st.st_mode);
  o["isDirectory"] = S_ISDIR(st.st_mode);
  o["isSymlink"] = is_symlink;
  o["size"] = static_cast<std::uint64_t>(st.st_size);
  o["mtime"] = millis(st.st_mtim);
  o["atime"] = millis(st.st_atim);
  // struct stat has no creation time on Linux; the key stays present as null.
  o["birthtime"] = nullptr;
  // True only when nobody has a write bit: 444 is read-only, 644 is not. It does not say whether
  // this process may write.
  o["readonly"] = (st.st_mode & 0222) == 0;
  o["fileAttributes"] = nullptr;
  o["dev"] = static_cast<std::uint64_t>(st.st_dev);
  o["ino"] = static_cast<std::uint64_t>(st.st_ino);
  // Includes the file type bits: a regular file with mode 644 gives 33188, octal 100644.
  o["mode"] = static_cast<std::uint64_t>(st.st_mode);
  o["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
  o["uid"] = static_cast<std::uint64_t>(st.st_uid);
  o["gid"] = static_cast<std::uint64_t>(st.st_gid);
  o["rdev"] = static_cast<std::uint64_t>(st.st_rdev);
  o["blksize"] = static_cast<std::uint64_t>(st.st_blksize);
  o["blocks"] = static_cast<std::uint64_t>(st.st_blocks);
  return o;
}

void exists(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  std::error_code ec;
  // An error while looking counts as not existing. Links are followed, so a link to nothing gives
  // false.
  resolve(call, fs::exists(*path, ec));
}

void mkdir(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  std::error_code ec;
  // With recursive, missing parents are made and an existing folder is fine. Without it,
  // create_directory returns false and no error for an existing folder, which is turned into an
  // error here.
  if (option_bool(call, "recursive", false)) {
    fs::create_directories(*path, ec);
  } else if (!fs::create_directory(*path, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return reject_text(call, io_error("create directory", *path, ec));
  resolve(call, nullptr);
}

void read_dir(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  std::error_code ec;
  json::array entries;
  // The error_code forms keep the iterator from throwing. A failure at the start or midway ends
  // the loop, and the check after it rejects the call instead of handing over a partial list.
  for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    const bool link = it->is_symlink(e);
    // The folder and file tests follow links, so a link to a folder has both isDirectory and
    // isSymlink true. An entry that cannot be examined shows false and does not stop the listing.
    entries.push_back(json::object{{"name", utf8::lossy(it->path().filename().string())},
                                   {"isDirectory", it->is_directory(e)},
                                   {"isFile", it->is_regular_file(e)},
                                   {"isSymlink", link}});
  }
  if (ec) return reject_text(call, io_error("read directory", *path, ec));
  resolve(call, entries);
}

void read_file(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  std::string error;
  auto bytes = read_all(*path, error);
  if (!bytes) return reject_text(call, error);
  json::array out;
  out.reserve(bytes->size());
  // The unsigned type matters: byte 0xE9 must arrive as 233, not as a negative number.
  for (unsigned char c : *bytes) out.emplace_back(static_cast<std::uint64_t>(c));
  resolve(call, out);
}

void read_text_file(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  std::string error;
  auto bytes = read_all(*path, error);
  if (!bytes) return reject_text(call, error);
  resolve(call, json::string(utf8::lossy(std::move(*bytes))));
}

void remove(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  std::error_code ec;
  // Looks at the link itself, not its target, so a link to a folder never leads to remove_all:
  // only the link is deleted.
  const auto status = fs::symlink_status(*path, ec);
  if (ec) return reject_text(call, io_error("remove", *path, ec));
  if (fs::is_directory(status) && option_bool(call, "recursive", false)) {
    fs::remove_all(*path, ec);
  } else {
    // A folder that still has entries fails here, so its content goes only when the page asks for
    // recursive.
    fs::remove(*path, ec);
  }
  if (ec) return reject_text(call, io_error("remove", *path, ec));
  resolve(call, nullptr);
}

// Describes a link's target but reports isSymlink for the path itself.
void stat_file(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  struct stat lst {};
  if (::lstat(path->c_str(), &lst) != 0) {
    return reject_text(call, io_error("get information of", *path, std::error_code(errno, std::generic_category())));
  }
  struct stat st = lst;
  // When the target cannot be reached, the link's own data is put back, so a dangling link still
  // gets an answer.
  if (S_ISLNK(lst.st_mode) && ::stat(path->c_str(), &st) != 0) st = lst;
  resolve(call, file_info(st, S_ISLNK(lst.st_mode)));
}

void write_file(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  const auto* data = member(call, "data");
  if (!data) return reject_invalid(call, "data", missing_text(call, "data"));
  if (!data->is_array()) return reject_invalid(call, "data", "invalid type: expected a list of bytes");
  std::string bytes;
  bytes.reserve(data->as_array().size());
  for (const auto& b : data->as_array()) {
    // The whole list is checked before the file is opened, so one bad entry such as 300 or 1.5
    // leaves an existing file untouched.
    if (!(b.is_int64() || b.is_uint64()) || b.to_number<std::int64_t>() < 0 || b.to_number<std::int64_t>() > 255) {
      return reject_invalid(call, "data", "invalid value: expected bytes from 0 to 255");
    }
    bytes.push_back(static_cast<char>(b.to_number<std::int64_t>()));
  }
  write_bytes(call, *path, bytes);
}

void write_text_file(const PluginCall& call) {
  auto path = scoped(call);
  if (!path) return;
  auto text = required_string(call, "data");
  if (!text) return;
  write_bytes(call, *path, *text);
}

// Both paths, each with its own base directory option, must pass the scopes before anything is
// copied. An existing target is overwritten.
void copy_file(const PluginCall& call) {
  auto from = scoped(call, "fromPath", "fromPathBaseDir");
  if (!from) return;
  auto to = scoped(call, "toPath", "toPathBaseDir");
  if (!to) return;
  std::error_code ec;
  fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
  if (ec) return reject_text(call, io_error("copy", *from, ec));
  resolve(call, nullptr);
}

}  // namespace

// Names such as remove and mkdir mean the handlers above: they hide the C functions of the same
// name, which need a leading :: in this namespace.
void add_fs_rows(PluginTable& table) {
  table.add("plugin:fs|copy_file", copy_file);
  table.add("plugin:fs|exists", exists);
  table.add("plugin:fs|mkdir", mkdir);
  table.add("plugin:fs|read_dir", read_dir);
  table.add("plugin:fs|read_file", read_file);
  table.add("plugin:fs|read_text_file", read_text_file);
  table.add("plugin:fs|remove", remove);
  table.add("plugin:fs|stat", stat_file);
  table.add("plugin:fs|write_file", write_file);
  table.add("plugin:fs|write_text_file", write_text_file);
}

}  // namespace marvolt::shell::plugin
