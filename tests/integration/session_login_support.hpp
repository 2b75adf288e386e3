#pragma once
// Logging the program's own session task in to a test sshd: the login user and the
// server's host key trusted in the throw-away store.
#include "auth_support.hpp"
#include "session/ssh/hostkey.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::session::ssh::testing_login {

inline std::string login_user() {
  std::string out;
  sshtest::run_shell("id -un", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline void trust(const sshtest::Server& s) {
  const auto pub = sshtest::read_file(s.path("host_ed25519.pub"));
  const auto end = pub.find(' ', pub.find(' ') + 1);
  ASSERT_TRUE(trust_host_key("127.0.0.1", s.port(), "ssh-ed25519",
                             authtest::keygen_fingerprint(s.path("host_ed25519.pub")), pub.substr(0, end)));
}

}  // namespace marvolt::session::ssh::testing_login
