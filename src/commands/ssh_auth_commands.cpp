#include "commands/ssh_auth_commands.hpp"

#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/hostkey.hpp"

#include <optional>
#include <string>
#include <vector>

namespace marvolt::commands {

void register_ssh_auth_commands(dispatch::CommandTable& table) {
  using dispatch::arg;
  using dispatch::opt;
  using Text = std::string;
  // A missing or null password is the user's cancel.
  table.sync(
      "ssh_password_response",
      [](Text id, std::optional<Text> password) { return session::ssh::answer_password_prompt(id, std::move(password)); },
      arg<Text>("id"), opt<Text>("password"));
  table.sync(
      "ssh_keyboard_interactive_response",
      [](Text id, std::vector<Text> responses) {
        return session::ssh::answer_keyboard_interactive_prompt(id, std::move(responses));
      },
      arg<Text>("id"), arg<std::vector<Text>>("responses"));
  table.sync(
      "ssh_hostkey_confirm", [](Text id) { return session::ssh::confirm_host_key(id); }, arg<Text>("sessionId"));
  table.sync(
      "ssh_hostkey_reject", [](Text id) { return session::ssh::reject_host_key(id); }, arg<Text>("sessionId"));
}

}  // namespace marvolt::commands
