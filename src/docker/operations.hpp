#pragma once
// The docker operations behind the page's commands: availability and its error kinds, the
// container and image listings, inspection, logs, and the container and image actions, each
// on the remote host of an SSH session and (the local twins) on this machine.

#include "docker/runner.hpp"
#include "models/docker.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::docker {

template <class T>
using Outcome = boost::asio::awaitable<std::expected<T, std::string>>;

// Where a docker call runs: the remote host of `session_id`, or this machine when empty.
struct Target {
  std::optional<std::string> session_id;
};

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_on(const Target& target, DockerArgs args,
                                                                               std::uint64_t timeout_secs);

// ---- availability ----------------------------------------------------------------------

models::DockerAvailability classify_docker_error(std::string text);
boost::asio::awaitable<models::DockerAvailability> check_available(Target target);

// ---- listings --------------------------------------------------------------------------

std::expected<models::DockerContainer, std::string> parse_docker_containers(std::string_view line);
std::expected<models::DockerImage, std::string> parse_docker_images(std::string_view line);
std::expected<std::vector<models::DockerContainer>, std::string> list_docker_containers(std::string_view output);
std::expected<std::vector<models::DockerImage>, std::string> list_docker_images(std::string_view output);

Outcome<std::vector<models::DockerContainer>> list_containers(Target target);
Outcome<std::vector<models::DockerImage>> list_images(Target target);

// ---- inspection, logs, actions ---------------------------------------------------------

inline constexpr std::uint32_t kDefaultLogTail = 300;
inline constexpr std::uint32_t kMaxLogTail = 2000;
std::uint32_t clamp_log_tail(std::optional<std::uint32_t> tail);

Outcome<std::string> container_inspect(Target target, std::string container_ref);
Outcome<std::string> container_logs(Target target, std::string container_ref, std::optional<std::uint32_t> tail);

std::expected<std::string, std::string> parse_container_action(std::string_view action);
Outcome<void> container_action(Target target, std::string container_ref, std::string action);
Outcome<void> remove_container(Target target, std::string container_ref, std::optional<bool> force);
Outcome<void> remove_image(Target target, std::string image_ref, std::optional<bool> force);

}  // namespace marvolt::docker
