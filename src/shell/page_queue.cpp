#include "shell/page_queue.hpp"

#include "runtime/logging.hpp"
#include "shell/bridge.hpp"

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <limits>

namespace marvolt::shell {

FramePtr answer_frame(std::string text) {
  return std::make_shared<const Frame>(Frame{std::move(text), nullptr, FrameKind::Answer, 0});
}

PageQueue::PageQueue(std::size_t limit) : limit_(limit), gauge_(limit - limit / 4) {}

namespace {

auto log() { return logging::get("marvolt_lib::shell"); }

std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024 * 1024));
  if (bytes >= 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

bool PageQueue::push(FramePtr frame) {
  std::vector<FramePtr> released;  // let go after the lock: a released hold may wake a producer
  std::lock_guard lock(mutex_);
  if (overrun_) return false;
  const std::size_t size = frame->text.size();
  if (frame->kind == FrameKind::Stream) {
    // The page hears of this stream's earlier drops right before its next frame, which
    // must fit behind the notice.
    if (losses_.contains(frame->stream)) queue_loss_notices(stream_limit() - std::min(size, stream_limit()), frame->stream);
    if (losses_.contains(frame->stream) || held() + size > stream_limit()) {
      lose(*frame);
      return false;
    }
    queued_bytes_ += size;
    auto& queue = streams_[frame->stream];
    if (queue.empty()) turns_.push_back(frame->stream);
    queue.push_back({std::move(frame), next_seq_++});
    update_gauge();
    return true;
  }
  queue_loss_notices(bound());
  while (held() + size > limit_ && push_out_newest_stream_frame(released)) {
  }
  if (held() + size > limit_ && !controls_.empty()) {
    // Control frames that the page has not taken fill the queue.
    log()->error("a page took nothing while {} of its control frames piled up: it is dropped", size_text(held()));
    overrun_ = true;
    for (auto& q : controls_) released.push_back(std::move(q.frame));
    for (auto& [id, queue] : streams_) {
      for (auto& q : queue) released.push_back(std::move(q.frame));
    }
    controls_.clear();
    streams_.clear();
    turns_.clear();
    losses_.clear();
    queued_bytes_ = 0;
    update_gauge();
    return false;
  }
  queue_control(std::move(frame));
  update_gauge();
  return true;
}

void PageQueue::queue_control(FramePtr frame) {
  queued_bytes_ += frame->text.size();
  controls_.push_back({std::move(frame), next_seq_++});
}

void PageQueue::lose(const Frame& frame) {
  auto& loss = losses_[frame.stream];
  if (loss.frames == 0) {
    // Logged once per run of drops of a stream, not per frame.
    log()->warn("a page does not take its stream events in time: those of stream {} are dropped", frame.stream);
    loss.session = frame.session;
  }
  loss.bytes += frame.text.size();
  ++loss.frames;
}

void PageQueue::queue_loss_notices(std::size_t mark, std::uint64_t only) {
  for (auto it = only ? losses_.find(only) : losses_.begin(); it != losses_.end();) {
    const Loss& loss = it->second;
    if (loss.session.empty()) {
      log()->warn("{} stream events ({}) of stream {} were dropped for a page", loss.frames, size_text(loss.bytes), it->first);
      it = losses_.erase(it);
    } else {
      std::string text = event_frame(
          "session-diagnostic",
          boost::json::object{{"id", loss.session},
                              {"type", "output_dropped"},
                              {"message", fmt::format("{} of output did not reach this page in time and was dropped", size_text(loss.bytes))}});
      if (held() + text.size() > mark) {
        ++it;
      } else {
        log()->warn("{} stream events ({}) of session {} were dropped for a page", loss.frames, size_text(loss.bytes), loss.session);
        queue_control(std::make_shared<const Frame>(Frame{std::move(text), nullptr, FrameKind::Event, 0, {}}));
        it = losses_.erase(it);
      }
    }
    if (only) break;
  }
}

bool PageQueue::push_out_newest_stream_frame(std::vector<FramePtr>& released) {
  std::deque<Queued>* newest = nullptr;
  for (auto& [id, queue] : streams_) {
    if (!newest || queue.back().seq > newest->back().seq) newest = &queue;
  }
  if (!newest) return false;
  FramePtr frame = std::move(newest->back().frame);
  newest->pop_back();
  queued_bytes_ -= frame->text.size();
  lose(*frame);
  if (newest->empty()) {
    std::erase(turns_, frame->stream);
    streams_.erase(frame->stream);
  }
  released.push_back(std::move(frame));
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
  if (!overrun_) queue_loss_notices(bound());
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
    losses_.clear();
    queued_bytes_ = 0;
    overrun_ = false;
    update_gauge();
  }
  // Released outside the lock: a released hold may wake a producer.
}

std::size_t PageQueue::bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_ + in_flight_bytes_;
}

bool PageQueue::overrun() const {
  std::lock_guard lock(mutex_);
  return overrun_;
}

bool PageQueue::empty() const {
  std::lock_guard lock(mutex_);
  return controls_.empty() && streams_.empty();
}

void PageQueue::update_gauge() { gauge_.set_queued(queued_bytes_ + in_flight_bytes_); }

}  // namespace marvolt::shell
