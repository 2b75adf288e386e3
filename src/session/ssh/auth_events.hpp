#pragma once
// The progress of a login as the page and the session's diagnostic capture see it:
// "ssh-progress" with the step "auth". Messages never hold a secret or an answer.

#include <string>
#include <string_view>

namespace marvolt::session::ssh {

inline constexpr std::string_view kAuthStep = "auth";

// "ssh-progress" {id, step "auth", message}, recorded first in the capture with the level the
// message's markers give and the details {messageBytes, source "ssh-progress", step}.
void emit_auth_progress(const std::string& session_id, std::string_view message);

}  // namespace marvolt::session::ssh
