#pragma once
// The page's commands for the local machine: files, environment, launch arguments, fonts,
// clipboard file paths, and opening paths with the desktop's programs.

#include "dispatch/command_table.hpp"
#include "models/results.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::commands {

// read_text_file refuses files larger than this (1 MiB).
inline constexpr std::uint64_t kTextFileLimit = 1048576;

std::expected<void, std::string> write_file(const std::string& path, const std::vector<std::uint8_t>& contents);
std::expected<std::string, std::string> read_text_file(const std::string& path);
std::expected<std::optional<std::string>, std::string> get_env_var(const std::string& name);
std::expected<std::string, std::string> get_temp_dir();
std::expected<models::SingleInstanceLaunch, std::string> get_process_args();

void register_system_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
