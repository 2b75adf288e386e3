#include "archive/parallel_jobs.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <thread>

namespace marvolt::archive {

std::shared_ptr<Job> Job::post(std::function<void()> work) {
  auto job = std::make_shared<Job>(std::move(work));
  boost::asio::post(runtime::blocking(), [job] {
    if (job->claim()) job->run();
  });
  return job;
}

bool Job::claim() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Pending) return false;
  state_ = State::Running;
  return true;
}

void Job::run() {
  // Swapped out, not moved: a moved-from std::function may keep its target, and with it
  // what the work holds (often the owner of this job).
  std::function<void()> work;
  work.swap(work_);
  work();
  {
    std::lock_guard lock(mutex_);
    state_ = State::Done;
  }
  done_.notify_all();
}

void Job::wait() {
  if (claim()) {
    run();
    return;
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return state_ == State::Done; });
}

void Job::abandon() {
  std::unique_lock lock(mutex_);
  if (state_ == State::Pending) {
    state_ = State::Done;
    std::function<void()> dropped;
    dropped.swap(work_);
    lock.unlock();
    return;
  }
  done_.wait(lock, [&] { return state_ == State::Done; });
}

std::size_t archive_job_depth() {
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores - 1, 1, 4);
}

}  // namespace marvolt::archive
