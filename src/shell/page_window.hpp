#pragma once
// What one page has been sent and not yet acknowledged, the same for both back-ends (the
// serve back-end's WebSocket and the window's web view). A page that acknowledges says so in
// its first message, {"kind":"ack","received":0,"consumer":true}; from then on:
//
// - Messages: the page counts the messages that reached it ("received", one JSON text each)
//   and says so as they come. The back-end sends while the messages the page has not counted
//   yet hold fewer than the window's bytes (one message always goes, however large): the
//   rest waits in the page queue, where another terminal's echo can go ahead of a flood,
//   instead of in socket buffers.
//
// - Streams: a stream event's bytes stay counted against its stream after the event was sent,
//   until the page says its consumer has taken the stream's events up to that number
//   ({"kind":"ack","streams":[[stream,number],...]}): a terminal's output counts until the
//   widget has parsed it, so a session whose window is full stops reading its source. An
//   event no consumer of the page takes is acknowledged as soon as the page has handled it.
//
// A page that does not acknowledge (a script, a test client) is sent to as fast as its
// transport takes frames, and a stream event's bytes are let go once its transport has it.
// A page that starts over (a reload of the web view) announces itself again: what the old
// document held is let go. A page that is gone lets everything go (no session stays stuck).

#include "shell/page_message.hpp"
#include "shell/page_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace marvolt::shell {

// The bytes of messages a page has not counted yet beyond which nothing more is sent: what is
// on its way in the socket or the web view. The page counts messages as they arrive and sorts
// them into its own inbox, where another terminal's echo goes ahead of a flood; what the
// widgets have not parsed yet is held by the streams' window (runtime::kStreamWindow).
inline constexpr std::size_t kPageWindowBytes = 1024 * 1024;

class PageWindow {
 public:
  explicit PageWindow(std::size_t bytes = kPageWindowBytes) : bytes_(bytes) {}
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // The page's acknowledgement. True when it opened the window (more may be sent).
  bool acknowledge(const PageAck& ack);

  // Whether the next message may go now.
  bool may_send() const;
  // How many bytes may go in the next batch (at least one message is always taken).
  std::size_t room() const;

  // The frames were handed to the page's transport, in this order.
  void sent(const std::vector<FramePtr>& frames);

  // The page is gone: everything held lets go, and it counts as not acknowledging.
  void reset();

  bool acknowledging() const;
  // Bytes of messages sent and not yet handled by the page.
  std::size_t in_flight() const;
  // Stream events sent and not yet consumed (their bytes still count against their streams).
  std::size_t held_events() const;

 private:
  struct Held {
    std::uint64_t number;
    runtime::DeliveryHold hold;
  };
  // Under mutex_; what lets go is moved into `gone`, released outside the lock.
  void reset_locked(std::vector<runtime::DeliveryHold>& gone);

  const std::size_t bytes_;
  mutable std::mutex mutex_;
  bool acknowledging_ = false;
  bool consumer_ = false;
  std::uint64_t sent_ = 0;   // messages sent since the page announced itself
  std::uint64_t acked_ = 0;  // of those, handled by the page
  std::deque<std::size_t> sizes_;  // sizes of the messages from acked_ + 1 to sent_
  std::size_t in_flight_ = 0;
  std::map<std::uint64_t, std::deque<Held>> held_;  // by stream, oldest first
  std::size_t held_count_ = 0;
};

}  // namespace marvolt::shell
