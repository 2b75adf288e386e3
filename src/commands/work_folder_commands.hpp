#pragma once
// The page's private work folders under the application data folder: the local copies of
// remote files opened in a local program, the upload staging (drops and the browser's file
// chooser) and the served page's downloads. Each is created 0700 (owner only) when asked for.

#include "dispatch/command_table.hpp"

#include <expected>
#include <string>

namespace marvolt::commands {

// The folder `name` ("local-edit", "sftp_upload_tmp" or "browser-downloads") below the application data folder,
// created or made 0700; any other name is refused.
std::expected<std::string, std::string> private_work_dir(const std::string& name);

void register_work_folder_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
