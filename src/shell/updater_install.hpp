#pragma once
// Replacing the program's own file with a verified update: only a copy the user owns and
// can write, in a folder the user owns and can write, outside the system's folders (a copy
// the system's package tools installed is theirs to update). The package is downloaded
// beside the program, checked, made executable, flushed to disk and renamed over the old
// file in one step, so the program's path holds either the old file or the new one.

#include <expected>
#include <filesystem>
#include <string>

namespace marvolt::shell::updater {

// The program's file as it was when the process started (after an update the link of the
// running image names a removed file).
const std::filesystem::path& program_path();

// Whether `program` may be replaced; the error says why not.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& program);

// A new empty file beside `program` for the download (mode 0600), open for writing. Earlier
// leftovers of interrupted downloads in that folder are removed first.
struct DownloadFile {
  std::filesystem::path path;
  int fd = -1;
};
std::expected<DownloadFile, std::string> create_download_file(const std::filesystem::path& program);

// The file is an x86-64 ELF executable (or a shared object, as position-independent
// executables are).
std::expected<void, std::string> check_executable(const std::filesystem::path& file);

// Checks the downloaded file, gives it mode 0755, flushes it and renames it over `program`,
// then flushes the folder. On failure `program` is untouched (the download is left for the
// caller to remove).
std::expected<void, std::string> install_file(const DownloadFile& download, const std::filesystem::path& program);

}  // namespace marvolt::shell::updater
