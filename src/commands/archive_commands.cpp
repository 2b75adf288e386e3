#include "commands/archive_commands.hpp"

#include "archive/compress.hpp"
#include "archive/extract.hpp"
#include "archive/operations.hpp"
#include "archive/posix_file.hpp"
#include "runtime/utf8.hpp"
#include "utils/desktop_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace marvolt::commands {
namespace {

using dispatch::arg;
using models::ArchiveCommandError;

constexpr std::string_view kTempPrefix = "marvolt_";
constexpr std::string_view kInvalidTempPath = "只允许删除 marvolt 临时文件";

ArchiveCommandError invalid_temp_path() { return {"INVALID_PATH", std::string(kInvalidTempPath)}; }

// The system temporary folder ($TMPDIR, else /tmp) with its links resolved.
std::optional<std::string> temp_folder() {
  std::error_code ec;
  const fs::path t = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return archive::real_path(t.string());
}

}  // namespace

ArchiveCommandError archive_error(const std::string& failed_code, const std::string& text) {
  if (text.find(archive::kCancelledText) != std::string::npos) return {"CANCELLED", text};
  return {failed_code, text};
}

boost::asio::awaitable<ArchiveOutcome> archive_compress_folder(std::shared_ptr<dispatch::App>, std::string folder_path,
                                                               std::string output_path, std::string op_id) {
  auto work = [folder_path, output_path, op_id] { return archive::compress_folder(folder_path, output_path, op_id); };
  auto outcome = co_await desktop::run_blocking(std::move(work));
  if (!outcome) co_return std::unexpected(ArchiveCommandError{"TASK_FAILED", "任务执行失败: " + outcome.error()});
  if (!*outcome) co_return std::unexpected(archive_error("COMPRESS_FAILED", outcome->error()));
  models::ArchiveResult result{output_path, std::nullopt};
  result.changed_count = (*outcome)->changed;
  result.changed_paths = std::move((*outcome)->changed_examples);
  co_return result;
}

boost::asio::awaitable<ArchiveOutcome> archive_extract(std::shared_ptr<dispatch::App>, std::string archive_path,
                                                       std::string output_folder, std::string op_id) {
  auto work = [archive_path, output_folder, op_id] {
    return archive::extract_archive(archive_path, output_folder, op_id);
  };
  auto outcome = co_await desktop::run_blocking(std::move(work));
  if (!outcome) co_return std::unexpected(ArchiveCommandError{"TASK_FAILED", "任务执行失败: " + outcome.error()});
  if (!*outcome) co_return std::unexpected(archive_error("EXTRACT_FAILED", outcome->error()));
  auto& extracted = **outcome;
  models::ArchiveResult result{output_folder, std::move(extracted.root)};
  result.skipped_count = extracted.skipped;
  result.skipped_paths = std::move(extracted.skipped_examples);
  co_return result;
}

bool archive_cancel(const std::string& op_id) { return archive::cancel_archive_op(op_id); }

std::expected<bool, ArchiveCommandError> is_directory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(ArchiveCommandError{"NOT_FOUND", "路径不存在: " + path});
  return S_ISDIR(st.st_mode);
}

std::expected<void, ArchiveCommandError> remove_temp_file(const std::string& path) {
  const fs::path p(path);
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name) || !name.starts_with(kTempPrefix)) {
    return std::unexpected(invalid_temp_path());
  }
  const auto temp = temp_folder();
  if (!temp) return std::unexpected(invalid_temp_path());
  // The folder the file lies in, opened once: the check and the deletion see the same one.
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // No such folder, so no such file; still refuse a path that names another place.
    std::error_code ec;
    const std::string absolute = fs::absolute(parent, ec).lexically_normal().string();
    std::error_code tec;
    const std::string lexical_temp = fs::temp_directory_path(tec).lexically_normal().string();
    if (!ec && (archive::path_inside(absolute, *temp) || (!tec && archive::path_inside(absolute, lexical_temp)))) return {};
    return std::unexpected(invalid_temp_path());
  }
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } closer{dir};
  const auto opened = archive::real_path("/proc/self/fd/" + std::to_string(dir));
  if (!opened || !archive::path_inside(*opened, *temp)) return std::unexpected(invalid_temp_path());
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};  // already gone
  if (::unlinkat(dir, name.c_str(), 0) != 0) {
    return std::unexpected(ArchiveCommandError{"DELETE_FAILED", std::string("删除文件失败: ") + std::strerror(errno)});
  }
  return {};
}

void register_archive_commands(dispatch::CommandTable& table) {
  table.async("archive_compress_folder", archive_compress_folder, dispatch::app_handle(), arg<std::string>("folderPath"),
              arg<std::string>("outputPath"), arg<std::string>("opId"));
  table.async("archive_extract", archive_extract, dispatch::app_handle(), arg<std::string>("archivePath"),
              arg<std::string>("outputFolder"), arg<std::string>("opId"));
  // The two small ones answer from the runtime's task: a metadata call or one deletion.
  table.async(
      "archive_cancel",
      [](std::string op_id) -> boost::asio::awaitable<bool> { co_return archive_cancel(op_id); },
      arg<std::string>("opId"));
  table.async(
      "is_directory",
      [](std::string path) -> boost::asio::awaitable<std::expected<bool, ArchiveCommandError>> {
        co_return is_directory(path);
      },
      arg<std::string>("path"));
  table.async(
      "remove_temp_file",
      [](std::string path) -> boost::asio::awaitable<std::expected<void, ArchiveCommandError>> {
        co_return remove_temp_file(path);
      },
      arg<std::string>("path"));
}

}  // namespace marvolt::commands
