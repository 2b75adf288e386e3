#pragma once
// A piece of an archive worker's work that the runtime's pool for blocking work may run
// ahead, or that the worker runs itself when it needs the result before the pool got to it:
// a pool busy with other workers never stalls one that waits.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace marvolt::archive {

class Job {
 public:
  // Hands `work` to the pool; the job runs it at most once.
  static std::shared_ptr<Job> post(std::function<void()> work);
  // Runs the work here unless the pool has started it; then waits for its end.
  void wait();
  // A job nobody waits for any more: not started, it never runs; started, it finishes.
  void abandon();

  explicit Job(std::function<void()> work) : work_(std::move(work)) {}

 private:
  bool claim();
  void run();

  std::mutex mutex_;
  std::condition_variable done_;
  enum class State { Pending, Running, Done } state_ = State::Pending;
  std::function<void()> work_;
};

// How many pieces a worker keeps ahead of itself: a few of the pool's threads.
std::size_t archive_job_depth();

}  // namespace marvolt::archive
