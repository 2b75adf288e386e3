// The live pages of the running back-end, and the sink that carries the core's events to
// them (see runtime/events.hpp).

#include "runtime/events.hpp"
#include "shell/bridge.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace marvolt::shell {
namespace {

struct Pages {
  std::mutex mutex;
  std::vector<std::weak_ptr<PageConnection>> pages;
};

Pages& pages() {
  static Pages* p = new Pages();  // used until the process ends, by any thread
  return *p;
}

}  // namespace

void attach_page(const std::shared_ptr<PageConnection>& page) {
  static std::once_flag sink_installed;
  std::call_once(sink_installed, [] {
    runtime::install_event_sink([](const runtime::OutgoingEvent& event) { broadcast(event_frame(event)); });
  });
  auto& r = pages();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.pages, [](const auto& p) { return p.expired(); });
  r.pages.push_back(page);
}

void detach_page(const PageConnection* page) {
  auto& r = pages();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.pages, [page](const auto& p) {
    auto live = p.lock();
    return !live || live.get() == page;
  });
}

void broadcast(const FramePtr& frame) {
  std::vector<std::shared_ptr<PageConnection>> live_pages;
  {
    auto& r = pages();
    std::lock_guard lock(r.mutex);
    for (const auto& p : r.pages) {
      if (auto live = p.lock()) live_pages.push_back(std::move(live));
    }
  }
  // Sent outside the lock: a page's send may post work that attaches or detaches pages.
  for (const auto& page : live_pages) page->send_frame(frame);
}

}  // namespace marvolt::shell
