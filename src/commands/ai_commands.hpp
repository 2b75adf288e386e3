#pragma once
// The assistant's chat commands: the one-shot chat, the streamed chat whose body goes to a
// page channel, and its cancel. The streamed ones share the managed `ai::AiHttpState`.

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

void register_ai_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
