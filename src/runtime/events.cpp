#include "runtime/events.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace marvolt::runtime {
namespace {

struct Listener {
  std::uint64_t id;
  std::string name;
  std::shared_ptr<EventListener> fn;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<const EventSink> sink;
  std::vector<Listener> listeners;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // used until the process ends, by any thread
  return *r;
}

}  // namespace

void install_event_sink(EventSink sink) {
  auto& r = registry();
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(r.mutex);
  r.sink = std::move(next);
}

void emit(std::string_view event, const boost::json::value& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    sink = r.sink;
  }
  // Called outside the lock: a sink may post work that emits again.
  if (sink) (*sink)(event, payload);
}

std::uint64_t listen(std::string name, EventListener listener) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto id = r.next_id++;
  r.listeners.push_back({id, std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void unlisten(std::uint64_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.listeners, [id](const Listener& l) { return l.id == id; });
}

void deliver_page_emit(std::string_view event, const boost::json::value& payload) {
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& l : r.listeners) {
      if (l.name == event) targets.push_back(l.fn);
    }
  }
  // Called without the lock, so a listener may listen or unlisten.
  for (const auto& fn : targets) (*fn)(payload);
  emit(event, payload);
}

}  // namespace marvolt::runtime
