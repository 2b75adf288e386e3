#include "session/ssh/auth_events.hpp"

#include "models/events.hpp"
#include "runtime/events.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/auth_text.hpp"

#include <boost/json/object.hpp>

namespace marvolt::session::ssh {

void emit_auth_progress(const std::string& session_id, std::string_view message) {
  boost::json::object details;
  details["messageBytes"] = message.size();
  details["source"] = "ssh-progress";
  details["step"] = kAuthStep;
  record_ssh_diagnostic(session_id, classify_progress_level(message), kAuthStep, message, std::move(details));
  const models::SshProgressPayload payload{session_id, std::string(kAuthStep), std::string(message)};
  runtime::emit("ssh-progress", models::write_value(payload));
}

}  // namespace marvolt::session::ssh
