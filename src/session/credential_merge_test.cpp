#include "session/credential_merge.hpp"

#include <gtest/gtest.h>

namespace marvolt::session {
namespace {

using models::Credential;
using models::CredentialType;
using O = std::optional<std::string>;

Credential password_credential(O username, O password) {
  Credential c;
  c.credential_type = CredentialType::Password;
  c.username = std::move(username);
  c.password = std::move(password);
  c.private_key = "KEY OF A PASSWORD CREDENTIAL";  // never used
  return c;
}

Credential key_credential(O username, O key, O passphrase, O certificate) {
  Credential c;
  c.credential_type = CredentialType::Key;
  c.username = std::move(username);
  c.private_key = std::move(key);
  c.passphrase = std::move(passphrase);
  c.certificate = std::move(certificate);
  c.password = "PASSWORD OF A KEY CREDENTIAL";  // never used
  return c;
}

TEST(CredentialMerge, FillsOnlyWhatIsMissingAndSetsTheMethod) {
  const struct {
    const char* what;
    AuthFields request;
    Credential credential;
    AuthFields merged;
    bool changed;
  } cases[] = {
      {"password credential, lower-case method stays as written",
       {.auth_method = "password"},
       password_credential("  admin ", "pw"),
       {.username = "admin", .auth_method = "password", .password = "pw"},
       true},
      {"password credential, method KEY becomes PASSWORD, CR LF removed",
       {.auth_method = "KEY"},
       password_credential({}, "pw\r\n"),
       {.auth_method = "PASSWORD", .password = "pw"},
       true},
      {"password credential, method key in lower case becomes PASSWORD",
       {.auth_method = "key"},
       password_credential({}, "pw"),
       {.auth_method = "PASSWORD", .password = "pw"},
       true},
      {"password credential, KEY_MFA becomes PASSWORD",
       {.auth_method = "KEY_MFA"},
       password_credential({}, "pw"),
       {.auth_method = "PASSWORD", .password = "pw"},
       true},
      {"password credential, PASSWORD_MFA stays",
       {.auth_method = "PASSWORD_MFA"},
       password_credential({}, "pw"),
       {.auth_method = "PASSWORD_MFA", .password = "pw"},
       true},
      {"password credential, no method gets PASSWORD",
       {},
       password_credential({}, "pw"),
       {.auth_method = "PASSWORD", .password = "pw"},
       true},
      {"password credential without a password: only the user name",
       {.auth_method = "KEY"},
       password_credential("root", ""),
       {.username = "root", .auth_method = "KEY"},
       true},
      {"a blank request password is filled, a given one kept, the user name too",
       {.username = "alice", .auth_method = "INTERACTIVE", .password = "own"},
       password_credential("bob", "theirs"),
       {.username = "alice", .auth_method = "INTERACTIVE", .password = "own"},
       false},
      {"a request password of blanks is replaced",
       {.password = "  "},
       password_credential({}, "pw"),
       {.auth_method = "PASSWORD", .password = "pw"},
       true},
      {"the request's own password already present still sets a missing method",
       {.password = "own"},
       password_credential({}, "theirs"),
       {.auth_method = "PASSWORD", .password = "own"},
       true},
      {"key credential, method password becomes KEY",
       {.auth_method = "password"},
       key_credential("deploy", "KEY", "phrase\n", {}),
       {.username = "deploy", .auth_method = "KEY", .private_key = "KEY", .passphrase = "phrase"},
       true},
      {"key credential, KEY_MFA stays",
       {.auth_method = "KEY_MFA"},
       key_credential({}, "KEY", {}, {}),
       {.auth_method = "KEY_MFA", .private_key = "KEY"},
       true},
      {"key credential, the key kept exactly, blank certificate not taken",
       {.auth_method = ""},
       key_credential({}, "\n KEY \n", {}, "  "),
       {.auth_method = "KEY", .private_key = "\n KEY \n"},
       true},
      {"key credential, certificate alone is enough",
       {},
       key_credential({}, {}, {}, "CERT"),
       {.auth_method = "KEY", .certificate = "CERT"},
       true},
      {"key credential without key or certificate: user name and passphrase only",
       {.auth_method = "PASSWORD"},
       key_credential("u", {}, "phrase", {}),
       {.username = "u", .auth_method = "PASSWORD", .passphrase = "phrase"},
       true},
      {"key credential never touches the password",
       {.auth_method = "PASSWORD", .password = "own", .private_key = "MINE"},
       key_credential({}, "THEIRS", {}, {}),
       {.auth_method = "KEY", .password = "own", .private_key = "MINE"},
       true},
      {"nothing to fill and an unrelated method: no change",
       {.username = "u", .auth_method = "INTERACTIVE", .private_key = "MINE"},
       key_credential("other", "THEIRS", {}, {}),
       {.username = "u", .auth_method = "INTERACTIVE", .private_key = "MINE"},
       false},
  };
  for (const auto& c : cases) {
    AuthFields fields = c.request;
    EXPECT_EQ(merge_saved_credential(fields, c.credential), c.changed) << c.what;
    EXPECT_EQ(fields, c.merged) << c.what;
  }
}

}  // namespace
}  // namespace marvolt::session
