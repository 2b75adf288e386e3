#pragma once
// The connections of a jump-host chain, as the session task hands them to the shell loop.

#include "models/host.hpp"
#include "ssh_protocol/client.hpp"

#include <memory>

namespace marvolt::session::ssh {

struct JumpHostConnection {
  std::shared_ptr<vaska::Handle> handle;
  models::JumpHostInfo info;
};

}  // namespace marvolt::session::ssh
