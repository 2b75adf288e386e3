/*
 * Implements the local-machine commands and registers them in a dispatch table under the names the
 * page calls. Results travel as std::expected, whose error side holds a ready-made message, so
 * foreseen failures come back as values and not as exceptions. The file, environment and argument
 * functions talk to the system directly, while opening paths and reading the clipboard are left to
 * the desktop and clipboard helpers. In the coroutines, the existence check and the folder
 * creation go through run_blocking, and the program chooser goes through run_on_ui.
 * register_system_commands ties each payload key to a parameter.
 */
#include "commands/system_commands.hpp"

#include "runtime/utf8.hpp"

#include "runtime/text.hpp"
#include "runtime/app_paths.hpp"
#include "runtime/ui_thread.hpp"
#include "utils/clipboard_paths.hpp"
#include "utils/desktop_process.hpp"
#include "utils/fonts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::commands {
namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  // A descriptor of -1 means nothing is owned, which covers both a failed open and a descriptor
  // that write_file has taken back to close itself.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<std::vector<std::string>, std::string> process_arguments() {
  // The kernel's copy of the arguments, split exactly as exec received them.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected("cannot read /proc/self/cmdline");
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  // Each argument ends with NUL, so "a\0\0b\0" gives "a", "" and "b": an empty argument is kept,
  // and after "b" start equals the size, so the last NUL adds no extra entry.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    // Arguments may hold any bytes; the lossy conversion keeps a malformed one in its place, so
    // later arguments do not shift.
    argv.push_back(utf8::lossy(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return argv;
}

std::expected<std::vector<std::string>, std::string> list_system_fonts() {
  // Two kinds of failure are told apart by their message: an error that list_font_families
  // returns, and an exception thrown on the way, which must not escape to the caller.
  try {
    auto names = fonts::list_font_families();
    if (!names) return std::unexpected("枚举系统字体失败: " + names.error());
    return std::move(*names);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("字体枚举任务失败: ") + e.what());
  }
}

std::expected<void, std::string> load_system_font(const std::string&, std::uint16_t, bool) {
  // The web view reaches every installed font by its family name through fontconfig.
  return std::unexpected("此平台不需要导出系统字体");
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> read_clipboard_file_paths() {
  co_return co_await clipboard::read_file_paths();
}

// stat follows symbolic links, so a dangling link counts as missing, and so does a path whose
// parent folder may not be searched.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// In these coroutines every lambda handed to co_await is a named local: g++ 12 destroys a
// closure that is a temporary inside a co_await expression twice.
boost::asio::awaitable<std::expected<void, std::string>> open_path_with_default_app(std::string path) {
  // Carries both results out of the blocking task; opened has meaning only when found is true.
  struct Attempt {
    bool found = false;
    std::expected<void, std::string> opened;
  };
  // The lambda holds its own copy of the path, because the coroutine still needs the original for
  // its messages after the task has run.
  auto try_open = [path] {
    if (!exists(path)) return Attempt{false, {}};
    return Attempt{true, desktop::open_with_default_app(path)};
  };
  auto attempt = co_await desktop::run_blocking(std::move(try_open));
  // Three layers are unpacked in order: the task itself failed, the file was missing, or the
  // opening succeeded. What remains is a failed opening, which leads to the chooser.
  if (!attempt) co_return std::unexpected("打开文件失败: " + attempt.error());
  if (!attempt->found) co_return std::unexpected("文件不存在: " + path);
  if (attempt->opened) co_return std::expected<void, std::string>{};
  // Typically no application is associated with the file's type: let the user pick one.
  auto show = [path] { return desktop::show_open_with_dialog(path); };
  auto dialog = co_await runtime::run_on_ui(std::move(show));
  // The first error is the reason the chooser was tried at all, so both are reported, with the
  // chooser's own error in brackets.
  if (!dialog) co_return std::unexpected(fmt::format("打开文件失败: {} ({})", attempt->opened.error(), dialog.error()));
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> open_path_with_app(const std::string& path, const std::string& app_path) {
  // The file is checked before the program, so when both are missing the message names the file.
  if (!exists(path)) return std::unexpected("文件不存在: " + path);
  if (!exists(app_path)) return std::unexpected("程序不存在: " + app_path);
  auto launched = desktop::launch_program(app_path, path);
  if (!launched) return std::unexpected("打开文件失败: " + launched.error());
  return {};
}

boost::asio::awaitable<std::expected<void, std::string>> open_path(std::string path) {
  co_return co_await desktop::open_in_file_manager(std::move(path));
}

boost::asio::awaitable<std::expected<void, std::string>> open_log_dir(std::shared_ptr<dispatch::App>) {
  auto log_dir = paths::app_log_dir();
  if (!log_dir) co_return std::unexpected("无法获取应用数据目录: " + log_dir.error());
  const auto dir = *log_dir;
  auto create = [dir]() -> std::expected<void, std::string> {
    if (auto ec = paths::ensure_private_dir(dir)) return std::unexpected(ec.message());
    return {};
  };
  auto created = co_await desktop::run_blocking(std::move(create));
  // The outer result tells whether the background task ran, the inner one whether the folder could
  // be made. The file manager is asked only after both succeed.
  if (!created) co_return std::unexpected(std::string("background task failed"));
  if (!*created) co_return std::unexpected(created->error());
  std::string folder = dir.string();
  co_return co_await desktop::open_in_file_manager(std::move(folder));
}

}  // namespace

std::expected<void, std::string> write_file(const std::string& path, const std::vector<std::uint8_t>& contents) {
  auto fail = [](int code) { return std::unexpected("写入文件失败: " + errno_text(code)); };
  // O_TRUNC empties an existing file at once, so a write that fails later leaves the file
  // shortened, not with its old contents. The mode 0666 is narrowed by the process's umask.
  Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return fail(errno);
  std::size_t done = 0;
  // write may accept fewer bytes than offered, so the loop goes on from what was taken. Empty
  // contents skip the loop and leave an empty file.
  while (done < contents.size()) {
    const ssize_t n = ::write(out.fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  const int fd = out.fd;
  // Ownership is given up before the explicit close; otherwise the destructor would close the same
  // number again, which by then could belong to another thread's file.
  out.fd = -1;
  // A delayed write error (full disk on a network file system) shows up only here.
  if (::close(fd) != 0) return fail(errno);
  return {};
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("文件不存在: " + path);
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("读取文件信息失败: " + errno_text(errno));
  const auto too_large = [&] { return std::unexpected(fmt::format("文件过大(>{} bytes): {}", kTextFileLimit, path)); };
  // A file of exactly the limit passes; this check spares opening and reading one already known to
  // be larger.
  if (static_cast<std::uint64_t>(st.st_size) > kTextFileLimit) return too_large();

  auto fail = [](std::string detail) { return std::unexpected("读取文本文件失败: " + detail); };
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(errno_text(errno));
  // Read at most one byte past the limit: a file that grew since the size check, or a
  // device that reports size 0 and never ends, cannot make this read unbounded.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char chunk[65536];
  while (text.size() <= kTextFileLimit) {
    // The last request shrinks to what is left of limit plus one. With the limit of 1048576,
    // sixteen full chunks of 65536 reach it exactly, and the next request asks for a single byte
    // to learn whether more follows.
    const std::size_t want = std::min(sizeof chunk, static_cast<std::size_t>(kTextFileLimit + 1 - text.size()));
    const ssize_t n = ::read(in.fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.size() > kTextFileLimit) return too_large();
  // Invalid text is refused, not repaired, so the page never receives contents that differ from
  // the file. A byte order mark, line ends and NUL bytes pass through unchanged.
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::expected<std::optional<std::string>, std::string> get_env_var(const std::string& name) {
  const std::string key(text::trim_unicode(name));
  if (key.empty()) return std::unexpected("环境变量名不能为空");
  // No variable can be named with "=" or NUL; getenv would misread such a name.
  if (key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::optional<std::string>();
  const char* value = std::getenv(key.c_str());
  // An unset variable and one whose value is not UTF-8 both answer with no value; an error is kept
  // for an empty name.
  if (!value || !utf8::is_valid(value)) return std::optional<std::string>();
  return std::optional<std::string>(value);
}

std::expected<std::string, std::string> get_temp_dir() {
  // The folder the platform's temporary-file functions use: $TMPDIR, else /tmp.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  if (!utf8::is_valid(dir)) {
    return std::unexpected("临时目录路径包含非法字符");
  }
  return dir;
}

std::expected<models::SingleInstanceLaunch, std::string> get_process_args() {
  auto argv = process_arguments();
  std::vector<char> buffer(4096);
  while (!::getcwd(buffer.data(), buffer.size())) {
    // ERANGE means only that the path did not fit, so the buffer doubles from 4096 to 8192 and so
    // on. Another error, such as a deleted working folder, ends the call.
    if (errno != ERANGE) return std::unexpected("获取当前目录失败: " + errno_text(errno));
    buffer.resize(buffer.size() * 2);
  }
  std::string cwd = utf8::lossy(buffer.data());
  // Without /proc the name the program was started by still stands first.
  if (!argv || argv->empty()) argv = std::vector<std::string>{utf8::lossy(program_invocation_name)};
  // Only the arguments and the folder are filled in; the other members keep their defaults.
  return models::SingleInstanceLaunch{std::move(*argv), std::move(cwd)};
}

// The arg entries follow the order of the handler's parameters, and their names are the payload
// keys, so app_path is read from "appPath". Renaming a key or command here breaks the page's
// calls.
void register_system_commands(dispatch::CommandTable& table) {
  using namespace dispatch;
  table.sync("get_temp_dir", get_temp_dir);
  table.sync("get_process_args", get_process_args);
  table.sync("get_env_var", [](std::string name) { return get_env_var(name); }, arg<std::string>("name"));
  table.sync(
      "write_file", [](std::string path, std::vector<std::uint8_t> contents) { return write_file(path, contents); },
      arg<std::string>("path"), arg<std::vector<std::uint8_t>>("contents"));
  table.sync("read_text_file", [](std::string path) { return read_text_file(path); }, arg<std::string>("path"));
  table.async("list_system_fonts", list_system_fonts);
  table.async(
      "load_system_font",
      [](std::string family, std::uint16_t weight, bool italic) { return load_system_font(family, weight, italic); },
      arg<std::string>("family"), arg<std::uint16_t>("weight"), arg<bool>("italic"));
  table.async("read_clipboard_file_paths", read_clipboard_file_paths);
  table.async("open_path", open_path, arg<std::string>("path"));
  table.async(
      "open_path_with_app", [](std::string path, std::string app_path) { return open_path_with_app(path, app_path); },
      arg<std::string>("path"), arg<std::string>("appPath"));
  table.async("open_path_with_default_app", open_path_with_default_app, arg<std::string>("path"));
  // The app handle is supplied by the dispatcher and is not read from the payload.
  table.async("open_log_dir", open_log_dir, app_handle());
}

}  // namespace marvolt::commands
