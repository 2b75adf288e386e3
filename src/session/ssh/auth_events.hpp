#pragma once
// What the authentication code tells the page and the session's diagnostic capture: the
// progress of the login ("ssh-progress" with the step "auth"), the prompts, and diagnostic
// records. Secrets never reach any of them.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace marvolt::session::ssh {

inline constexpr std::string_view kAuthStep = "auth";

// One event of the session's SSH diagnostic capture (nothing when the session has none).
void record_auth_diagnostic(const std::string& session_id, std::string_view level, std::string_view phase,
                            std::string_view message, boost::json::value details);

// "ssh-progress" {id, step "auth", message}, recorded first in the capture with the level the
// message's markers give and the details {messageBytes, source "ssh-progress", step}.
void emit_auth_progress(const std::string& session_id, std::string_view message);

}  // namespace marvolt::session::ssh
