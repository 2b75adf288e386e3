#pragma once
// The shell's own commands, which the page calls as "plugin:<plugin>|<command>". The table
// is data: one row per command key. A key that is not in the table is refused the way the
// permission check refuses an ungranted command.

#include "context/app_config.hpp"
#include "context/permission_authority.hpp"
#include "dispatch/invoke.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace marvolt::shell {

class PageConnection;

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginCall {
  std::string_view key;             // the full command key, "plugin:log|log"
  const boost::json::value& args;   // the call's arguments as the page sent them
  std::shared_ptr<dispatch::Responder> responder;
  std::shared_ptr<PageConnection> page;
  // The scopes the permission check found for this call; valid while the call runs.
  const context::CommandAccess* access = nullptr;
  const context::ApplicationContext* context = nullptr;
  std::shared_ptr<dispatch::App> app;
};

// A handler answers the call through its responder exactly once (now or later).
using PluginHandler = std::function<void(const PluginCall&)>;

class PluginTable {
 public:
  void add(std::string key, PluginHandler handler);
  const PluginHandler* find(std::string_view key) const;

 private:
  std::unordered_map<std::string, PluginHandler> rows_;
};

// The table every back-end serves.
const PluginTable& plugin_table();

// Runs the call of `key` from the table, or refuses it.
void run_plugin(const PluginCall& call);

// The refusal of a command key the page may not call.
std::string not_allowed_text(std::string_view key);

}  // namespace marvolt::shell
