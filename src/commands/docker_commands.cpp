#include "commands/docker_commands.hpp"

#include "docker/container_files.hpp"
#include "docker/operations.hpp"

namespace marvolt::commands {

namespace {

namespace d = docker;
using dispatch::arg;
using dispatch::opt;
using models::DockerAvailability;

template <class T>
using Outcome = d::Outcome<T>;

d::Target remote(std::string session_id) { return d::Target{std::move(session_id)}; }

boost::asio::awaitable<DockerAvailability> remote_check(std::string session_id) {
  co_return co_await d::check_available(remote(std::move(session_id)));
}
boost::asio::awaitable<DockerAvailability> local_check() { co_return co_await d::check_available(d::Target{}); }

Outcome<std::vector<models::DockerContainer>> remote_containers(std::string session_id) {
  co_return co_await d::list_containers(remote(std::move(session_id)));
}
Outcome<std::vector<models::DockerContainer>> local_containers() { co_return co_await d::list_containers(d::Target{}); }
Outcome<std::vector<models::DockerImage>> remote_images(std::string session_id) {
  co_return co_await d::list_images(remote(std::move(session_id)));
}
Outcome<std::vector<models::DockerImage>> local_images() { co_return co_await d::list_images(d::Target{}); }

Outcome<void> remote_action(std::string session_id, std::string ref, std::string action) {
  co_return co_await d::container_action(remote(std::move(session_id)), std::move(ref), std::move(action));
}
Outcome<void> local_action(std::string ref, std::string action) {
  co_return co_await d::container_action(d::Target{}, std::move(ref), std::move(action));
}
Outcome<std::string> remote_logs(std::string session_id, std::string ref, std::optional<std::uint32_t> tail) {
  co_return co_await d::container_logs(remote(std::move(session_id)), std::move(ref), tail);
}
Outcome<std::string> local_logs(std::string ref, std::optional<std::uint32_t> tail) {
  co_return co_await d::container_logs(d::Target{}, std::move(ref), tail);
}
Outcome<std::string> remote_inspect(std::string session_id, std::string ref) {
  co_return co_await d::container_inspect(remote(std::move(session_id)), std::move(ref));
}
Outcome<std::string> local_inspect(std::string ref) { co_return co_await d::container_inspect(d::Target{}, std::move(ref)); }
Outcome<void> remote_rm(std::string session_id, std::string ref, std::optional<bool> force) {
  co_return co_await d::remove_container(remote(std::move(session_id)), std::move(ref), force);
}
Outcome<void> local_rm(std::string ref, std::optional<bool> force) {
  co_return co_await d::remove_container(d::Target{}, std::move(ref), force);
}
Outcome<void> remote_rmi(std::string session_id, std::string ref, std::optional<bool> force) {
  co_return co_await d::remove_image(remote(std::move(session_id)), std::move(ref), force);
}
Outcome<void> local_rmi(std::string ref, std::optional<bool> force) {
  co_return co_await d::remove_image(d::Target{}, std::move(ref), force);
}

}  // namespace

void register_docker_commands(dispatch::CommandTable& table) {
  using S = std::string;
  table.async("docker_remote_check_available", remote_check, arg<S>("sessionId"));
  table.async("docker_check_available", local_check);
  table.async("docker_remote_list_containers", remote_containers, arg<S>("sessionId"));
  table.async("docker_list_containers", local_containers);
  table.async("docker_remote_list_images", remote_images, arg<S>("sessionId"));
  table.async("docker_list_images", local_images);
  table.async("docker_remote_container_action", remote_action, arg<S>("sessionId"), arg<S>("containerRef"),
              arg<S>("action"));
  table.async("docker_container_action", local_action, arg<S>("containerRef"), arg<S>("action"));
  table.async("docker_remote_container_logs", remote_logs, arg<S>("sessionId"), arg<S>("containerRef"),
              opt<std::uint32_t>("tail"));
  table.async("docker_container_logs", local_logs, arg<S>("containerRef"), opt<std::uint32_t>("tail"));
  table.async("docker_remote_container_inspect", remote_inspect, arg<S>("sessionId"), arg<S>("containerRef"));
  table.async("docker_container_inspect", local_inspect, arg<S>("containerRef"));
  table.async("docker_remote_remove_container", remote_rm, arg<S>("sessionId"), arg<S>("containerRef"),
              opt<bool>("force"));
  table.async("docker_remove_container", local_rm, arg<S>("containerRef"), opt<bool>("force"));
  table.async("docker_remote_remove_image", remote_rmi, arg<S>("sessionId"), arg<S>("imageRef"), opt<bool>("force"));
  table.async("docker_remove_image", local_rmi, arg<S>("imageRef"), opt<bool>("force"));
  table.async("docker_remote_container_list_dir", d::container_list_dir, arg<S>("sessionId"), arg<S>("containerRef"),
              arg<S>("path"));
  table.async("docker_remote_container_read_file", d::container_read_file, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("path"), opt<std::uint64_t>("maxBytes"));
  table.async("docker_remote_container_write_file", d::container_write_file, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("path"), arg<S>("dataBase64"));
  table.async("docker_remote_container_create_file", d::container_create_file, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("path"));
  table.async("docker_remote_container_mkdir", d::container_mkdir, arg<S>("sessionId"), arg<S>("containerRef"),
              arg<S>("path"));
  table.async("docker_remote_container_remove_path", d::container_remove_path, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("path"));
  table.async("docker_remote_container_rename_path", d::container_rename_path, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("from"), arg<S>("to"));
  table.async("docker_remote_container_set_permissions", d::container_set_permissions, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("path"), arg<std::uint32_t>("permissions"));
  table.async("docker_remote_container_upload_file", d::container_upload_file, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("localPath"), arg<S>("containerPath"));
  table.async("docker_remote_container_download_file", d::container_download_file, arg<S>("sessionId"),
              arg<S>("containerRef"), arg<S>("containerPath"), arg<S>("localPath"));
}

}  // namespace marvolt::commands
