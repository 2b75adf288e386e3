#pragma once
// Keyboard-interactive logins: the flow that shows the server's questions to the user (and
// answers a plain password question with the saved password, once), and the compatibility
// exchange that answers only with the saved password and never asks anybody.

#include "ssh_protocol/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh {

enum class KeyboardInteractiveOutcome {
  Success,
  RejectedWithoutUserInput,  // the server refused before the user answered anything
  RejectedAfterUserInput,    // the server refused after the user had answered a prompt
};

// Rounds (information requests) one run answers at most.
inline constexpr std::size_t kMaxKeyboardInteractiveRounds = 32;
inline constexpr std::chrono::seconds kSavedPasswordAnswerLimit{15};
inline constexpr std::chrono::seconds kEmptyAnswerLimit{10};
inline constexpr std::chrono::seconds kUserInputLimit{300};
inline constexpr std::chrono::seconds kUserAnswerLimit{15};

// The error of a run that the user ended by abandoning the dialog (an empty answer list).
inline constexpr std::string_view kKeyboardInteractiveCancelled = "用户取消了键盘交互认证";

// One keyboard-interactive login under `session_id` (the session's identifier, or a jump
// host's "<session>_jump_<hop>"): the start request within `start_limit_secs`; a request
// without prompts answered with an empty list (10 s); the first request that asks for the
// password alone answered with the saved password (15 s); every other request shown to the
// page as "ssh-keyboard-interactive" and answered with what the user typed (waiting up to
// 300 s, sending within 15 s). At most 32 rounds. Progress and diagnostic records go out
// under `session_id`; none holds an answer. The error is a text: start or send failure, a
// time limit, the user's cancel (kKeyboardInteractiveCancelled), the prompt removed.
boost::asio::awaitable<std::expected<KeyboardInteractiveOutcome, std::string>> run_keyboard_interactive_auth(
    vaska::Handle& handle, std::string session_id, std::string username, std::optional<std::string> password,
    std::uint64_t start_limit_secs);

// The password compatibility exchange of the connection test and the jump hosts: answers only
// a single password prompt (with `password`) and prompt-less requests, never asks the user,
// and appends its steps to `log`. True when the server accepted.
boost::asio::awaitable<bool> try_keyboard_interactive_password(vaska::Handle& handle, std::string username,
                                                               std::string password, std::uint64_t start_limit_secs,
                                                               std::vector<std::string>& log);

}  // namespace marvolt::session::ssh
