#include "shell/page_window.hpp"

#include <algorithm>

namespace marvolt::shell {

bool PageWindow::acknowledge(const PageAck& ack) {
  std::vector<runtime::DeliveryHold> gone;  // let go after the lock: a release may wake a producer
  bool opened = false;
  {
    std::lock_guard lock(mutex_);
    if (ack.consumer && ack.received.value_or(0) == 0) {
      // A page that starts (or starts over): what an earlier document held lets go.
      reset_locked(gone);
      acknowledging_ = true;
      consumer_ = true;
      opened = true;
    } else if (ack.received) {
      // Pages that count their messages without a consumer of their own (older pages).
      if (!acknowledging_) opened = true;
      acknowledging_ = true;
    }
    if (ack.received && *ack.received > acked_) {
      // A count beyond what was sent acknowledges only what was sent.
      const std::uint64_t upto = std::min(*ack.received, sent_);
      for (; acked_ < upto; ++acked_) {
        in_flight_ -= std::min(in_flight_, sizes_.front());
        sizes_.pop_front();
        opened = true;
      }
    }
    for (const auto& [stream, number] : ack.streams) {
      auto it = held_.find(stream);
      if (it == held_.end()) continue;
      auto& queue = it->second;
      // Events of one stream are sent in their order; one that came out of order lets go
      // with the next acknowledgement past it.
      while (!queue.empty() && queue.front().number <= number) {
        gone.push_back(std::move(queue.front().hold));
        queue.pop_front();
        --held_count_;
      }
      if (queue.empty()) held_.erase(it);
    }
  }
  return opened || !gone.empty();
}

bool PageWindow::may_send() const {
  std::lock_guard lock(mutex_);
  return !acknowledging_ || sizes_.empty() || in_flight_ < bytes_;
}

std::size_t PageWindow::room() const {
  std::lock_guard lock(mutex_);
  if (!acknowledging_) return bytes_;
  return in_flight_ < bytes_ ? bytes_ - in_flight_ : 0;
}

void PageWindow::sent(const std::vector<FramePtr>& frames) {
  std::lock_guard lock(mutex_);
  if (!acknowledging_) return;
  for (const auto& frame : frames) {
    ++sent_;
    sizes_.push_back(frame->text.size());
    in_flight_ += frame->text.size();
    if (consumer_ && frame->kind == FrameKind::Stream && frame->hold) {
      held_[frame->stream].push_back(Held{frame->stream_seq, frame->hold});
      ++held_count_;
    }
  }
}

void PageWindow::reset() {
  std::vector<runtime::DeliveryHold> gone;
  std::lock_guard lock(mutex_);
  reset_locked(gone);
  acknowledging_ = false;
  consumer_ = false;
  // `gone` is destroyed after the lock (declared first).
}

void PageWindow::reset_locked(std::vector<runtime::DeliveryHold>& gone) {
  for (auto& [stream, queue] : held_) {
    for (auto& h : queue) gone.push_back(std::move(h.hold));
  }
  held_.clear();
  held_count_ = 0;
  sizes_.clear();
  in_flight_ = 0;
  sent_ = 0;
  acked_ = 0;
}

bool PageWindow::acknowledging() const {
  std::lock_guard lock(mutex_);
  return acknowledging_;
}

std::size_t PageWindow::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::size_t PageWindow::held_events() const {
  std::lock_guard lock(mutex_);
  return held_count_;
}

}  // namespace marvolt::shell
