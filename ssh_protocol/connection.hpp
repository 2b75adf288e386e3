#pragma once
// The connection layer of the client (RFC 4254): messages for the client's channels,
// channels and global requests of the server, and the requests the program sends.

#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/transport.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vaska {

struct ClientSession;

// Global requests sent with want-reply, answered by the server in order.
class GlobalRequests {
 public:
  struct Keepalive {};
  // The address and port asked for: a grant nobody waits for any more is cancelled.
  struct TcpIpForward {
    async::OneshotSender<std::optional<std::uint32_t>> slot;
    std::string address;
    std::uint32_t port = 0;
  };
  struct CancelTcpIpForward { async::OneshotSender<bool> slot; };
  using Kind = std::variant<Keepalive, TcpIpForward, CancelTcpIpForward>;

  // A keepalive of ours; consecutive ones share one entry, so a server that never answers
  // costs no memory.
  void push_keepalive();
  void push(Kind k) { pending_.push_back(Entry{std::move(k), 1}); }
  // The request the next answer belongs to.
  std::optional<Kind> pop();
  std::uint64_t unanswered_keepalives() const { return unanswered_keepalives_; }
  void clear() { pending_.clear(); }

 private:
  struct Entry {
    Kind kind;
    std::uint64_t count;
  };
  std::deque<Entry> pending_;
  std::uint64_t unanswered_keepalives_ = 0;
};

// A message of the connection layer (and anything else once authenticated).
asio::awaitable<std::expected<void, Error>> handle_connection_message(ClientSession& s,
                                                                     std::span<const std::uint8_t> payload);
// Serves one request of the program's queues.
std::expected<void, Error> serve_client_request(ClientSession& s, ClientMsg& m);
// A keepalive global request with want-reply (nothing before encryption).
void send_keepalive(ClientSession& s);
void write_disconnect(Transport& t, DisconnectCode reason, std::string_view description, std::string_view language_tag);

// Bounds of what the server's connection-layer messages carry.
inline constexpr std::size_t kMaxRequestName = 256;
inline constexpr std::size_t kMaxDescription = 64 * 1024;
// Host keys one "hostkeys-00@openssh.com" announcement may carry.
inline constexpr std::size_t kMaxAnnouncedHostKeys = 64;

}  // namespace vaska
