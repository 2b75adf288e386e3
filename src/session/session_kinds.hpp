#pragma once
// The process-wide index from session identifier to the kind of session that holds it
// (SESSION_KINDS): local terminals, SSH sessions, serial ports and Telnet sessions live in
// four registries of their own, and the commands that act on a session by identifier
// (kill, resize, write, encoding switch) look the kind up here to find the right one.
//
// Identifiers are compared byte for byte. The index's mutex is held for one lookup, insert
// or removal only, never while a registry of a kind is called; nothing here waits.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvolt::session {

enum class SessionKind : std::uint8_t {
  LocalTerminal = 0,
  Ssh = 1,
  Serial = 2,
  Telnet = 3,
  NotRegistered = 4,  // never stored: the lookup's answer for an unknown identifier
};

// Records `kind` for `id`, replacing an earlier kind of the identifier.
void register_session_kind(std::string id, SessionKind kind);

// The stored kind, or NotRegistered.
SessionKind lookup_session_kind(std::string_view id);

// Drops the identifier's entry; an absent identifier is no error. True when there was one.
bool remove_session_kind(std::string_view id);

}  // namespace marvolt::session
