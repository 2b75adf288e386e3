#pragma once
// Xvfb for tests: a display it picks itself, with access control from an authority file
// that holds a fresh cookie. With `fbdir` the screen is also kept there as an XWD image
// ("Xvfb_screen0"), so a test can look at what it shows without an X client.
#include "session/ssh/tunnel/tunnel_test_support.hpp"
#include "session/ssh/x11/x11_auth.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace marvolt::session::ssh::x11::testing_support {

namespace fs = std::filesystem;
using tunnel::testing_support::run_command;

class Xvfb {
 public:
  Xvfb(const fs::path& dir, bool tcp, const fs::path& fbdir = {})
      : auth_(dir / ("xvfb-" + std::to_string(++count_) + ".auth")) {
    cookie_ = cookie_hex(new_cookie());
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-auth", auth_.string(), "-screen", "0", "640x480x24"};
    if (tcp) args.insert(args.end(), {"-listen", "tcp"});
    else args.insert(args.end(), {"-nolisten", "tcp"});
    if (!fbdir.empty()) args.insert(args.end(), {"-fbdir", fbdir.string()});
    // The cookie must be in the file before the server reads it.
    EXPECT_EQ(run_command("xauth -q -f " + auth_.string() + " add :0 MIT-MAGIC-COOKIE-1 " + cookie_).status, 0);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    EXPECT_EQ(::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      text += c;
    }
    ::close(fds[0]);
    EXPECT_FALSE(text.empty()) << "Xvfb did not start";
    display_ = static_cast<std::uint32_t>(std::stoul(text.empty() ? "0" : text));
    // The server's cookie is for every display number of this file's host entry.
    EXPECT_EQ(run_command("xauth -q -f " + auth_.string() + " add :" + std::to_string(display_) + " MIT-MAGIC-COOKIE-1 " +
                          cookie_)
                  .status,
              0);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t display() const { return display_; }
  std::string socket() const { return "/tmp/.X11-unix/X" + std::to_string(display_); }
  const fs::path& auth() const { return auth_; }

 private:
  static inline int count_ = 0;
  fs::path auth_;
  std::string cookie_;
  pid_t pid_ = -1;
  std::uint32_t display_ = 0;
};

}  // namespace marvolt::session::ssh::x11::testing_support
