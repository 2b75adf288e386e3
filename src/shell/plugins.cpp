#include "shell/plugins.hpp"

#include "dispatch/args.hpp"
#include "runtime/logging.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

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

PluginTable make_table() {
  PluginTable table;
  table.add("plugin:log|log", log_line);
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
