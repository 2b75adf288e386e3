#pragma once
// The list of WSL distributions that the page offers as local shells. WSL exists only on
// Windows: elsewhere the tool is looked for all the same (SystemRoot, then PATH) and is
// normally not found, which answers "未找到 wsl.exe，请确认已安装 WSL".

#include "dispatch/command_table.hpp"
#include "commands/wsl_listing.hpp"
#include "models/terminals.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::commands {

inline constexpr std::chrono::milliseconds kWslListTimeLimit{5000};
// Output kept of each stream of the tool; more is read and dropped.
inline constexpr std::size_t kWslOutputLimit = 1 << 20;

// $SystemRoot/System32/wsl.exe when that is a regular file, else "wsl.exe".
std::string find_wsl_exe();

struct WslListRun {
  std::string program = find_wsl_exe();
  std::vector<std::string> args{"-l", "-v"};
  std::optional<std::string> search_path;  // the PATH to search; none: ours
  std::chrono::milliseconds time_limit = kWslListTimeLimit;
};

// Runs the tool and reads its table. Blocks the calling thread, at most about the time
// limit (the tool's process group is killed then).
std::expected<std::vector<models::WslDistribution>, std::string> wsl_list_distributions(const WslListRun& run = {});

void register_wsl_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
