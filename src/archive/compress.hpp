#pragma once
// Packing a local folder into one gzip-compressed tar file (GNU headers, long names through
// "././@LongLink" entries): the root folder first, then every folder, then every file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace marvolt::archive {

struct ScannedFile {
  std::filesystem::path path;
  std::string relative;  // "/"-joined path below the folder, as text (U+FFFD for bad bytes)
  std::uint64_t size = 0;
  bool via_link = false;  // a symbolic link inside the folder to a file inside it
};

struct ScannedDir {
  std::filesystem::path path;
  std::string relative;
};

struct FolderScan {
  std::vector<ScannedFile> files;
  std::vector<ScannedDir> dirs;  // the folder itself is not included
  std::uint64_t total_bytes = 0;
  std::uint64_t links_skipped = 0;  // links whose target lies outside the folder
  std::string root_real;            // the folder with every link resolved
};

// Walks the folder depth-first in the order the file system lists it. Links are followed
// only when their target stays inside the folder (a link to a folder is listed but not
// descended into); unreadable entries and folders are left out.
FolderScan scan_folder(const std::filesystem::path& folder);

// The name every entry lies under: the last component of the path as text, "archive" when
// there is none or it is not valid UTF-8.
std::string root_name_of(const std::string& folder_path);

// What a compression found: the files that changed while they were read (their size, time
// or status changed between opening and the end of reading), stored as they were read,
// by their number and the first few paths below the folder.
struct CompressResult {
  std::uint64_t changed = 0;
  std::vector<std::string> changed_examples;
};
inline constexpr std::size_t kChangedExamples = 20;

struct CompressOptions {
  // Called once a file is open, before its data is read (tests change the file there).
  std::function<void(const std::string& relative)> on_file_opened;
};

// Packs `folder_path` into `output_path` and reports progress under `op_id`. The failure
// is the text the page shows; a cancellation fails with "操作已取消".
std::expected<CompressResult, std::string> compress_folder(const std::string& folder_path,
                                                           const std::string& output_path, const std::string& op_id,
                                                           const CompressOptions& options = {});

}  // namespace marvolt::archive
