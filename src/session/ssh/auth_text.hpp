#pragma once
// Pure helpers of SSH authentication: the level of a progress message, the shape of a
// secret for diagnostics, readable connection errors, the user name, the authentication
// method and its time limit, and the rule that answers a keyboard-interactive prompt with
// the saved password. None of them fails, none of them logs.

#include "session/optional_text.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh {

// ASCII letters lower-cased, every other byte as it is (the error texts callers search).
std::string ascii_lower(std::string_view s);

// "error", "warn" or "info", by fixed markers in the message text.
std::string_view classify_progress_level(std::string_view message);

// Describes a secret without its content: {present: false} when absent, otherwise its
// length in characters and bytes, white space and line ends at its edges, whether it looks
// like the local store's ciphertext ("$ENC$...") and whether it is empty. Keys sorted.
boost::json::object secret_shape_diagnostics(std::optional<std::string_view> secret);

// A readable message for a raw connection error (the system's, the resolver's or the SSH
// library's text), chosen by fixed, case-sensitive markers in the raw text.
std::string describe_connect_error(std::string_view raw, std::string_view host, std::uint16_t port);

// The user name trimmed of white space, "root" when absent or blank.
std::string effective_username(std::optional<std::string_view> username);

// The text without its trailing CR, LF and NUL characters; nothing when the text is absent or
// nothing is left. Passwords and passphrases are otherwise used as they are.
using session::trim_trailing_newlines;

// The method trimmed and upper-cased (ASCII), "PASSWORD" when absent or blank; "PASSWORD"
// becomes "KEY" when there is no password but a private key or a certificate.
std::string resolve_auth_method(std::optional<std::string_view> method, std::optional<std::string_view> private_key,
                                std::optional<std::string_view> certificate, std::optional<std::string_view> password);

// Seconds the whole authentication may take: the configured limit or 30, at least 360 for
// the interactive methods (the user types codes).
std::uint64_t effective_auth_timeout_secs(std::optional<std::string_view> method,
                                          std::optional<std::uint32_t> configured_secs);

// Whether a refusal of `method` was a partial success: the server, which offered `before`,
// no longer offers the method and now offers one it had not (what is still required). A
// list that only shrinks is a server giving up on methods, not a success.
bool partial_success(std::string_view method, std::span<const std::string> before,
                     std::span<const std::string> after);

// The answer list holding the saved password when the request is one prompt that asks for
// a password (not a one-time code); nothing otherwise, and nothing without a password.
std::optional<std::vector<std::string>> classify_auth_prompt(std::span<const vaska::Prompt> prompts,
                                                             std::optional<std::string_view> password);

}  // namespace marvolt::session::ssh
