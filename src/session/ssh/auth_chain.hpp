#pragma once
// The authentication chain of an SSH session: it learns which methods the server accepts
// (a "none" request), then tries, in this order and as the selected method calls for them,
// keyboard-interactive when it was selected, the certificate, the public key, keyboard-
// interactive with the saved password, the saved password and a password the user types,
// skipping what the server does not offer and reading the server's list again after each
// refusal (a partial success names what is still missing). It asks the page for what is
// missing ("ssh-password-required", "ssh-keyboard-interactive") and reports every step as
// "ssh-progress" with the step "auth"; the last message of a failed login carries "[认证失败]".

#include "ssh_protocol/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace marvolt::session::ssh {

// Prompts for a password the user types at most this often in one login.
inline constexpr int kMaxPasswordPrompts = 3;

// True when the server accepted the user; false when every method was refused, the user
// cancelled a prompt, the server refused after the user answered a keyboard-interactive
// round, or the connection ended. The credentials are used as given (not trimmed). The
// caller's deadline may abandon it at any wait: its prompts are withdrawn with it, so a late
// answer finds none. Progress, prompts and diagnostic records go out under `session_id`.
boost::asio::awaitable<bool> authenticate_session(vaska::Handle& handle, std::string session_id, std::string username,
                                                  std::optional<std::string> password,
                                                  std::optional<std::string> private_key,
                                                  std::optional<std::string> passphrase,
                                                  std::optional<std::string> certificate,
                                                  std::optional<std::string> selected_method);

}  // namespace marvolt::session::ssh
