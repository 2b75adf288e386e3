#pragma once
// Pieces both back-ends share around their event loop.

#include "dispatch/invoke.hpp"

#include <atomic>
#include <functional>
#include <string>

namespace marvolt::shell {

// The application handle: exit(code) records the code and asks the loop to end.
class LoopApp final : public dispatch::App {
 public:
  explicit LoopApp(std::function<void()> quit_loop) : quit_loop_(std::move(quit_loop)) {}
  void exit(int code) override {
    code_.store(code);
    quit_loop_();
  }
  int code() const { return code_.load(); }

 private:
  std::function<void()> quit_loop_;
  std::atomic<int> code_{0};
};

// Reports a failed setup hook the way start-up reports it; returns the exit code.
int report_setup_failure(const std::string& error);

}  // namespace marvolt::shell
