/*
 * Sends session progress and errors as runtime events keyed by the session id. Ordinary progress
 * is written to the diagnostics before it goes out; jump-host progress and errors skip that record
 * and go straight to the event.
 */
#include "session/ssh/progress.hpp"

#include "models/events.hpp"
#include "models/json.hpp"
#include "runtime/events.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/diagnostics.hpp"

namespace marvolt::session::ssh {
namespace {

// The payload gets its own copies of step and message, so callers may pass views of temporary
// strings.
void send_progress(const std::string& id, std::string_view step, std::string_view message) {
  runtime::emit("ssh-progress",
                models::write_value(models::SshProgressPayload{id, std::string(step), std::string(message)}));
}

}  // namespace

boost::json::object progress_details(std::string_view step, std::string_view message) {
  boost::json::object details;
  // Counts bytes, not characters: a check mark in UTF-8 adds 3.
  details["messageBytes"] = static_cast<std::uint64_t>(message.size());
  details["source"] = "ssh-progress";
  details["step"] = step;
  return details;
}

void emit_ssh_progress(const std::string& id, std::string_view step, std::string_view message) {
  record_ssh_diagnostic(id, classify_progress_level(message), step, message,
                        boost::json::value(progress_details(step, message)));
  send_progress(id, step, message);
}

void emit_jump_progress(const std::string& id, std::string_view message) {
  send_progress(id, "jump-host", message);
}

void emit_ssh_error(const std::string& id, std::string_view message) {
  runtime::emit("ssh-error", models::write_value(models::SshErrorPayload{id, std::string(message)}));
}

}  // namespace marvolt::session::ssh
