#pragma once
// Files inside a running container on the remote host of an SSH session: each operation is a
// fixed shell script run through `docker exec`, and everything that comes from the user
// (paths, sizes, data) reaches the script only as its positional parameters.

#include "docker/operations.hpp"
#include "models/docker.hpp"
#include "models/results.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::docker {

inline constexpr std::size_t kMaxContainerPath = 4096;
inline constexpr std::uint64_t kDefaultReadBytes = 2'097'152;
inline constexpr std::uint64_t kMaxTransferBytes = 67'108'864;
inline constexpr std::size_t kWriteChunkBytes = 24'576;
inline constexpr std::string_view kTruncationMarker = "__CALVEX_DOCKER_FILE_TRUNCATED__:";

extern const std::string_view CONTAINER_LIST_SCRIPT;
extern const std::string_view CONTAINER_READ_SCRIPT;
extern const std::string_view CONTAINER_WRITE_INIT_SCRIPT;
extern const std::string_view CONTAINER_WRITE_PART_SCRIPT;
extern const std::string_view CONTAINER_WRITE_CHUNK_SCRIPT;
extern const std::string_view CONTAINER_WRITE_COMMIT_SCRIPT;
extern const std::string_view CONTAINER_REMOVE_PART_SCRIPT;

// "exec", the trimmed reference, "sh", "-c", the script, "sh" (its $0), then its arguments.
// A plain (not login) shell: a profile that prints would mix its text into the data.
DockerArgs container_exec_args(std::string_view container_ref, std::string_view script,
                               const std::vector<std::string>& script_args);

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_container_script(
    std::string session_id, std::string container_ref, std::string script, std::vector<std::string> script_args,
    std::uint64_t timeout_secs);

std::expected<std::string, std::string> validate_container_path(std::string_view path);
std::expected<void, std::string> validate_file_name(std::string_view name);

std::expected<std::vector<models::ContainerFileEntry>, std::string> parse_container_dir_listing(
    std::string_view dir, std::string_view output);
std::expected<models::FileReadResult, std::string> parse_container_file_read(std::string_view output);

// The sibling the data goes to before it replaces the target: ".NAME.marvolt-XXXXXX.part"
// beside it, `random` being six characters of [a-z0-9]; a long name is cut so that the
// part's own name stays within 255 bytes.
std::string part_path_for(std::string_view normalised_target, std::string_view random);

Outcome<models::FileReadResult> read_container_file(std::string session_id, std::string container_ref,
                                                    std::string path, std::uint64_t max_bytes);
Outcome<void> write_container_file(std::string session_id, std::string container_ref, std::string path,
                                   std::vector<std::uint8_t> data);

// The page's commands.
Outcome<std::vector<models::ContainerFileEntry>> container_list_dir(std::string session_id, std::string container_ref,
                                                                    std::string path);
Outcome<models::FileReadResult> container_read_file(std::string session_id, std::string container_ref,
                                                    std::string path, std::optional<std::uint64_t> max_bytes);
Outcome<void> container_write_file(std::string session_id, std::string container_ref, std::string path,
                                   std::string data_base64);
Outcome<void> container_upload_file(std::string session_id, std::string container_ref, std::string local_path,
                                    std::string container_path);
Outcome<void> container_download_file(std::string session_id, std::string container_ref, std::string container_path,
                                      std::string local_path);
Outcome<void> container_create_file(std::string session_id, std::string container_ref, std::string path);
Outcome<void> container_mkdir(std::string session_id, std::string container_ref, std::string path);
Outcome<void> container_remove_path(std::string session_id, std::string container_ref, std::string path);
Outcome<void> container_rename_path(std::string session_id, std::string container_ref, std::string from,
                                    std::string to);
Outcome<void> container_set_permissions(std::string session_id, std::string container_ref, std::string path,
                                        std::uint32_t permissions);

// The nine permission bits in octal without leading zeros ("644"; 0 gives "0").
std::string mode_text(std::uint32_t permissions);

}  // namespace marvolt::docker
