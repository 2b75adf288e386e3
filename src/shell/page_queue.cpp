#include "shell/page_queue.hpp"

#include "runtime/logging.hpp"

namespace marvolt::shell {

FramePtr control_frame(std::string text) { return std::make_shared<const Frame>(Frame{std::move(text), nullptr, false}); }

PageQueue::PageQueue(std::size_t bound) : gauge_(bound) {}

bool PageQueue::push(FramePtr frame) {
  std::lock_guard lock(mutex_);
  if (frame->stream && queued_bytes_ + in_flight_bytes_ >= 2 * gauge_.bound()) {
    // Logged once per run of drops, not per frame.
    if (dropped_++ == 0) {
      logging::get("marvolt_lib::shell")->warn("a page takes nothing: its stream events are dropped until it does");
    }
    return false;
  }
  if (dropped_ != 0) {
    logging::get("marvolt_lib::shell")->warn("{} stream events were dropped for a page that took nothing", dropped_);
    dropped_ = 0;
  }
  queued_bytes_ += frame->text.size();
  queued_.push_back(std::move(frame));
  update_gauge();
  return true;
}

std::vector<FramePtr> PageQueue::take(std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  std::vector<FramePtr> out;
  std::size_t taken = 0;
  while (!queued_.empty() && (out.empty() || taken + queued_.front()->text.size() <= max_bytes)) {
    taken += queued_.front()->text.size();
    out.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
  queued_bytes_ -= taken;
  in_flight_bytes_ += taken;
  return out;
}

void PageQueue::delivered(const std::vector<FramePtr>& frames) {
  std::size_t bytes = 0;
  for (const auto& f : frames) bytes += f->text.size();
  std::lock_guard lock(mutex_);
  in_flight_bytes_ -= std::min(bytes, in_flight_bytes_);
  update_gauge();
}

void PageQueue::clear() {
  std::deque<FramePtr> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(queued_);
    queued_bytes_ = 0;
    update_gauge();
  }
  // Released outside the lock: a released hold may wake a producer.
}

std::size_t PageQueue::bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_ + in_flight_bytes_;
}

bool PageQueue::empty() const {
  std::lock_guard lock(mutex_);
  return queued_.empty();
}

void PageQueue::update_gauge() { gauge_.set_queued(queued_bytes_ + in_flight_bytes_); }

}  // namespace marvolt::shell
