/*
 * Reads the arguments of a page's plugin call and sends its answer, as shared ground for the
 * command handlers. Lookups go from member to option to typed readers such as required_string, and
 * path_argument builds on these to form a full path. A reader that returns an empty optional has
 * already rejected the call, so the handler must return without answering again. Scope checks come
 * last, on the finished path.
 */
#include "shell/plugin_support.hpp"

#include "context/permission_scope.hpp"
#include "dispatch/args.hpp"
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <array>

namespace marvolt::shell::plugin {

// For plugin:fs|stat this gives stat; a key without a bar is used whole. The result is a view into
// the key's text, not a copy.
std::string_view command_name(const PluginCall& call) {
  const auto bar = call.key.find('|');
  return bar == std::string_view::npos ? call.key : call.key.substr(bar + 1);
}

// The pointer leads into call.args and lives no longer than it does. A key holding JSON null still
// gives a pointer, unlike in option.
const json::value* member(const PluginCall& call, std::string_view key) {
  const auto* o = call.args.if_object();
  return o ? o->if_contains(key) : nullptr;
}

const json::value* option(const PluginCall& call, std::string_view key) {
  const auto* options = member(call, "options");
  const auto* o = options ? options->if_object() : nullptr;
  const auto* v = o ? o->if_contains(key) : nullptr;
  // An option set to null counts as left out, so the defaults apply.
  return v && !v->is_null() ? v : nullptr;
}

std::string missing_text(const PluginCall& call, std::string_view key) {
  return dispatch::missing_key_text(command_name(call), key);
}

void reject_text(const PluginCall& call, std::string_view text) { call.responder->reject(json::string(text)); }

void reject_invalid(const PluginCall& call, std::string_view key, std::string_view reason) {
  call.responder->reject(dispatch::invalid_args(key, command_name(call), reason));
}

void resolve(const PluginCall& call, const json::value& value) { call.responder->resolve(json::serialize(value)); }

std::optional<std::string> required_string(const PluginCall& call, std::string_view key) {
  const auto* v = member(call, key);
  if (!v) {
    reject_invalid(call, key, dispatch::missing_key_text(command_name(call), key));
    return std::nullopt;
  }
  if (!v->is_string()) {
    reject_invalid(call, key, "invalid type: expected a string");
    return std::nullopt;
  }
  return std::string(v->as_string());
}

// A value of the wrong type is not an error: "append": "yes" gives the fallback.
bool option_bool(const PluginCall& call, std::string_view key, bool fallback) {
  const auto* v = option(call, key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

std::optional<std::filesystem::path> base_directory(std::int64_t number) {
  // The page's number is the position counted from one: 1 is $AUDIO, 21 is $HOME. Reordering would
  // silently send calls to other folders.
  static constexpr std::array<std::string_view, 23> kVariables = {
      "$AUDIO",  "$CACHE",     "$CONFIG",    "$DATA",         "$LOCALDATA", "$DOCUMENT", "$DOWNLOAD", "$PICTURE",
      "$PUBLIC", "$VIDEO",     "$RESOURCE",  "$TEMP",         "$APPCONFIG", "$APPDATA",  "$APPLOCALDATA",
      "$APPCACHE", "$APPLOG",  "$DESKTOP",   "$EXE",          "$FONT",      "$HOME",     "$RUNTIME",  "$TEMPLATE"};
  if (number < 1 || number > static_cast<std::int64_t>(kVariables.size())) return std::nullopt;
  return context::base_folder_of(kVariables[static_cast<std::size_t>(number - 1)]);
}

std::optional<std::filesystem::path> path_argument(const PluginCall& call, std::string_view key,
                                                    std::string_view base_key) {
  auto text = required_string(call, key);
  if (!text) return std::nullopt;
  // Refused early, because an empty path joined to a base would name the base folder itself.
  if (text->empty()) {
    reject_invalid(call, key, "invalid value: an empty path");
    return std::nullopt;
  }
  std::filesystem::path path(*text);
  if (const auto* base = option(call, base_key)) {
    if (!base->is_int64() && !base->is_uint64()) {
      reject_invalid(call, base_key, "invalid type: expected a base directory number");
      return std::nullopt;
    }
    auto folder = base_directory(base->to_number<std::int64_t>());
    if (!folder) {
      reject_text(call, "unknown path");
      return std::nullopt;
    }
    path = *folder / path;  // an absolute path stays itself; the scope decides
  }
  return path;
}

bool check_scope(const PluginCall& call, const std::filesystem::path& path) {
  // A call without access rights is allowed no path at all.
  if (call.access && context::path_allowed(*call.access, path)) return true;
  reject_text(call, fmt::format("forbidden path: {}", path.string()));
  return false;
}

std::shared_ptr<ShellWindow> target_window(const PluginCall& call) {
  if (const auto* label = member(call, "label"); label && label->is_string()) {
    // A label that names no window gives null; it does not fall back to the calling page's window.
    return find_window(std::string_view(label->as_string()));
  }
  const auto window = call.page ? call.page->window() : nullptr;
  return window ? find_window(window->label()) : nullptr;
}

}  // namespace marvolt::shell::plugin
