#pragma once
// Filling the empty authentication texts of an SSH creation from the saved credential that
// the saved host links. Values the request carries (not blank) are never replaced; a
// password credential never touches the key texts, a key credential never the password.

#include "models/inventory.hpp"

#include <optional>
#include <string>

namespace marvolt::session {

struct AuthFields {
  std::optional<std::string> username{};
  std::optional<std::string> auth_method{};
  std::optional<std::string> password{};
  std::optional<std::string> private_key{};
  std::optional<std::string> passphrase{};
  std::optional<std::string> certificate{};
  friend bool operator==(const AuthFields&, const AuthFields&) = default;
};

// Changes `fields` in place; true when a text was filled or the method set.
//   - A blank user name takes the credential's, trimmed.
//   - A password credential fills a blank password (without trailing CR/LF/NUL); with a
//     password then present, a method that is absent, empty, "KEY" or "KEY_MFA" (compared in
//     upper case) becomes "PASSWORD".
//   - A key credential fills a blank private key and certificate (when its own are not
//     blank) and a blank passphrase; with a key or certificate then present, a method that
//     is absent, empty or "PASSWORD" becomes "KEY".
// A method that stays keeps the request's spelling.
bool merge_saved_credential(AuthFields& fields, const models::Credential& credential);

}  // namespace marvolt::session
