#pragma once
// The two ways a docker command runs: on the remote host of a live SSH session, wrapped in a
// shell script that brings standard output, standard error and the exit status back apart
// between fixed markers (the remote exec only answers one mixed text), or on this machine as
// a child process started by argument vector. Also the check of container and image
// references that every command taking one applies before anything runs.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::docker {

// What followed `docker` on the command line; `docker` itself is never part of it.
using DockerArgs = std::vector<std::string>;

// The result of a docker call that ended with status 0.
struct DockerCommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  friend bool operator==(const DockerCommandOutput&, const DockerCommandOutput&) = default;
};

struct MarkedOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t status = 0;
  friend bool operator==(const MarkedOutput&, const MarkedOutput&) = default;
};

inline constexpr std::string_view kStdoutBegin = "__CALVEX_DOCKER_STDOUT_BEGIN__";
inline constexpr std::string_view kStdoutEnd = "__CALVEX_DOCKER_STDOUT_END__";
inline constexpr std::string_view kStderrBegin = "__CALVEX_DOCKER_STDERR_BEGIN__";
inline constexpr std::string_view kStderrEnd = "__CALVEX_DOCKER_STDERR_END__";
inline constexpr std::string_view kExitMarker = "__CALVEX_DOCKER_EXIT:";

// Output kept of each stream of the local docker process (the remote exec keeps 8 MiB in all).
inline constexpr std::size_t kLocalStreamCap = 8 * 1024 * 1024;

inline constexpr std::string_view kRefEmpty = "Docker 对象标识不能为空";
inline constexpr std::string_view kRefTooLong = "Docker 对象标识过长";
inline constexpr std::string_view kRefIllegal = "Docker 对象标识包含非法字符";
inline constexpr std::string_view kArgumentNul = "Docker 命令参数包含 NUL 字符";
inline constexpr std::string_view kLocalNotFound = "未找到 docker 命令，请先安装 Docker Desktop 或 Docker CLI";
inline constexpr std::string_view kLocalOutputTooLarge = "Docker 命令输出超过 8 MB 上限";

// One argument as a single-quoted shell word, inner quotes written '"'"'.
std::string docker_shell_quote(std::string_view text);

// Trimmed of Unicode white space: 1 to 256 bytes of ASCII letters, digits and "-._/:@", not
// beginning with "-" (which docker would read as an option).
std::expected<void, std::string> validate_docker_object_ref(std::string_view ref);

// The script the remote shell runs for one docker call (its statements joined by "; "), and
// the whole exec command line: "/bin/sh -c " and the script quoted. Fails when an argument
// holds a NUL.
std::expected<std::string, std::string> docker_wrapper_script(const DockerArgs& args);
std::expected<std::string, std::string> wrap_docker_command(const DockerArgs& args);

std::expected<MarkedOutput, std::string> parse_docker_marked_output(std::string_view reply);

// The error text of a call that ended with another status: the trimmed standard error, else
// the trimmed standard output, else `fallback_prefix` and the arguments joined by blanks.
std::string failure_text(std::string_view stdout_text, std::string_view stderr_text, std::string_view fallback_prefix,
                         const DockerArgs& args);

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_remote_docker_command(
    std::string session_id, DockerArgs args, std::uint64_t timeout_secs);

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_docker_command(DockerArgs args,
                                                                                            std::uint64_t timeout_secs);

}  // namespace marvolt::docker
