#pragma once
// Events between the core and the pages, for every layer of the core. `emit` reaches every
// live page of the running back-end; `listen` receives the events that pages emit. The
// back-end that owns the pages installs the sink that carries emitted events to them; the
// layers that emit know nothing of windows or sockets.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace marvolt::runtime {

using EventListener = std::function<void(const boost::json::value& payload)>;
using EventSink = std::function<void(std::string_view event, const boost::json::value& payload)>;

// Installed by the back-end at start-up (and replaced by tests). Without a sink emitted
// events go nowhere.
void install_event_sink(EventSink sink);

// Sends the event to every live page. Callable from any thread.
void emit(std::string_view event, const boost::json::value& payload);

// Calls `listener` for every page-emitted event named `name`, on the thread that delivers
// page messages (the UI thread). Returns the id that `unlisten` takes.
std::uint64_t listen(std::string name, EventListener listener);
void unlisten(std::uint64_t id);

// A page emitted `event`: hands it to the native listeners (on the calling thread) and
// passes it on to every page, so that all of them see one another's emits.
void deliver_page_emit(std::string_view event, const boost::json::value& payload);

}  // namespace marvolt::runtime
