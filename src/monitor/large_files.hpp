#pragma once
// Finding the largest files on the remote host of a live SSH session, and emptying or
// removing one. Paths reach the remote shell only single-quoted; the virtual file systems
// are never searched and a fixed list of system locations is never touched.

#include "models/docker.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::monitor {

inline constexpr std::string_view kSystemLogTarget = "marvolt_lib::commands::system";
inline constexpr std::uint64_t kCleanTimeoutSecs = 10;

using models::LargeFileEntry;

// The remote search line for the checked paths, or the error text of the first check that
// fails. `timeout_secs` receives the remote execution's limit (the search's + 30 s).
struct ScanPlan {
  std::string command;
  std::uint64_t timeout_secs = 0;
};
std::expected<ScanPlan, std::string> plan_large_file_scan(std::string_view search_paths, std::uint32_t min_size_mb,
                                                          std::uint32_t top_n);

// The du lines of the output (size in du -h form, then a path from "/"), first of each path,
// terminal escapes removed, at most `limit` of them. Other lines are skipped.
std::vector<LargeFileEntry> parse_large_files(std::string_view text, std::size_t limit = SIZE_MAX);
// "1.5G" and the like in bytes (saturating); 0 when the text is not in that form.
std::uint64_t size_text_bytes(std::string_view size);

// The scan's result from the remote output: its du lines, or "扫描文件失败: " and the first
// line of an output that holds text but no du line.
std::expected<std::vector<LargeFileEntry>, std::string> scan_outcome(std::string_view output, std::uint32_t top_n);

// The remote line of a clean-up, or the error text of the first check that fails.
std::expected<std::string, std::string> plan_clean_file(std::string_view file_path, std::string_view action);

// Success when the output's last line is "OK" and it holds no "FAIL"; else
// "操作未成功完成: " and the output.
std::expected<void, std::string> clean_outcome(std::string_view file_path, std::string_view action,
                                               std::string_view output);

boost::asio::awaitable<std::expected<std::vector<LargeFileEntry>, std::string>> scan_large_files(
    std::string session_id, std::string search_paths, std::uint32_t min_size_mb, std::uint32_t top_n);
boost::asio::awaitable<std::expected<void, std::string>> clean_file(std::string session_id, std::string file_path,
                                                                    std::string action);

}  // namespace marvolt::monitor
