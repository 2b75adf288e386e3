#pragma once
// Helpers the plugin command rows share: reading arguments with the dispatcher's error
// texts, answering, the base folders by number, and the file-system scope check.

#include "shell/plugins.hpp"
#include "shell/window.hpp"

#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::plugin {

namespace json = boost::json;

// The command's own name: "read_file" of "plugin:fs|read_file".
std::string_view command_name(const PluginCall& call);

// The argument under `key`, or nullptr.
const json::value* member(const PluginCall& call, std::string_view key);
// An object member of the "options" argument, or nullptr.
const json::value* option(const PluginCall& call, std::string_view key);

// A required text argument; on failure the call is answered and nothing is returned.
std::optional<std::string> required_string(const PluginCall& call, std::string_view key);
bool option_bool(const PluginCall& call, std::string_view key, bool fallback);

std::string missing_text(const PluginCall& call, std::string_view key);
void reject_text(const PluginCall& call, std::string_view text);
void reject_invalid(const PluginCall& call, std::string_view key, std::string_view reason);
void resolve(const PluginCall& call, const json::value& value);

// The folder of a base-directory number as the page's libraries number them (1 audio ...
// 14 application data ... 21 home ... 23 templates), or nothing.
std::optional<std::filesystem::path> base_directory(std::int64_t number);

// The path of a file-system argument: `key` joined to the folder of the option `base_key`
// when the page names one. The call is answered when the argument is missing or wrong.
std::optional<std::filesystem::path> path_argument(const PluginCall& call, std::string_view key,
                                                    std::string_view base_key = "baseDir");

// Whether the call's scopes allow the path; answers "forbidden path: ..." when not.
bool check_scope(const PluginCall& call, const std::filesystem::path& path);

// The window a window command acts on: the one its `label` names, else the caller's.
std::shared_ptr<ShellWindow> target_window(const PluginCall& call);

// Rows of each plugin.
void add_fs_rows(PluginTable& table);
void add_window_rows(PluginTable& table);
void add_desktop_rows(PluginTable& table);  // clipboard, dialog, opener, shell, path, process

}  // namespace marvolt::shell::plugin
