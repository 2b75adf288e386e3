#pragma once
// What the tasks of one SSH connection share: the client handle behind its reader-writer
// lock, and a session's interactive channel behind its lock.

#include "ssh_protocol/async/mutex.hpp"
#include "ssh_protocol/async/rwlock.hpp"
#include "ssh_protocol/client.hpp"

#include <memory>

namespace marvolt::session::ssh {

// The client handle of a connection, shared by the session task, the shell loops on it and
// every task they start. Channel opens hold the read side while they wait for the server's
// answer; remote-forward and cancel requests hold the write side; nobody holds either while
// data flows. The handle's identification line and its closed flag are read without it.
class ClientHandleLock {
 public:
  explicit ClientHandleLock(vaska::Handle handle) : handle_(std::move(handle)) {}
  ClientHandleLock(const ClientHandleLock&) = delete;
  ClientHandleLock& operator=(const ClientHandleLock&) = delete;

  vaska::async::RwLock& lock() { return lock_; }
  vaska::Handle& handle() { return handle_; }
  const vaska::Handle& handle() const { return handle_; }

 private:
  vaska::async::RwLock lock_;
  vaska::Handle handle_;
};
using SharedClientHandle = std::shared_ptr<ClientHandleLock>;

// A session's shell channel: the loop's reads, the input and ZMODEM writes, the resize and
// the close each hold the lock for one operation.
using ShellChannel = vaska::async::Shared<vaska::Channel>;
using SharedChannel = std::shared_ptr<ShellChannel>;

inline SharedChannel share_channel(vaska::Channel channel) { return std::make_shared<ShellChannel>(std::move(channel)); }

}  // namespace marvolt::session::ssh
