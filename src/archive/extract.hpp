#pragma once
// Unpacking a gzip-compressed tar file into a local folder. The archive is treated as
// hostile: only regular files and folders are written, every path is opened below the
// output folder without following links, and the entry count and unpacked size are bounded.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace marvolt::archive {

struct ExtractLimits {
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_file_bytes = 64ull << 30;  // sum of the regular files' sizes
  // The inflated tar stream: the files plus room for the headers of max_entries entries.
  std::uint64_t max_stream_bytes = (64ull << 30) + (4ull << 30);
};

// Unpacks `archive_path` into `output_folder` and reports progress under `op_id`. Returns
// the name under which the archive's root folder was unpacked; the failure is the text the
// page shows ("操作已取消" for a cancellation).
std::expected<std::string, std::string> extract_archive(const std::string& archive_path,
                                                        const std::string& output_folder, const std::string& op_id,
                                                        const ExtractLimits& limits = {});

// The first component of an entry path ("/" and "\" separate): a plain name, "." or "..",
// the root "/" or a drive prefix such as "C:"; empty when the path has none.
std::string first_component(std::string_view path);
// An absolute path, a drive prefix or a ".." component: such an entry is never written.
bool escapes_output(std::string_view path);
// The entry path with its first component `scanned` replaced by `final_name`; other paths
// (such as "projectx/a" for "project") stay as they are.
std::string rename_root(std::string_view path, std::string_view scanned, std::string_view final_name);

}  // namespace marvolt::archive
