#pragma once
// The page's archive and local-path commands: packing and unpacking folders for the folder
// transfers, cancelling them, telling folders from files, and removing the program's own
// temporary files.

#include "dispatch/command_table.hpp"
#include "models/results.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

namespace marvolt::commands {

using ArchiveOutcome = std::expected<models::ArchiveResult, models::ArchiveCommandError>;

boost::asio::awaitable<ArchiveOutcome> archive_compress_folder(std::shared_ptr<dispatch::App> app,
                                                               std::string folder_path, std::string output_path,
                                                               std::string op_id);
boost::asio::awaitable<ArchiveOutcome> archive_extract(std::shared_ptr<dispatch::App> app, std::string archive_path,
                                                       std::string output_folder, std::string op_id);
bool archive_cancel(const std::string& op_id);

std::expected<bool, models::ArchiveCommandError> is_directory(const std::string& path);
// Deletes a file whose name begins with "marvolt_" and that lies inside the system's
// temporary folder; a file already gone counts as deleted.
std::expected<void, models::ArchiveCommandError> remove_temp_file(const std::string& path);

// The worker's outcome as the page receives it: "TASK_FAILED" when the worker delivered
// nothing, "CANCELLED" for a text holding "操作已取消", else `failed_code`.
models::ArchiveCommandError archive_error(const std::string& failed_code, const std::string& text);

void register_archive_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
