#include "session/ssh/auth_events.hpp"

#include "models/events.hpp"
#include "runtime/events.hpp"
#include "session/ssh/auth_text.hpp"

#include <boost/json/object.hpp>

namespace marvolt::session::ssh {

void record_auth_diagnostic(const std::string& session_id, std::string_view level, std::string_view phase,
                            std::string_view message, boost::json::value details) {
  // The capture store of the session layer is not built yet: until it is, records go
  // nowhere. This is the one place that changes when it lands.
  (void)session_id, (void)level, (void)phase, (void)message, (void)details;
}

void emit_auth_progress(const std::string& session_id, std::string_view message) {
  boost::json::object details;
  details["messageBytes"] = message.size();
  details["source"] = "ssh-progress";
  details["step"] = kAuthStep;
  record_auth_diagnostic(session_id, classify_progress_level(message), kAuthStep, message, std::move(details));
  const models::SshProgressPayload payload{session_id, std::string(kAuthStep), std::string(message)};
  runtime::emit("ssh-progress", models::write_value(payload));
}

}  // namespace marvolt::session::ssh
