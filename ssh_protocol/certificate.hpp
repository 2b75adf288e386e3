#pragma once
// An OpenSSH user certificate as a credential: its type name and its wire blob, as found
// in a "-cert.pub" line ("ssh-ed25519-cert-v01@openssh.com AAAA... comment"). The key pair
// that signs stays with the caller; the library only places the blob in requests.

#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/secure_buffer.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vaska {

struct OpenSshCertificate {
  std::string type_name;  // the certificate type name inside the blob
  SecureBuffer blob;

  // The algorithm name a user-authentication request carries for this certificate, signed
  // with `signing_key`: the type name, except for RSA certificates, whose name follows the
  // signing key's hash as for plain RSA keys (RFC 8332): "rsa-sha2-256-cert-v01@openssh.com",
  // "rsa-sha2-512-cert-v01@openssh.com", or "ssh-rsa-cert-v01@openssh.com" for SHA-1, which
  // current servers refuse by default.
  std::string_view signature_algorithm(const PublicKey& signing_key) const;

  // From the public line; the type name is taken from the blob itself.
  static std::expected<OpenSshCertificate, Error> parse(std::string_view public_line);
  static std::expected<OpenSshCertificate, Error> from_blob(SecureBuffer blob);
};

}  // namespace vaska
