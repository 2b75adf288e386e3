#pragma once
// The live SSH connection of a session, as the SFTP code reaches it.
//
// A session shares its connection's client handle among its tasks behind a reader-writer
// lock: channel opens take the read side while they wait for the server (several at once),
// remote-forward requests take the write side. The SFTP code needs only that: the handle,
// reachable while it holds the read side.
//
//   auto access = co_await connection->read_access();   // waits while a writer holds it
//   auto channel = co_await access.handle->channel_open_session(window);
//   access.hold.reset();                                 // released as soon as possible
//
// The session's shell loop makes one connection object per session from its shared client
// handle; tests make one from a handle of their own.

#include "ssh_protocol/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace marvolt::session::sftp {

class SftpConnection {
 public:
  struct Access {
    vaska::Handle* handle = nullptr;  // valid while `hold` lives
    std::shared_ptr<void> hold;       // the read side of the lock, released when reset
  };

  virtual ~SftpConnection() = default;
  // Waits for the read side of the client-handle lock (no time limit).
  virtual boost::asio::awaitable<Access> read_access() = 0;
};

using SharedSftpConnection = std::shared_ptr<SftpConnection>;

// A connection used by nothing that writes to its handle (a bench, a test): no lock to take.
class UnsharedConnection final : public SftpConnection {
 public:
  explicit UnsharedConnection(vaska::Handle* handle) : handle_(handle) {}
  boost::asio::awaitable<Access> read_access() override { co_return Access{handle_, nullptr}; }

 private:
  vaska::Handle* handle_;
};

}  // namespace marvolt::session::sftp
