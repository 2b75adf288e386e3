/*
 * Reads OpenSSH certificates from a public-key text line or a raw blob and picks the algorithm
 * name to sign under. parse() decodes the base64 field and passes it to from_blob(), which reads
 * the type name alone and keeps the blob undecoded.
 */
#include "ssh_protocol/certificate.hpp"

#include "ssh_protocol/wire.hpp"

#include <openssl/evp.h>

#include <vector>

namespace vaska {

std::string_view OpenSshCertificate::signature_algorithm(const PublicKey& signing_key) const {
  if (type_name != "ssh-rsa-cert-v01@openssh.com" || signing_key.kind() != KeyKind::Rsa) return type_name;
  // An RSA key with no hash chosen counts as SHA-256.
  switch (signing_key.rsa_hash().value_or(RsaHash::Sha256)) {
    case RsaHash::Sha1: return "ssh-rsa-cert-v01@openssh.com";
    case RsaHash::Sha256: return "rsa-sha2-256-cert-v01@openssh.com";
    case RsaHash::Sha512: return "rsa-sha2-512-cert-v01@openssh.com";
  }
  return type_name;
}

std::expected<OpenSshCertificate, Error> OpenSshCertificate::from_blob(SecureBuffer blob) {
  WireReader r(blob);
  auto type = r.read_string_text();
  if (!type) return std::unexpected(Error::from(type.error()));
  if (type->find("-cert-v01@openssh.com") == std::string_view::npos)
    return std::unexpected(Error(ErrorKind::CouldNotReadKey));
  OpenSshCertificate c;
  // type views the blob's bytes, so the name is copied before the blob is moved.
  c.type_name = std::string(*type);
  c.blob = std::move(blob);
  return c;
}

std::expected<OpenSshCertificate, Error> OpenSshCertificate::parse(std::string_view line) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
  };
  line = trim(line);
  // The first field is skipped unread; the type name comes from the blob.
  const auto sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos) return std::unexpected(Error(ErrorKind::CouldNotReadKey));
  auto rest = trim(line.substr(sp));
  const auto end = rest.find_first_of(" \t\r\n");
  const auto b64 = rest.substr(0, end);
  if (b64.empty() || b64.size() % 4 != 0) return std::unexpected(Error(ErrorKind::CouldNotReadKey));
  SecureBuffer raw(b64.size() / 4 * 3);
  const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return std::unexpected(Error(ErrorKind::CouldNotReadKey));
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes: 8 characters ending in "==" give n = 6, of which
  // 4 are data.
  if (b64.ends_with("==")) len -= 2;
  else if (b64.ends_with("=")) len -= 1;
  raw.truncate(len);
  return from_blob(std::move(raw));
}

}  // namespace vaska
