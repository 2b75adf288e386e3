#pragma once
// Opening files, folders and URIs with the desktop's programs, through GIO. Nothing here
// waits for the opened program: each call returns once the program has been started.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "runtime/blocking.hpp"

namespace marvolt::desktop {

// Opens a local file or folder (relative paths are taken from the current folder) with the
// application the desktop associates with its content type; a folder opens in the file
// manager. The error is GIO's text, e.g. when no application handles the type. Blocks for
// as long as the launch takes.
std::expected<void, std::string> open_with_default_app(const std::string& path);

// Opens a URI (https:, mailto:, file:, ...) with the desktop's handler for its scheme.
std::expected<void, std::string> open_uri_with_default_app(const std::string& uri);

// Starts `program` with `file` as its one argument, detached from this process (its
// standard streams go to /dev/null). A desktop entry (a ".desktop" file) is launched as
// the desktop would launch it, with the file. `file` is made absolute first so that the
// program can never read it as an option.
std::expected<void, std::string> launch_program(const std::string& program, const std::string& file);

// Shows the desktop's "Open With" chooser for a local file; the chosen application is
// started with it. Must run on the UI thread; fails when there is no display. Returns once
// the chooser is shown.
std::expected<void, std::string> show_open_with_dialog(const std::string& path);

// Blocking work from a coroutine (kept here under its old name for the desktop callers).
using runtime::run_blocking;

// Opens `path` (usually a folder) in the file manager from a blocking worker:
// "启动文件管理器失败: " and the worker's error when the worker fails, "打开路径失败: " and
// the system's error when the path cannot be opened. The path is not checked beforehand.
boost::asio::awaitable<std::expected<void, std::string>> open_in_file_manager(std::string path);

}  // namespace marvolt::desktop
