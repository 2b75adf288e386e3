#pragma once
// One client connection's state, owned by the connection's own task (one strand); other
// tasks reach it only through queues. It is made of parts that each own their state and
// guard their rules:
//   transport  - sealing and opening, compression, sequence numbers, re-key limits, and the
//                hold on traffic while a key exchange runs (transport.hpp);
//   kex        - the key-exchange driver, first exchange and re-exchanges (kex_driver.hpp);
//   auth       - user authentication and the answers to the handle (auth.hpp);
//   channels   - the channel records and flow control (channel_table.hpp);
//   globals    - global requests waiting for the server's answer (connection.hpp).
// Internal to the library: the program uses client.hpp, channels.hpp and handler.hpp.

#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/auth.hpp"
#include "ssh_protocol/channel_table.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/client.hpp"
#include "ssh_protocol/config.hpp"
#include "ssh_protocol/connection.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/handler.hpp"
#include "ssh_protocol/kex_driver.hpp"
#include "ssh_protocol/transport.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace vaska {

using Result = std::expected<void, Error>;

// How the session ended, for handle operations that find the session gone.
struct SessionEnd {
  std::mutex mutex;
  std::optional<Error> error;
  void set(Error e) {
    std::lock_guard l(mutex);
    if (!error) error = std::move(e);
  }
  Error get() {
    std::lock_guard l(mutex);
    return error.value_or(Error(ErrorKind::Disconnect));
  }
};

struct ClientSession {
  // `requests` and `replies` are the session's ends of the handle's two queues.
  ClientSession(std::shared_ptr<const Config> config, async::Receiver<ClientMsg> requests, async::Sender<Reply> replies);
  ClientSession(const ClientSession&) = delete;
  ~ClientSession();

  std::shared_ptr<const Config> config;
  Transport transport;
  KeyExchange kex;
  Authentication auth;
  ChannelTable channels;
  GlobalRequests globals;

  async::Receiver<ClientMsg> requests;             // from the handle and its channels
  async::Sender<ClientMsg> server_channel_sender;  // cloned into channels the server opens
  async::Receiver<ClientMsg> server_channel_receiver;
  async::Receiver<ChannelId> window_wakeups;       // a handle took data: re-open its window

  Handler* handler = nullptr;
  std::shared_ptr<SessionEnd> end = std::make_shared<SessionEnd>();
  bool disconnected = false;
  bool sent_disconnect = false;  // the end is ours: our DISCONNECT went out
  bool received_data = false;  // a packet (other than DISCONNECT) arrived in this pass

  Authentication::Context auth_context() { return {transport, kex.session_id(), *handler}; }

 private:
  struct Queues;
  ClientSession(std::shared_ptr<const Config> config, async::Receiver<ClientMsg> requests, async::Sender<Reply> replies,
                Queues queues);
};

// One received payload (decompressed; not DISCONNECT): key exchange, authentication or
// the connection layer. `sequence` is the packet's sequence number.
asio::awaitable<std::expected<KeyExchange::Event, Error>> dispatch_packet(ClientSession& s,
                                                                         std::span<const std::uint8_t> payload,
                                                                         std::uint32_t sequence);

// The run loop: the connection's task. `first_exchange` fires once the first key exchange
// has completed.
asio::awaitable<Result> run_client_session(std::unique_ptr<ClientSession> s, std::shared_ptr<async::ByteStream> stream,
                                           IdLeftover leftover, std::unique_ptr<Handler> handler,
                                           async::OneshotSender<async::Signal> first_exchange);

}  // namespace vaska
