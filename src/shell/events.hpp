#pragma once
// Events between the core and the pages. `emit` reaches every live page of the running
// back-end; `listen` receives the events that pages emit (which are also passed on to
// every page, so that all of them see one another's emits).

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace marvolt::shell {

using EventListener = std::function<void(const boost::json::value& payload)>;

// Sends the event to every live page. Callable from any thread.
void emit(std::string_view event, const boost::json::value& payload);

// Calls `listener` for every page-emitted event named `name`, on the UI thread. Returns the
// id that `unlisten` takes.
std::uint64_t listen(std::string name, EventListener listener);
void unlisten(std::uint64_t id);

}  // namespace marvolt::shell
