#include "session/operations.hpp"

#include "session/serial/serial_sessions.hpp"

#include <mutex>

namespace marvolt::session {
namespace {

SessionOperations initial_operations() {
  SessionOperations ops;
  ops.serial = SerialOps{
      .serial_close = [](const std::string& id) { return serial::serial_close(id); },
      .serial_write = [](const std::string& id, std::string_view text) { return serial::serial_write(id, text); },
      .serial_write_binary = [](const std::string& id,
                                std::string_view data) { return serial::serial_write_binary(id, data); },
  };
  return ops;
}

struct Slot {
  std::mutex mutex;
  std::shared_ptr<const SessionOperations> ops = std::make_shared<const SessionOperations>(initial_operations());
};

Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}

template <class Group>
void replace(Group SessionOperations::*member, Group group) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  auto next = std::make_shared<SessionOperations>(*s.ops);
  (*next).*member = std::move(group);
  s.ops = std::move(next);
}

}  // namespace

std::string not_provided(std::string_view feature) {
  std::string text(kNotProvidedPrefix);
  text += feature;
  return text;
}

void provide(SshSessionStart ops) { replace(&SessionOperations::ssh, std::move(ops)); }
void provide(SshConnectionTest ops) { replace(&SessionOperations::ssh_test, std::move(ops)); }
void provide(LocalTerminalOps ops) { replace(&SessionOperations::local, std::move(ops)); }
void provide(TelnetOps ops) { replace(&SessionOperations::telnet, std::move(ops)); }
void provide(SerialOps ops) { replace(&SessionOperations::serial, std::move(ops)); }
void provide(TunnelOps ops) { replace(&SessionOperations::tunnels, std::move(ops)); }

std::shared_ptr<const SessionOperations> session_operations() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.ops;
}

}  // namespace marvolt::session
