#pragma once
// Session recordings: one JSON text per recording, kept as <folder>/<id>.json. The folder is
// the setting `recording_dir` when it is set, else <Documents>/Calvex/recordings. The texts are
// stored and returned as they are; nothing here parses them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::repositories {

// The user's documents folder: $XDG_DOCUMENTS_DIR, the XDG user-dirs file, else ~/Documents.
std::expected<std::filesystem::path, std::string> documents_dir();

std::expected<std::string, std::string> get_recording_dir();
std::expected<std::string, std::string> ensure_recording_dir();
std::expected<void, std::string> save_recording(std::string_view id, std::string_view content);
std::expected<std::string, std::string> load_recording(std::string_view id);
std::expected<std::vector<std::string>, std::string> list_recordings();
std::expected<void, std::string> delete_recording(std::string_view id);
std::expected<void, std::string> export_recording(std::string_view id, std::string_view dest_path,
                                                  std::string_view content);
std::expected<std::string, std::string> import_recording_file(std::string_view source_path);

}  // namespace marvolt::repositories
