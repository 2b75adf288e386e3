/*
 * Runs one docker call and reduces it to either both output texts or a single error string. The
 * remote way sends a wrapped script through the session and takes the streams and status apart
 * from the marked reply; the local way starts a child process whose streams arrive separately.
 * Both treat a status other than 0 as an error and word it through the same helper.
 */
#include "docker/runner.hpp"

#include "runtime/utf8.hpp"
#include "session/exec.hpp"
#include "utils/child_process.hpp"

#include <fmt/format.h>

#include <chrono>

namespace marvolt::docker {

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_remote_docker_command(
    std::string session_id, DockerArgs args, std::uint64_t timeout_secs) {
  using R = std::expected<DockerCommandOutput, std::string>;
  auto command = wrap_docker_command(args);
  // An argument holding a NUL ends the call here, before anything is sent.
  if (!command) co_return R(std::unexpected(std::move(command.error())));
  auto reply = co_await session::run_remote_command(std::move(session_id), std::move(*command), timeout_secs);
  if (!reply) co_return R(std::unexpected(std::move(reply.error())));
  auto marked = parse_docker_marked_output(*reply);
  if (!marked) co_return R(std::unexpected(std::move(marked.error())));
  // This is docker's own status, carried inside the reply; failures of the session itself were
  // returned above.
  if (marked->status != 0)
    co_return R(std::unexpected(failure_text(marked->stdout_text, marked->stderr_text, "远程 Docker 命令执行失败: docker ", args)));
  co_return R(DockerCommandOutput{std::move(marked->stdout_text), std::move(marked->stderr_text)});
}

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_docker_command(DockerArgs args,
                                                                                            std::uint64_t timeout_secs) {
  using R = std::expected<DockerCommandOutput, std::string>;
  child_process::Request request;
  request.argv.reserve(args.size() + 1);
  request.argv.push_back("docker");
  // Copied, not moved, because the failure text below still needs the arguments.
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.limit = std::chrono::seconds(timeout_secs);
  request.stream_cap = kLocalStreamCap;
  auto ran = co_await child_process::run(std::move(request));
  if (!ran) {
    switch (ran.error().kind) {
      case child_process::FailureKind::NotFound:
        co_return R(std::unexpected(std::string(kLocalNotFound)));
      case child_process::FailureKind::StartFailed:
        co_return R(std::unexpected("无法启动 docker 命令: " + ran.error().system_text()));
      case child_process::FailureKind::TimedOut:
        co_return R(std::unexpected(fmt::format("Docker 命令执行超时（{} 秒）", timeout_secs)));
    }
  }
  // Checked before the status, so cut output is an error even when docker succeeded.
  if (ran->cut()) co_return R(std::unexpected(std::string(kLocalOutputTooLarge)));
  // Invalid UTF-8 is replaced, so the texts handed on are valid.
  std::string out = utf8::lossy(ran->out), err = utf8::lossy(ran->err);
  if (ran->exit_code != 0) co_return R(std::unexpected(failure_text(out, err, "Docker 命令执行失败: docker ", args)));
  co_return R(DockerCommandOutput{std::move(out), std::move(err)});
}

}  // namespace marvolt::docker
