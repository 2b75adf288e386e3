#pragma once
// What a back-end sends to one page, and the bounded queue the frames wait in until the page
// has them (the serve back-end has written them to the socket; the web view has run them).
// The queue tells the runtime how full it is (runtime::PageGauge), so that event streams
// wait for room before it reaches its limit (see runtime/events.hpp); its bytes in flight
// count until the back-end says they were delivered.
//
// What the queue holds (queued and in flight) stays within its limit (16 MiB), in three
// marks:
// - Producers that wait for room stop once the queue holds three quarters of the limit
//   (bound()). Each may still push the event it emitted before it looked: the quarter above
//   is theirs.
// - Stream frames go in up to the limit less a sixteenth; one that does not fit is dropped.
//   The drops of a stream are counted, and the page is told once per run of them, with an
//   ordinary event ("session-diagnostic" for the frame's session): right before that
//   stream's next frame, or once the queue is below the producers' mark again.
// - Control frames may use the whole limit. One that does not fit pushes out queued stream
//   frames, the newest first (counted as dropped, as above). When it still does not fit
//   while other control frames wait (the page takes nothing), the queue is overrun: it lets
//   everything go and takes nothing more, and the back-end drops the page (a page that has
//   missed an ordinary event, such as a session's exit, must start over). With no other
//   control frame waiting it goes in: one large answer may pass the limit by what is in
//   flight.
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
  // The session a Stream frame's output belongs to (its payload's "id"): the page is told
  // there when frames of the stream are dropped. Empty: drops are only logged.
  std::string session;
  std::uint64_t stream_seq = 0;  // the Stream frame's number in its stream
};
using FramePtr = std::shared_ptr<const Frame>;

FramePtr answer_frame(std::string text);

class PageQueue {
 public:
  // `limit`: the most bytes the queue holds, queued and in flight.
  explicit PageQueue(std::size_t limit = runtime::kPageQueueBound);

  // Queues `frame` (it leaves in the order described above), or drops it (false): a stream
  // frame that does not fit, or any frame once the queue is overrun.
  bool push(FramePtr frame);

  // Moves the next frames into flight: at least one, then more while they fit in
  // `max_bytes`. Empty when nothing waits.
  std::vector<FramePtr> take(std::size_t max_bytes);

  // The page has the frames of a take (or they can no longer reach it): their bytes leave
  // the queue's count. The caller drops its copies afterwards.
  void delivered(const std::vector<FramePtr>& frames);

  // The page is gone: every queued frame is released (and an overrun queue takes frames
  // again).
  void clear();

  std::size_t bytes() const;  // queued and in flight
  bool empty() const;         // nothing queued (frames may still be in flight)
  // The page took nothing while control frames filled the queue: it has lost frames it
  // cannot do without and should be dropped.
  bool overrun() const;
  // Where producers that wait for room stop (and the serve back-end stops reading the page).
  std::size_t bound() const { return gauge_.bound(); }
  std::size_t limit() const { return limit_; }
  std::size_t stream_limit() const { return limit_ - limit_ / 16; }

 private:
  struct Queued {
    FramePtr frame;
    std::uint64_t seq;  // the order of pushes
  };
  // A stream's frames dropped since the page was last told.
  struct Loss {
    std::string session;
    std::size_t bytes = 0;
    std::size_t frames = 0;
  };
  // The frame that leaves next (under mutex_, something queued): a control frame's queue,
  // or a stream's.
  std::deque<Queued>* next_queue();
  void queue_control(FramePtr frame);  // under mutex_
  void lose(const Frame& frame);       // under mutex_
  // Queues the notices of the losses (of the stream `only`, or of every stream) that fit
  // while the queue holds at most `mark`.
  void queue_loss_notices(std::size_t mark, std::uint64_t only = 0);  // under mutex_
  // Moves the newest queued stream frame into `released`; false when none is queued.
  bool push_out_newest_stream_frame(std::vector<FramePtr>& released);  // under mutex_
  std::size_t held() const { return queued_bytes_ + in_flight_bytes_; }
  void update_gauge();  // under mutex_

  std::size_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t next_seq_ = 0;
  std::deque<Queued> controls_;
  std::map<std::uint64_t, std::deque<Queued>> streams_;  // only streams with frames queued
  std::deque<std::uint64_t> turns_;                       // those streams, the next one first
  std::map<std::uint64_t, Loss> losses_;                  // by stream
  std::size_t queued_bytes_ = 0;
  std::size_t in_flight_bytes_ = 0;
  bool overrun_ = false;
  runtime::PageGauge gauge_;
};

}  // namespace marvolt::shell
