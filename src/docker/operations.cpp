/*
 * Runs the Docker commands for containers and images, either on this machine or on the remote host
 * of a session. Each operation builds an argument list, passes it to run_on with a time limit in
 * seconds, and turns the output into a result or hands the error text on. Operations that take a
 * container or image reference validate it first and return before running anything if it is
 * refused.
 */
#include "docker/operations.hpp"

#include "models/json_text.hpp"
#include "runtime/utf8.hpp"

#include <algorithm>
#include <cctype>

namespace marvolt::docker {

namespace {

std::string trimmed(const std::string& s) { return std::string(utf8::trim(s)); }

}  // namespace

// The session id alone decides where the command runs. `target` is a reference used by a
// coroutine, so it must outlive the await; the callers here hold it by value in their own frames.
boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_on(const Target& target, DockerArgs args,
                                                                               std::uint64_t timeout_secs) {
  if (target.session_id) co_return co_await run_remote_docker_command(*target.session_id, std::move(args), timeout_secs);
  co_return co_await run_docker_command(std::move(args), timeout_secs);
}

// Has no error path: a failed command is classified into the same result type, so the caller gets
// an answer either way.
boost::asio::awaitable<models::DockerAvailability> check_available(Target target) {
  // Asks for the server's version, so an installed client with no reachable daemon does not count
  // as available.
  DockerArgs args = {"version", "--format", "{{.Server.Version}}"};
  auto out = co_await run_on(target, std::move(args), 8);
  if (!out) co_return classify_docker_error(std::move(out.error()));
  co_return models::DockerAvailability{true, trimmed(out->stdout_text), std::nullopt,
                                       models::DockerErrorKind::Available};
}

Outcome<std::vector<models::DockerContainer>> list_containers(Target target) {
  // "-a" includes stopped containers, "--no-trunc" keeps full ids, and the format prints one JSON
  // object per line for the parser.
  DockerArgs args = {"ps", "-a", "--no-trunc", "--format", "{{json .}}"};
  auto out = co_await run_on(target, std::move(args), 20);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return list_docker_containers(out->stdout_text);
}

Outcome<std::vector<models::DockerImage>> list_images(Target target) {
  DockerArgs args = {"images", "--digests", "--no-trunc", "--format", "{{json .}}"};
  auto out = co_await run_on(target, std::move(args), 20);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return list_docker_images(out->stdout_text);
}

Outcome<std::string> container_inspect(Target target, std::string container_ref) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  // Validation does not change the reference, so it is trimmed again here before it becomes an
  // argument.
  DockerArgs args = {"inspect", std::string(utf8::trim(container_ref))};
  auto out = co_await run_on(target, std::move(args), 30);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return std::move(out->stdout_text);
}

Outcome<std::string> container_logs(Target target, std::string container_ref, std::optional<std::uint32_t> tail) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  DockerArgs args = {"logs", "--tail", std::to_string(clamp_log_tail(tail)), std::string(utf8::trim(container_ref))};
  auto out = co_await run_on(target, std::move(args), 30);
  if (!out) co_return std::unexpected(std::move(out.error()));
  // Docker replays a container's two streams separately. Joining them puts standard output first,
  // so the order in time between the two is not kept.
  co_return out->stdout_text + out->stderr_text;
}

Outcome<void> container_action(Target target, std::string container_ref, std::string action) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  // The action becomes the docker subcommand itself, so only the word returned by the parser is
  // used, not the caller's text.
  auto word = parse_container_action(action);
  if (!word) co_return std::unexpected(std::move(word.error()));
  DockerArgs args = {std::move(*word), std::string(utf8::trim(container_ref))};
  auto out = co_await run_on(target, std::move(args), 30);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return std::expected<void, std::string>();
}

namespace {
// Shared by container and image removal, which differ only in the subcommand. An unset `force`
// counts as false, so "-f" is added only on an explicit true.
Outcome<void> remove_object(Target target, std::string subcommand, std::string ref, std::optional<bool> force) {
  if (auto ok = validate_docker_object_ref(ref); !ok) co_return std::unexpected(std::move(ok.error()));
  DockerArgs args = {std::move(subcommand)};
  if (force.value_or(false)) args.push_back("-f");
  args.emplace_back(utf8::trim(ref));
  auto out = co_await run_on(target, std::move(args), 30);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return std::expected<void, std::string>();
}

}  // namespace

Outcome<void> remove_container(Target target, std::string container_ref, std::optional<bool> force) {
  std::string subcommand = "rm";
  co_return co_await remove_object(std::move(target), std::move(subcommand), std::move(container_ref), force);
}

Outcome<void> remove_image(Target target, std::string image_ref, std::optional<bool> force) {
  std::string subcommand = "rmi";
  co_return co_await remove_object(std::move(target), std::move(subcommand), std::move(image_ref), force);
}

}  // namespace marvolt::docker
