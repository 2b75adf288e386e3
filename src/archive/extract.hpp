#pragma once
// Unpacking a gzip-compressed tar file into a local folder. The archive is treated as
// hostile: only regular files and folders are written, every path is opened below the
// output folder without following links, and the entry count and unpacked size are bounded.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::archive {

struct ExtractLimits {
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_file_bytes = 64ull << 30;  // sum of the regular files' sizes
  // The inflated tar stream: the files plus room for the headers of max_entries entries.
  std::uint64_t max_stream_bytes = (64ull << 30) + (4ull << 30);
  // What one extraction writes at most (the regular files' bytes): this many times the
  // archive's own size, or min_write_cap when that is more.
  std::uint64_t write_cap_ratio = 100;
  std::uint64_t min_write_cap = 1ull << 30;
  // Room left free on the output's file system, checked before the work and again after
  // every `space_check_every` bytes written.
  std::uint64_t keep_free = 16ull << 20;
  std::uint64_t space_check_every = 64ull << 20;
  // The free bytes of the file system holding an existing path (statvfs when unset);
  // nothing when unknown. Tests stand in for a filling disk.
  std::function<std::optional<std::uint64_t>(const std::string& path)> free_space;
};

// What an extraction did: the name under which the archive's root folder was unpacked, and
// the entries it left out because they lie outside that folder (escaping paths included):
// their number and the first few paths.
struct ExtractResult {
  std::string root;
  std::uint64_t skipped = 0;
  std::vector<std::string> skipped_examples;
};
inline constexpr std::size_t kSkippedExamples = 5;

// Unpacks `archive_path` into `output_folder` and reports progress under `op_id`. Only the
// archive's root folder (the first component of its first entry) is written; the failure
// is the text the page shows ("操作已取消" for a cancellation). A failure for the write cap
// or the free space removes what this extraction wrote.
std::expected<ExtractResult, std::string> extract_archive(const std::string& archive_path,
                                                          const std::string& output_folder, const std::string& op_id,
                                                          const ExtractLimits& limits = {});

// The first component of an entry path ("/" and "\" separate): a plain name, "." or "..",
// the root "/" or a drive prefix such as "C:"; empty when the path has none.
std::string first_component(std::string_view path);
// The path without its leading "." components ("./a/b" is "a/b").
std::string_view without_dot_prefix(std::string_view path);
// An absolute path, a drive prefix or a ".." component: such an entry is never written.
bool escapes_output(std::string_view path);
// The entry path with its first component `scanned` replaced by `final_name`; other paths
// (such as "projectx/a" for "project") stay as they are.
std::string rename_root(std::string_view path, std::string_view scanned, std::string_view final_name);

}  // namespace marvolt::archive
