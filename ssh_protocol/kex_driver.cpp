/*
 * Runs the client's side of the SSH key exchange, one received message at a time. Each call to
 * handle takes the state out, leaving Idle, and a new state goes back only when the step succeeds,
 * so a failed step leaves no half-finished exchange behind. A KEXINIT produces a KexPending, the
 * reply turns that into a KexFinished carrying the keys of both directions, and the server's
 * NEWKEYS passes it to finish, which stores what later exchanges build on. start has to run before
 * handle, because a KEXINIT that arrives in Idle is answered from the transcript of an earlier
 * exchange.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/kex_driver.hpp"

#include "ssh_protocol/session_log.hpp"

namespace vaska {

namespace {

Error strict_kex_violation(std::uint8_t message_type, std::uint64_t sequence) {
  slog::root().debug("strict kex violated at sequence no. {}, message type: {}", sequence, message_type);
  return Error::strict_kex_violation(message_type, sequence);
}

Error wrong_packet(std::uint8_t m) {
  slog::client().error("Wrong packet received: {}", message_name(m));
  return Error(ErrorKind::Inconsistent);
}

}  // namespace

void KeyExchange::start(std::string_view client_id, std::string_view server_id, Transport& t) {
  t.hold_for_key_exchange();
  state_ = first_kex_start(client_id, server_id, config_->preferred, t);
}

void KeyExchange::start_reexchange_if_due(Transport& t) {
  if (!first_done_ || in_progress() || !transcript_) return;
  if (method_in_force_ && method_in_force_->exchange_skipped()) return;
  if (!t.rekey_due()) return;
  slog::client().info("Re-exchanging keys");
  t.hold_for_key_exchange();
  // The true marks an exchange opened from this side; on_kexinit passes false when the server's
  // KEXINIT came first.
  state_ = reexchange_start(*transcript_, session_id_.span(), config_->preferred, true, t);
}

std::expected<void, Error> KeyExchange::check_strict_order(std::uint8_t m, std::uint32_t sequence) const {
  // Leaving early for numbers above 2 also keeps the index inside the three-entry table. strict_
  // is set only once the reply is verified, so a first KEXINIT that comes late is caught in
  // on_kexinit instead.
  if (first_done_ || !strict_ || sequence > 2) return {};
  static constexpr MessageNumber expected[] = {MessageNumber::KexInit, MessageNumber::KexEcdhReply,
                                               MessageNumber::NewKeys};
  if (m != number_of(expected[sequence])) return std::unexpected(strict_kex_violation(m, sequence));
  return {};
}

asio::awaitable<std::expected<KeyExchange::Event, Error>> KeyExchange::handle(std::span<const std::uint8_t> payload,
                                                                             std::uint32_t sequence, Handler& handler,
                                                                             Transport& t) {
  using R = std::expected<Event, Error>;
  const std::uint8_t m = message_number(payload);
  // From here on, any error return leaves the driver Idle, and the local copy owns the exchange's
  // data while the coroutine is suspended.
  State state = std::exchange(state_, Idle{});
  if (std::holds_alternative<Idle>(state) || std::holds_alternative<KexStart>(state)) {
    if (m != number_of(MessageNumber::KexInit)) co_return R(std::unexpected(wrong_packet(m)));
    // Put back because on_kexinit looks in state_ to tell whether our own KEXINIT has already gone
    // out.
    if (auto* started = std::get_if<KexStart>(&state)) state_ = std::move(*started);
    co_return co_await on_kexinit(payload, sequence, t);
  }
  if (auto* pending = std::get_if<KexPending>(&state)) {
    // The server guessed our method wrongly: its guessed method message is dropped.
    if (ignore_guessed_ && is_kex_method_message(m)) {
      // Only one message is dropped: with the flag cleared, the next one has to be the real reply.
      ignore_guessed_ = false;
      state_ = std::move(*pending);
      co_return R(Event::None);
    }
    if (m != number_of(MessageNumber::KexEcdhReply)) co_return R(std::unexpected(wrong_packet(m)));
    co_return co_await on_reply(std::move(*pending), payload, handler, t);
  }
  // The other three alternatives have all returned above, so this get cannot throw.
  auto& awaiting = std::get<AwaitingNewKeys>(state);
  slog::client().debug("newkeys received");
  if (m != number_of(MessageNumber::NewKeys)) co_return R(std::unexpected(Error(ErrorKind::Kex)));
  // NEWKEYS is a lone type byte; reading starts after it, and anything left over is an error.
  WireReader r(payload, 1);
  if (auto end = r.finish(); !end) co_return R(std::unexpected(Error::from(end.error())));
  co_return R(on_newkeys(std::move(awaiting.done), t));
}

asio::awaitable<std::expected<KeyExchange::Event, Error>> KeyExchange::on_kexinit(std::span<const std::uint8_t> payload,
                                                                                 std::uint32_t sequence, Transport& t) {
  using R = std::expected<Event, Error>;
  slog::encrypted().debug("Received KEXINIT");
  KexStart start;
  if (auto* started = std::get_if<KexStart>(&state_)) {
    start = std::move(*started);
    state_ = Idle{};
  } else {
    // The server starts a re-exchange: our KEXINIT is the first thing it holds back.
    t.hold_for_key_exchange();
    start = reexchange_start(*transcript_, session_id_.span(), config_->preferred, false, t);
  }
  auto pending = client_kex_driver(std::move(start), config_->preferred, t, payload);
  if (!pending) co_return R(std::unexpected(Error::from(pending.error())));
  // Under strict rules the first KEXINIT must be the server's very first packet. A later exchange
  // naturally arrives with a higher number, so it is exempt.
  if (!first_done_ && pending->names.strict_kex && sequence != 0)
    co_return R(std::unexpected(strict_kex_violation(number_of(MessageNumber::KexInit), sequence)));
  if (pending->method->exchange_skipped()) {
    // "none": keys from an empty hash, no reply and no NEWKEYS either way.
    auto done = compute_new_keys(std::move(*pending), {}, false);
    if (!done) co_return R(std::unexpected(Error::from(done.error())));
    // With no NEWKEYS to mark the point of change, both directions switch here together.
    t.switch_sending_keys(std::move(done->keys.local_to_remote), false, done->names.client_compression);
    t.switch_receiving_keys(std::move(done->keys.remote_to_local), false, done->names.server_compression);
    co_return R(finish(std::move(*done)));
  }
  ignore_guessed_ = pending->names.ignore_guessed;
  state_ = std::move(*pending);
  co_return R(Event::None);
}

asio::awaitable<std::expected<KeyExchange::Event, Error>> KeyExchange::on_reply(KexPending pending,
                                                                               std::span<const std::uint8_t> payload,
                                                                               Handler& handler, Transport& t) {
  using R = std::expected<Event, Error>;
  // This only reads the key the server presents; the signature over the exchange is checked
  // further down, after the handler has accepted the key.
  auto host = read_reply_host_key(pending, payload);
  if (!host) co_return R(std::unexpected(Error::from(host.error())));
  slog::client().debug("server_public_Key: {} {}", host->key.key_type_name(), host->key.fingerprint_sha256());
  if (!first_done_) {
    // Once per connection: the program decides whether this host key is the server's.
    auto accepted = co_await handler.check_server_key(host->key);
    if (!accepted) co_return R(std::unexpected(accepted.error()));
    if (!*accepted) co_return R(std::unexpected(Error(ErrorKind::UnknownKey)));
  }
  // The first exchange has no earlier host key to compare with and passes an empty span; later
  // ones pass the key stored by finish.
  auto done = verify_exchange_signature(std::move(pending), payload, *host,
                                        first_done_ ? host_key_blob_.span() : std::span<const std::uint8_t>{});
  if (!done) co_return R(std::unexpected(Error::from(done.error())));
  // Strict mode takes effect once the first exchange's reply is verified (from then on the
  // server's packet 2 must be NEWKEYS).
  if (!first_done_) strict_ = done->names.strict_kex;
  // Our NEWKEYS leaves under the old keys; everything after it under the new ones.
  static constexpr std::uint8_t newkeys[] = {number_of(MessageNumber::NewKeys)};
  t.send_payload(newkeys);
  t.switch_sending_keys(std::move(done->keys.local_to_remote), strict_, done->names.client_compression);
  // Kept aside because the server may go on sending under the old keys until its own NEWKEYS. It
  // must be taken out before the next line moves *done away.
  next_opener_ = std::move(done->keys.remote_to_local);
  state_ = AwaitingNewKeys{std::move(*done)};
  co_return R(Event::None);
}

KeyExchange::Event KeyExchange::on_newkeys(KexFinished done, Transport& t) {
  t.switch_receiving_keys(std::move(next_opener_), strict_, done.names.server_compression);
  return finish(std::move(done));
}

KeyExchange::Event KeyExchange::finish(KexFinished done) {
  transcript_ = std::move(done.exchange);
  method_in_force_ = std::move(done.method);
  state_ = Idle{};
  ignore_guessed_ = false;
  // Later exchanges stop here, so the session identifier and host key remain those of the first,
  // as SSH requires of the identifier.
  if (first_done_) return Event::None;
  session_id_ = std::move(done.session_id);
  host_key_blob_ = std::move(done.host_key_blob);
  first_done_ = true;
  return Event::FirstExchangeDone;
}

}  // namespace vaska
