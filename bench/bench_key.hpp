#pragma once
// The login key of the bench clients: a PEM private key file, or null when it cannot be read.
#include "ssh_protocol/keys.hpp"

#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>

namespace bench {

inline std::shared_ptr<const vaska::KeyPair> load_key(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!k) return nullptr;
  auto kp = vaska::KeyPair::from_evp(vaska::EvpPkeyPtr(k, vaska::EvpPkeyDeleter{}));
  if (!kp) return nullptr;
  return std::make_shared<const vaska::KeyPair>(std::move(*kp));
}

}  // namespace bench
