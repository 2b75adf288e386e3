#include "shell/page_queue.hpp"

#include "runtime/logging.hpp"

#include <limits>

namespace marvolt::shell {

FramePtr answer_frame(std::string text) {
  return std::make_shared<const Frame>(Frame{std::move(text), nullptr, FrameKind::Answer, 0});
}

PageQueue::PageQueue(std::size_t bound) : gauge_(bound) {}

bool PageQueue::push(FramePtr frame) {
  std::lock_guard lock(mutex_);
  const bool stream = frame->kind == FrameKind::Stream;
  if (stream && queued_bytes_ + in_flight_bytes_ >= 2 * gauge_.bound()) {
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
  const std::uint64_t seq = next_seq_++;
  if (stream) {
    auto& queue = streams_[frame->stream];
    if (queue.empty()) turns_.push_back(frame->stream);
    queue.push_back({std::move(frame), seq});
  } else {
    controls_.push_back({std::move(frame), seq});
  }
  update_gauge();
  return true;
}

std::deque<PageQueue::Queued>* PageQueue::next_queue() {
  constexpr auto kNone = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t first_control = controls_.empty() ? kNone : controls_.front().seq;
  if (!controls_.empty()) {
    if (controls_.front().frame->kind == FrameKind::Answer) return &controls_;
    std::uint64_t oldest_stream = kNone;
    for (const auto& [id, queue] : streams_) oldest_stream = std::min(oldest_stream, queue.front().seq);
    if (oldest_stream > first_control) return &controls_;
  }
  // The streams' turns: the first whose next frame came before the first control frame
  // (there is one, or the control frame could have left).
  for (std::size_t i = 0; i < turns_.size(); ++i) {
    const std::uint64_t id = turns_.front();
    turns_.pop_front();
    turns_.push_back(id);
    auto& queue = streams_.at(id);
    if (queue.front().seq < first_control) return &queue;
  }
  return nullptr;
}

std::vector<FramePtr> PageQueue::take(std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  std::vector<FramePtr> out;
  std::size_t taken = 0;
  while (!controls_.empty() || !streams_.empty()) {
    auto* queue = next_queue();
    if (!queue) break;
    const std::size_t size = queue->front().frame->text.size();
    if (!out.empty() && taken + size > max_bytes) {
      // Not this time: the stream keeps its turn.
      if (queue != &controls_) {
        turns_.pop_back();
        turns_.push_front(queue->front().frame->stream);
      }
      break;
    }
    taken += size;
    out.push_back(std::move(queue->front().frame));
    queue->pop_front();
    if (queue != &controls_ && queue->empty()) {
      const std::uint64_t id = out.back()->stream;
      std::erase(turns_, id);
      streams_.erase(id);
    }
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
  std::deque<Queued> gone_controls;
  std::map<std::uint64_t, std::deque<Queued>> gone_streams;
  {
    std::lock_guard lock(mutex_);
    gone_controls.swap(controls_);
    gone_streams.swap(streams_);
    turns_.clear();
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
  return controls_.empty() && streams_.empty();
}

void PageQueue::update_gauge() { gauge_.set_queued(queued_bytes_ + in_flight_bytes_); }

}  // namespace marvolt::shell
