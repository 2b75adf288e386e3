#pragma once
// Shared by the Docker tests: coroutines run to their end on the runtime, and the scripted
// stand-in for the docker client (tests/fixtures/docker/stand-in-docker) put first on PATH.

#include "runtime/runtime.hpp"
#include "runtime/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace marvolt::docker::testing {

using namespace std::chrono_literals;

template <class T>
T run_now(boost::asio::awaitable<T> op, std::chrono::seconds limit = 60s) {
  runtime::start();
  auto f = boost::asio::co_spawn(runtime::io(), std::move(op), boost::asio::use_future);
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer in time";
    std::abort();
  }
  return f.get();
}

inline std::string fixture(const std::string& name) {
  return std::string(MARVOLT_SOURCE_DIR) + "/tests/fixtures/docker/" + name;
}

// A folder with `docker` (the stand-in) in bin/ and the replay files beside it; while it
// lives PATH starts with its bin/ and DOCKER_STANDIN_DIR names it.
class StandIn {
 public:
  StandIn() : dir_(test_support::make_temp_dir("docker-standin")), old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_symlink(fixture("stand-in-docker"), dir_ / "bin" / "docker");
    ::setenv("PATH", (bin() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("DOCKER_STANDIN_DIR", dir_.c_str(), 1);
  }
  ~StandIn() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("DOCKER_STANDIN_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string bin() const { return (dir_ / "bin").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  // What the next call prints and how it ends.
  void reply(const std::string& out, const std::string& err = {}, int status = 0) const {
    write("stdout", out);
    write("stderr", err);
    write("status", std::to_string(status));
    std::filesystem::remove(dir_ / "hang");
  }
  void hang() const { write("hang", ""); }
  // The arguments of the last call.
  std::vector<std::string> argv() const {
    std::ifstream f(dir_ / "argv", std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(f, arg, '\0')) out.push_back(arg);
    return out;
  }
  void forget_argv() const { std::filesystem::remove(dir_ / "argv"); }

 private:
  void write(const char* name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace marvolt::docker::testing
