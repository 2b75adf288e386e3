/*
 * Gives the page the path of one of three fixed work folders, making the folder on the way. A name
 * must equal a list entry exactly, so neither a separator nor ".." can get into the path joined
 * below the data folder.
 */
#include "commands/work_folder_commands.hpp"

#include "runtime/app_paths.hpp"

#include <array>
#include <string_view>

namespace marvolt::commands {
namespace {

// "browser-downloads": what the served page hands to the browser as downloads.
constexpr std::array<std::string_view, 3> kWorkFolders = {"local-edit", "sftp_upload_tmp", "browser-downloads"};

}  // namespace

std::expected<std::string, std::string> private_work_dir(const std::string& name) {
  bool known = false;
  for (const auto folder : kWorkFolders) known = known || folder == name;
  if (!known) return std::unexpected("未知的工作目录: " + name);
  auto base = paths::app_data_dir();
  if (!base) return std::unexpected("无法获取应用数据目录: " + base.error());
  const auto dir = *base / name;
  // Runs on every call, so a folder that already exists has its mode corrected before its path is
  // returned.
  if (auto ec = paths::ensure_private_dir(dir)) return std::unexpected("创建工作目录失败: " + ec.message());
  return dir.string();
}

void register_work_folder_commands(dispatch::CommandTable& table) {
  table.sync("private_work_dir", [](std::string name) { return private_work_dir(name); },
             dispatch::arg<std::string>("name"));
}

}  // namespace marvolt::commands
