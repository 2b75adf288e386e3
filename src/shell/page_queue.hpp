#pragma once
// What a back-end sends to one page, and the bounded queue the frames wait in until the page
// has them (the serve back-end has written them to the socket; the web view has run them).
// The queue tells the runtime how full it is (runtime::PageGauge), so that event streams
// wait for room before it reaches its bound (see runtime/events.hpp); its bytes in flight
// count until the back-end says they were delivered.
//
// The order frames leave in:
// - Control frames (ordinary events, answers to the page's calls) leave in the order they
//   came, and no stream frame queued after a control frame leaves before it.
// - An ordinary event leaves only once every stream frame queued before it has left: a
//   session's exit follows its last output.
// - An answer does not wait for stream frames queued before it: a terminal's write is
//   answered at once while another terminal's output is still queued.
// - Stream frames of one stream leave in order. The streams with frames waiting take turns,
//   one frame each, so a flood in one stream delays another stream by a frame, not by its
//   backlog.

#include "runtime/events.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marvolt::shell {

enum class FrameKind {
  Event,   // an ordinary event
  Answer,  // a reply or channel message for one of the page's calls
  Stream,  // an event of an event stream
};

// One message for a page. `hold` counts a stream event's bytes against its stream for as
// long as any copy of the frame exists (one frame is shared by every page it goes to).
struct Frame {
  std::string text;
  runtime::DeliveryHold hold;
  FrameKind kind = FrameKind::Event;
  std::uint64_t stream = 0;  // the stream of a Stream frame (runtime::OutgoingEvent::stream_id)
};
using FramePtr = std::shared_ptr<const Frame>;

FramePtr answer_frame(std::string text);

class PageQueue {
 public:
  explicit PageQueue(std::size_t bound = runtime::kPageQueueBound);

  // Queues `frame` (it leaves in the order described above). A stream frame is dropped
  // (false) while the queue holds twice its bound: its producer did not wait for room, or
  // the page takes nothing. Control frames are always queued.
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
  struct Queued {
    FramePtr frame;
    std::uint64_t seq;  // the order of pushes
  };
  // The frame that leaves next (under mutex_, something queued): a control frame's queue,
  // or a stream's.
  std::deque<Queued>* next_queue();
  void update_gauge();  // under mutex_

  mutable std::mutex mutex_;
  std::uint64_t next_seq_ = 0;
  std::deque<Queued> controls_;
  std::map<std::uint64_t, std::deque<Queued>> streams_;  // only streams with frames queued
  std::deque<std::uint64_t> turns_;                       // those streams, the next one first
  std::size_t queued_bytes_ = 0;
  std::size_t in_flight_bytes_ = 0;
  std::size_t dropped_ = 0;
  runtime::PageGauge gauge_;
};

}  // namespace marvolt::shell
