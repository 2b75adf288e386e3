// An OpenSSH certificate line ("<type>-cert-v01@openssh.com AAAA... comment") as a user
// pastes it: the base64 field and the type name inside the blob.
#include "ssh_protocol/certificate.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto cert = vaska::OpenSshCertificate::parse(line);
  if (!cert) (void)cert.error().text();
  return 0;
}
