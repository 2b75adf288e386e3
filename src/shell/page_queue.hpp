#pragma once
// What a back-end sends to one page, and the bounded queue the frames wait in until the page
// has them (the serve back-end has written them to the socket; the web view has run them).
// The queue tells the runtime how full it is (runtime::PageGauge), so that event streams
// wait for room before it reaches its bound (see runtime/events.hpp); its bytes in flight
// count until the back-end says they were delivered.

#include "runtime/events.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marvolt::shell {

// One message for a page. `hold` counts a stream event's bytes against its stream for as
// long as any copy of the frame exists (one frame is shared by every page it goes to).
struct Frame {
  std::string text;
  runtime::DeliveryHold hold;
  bool stream = false;
};
using FramePtr = std::shared_ptr<const Frame>;

FramePtr control_frame(std::string text);

class PageQueue {
 public:
  explicit PageQueue(std::size_t bound = runtime::kPageQueueBound);

  // Queues `frame` behind everything queued before it. A stream frame is dropped (false)
  // while the queue holds twice its bound: its producer did not wait for room, or the page
  // takes nothing. Control frames (replies, ordinary events) are always queued.
  bool push(FramePtr frame);

  // Moves the next frames into flight: at least one, then more while they fit in
  // `max_bytes`. Empty when nothing waits.
  std::vector<FramePtr> take(std::size_t max_bytes);

  // The page has the frames of a take (or they can no longer reach it): their bytes leave
  // the queue's count. The caller drops its copies afterwards.
  void delivered(const std::vector<FramePtr>& frames);

  // The page is gone: every queued frame is released.
  void clear();

  std::size_t bytes() const;  // queued and in flight
  bool empty() const;         // nothing queued (frames may still be in flight)
  std::size_t bound() const { return gauge_.bound(); }

 private:
  void update_gauge();  // under mutex_

  mutable std::mutex mutex_;
  std::deque<FramePtr> queued_;
  std::size_t queued_bytes_ = 0;
  std::size_t in_flight_bytes_ = 0;
  std::size_t dropped_ = 0;
  runtime::PageGauge gauge_;
};

}  // namespace marvolt::shell
