// One client connection: its parts and the road of one received payload through them.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/session.hpp"

#include "ssh_protocol/session_log.hpp"

namespace vaska {

struct ClientSession::Queues {
  std::pair<async::Sender<ClientMsg>, async::Receiver<ClientMsg>> server_channels =
      async::bounded<ClientMsg>(kRequestQueueCapacity);
  // One entry per channel at most: a handle wakes the session only while no wake-up of
  // its own is pending.
  std::pair<async::Sender<ChannelId>, async::Receiver<ChannelId>> wakeups = async::unbounded<ChannelId>();
};

ClientSession::ClientSession(std::shared_ptr<const Config> cfg, async::Receiver<ClientMsg> handle_requests,
                             async::Sender<Reply> replies)
    : ClientSession(std::move(cfg), std::move(handle_requests), std::move(replies), Queues{}) {}

ClientSession::ClientSession(std::shared_ptr<const Config> cfg, async::Receiver<ClientMsg> handle_requests,
                             async::Sender<Reply> replies, Queues q)
    : config(cfg),
      transport(cfg),
      kex(cfg),
      auth(std::move(replies)),
      channels(cfg->window_size, std::move(q.wakeups.first)),
      requests(std::move(handle_requests)),
      server_channel_sender(std::move(q.server_channels.first)),
      server_channel_receiver(std::move(q.server_channels.second)),
      window_wakeups(std::move(q.wakeups.second)) {}

ClientSession::~ClientSession() { slog::client().debug("drop session"); }

asio::awaitable<std::expected<KeyExchange::Event, Error>> dispatch_packet(ClientSession& s,
                                                                         std::span<const std::uint8_t> payload,
                                                                         std::uint32_t sequence) {
  using R = std::expected<KeyExchange::Event, Error>;
  const std::uint8_t m = message_number(payload);
  // The name is a formatted string: made only when the line is written.
  if (auto& log = slog::encrypted(); log.should_log(spdlog::level::trace))
    log.trace("received {} ({} bytes)", message_name(m), payload.size());
  if (auto order = s.kex.check_strict_order(m, sequence); !order) co_return R(std::unexpected(order.error()));
  if (is_ignorable_message(m)) co_return R(KeyExchange::Event::None);
  // Before the first exchange completes everything is the key exchange's; afterwards only
  // its own messages are. The rest is handled in order even while a re-exchange runs (some
  // servers keep streaming after their KEXINIT); what it answers waits in the transport.
  if (!s.kex.first_done() || is_key_exchange_message(m)) co_return co_await s.kex.handle(payload, sequence, *s.handler, s.transport);
  if (s.kex.in_progress() && is_transport_message(m) && m != number_of(MessageNumber::ExtInfo)) {
    slog::client().error("Wrong packet received: {} during a key exchange", message_name(m));
    co_return R(std::unexpected(Error(ErrorKind::Inconsistent)));
  }
  std::expected<void, Error> r;
  if (!s.auth.authenticated()) r = co_await s.auth.on_message(payload, s.auth_context());
  else r = co_await handle_connection_message(s, payload);
  if (!r) co_return R(std::unexpected(r.error()));
  co_return R(KeyExchange::Event::None);
}

}  // namespace vaska
