#pragma once
// A local program on two pipes as a byte stream: the SFTP tests start Debian's sftp-server
// this way and talk to it exactly as over an SSH channel's data stream.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace sftptest {

namespace asio = boost::asio;
using vaska::async::error_code;

class ProcessStream final : public vaska::async::ByteStream {
 public:
  // Starts `argv` in `cwd` with its standard input and output on pipes and its error output
  // on /dev/null. Nothing when it cannot be started.
  static std::shared_ptr<ProcessStream> start(asio::any_io_executor ex, const std::vector<std::string>& argv,
                                              const std::string& cwd) {
    ::signal(SIGPIPE, SIG_IGN);  // a write to a child that has gone must fail, not kill us
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return nullptr;
    }
    return std::shared_ptr<ProcessStream>(new ProcessStream(ex, pid, in[1], out[0]));
  }

  ~ProcessStream() override {
    kill(SIGKILL);
    reap();
  }

  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<std::uint8_t> dst) override {
    auto [ec, n] = co_await out_.async_read_some(asio::buffer(dst.data(), dst.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(ec);
    co_return n;
  }
  asio::awaitable<std::expected<std::size_t, error_code>> write_some(std::span<const std::uint8_t> src) override {
    auto [ec, n] = co_await in_.async_write_some(asio::buffer(src.data(), src.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
    co_return n;
  }
  asio::awaitable<std::expected<void, error_code>> shutdown() override {
    error_code ec;
    in_.close(ec);
    co_return std::expected<void, error_code>{};
  }
  // Descriptors may not be closed under a read in flight on another thread: the reader ends
  // when the program does (kill()).
  void close() override {}

  void kill(int sig = SIGTERM) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Waits for the program's end.
  void reap() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  ProcessStream(asio::any_io_executor ex, pid_t pid, int in, int out) : pid_(pid), in_(ex, in), out_(ex, out) {}

  pid_t pid_;
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
};

}  // namespace sftptest
