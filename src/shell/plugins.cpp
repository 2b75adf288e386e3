#include "shell/plugins.hpp"

#include "dispatch/args.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "shell/bridge.hpp"
#include "shell/deep_link.hpp"
#include "shell/plugin_support.hpp"
#include "shell/updater.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <atomic>
#include <optional>

namespace marvolt::shell {
namespace {

// The page logger's levels: trace = 1 ... error = 5.
std::optional<spdlog::level::level_enum> page_log_level(const boost::json::value& v) {
  std::int64_t n = 0;
  if (v.is_int64()) {
    n = v.as_int64();
  } else if (v.is_uint64() && v.as_uint64() <= 5) {
    n = static_cast<std::int64_t>(v.as_uint64());
  } else {
    return std::nullopt;
  }
  switch (n) {
    case 1: return spdlog::level::trace;
    case 2: return spdlog::level::debug;
    case 3: return spdlog::level::info;
    case 4: return spdlog::level::warn;
    case 5: return spdlog::level::err;
    default: return std::nullopt;
  }
}

// "plugin:log|log": one line of the page's log, written under the target "webview".
void log_line(const PluginCall& call) {
  constexpr std::string_view kCommand = "log";
  const auto* args = call.args.if_object();
  const auto* level = args ? args->if_contains("level") : nullptr;
  const auto* message = args ? args->if_contains("message") : nullptr;
  if (!level) {
    call.responder->reject(dispatch::invalid_args("level", kCommand, dispatch::missing_key_text(kCommand, "level")));
    return;
  }
  auto lvl = page_log_level(*level);
  if (!lvl) {
    call.responder->reject(dispatch::invalid_args(
        "level", kCommand, fmt::format("invalid value: {}, expected a log level from 1 to 5",
                                       boost::json::serialize(*level))));
    return;
  }
  if (!message) {
    call.responder->reject(
        dispatch::invalid_args("message", kCommand, dispatch::missing_key_text(kCommand, "message")));
    return;
  }
  if (!message->is_string()) {
    call.responder->reject(dispatch::invalid_args("message", kCommand, "invalid type: expected a string"));
    return;
  }
  logging::get("webview")->log(*lvl, "{}", std::string_view(message->as_string()));
  call.responder->resolve("null");
}

// "plugin:app|version": the program's version.
void app_version(const PluginCall& call) {
  const std::string version = call.context ? context::to_string(call.context->package_info.version) : std::string();
  call.responder->resolve(boost::json::serialize(boost::json::string(version)));
}

// "plugin:event|emit" / "emit_to": the page's emit through the command, handled as the
// bridge's own emit message is.
void event_emit(const PluginCall& call) {
  const auto* event = plugin::member(call, "event");
  if (!event) return plugin::reject_invalid(call, "event", plugin::missing_text(call, "event"));
  if (!event->is_string() || event->as_string().empty()) {
    return plugin::reject_invalid(call, "event", "invalid value: expected an event name");
  }
  const auto* payload = plugin::member(call, "payload");
  runtime::deliver_page_emit(std::string_view(event->as_string()), payload ? *payload : boost::json::value());
  call.responder->resolve("null");
}

// "plugin:event|listen" / "unlisten": every event already reaches every page, which keeps
// its own listeners; listening answers the page's handler id.
void event_listen(const PluginCall& call) {
  const auto* handler = plugin::member(call, "handler");
  if (handler && (handler->is_uint64() || handler->is_int64())) {
    call.responder->resolve(boost::json::serialize(*handler));
    return;
  }
  static std::atomic<std::uint64_t> next{1};
  call.responder->resolve(std::to_string(next++));
}

void event_unlisten(const PluginCall& call) { call.responder->resolve("null"); }

void deep_link_current(const PluginCall& call) {
  call.responder->resolve(boost::json::serialize(deep_link::current()));
}

PluginTable make_table() {
  PluginTable table;
  table.add("plugin:log|log", log_line);
  table.add("plugin:app|version", app_version);
  table.add("plugin:event|emit", event_emit);
  table.add("plugin:event|listen", event_listen);
  table.add("plugin:event|unlisten", event_unlisten);
  table.add("plugin:deep-link|get_current", deep_link_current);
  plugin::add_fs_rows(table);
  plugin::add_window_rows(table);
  plugin::add_desktop_rows(table);
  updater::add_rows(table);
  return table;
}

}  // namespace

void PluginTable::add(std::string key, PluginHandler handler) { rows_[std::move(key)] = std::move(handler); }

const PluginHandler* PluginTable::find(std::string_view key) const {
  auto it = rows_.find(std::string(key));
  return it == rows_.end() ? nullptr : &it->second;
}

const PluginTable& plugin_table() {
  static const PluginTable table = make_table();
  return table;
}

std::string not_allowed_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

void run_plugin(const PluginCall& call) {
  if (const auto* handler = plugin_table().find(call.key)) {
    (*handler)(call);
    return;
  }
  call.responder->reject(boost::json::string(not_allowed_text(call.key)));
}

}  // namespace marvolt::shell
