#pragma once
// What the connection and SSH diagnostic captures share: the event record, its time stamps
// and bounds, the bounded event list of one capture, and the table of captures with its
// eviction order.
//
// Captures receive peer texts (disconnect reasons, banners, channel failures), so an event's
// message is cut at 4 KiB and its details at 16 KiB of JSON text, each with a marker, and a
// capture keeps at most 1 MiB of events (oldest out first) besides its count limit.

#include "models/json.hpp"
#include "models/record.hpp"
#include "runtime/utc_time.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marvolt::session {

inline constexpr std::size_t kMaxEventMessageBytes = 4096;
inline constexpr std::size_t kMaxEventDetailsBytes = 16384;
inline constexpr std::size_t kMaxCaptureEventBytes = 1 << 20;
// Put after a text that was cut.
inline constexpr std::string_view kCutMarker = "…[truncated]";

// One entry of a capture's timeline.
struct DiagnosticEvent {
  std::string ts;                  // UTC RFC 3339
  std::uint64_t elapsed_ms = 0;    // from the capture's start, monotonic
  std::string level;               // "info", "warn", "error", or what the caller gave
  std::string phase;
  std::string message;
  std::optional<boost::json::value> details;
  friend bool operator==(const DiagnosticEvent&, const DiagnosticEvent&) = default;
};

// "2026-12-19T10:00:00.123+00:00" (runtime/utc_time.hpp).
using runtime::utc_now_rfc3339;
using runtime::utc_rfc3339;

// Whole milliseconds from `start` to now by the monotonic clock, saturating.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

// "warn" or "error", ASCII letters in any case.
bool is_warn_or_error(std::string_view level);

// `text` cut to at most `limit` bytes with the marker, on a character boundary; ill-formed
// UTF-8 becomes U+FFFD so that the JSON form stays valid.
std::string bounded_text(std::string_view text, std::size_t limit);

// The events of one capture, newest last, within a count limit and the byte budget.
class EventList {
 public:
  explicit EventList(std::size_t max_events) : max_events_(max_events) {}

  // Builds the event (cutting message and details) and appends it; gives how many of the
  // oldest events were dropped to stay within the bounds. The newest event always stays.
  std::uint64_t append(std::chrono::steady_clock::time_point start, std::string_view level, std::string_view phase,
                       std::string_view message, std::optional<boost::json::value> details) {
    return append_at(elapsed_ms_since(start), level, phase, message, std::move(details));
  }
  // The same with the elapsed time already read.
  std::uint64_t append_at(std::uint64_t elapsed_ms, std::string_view level, std::string_view phase,
                          std::string_view message, std::optional<boost::json::value> details);

  std::size_t size() const { return events_.size(); }
  std::vector<DiagnosticEvent> copy() const { return {events_.begin(), events_.end()}; }

 private:
  std::size_t max_events_;
  std::deque<DiagnosticEvent> events_;
  std::deque<std::size_t> sizes_;
  std::size_t bytes_ = 0;
};

// A process-wide table of captures by identifier, at most `max_captures`, the oldest start
// evicted first. The captures lock is held for each whole operation; the order lock only
// inside it, by `start`. A capture is its report (the events apart), its events and the
// monotonic instant of its start.
template <class Report, std::size_t MaxEvents>
class CaptureTable {
 public:
  struct Capture {
    Report report;
    EventList events{MaxEvents};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::uint64_t generation = 0;  // of the session start that opened it (0: none)
  };

  explicit CaptureTable(std::size_t max_captures) : max_captures_(max_captures) {}

  // Puts the capture under `id` (replacing one there) and moves `id` to the back of the order.
  void start(const std::string& id, Capture capture) {
    std::lock_guard captures_lock(captures_mutex_);
    std::lock_guard order_lock(order_mutex_);
    captures_.insert_or_assign(id, std::move(capture));
    std::erase(order_, id);
    order_.push_back(id);
    while (order_.size() > max_captures_) {
      captures_.erase(order_.front());
      order_.pop_front();
    }
  }

  // Calls f with the capture under `id`, under the captures lock; false when there is none.
  template <class F>
  bool with(const std::string& id, F&& f) {
    std::lock_guard captures_lock(captures_mutex_);
    auto it = captures_.find(id);
    if (it == captures_.end()) return false;
    f(it->second);
    return true;
  }

  // A copy of the capture's report with its events, or none.
  std::optional<Report> report(const std::string& id) {
    std::optional<Report> out;
    with(id, [&](Capture& c) {
      out = c.report;
      out->events = c.events.copy();
    });
    return out;
  }

 private:
  std::size_t max_captures_;
  std::mutex captures_mutex_;
  std::unordered_map<std::string, Capture> captures_;
  std::mutex order_mutex_;
  std::deque<std::string> order_;
};

}  // namespace marvolt::session

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(session::DiagnosticEvent, field("ts", &R::ts), field("elapsedMs", &R::elapsed_ms),
                      field("level", &R::level), field("phase", &R::phase), field("message", &R::message),
                      field("details", &R::details))
}  // namespace marvolt::models

namespace marvolt::session {

// The written form of one event: an object with exactly ts, elapsedMs, level, phase, message
// and details (null when none), in that order. For report writers of their own (VNC).
inline boost::json::value serialize_ssh_diagnostic_event(const DiagnosticEvent& event) {
  return models::write_value(event);
}

// Puts the key "events" with the events in list order (oldest first) into a report object
// being written.
inline void serialize_events_field(boost::json::object& report, const std::vector<DiagnosticEvent>& events) {
  report["events"] = models::write_value(events);
}

}  // namespace marvolt::session
