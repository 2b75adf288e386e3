#pragma once
// Events between the core and the pages, for every layer of the core. `emit` reaches every
// live page of the running back-end; `listen` receives the events that pages emit. The
// back-end that owns the pages installs the sink that carries emitted events to them; the
// layers that emit know nothing of windows or sockets.
//
// Three kinds of events travel the same way to each page:
//
// - Ordinary events (`emit`): small control events (progress, prompts, status, exits). They
//   are never dropped and never overtaken: each page receives them in the order they were
//   emitted, after everything emitted before them and before everything emitted after them
//   (a session's exit follows its last output).
//
// - Stream events (`EventStream::emit`): a producer's flood, such as a terminal session's
//   `session-data`. Their bytes count against the stream until every page has consumed them
//   or is gone: a page that acknowledges its streams (shell/page_window.hpp) says so once its
//   consumer (the terminal widget) has taken an event, any other page once its transport has
//   the event. The producer is pushed back through the stream instead of growing the pages'
//   queues:
//
//       runtime::EventStream output("session-data:" + id);
//       for (;;) {
//         auto chunk = co_await channel.read();
//         output.emit("session-data", payload_of(chunk));
//         if (!output.has_room(runtime::kStreamWindow)) {
//           // Stops reading the channel (so the peer's window closes) until the pages
//           // have consumed enough; no runtime thread is blocked meanwhile.
//           auto [ec] = co_await output.async_wait_for_room(runtime::kStreamWindow, as_tuple(use_awaitable));
//           if (ec) break;  // the stream was closed, or the wait cancelled
//         }
//       }
//
//   Room means: at most `limit` bytes of this stream wait (queued_bytes()), and no page's
//   queue is above its gauge's bound (PageGauge), so that many streams together cannot flood
//   one page either. A producer overshoots by at most what it emitted since it last looked.
//
//   Each event of a stream carries its number in the stream (1, 2, ...), which a page names
//   when it acknowledges.
//
//   Each stream's events reach a page in the order they were emitted. Between ordinary
//   events, the streams that have events waiting take turns, one event each: a stream with
//   megabytes waiting does not hold up another stream's next event (an echo in one
//   terminal while another floods).
//
// - Kept events (`keep_for_late_listeners`): events a page must see even when it starts
//   listening late, such as the start-up progress that is emitted before any page exists.
//   The last ones are kept and replayed to each page when it starts listening for them.
//
// Each page's queue holds at most kPageQueueBound bytes, queued and in flight; its gauge's
// bound lies below that, so producers that wait for room stop in time. Stream events that do
// not fit are dropped there and the page is told; a page whose ordinary events do not fit
// takes nothing and is dropped (shell/page_queue.hpp).

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace marvolt::runtime {

// The bytes a page's queue may hold (queued and not yet taken by the page).
inline constexpr std::size_t kPageQueueBound = 16 * 1024 * 1024;

// The bytes of a terminal session's output that may wait for the pages' consumers before the
// session stops reading its source (an SSH channel, a pseudo terminal, a socket): enough to
// keep a terminal widget at its own bound of unparsed text (1 MiB) while its acknowledgements
// travel back, small enough that Ctrl+C in a flood brings the prompt back at once (what was
// on its way drains at the widget's speed first).
inline constexpr std::size_t kStreamWindow = 1536 * 1024;

namespace detail {
struct StreamState;
// Ends a wait of the stream with operation_aborted (its cancellation slot fired).
void cancel_wait(const std::weak_ptr<StreamState>& stream, std::uint64_t id);
}  // namespace detail

// ---- emitting --------------------------------------------------------------------------

// Held by a back-end for as long as an event's bytes wait for a page: the stream the event
// belongs to counts them until the last copy is released. Null for ordinary events.
using DeliveryHold = std::shared_ptr<const void>;

// Sends an ordinary event to every live page. Callable from any thread.
void emit(std::string_view event, const boost::json::value& payload);

// A producer's stream of events. Callable from any thread; one producer normally owns it.
class EventStream {
 public:
  // `key` names the stream in the log ("session-data:<id>").
  explicit EventStream(std::string key);
  // Closes the stream: waits end with operation_aborted; later emits are dropped.
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Sends one event of this stream to every live page.
  void emit(std::string_view event, const boost::json::value& payload);

  // Bytes of this stream's events that still wait to reach a page.
  std::size_t queued_bytes() const;

  // True when at most `limit` bytes of this stream wait and no page is above its bound.
  bool has_room(std::size_t limit) const;

  // Completes (with no error) once at most `limit` bytes of this stream wait and no page is
  // above its bound; at once when that holds already. The handler runs on its associated
  // executor (the awaiting coroutine's), never inside emit or inside a back-end. Completes
  // with operation_aborted when the stream is closed or the operation's cancellation slot
  // fires. Signature: void(boost::system::error_code).
  template <class Token>
  auto async_wait_for_room(std::size_t limit, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, std::size_t bytes) {
          using Handler = decltype(handler);
          auto shared = std::make_shared<Handler>(std::move(handler));
          // Called by the runtime on whatever thread makes room: posts the handler to its
          // own executor, never running it there.
          auto done = [shared](boost::system::error_code ec) {
            boost::asio::get_associated_cancellation_slot(*shared).clear();
            auto executor = boost::asio::get_associated_executor(*shared, boost::asio::system_executor());
            boost::asio::post(executor, [shared, ec] { std::move (*shared)(ec); });
          };
          const std::uint64_t id = reserve_wait();
          auto slot = boost::asio::get_associated_cancellation_slot(*shared);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<detail::StreamState>(state_), id](boost::asio::cancellation_type) {
              detail::cancel_wait(weak, id);
            });
          }
          start_wait(id, bytes, std::move(done));
        },
        token, limit);
  }

  // Counts `bytes` against this stream until the returned hold and all its copies are gone:
  // for bytes the producer hands the pages another way (a page channel's messages), so that
  // has_room and async_wait_for_room see them like the stream's own events.
  DeliveryHold hold(std::size_t bytes);

  // Stops the stream early (as the destructor does).
  void close();

  const std::string& key() const;

 private:
  std::uint64_t reserve_wait();
  // Registers the wait `id`, completing it at once when there is room already.
  void start_wait(std::uint64_t id, std::size_t limit, std::function<void(boost::system::error_code)> done);
  std::shared_ptr<detail::StreamState> state_;
};

// ---- listening to the pages ------------------------------------------------------------

using EventListener = std::function<void(const boost::json::value& payload)>;

// Calls `listener` for every page-emitted event named `name`, on the thread that delivers
// page messages (the UI thread). Returns the id that `unlisten` takes.
std::uint64_t listen(std::string name, EventListener listener);
void unlisten(std::uint64_t id);

// A page emitted `event`: hands it to the native listeners (on the calling thread) and
// passes it on to every page, so that all of them see one another's emits.
void deliver_page_emit(std::string_view event, const boost::json::value& payload);

// ---- kept events -----------------------------------------------------------------------

// From now on the last `limit` events named `event` are kept for the rest of the run, and
// replayed to each page that starts listening for that name. Called before the first such
// event is emitted.
void keep_for_late_listeners(std::string event, std::size_t limit);

// ---- the back-end's side ---------------------------------------------------------------


// One event on its way to the pages, as the sink receives it.
class OutgoingEvent {
 public:
  std::string_view event;
  const boost::json::value& payload;
  // Non-zero for a kept event: its number among the kept events of its name. A page that
  // saw a number already (live, then again in a replay) drops the second copy.
  std::uint64_t kept_seq = 0;
  // Non-zero for a stream event: its number in the stream (1 for the first).
  std::uint64_t stream_seq = 0;

  bool is_stream() const { return stream_ != nullptr; }
  // The stream's number, unique in the run (0 for an ordinary event).
  std::uint64_t stream_id() const;
  // Counts `bytes` (the size of the frame the back-end made) against the event's stream
  // until the returned hold and all its copies are gone.
  DeliveryHold hold(std::size_t bytes) const;

  OutgoingEvent(std::string_view e, const boost::json::value& p, std::uint64_t seq,
                std::shared_ptr<detail::StreamState> stream, std::uint64_t in_stream = 0)
      : event(e), payload(p), kept_seq(seq), stream_seq(in_stream), stream_(std::move(stream)) {}

 private:
  std::shared_ptr<detail::StreamState> stream_;
};

using EventSink = std::function<void(const OutgoingEvent& event)>;

// Installed by the back-end at start-up (and replaced by tests). Without a sink emitted
// events go nowhere (kept events are still kept). Replacing a sink returns once the calls of
// the old one that other threads had begun have returned, so a sink may refer to state that
// its installer removes right after replacing it.
void install_event_sink(EventSink sink);
// A sink that needs only each event's name and payload (recorders in tests): its events hold
// no stream bytes once handed over.
using PlainEventSink = std::function<void(std::string_view event, const boost::json::value& payload)>;
void install_event_sink(PlainEventSink sink);
void install_event_sink(std::nullptr_t);

// A page started listening for `event`: hands it the kept events of that name, oldest
// first, through `deliver` (before any later event of that name reaches the sink).
void replay_kept(std::string_view event, const EventSink& deliver);

// A page's queue as producers see it. The back-end makes one per page and tells it the
// bytes the queue holds; while any page is above its bound, streams have no room.
class PageGauge {
 public:
  explicit PageGauge(std::size_t bound = kPageQueueBound);
  ~PageGauge();  // a page that is gone is never full
  PageGauge(const PageGauge&) = delete;
  PageGauge& operator=(const PageGauge&) = delete;

  void set_queued(std::size_t bytes);
  std::size_t bound() const { return bound_; }

 private:
  std::size_t bound_;
  std::mutex mutex_;
  bool over_ = false;
};

}  // namespace marvolt::runtime
