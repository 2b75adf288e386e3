#pragma once
// The start and the clean-up of SSH terminal sessions: the creation guards (a creation under
// way for the id, or one that became ready less than 2 s ago unless forced), the registry
// entry with its generation and request queue, the pre-connect command, the capture, the
// connection task; and the generation-checked clean-up every way out of the task ends with.

#include "session/operations.hpp"
#include "session/ssh/start_params.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

bool is_creating(std::string_view id);
// Ready: the id leaves CREATING_SESSIONS and enters RECENTLY_CREATED with the time now.
void mark_session_ready(const std::string& id);

// Finishes the capture with a fallback ("ended"), removes the SESSIONS entry while it has
// this generation, and clears the id's other per-session state.
void cleanup_session_if_current(const std::string& id, std::uint64_t generation);

Task<void> start_ssh_session(SshStartParams params);

// Registers the SSH session start and the connection test with the session commands.
void provide_ssh_connection_operations();

}  // namespace marvolt::session::ssh
