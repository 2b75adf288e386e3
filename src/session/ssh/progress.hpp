#pragma once
// What a connecting session tells the page and its diagnostic capture: "ssh-progress"
// {id, step, message}, each message recorded in the capture first with the level its
// markers give, and the one "ssh-error" {id, message} of a stage failure that ends the task.
// Sending never fails towards the sender.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace marvolt::session::ssh {

// The details recorded with a progress message: {messageBytes, source "ssh-progress", step}.
boost::json::object progress_details(std::string_view step, std::string_view message);

// Records the message in the session's capture (nothing when it has none), then sends it.
void emit_ssh_progress(const std::string& id, std::string_view step, std::string_view message);

// "ssh-progress" with the step only, nothing recorded (the jump-host chain's own messages).
void emit_jump_progress(const std::string& id, std::string_view message);

void emit_ssh_error(const std::string& id, std::string_view message);

}  // namespace marvolt::session::ssh
