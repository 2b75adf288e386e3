#pragma once
// Test support: a pair of pseudo terminals joined by socat, standing in for a serial line
// (A is the port under test, B the device at the other end), and a recorder of the serial
// events the page would receive.

#include "runtime/events.hpp"
#include "runtime/base64.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::session::serial::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SocatPair {
 public:
  SocatPair() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("serial-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir_);
    start();
  }
  ~SocatPair() {
    stop();
    close_b();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string a() const { return (dir_ / "A").string(); }
  std::string b() const { return (dir_ / "B").string(); }

  void start() {
    const std::string spec_a = "pty,raw,echo=0,link=" + a();
    const std::string spec_b = "pty,raw,echo=0,link=" + b();
    const std::string log = (dir_ / "socat.log").string();
    std::vector<std::string> args{"socat", "-d", "-d", spec_a, spec_b};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawnp(&pid_, "socat", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(log);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      if (text.find("starting data transfer loop") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(a()) && fs::exists(b()));
  }

  // Ends socat the hard way: both pseudo terminals' masters close, as when a USB adapter
  // is pulled out.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

  // The device end, raw and blocking.
  int b_fd() {
    if (b_fd_ < 0) {
      b_fd_ = ::open(b().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(b_fd_, 0);
      termios t{};
      ::tcgetattr(b_fd_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(b_fd_, TCSANOW, &t);
    }
    return b_fd_;
  }
  void close_b() {
    if (b_fd_ >= 0) ::close(b_fd_);
    b_fd_ = -1;
  }

  void send_from_device(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(b_fd(), bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads what the device receives until `count` bytes came or `timeout` passed.
  std::string receive_at_device(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{b_fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(b_fd(), buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int b_fd_ = -1;
};

struct SerialEvent {
  std::string name;
  std::string id;
  std::string text;  // data decoded from Base64, the error text or the reason
};

class EventRecorder {
 public:
  EventRecorder() {
    runtime::install_event_sink([this](std::string_view event, const boost::json::value& payload) {
      if (!event.starts_with("serial:")) return;
      const auto& o = payload.as_object();
      SerialEvent e{std::string(event), std::string(o.at("id").as_string()), {}};
      if (event == "serial:data") {
        auto bytes = base64::decode(o.at("data").as_string());
        EXPECT_TRUE(bytes);
        e.text.assign(bytes->begin(), bytes->end());
      } else {
        e.text = std::string(o.at(event == "serial:error" ? "error" : "reason").as_string());
      }
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      cv_.notify_all();
    });
  }
  ~EventRecorder() { runtime::install_event_sink(nullptr); }

  std::vector<SerialEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<SerialEvent> of(const std::string& id, const std::string& name) {
    std::vector<SerialEvent> out;
    for (auto& e : events()) {
      if (e.id == id && e.name == name) out.push_back(e);
    }
    return out;
  }
  std::string data_of(const std::string& id) {
    std::string all;
    for (auto& e : of(id, "serial:data")) all += e.text;
    return all;
  }
  bool wait(const std::string& id, const std::string& name, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (auto& e : events_) {
        if (e.id == id && e.name == name) return true;
      }
      return false;
    });
  }
  bool wait_data(const std::string& id, std::size_t bytes, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (auto& e : events_) {
        if (e.id == id && e.name == "serial:data") n += e.text.size();
      }
      return n >= bytes;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SerialEvent> events_;
};

}  // namespace marvolt::session::serial::testing_support
