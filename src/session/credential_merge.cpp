#include "session/credential_merge.hpp"

#include "runtime/utf8.hpp"
#include "session/optional_text.hpp"

namespace marvolt::session {
namespace {

std::string upper_trimmed(const std::string& text) {
  std::string out(utf8::trim(text));
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Replaces `field` with `value` when the field is none or blank and the value is present.
bool fill(std::optional<std::string>& field, std::optional<std::string> value) {
  if (!is_none_or_blank(field) || !value) return false;
  field = std::move(value);
  return true;
}

}  // namespace

bool merge_saved_credential(AuthFields& f, const models::Credential& c) {
  bool changed = fill(f.username, trim_non_empty(c.username));
  if (c.credential_type == models::CredentialType::Password) {
    changed |= fill(f.password, trim_trailing_newlines(c.password));
    if (is_none_or_blank(f.password)) return changed;
    if (f.auth_method) {
      const auto method = upper_trimmed(*f.auth_method);
      if (!method.empty() && method != "KEY" && method != "KEY_MFA") return changed;
    }
    f.auth_method = "PASSWORD";
    return true;
  }
  changed |= fill(f.private_key, keep_non_blank(c.private_key));
  changed |= fill(f.passphrase, trim_trailing_newlines(c.passphrase));
  changed |= fill(f.certificate, keep_non_blank(c.certificate));
  if (is_none_or_blank(f.private_key) && is_none_or_blank(f.certificate)) return changed;
  if (f.auth_method) {
    const auto method = upper_trimmed(*f.auth_method);
    if (!method.empty() && method != "PASSWORD") return changed;
  }
  f.auth_method = "KEY";
  return true;
}

}  // namespace marvolt::session
