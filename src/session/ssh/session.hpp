#pragma once
// SSH terminal sessions: the per-session state kept beside the registry (encodings, the
// creation marks), the start, the shell loop and its requests, and the clean-up.
//
// Every side structure keyed by a session identifier records the generation of the start
// that made its entry, and the clean-up of a generation removes only entries of that
// generation or older: when a forced re-creation has started a newer session under the same
// identifier, the ending one leaves the newer one's state alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

inline constexpr std::string_view kSessionLogTarget = "marvolt_lib::session::ssh::session";
inline constexpr std::string_view kDefaultEncoding = "utf-8";

// ---- terminal encodings of live sessions (SESSION_ENCODINGS) ----------------------------

// The session's encoding name, "utf-8" when it has none.
std::string get_session_encoding(std::string_view session_id);
// Inserts or replaces the entry of a session start or clone (`encoding` already normalised).
void set_session_encoding(const std::string& session_id, std::string encoding, std::uint64_t generation);
// After the output decoder took a new encoding: replaces the name of an existing entry on
// success (nothing is inserted); gives the outcome back unchanged.
std::expected<std::string, std::string> update_session_encoding(std::expected<std::string, std::string> outcome,
                                                                std::string_view session_id);
// The generation that made the entry, or none.
std::optional<std::uint64_t> session_encoding_generation(std::string_view session_id);
// Removes the entry when it was made by `generation` or an older start.
void remove_session_encoding(std::string_view session_id, std::uint64_t generation);

// The whole output of a remote command decoded with the session's encoding (a fresh
// decoder; an incomplete last character becomes U+FFFD). Never fails: an unusable encoding
// falls back to UTF-8 with a warning.
std::string decode_exec_output(std::string_view session_id, std::span<const std::uint8_t> output);

}  // namespace marvolt::session::ssh
