#include "shell/events.hpp"

#include "shell/bridge.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace marvolt::shell {
namespace {

struct Listener {
  std::uint64_t id;
  std::string name;
  std::shared_ptr<EventListener> fn;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<PageConnection>> pages;
  std::vector<Listener> listeners;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // used until the process ends, by any thread
  return *r;
}

}  // namespace

void attach_page(const std::shared_ptr<PageConnection>& page) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.pages, [](const auto& p) { return p.expired(); });
  r.pages.push_back(page);
}

void detach_page(const PageConnection* page) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.pages, [page](const auto& p) {
    auto live = p.lock();
    return !live || live.get() == page;
  });
}

void broadcast(const std::string& text) {
  std::vector<std::shared_ptr<PageConnection>> pages;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& p : r.pages) {
      if (auto live = p.lock()) pages.push_back(std::move(live));
    }
  }
  // Sent outside the lock: a page's send may post work that attaches or detaches pages.
  for (const auto& page : pages) page->send(text);
}

void emit(std::string_view event, const boost::json::value& payload) { broadcast(event_frame(event, payload)); }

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

}  // namespace marvolt::shell
