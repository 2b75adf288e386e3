#pragma once
// The loggers of the client half, by target. Lines carry message numbers, lengths and
// channel numbers; never payload bytes, passwords, keys or passphrases.

#include "ssh_protocol/log.hpp"

namespace vaska::slog {

#define VASKA_LOGGER(fn, target)                  \
  inline spdlog::logger& fn() {                   \
    static thread_local log::Cache cache;         \
    return log::cached(cache, target);            \
  }
VASKA_LOGGER(client, "vaska::client")
VASKA_LOGGER(encrypted, "vaska::client::encrypted")
VASKA_LOGGER(requests, "vaska::client::session")
VASKA_LOGGER(session, "vaska::session")
VASKA_LOGGER(ssh_read, "vaska::ssh_read")
VASKA_LOGGER(root, "vaska")
#undef VASKA_LOGGER

}  // namespace vaska::slog
