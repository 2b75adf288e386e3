/*
 * Binds the page's VNC commands to the functions of `session::vnc`. Creation is the one async row;
 * the others answer synchronously. The session rows take their identifier as `sessionId`, the
 * diagnostic rows as `id`, and the page has to send the matching key.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "commands/vnc_commands.hpp"

#include "commands/monitor_commands.hpp"
#include "models/remote_desktop.hpp"
#include "session/vnc/diagnostics.hpp"
#include "session/vnc/session.hpp"

namespace marvolt::commands {

namespace vnc = session::vnc;
namespace json = boost::json;
using dispatch::arg;
using dispatch::opt;

namespace {

// Takes the parameters by value so that the coroutine owns them, then returns the result without
// awaiting anything.
boost::asio::awaitable<std::expected<vnc::VncSessionInfo, std::string>> create_body(models::CreateVncSessionParams params) {
  co_return vnc::create_vnc_session(std::move(params));
}

// Free-form details are written with their keys in ascending order.
std::optional<vnc::VncDiagnosticReport> report_body(const std::string& id) {
  auto report = vnc::vnc_diagnostic_report(id);
  if (report) {
    // Events without details stay as they are, and a missing report is passed on as missing.
    for (auto& e : report->events)
      if (e.details) e.details = with_sorted_keys(*e.details);
  }
  return report;
}

}  // namespace

void register_vnc_commands(dispatch::CommandTable& table) {
  table.async("vnc_session_create", create_body, arg<models::CreateVncSessionParams>("params"));
  table.sync("vnc_session_close", [](const std::string& id) { return vnc::close_vnc_session(id); },
             arg<std::string>("sessionId"));
  table.sync("vnc_session_info", [](const std::string& id) { return vnc::vnc_session_info(id); },
             arg<std::string>("sessionId"));
  table.sync("vnc_session_list", [] { return vnc::vnc_session_list(); });
  // `details` is the one argument declared with `opt`, so the page may leave it out; the four
  // strings are required.
  table.sync(
      "vnc_diagnostic_record",
      [](const std::string& id, const std::string& level, const std::string& phase, const std::string& message,
         std::optional<json::value> details) {
        vnc::record_vnc_diagnostic(id, level, phase, message, std::move(details));
      },
      arg<std::string>("id"), arg<std::string>("level"), arg<std::string>("phase"), arg<std::string>("message"),
      opt<json::value>("details"));
  table.sync(
      "vnc_diagnostic_finish",
      [](const std::string& id, const std::string& outcome, const std::string& reason) {
        vnc::finish_vnc_diagnostic(id, outcome, reason);
      },
      arg<std::string>("id"), arg<std::string>("outcome"), arg<std::string>("reason"));
  table.sync("vnc_diagnostic_report", report_body, arg<std::string>("id"));
}

}  // namespace marvolt::commands
