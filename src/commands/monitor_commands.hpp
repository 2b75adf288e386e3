#pragma once
// The page's commands of the remote monitor, the remote process, network and disk tools,
// ping, and the diagnostic captures of connection attempts.

#include "dispatch/command_table.hpp"

#include <boost/json/value.hpp>

namespace marvolt::commands {

// A copy of `value` whose objects (at every depth) hold their keys in ascending byte order.
boost::json::value with_sorted_keys(const boost::json::value& value);

void register_monitor_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
