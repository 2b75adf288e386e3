#pragma once
// An OpenSSH user certificate as a credential: its type name and its wire blob, as found
// in a "-cert.pub" line ("ssh-ed25519-cert-v01@openssh.com AAAA... comment"). The key pair
// that signs stays with the caller; the library only places the blob in requests.

#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/secure_buffer.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vaska {

struct OpenSshCertificate {
  std::string type_name;  // the certificate type name inside the blob
  SecureBuffer blob;

  // From the public line; the type name is taken from the blob itself.
  static std::expected<OpenSshCertificate, Error> parse(std::string_view public_line);
  static std::expected<OpenSshCertificate, Error> from_blob(SecureBuffer blob);
};

}  // namespace vaska
