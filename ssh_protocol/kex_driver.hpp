#pragma once
// The session's key-exchange driver: one state machine for the first exchange and for every
// re-exchange, whoever starts it. It owns the transcript kept between exchanges, the
// session identifier, the first exchange's host key and the method in force, and it tells
// the transport when to hold the connection's traffic and when each direction switches
// keys.
//
//   Idle           -- a limit is reached: our KEXINIT --------------------------> Started
//   Idle, Started  -- the server's KEXINIT: (our KEXINIT,) our init message ----> AwaitingReply
//   AwaitingReply  -- the reply: host key checked, signature verified, our
//                     NEWKEYS; our direction switches keys ----------------------> AwaitingNewKeys
//   AwaitingNewKeys -- the server's NEWKEYS: its direction switches keys -------> Idle
//
// Strict key exchange is decided by the first exchange alone, as OpenSSH's transport
// rules say (the markers of a later KEXINIT are ignored), and it applies to both
// directions alike. Transport-layer messages out of place end the connection; other
// messages never reach the driver once the first exchange has completed.

#include "ssh_protocol/config.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/handler.hpp"
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/transport.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vaska {

namespace asio = boost::asio;

class KeyExchange {
 public:
  enum class Event { None, FirstExchangeDone };

  explicit KeyExchange(std::shared_ptr<const Config> config) : config_(std::move(config)) {}

  // Start-up: the transcript begins with both identification lines; our first KEXINIT is
  // sealed through `t`.
  void start(std::string_view client_id, std::string_view server_id, Transport& t);
  // A client-started re-exchange once a limit is reached; nothing while one runs, before
  // the first exchange has completed, or with the "none" method in force.
  void start_reexchange_if_due(Transport& t);

  bool first_done() const { return first_done_; }
  // From a KEXINIT (ours or the server's) to the server's NEWKEYS.
  bool in_progress() const { return !std::holds_alternative<Idle>(state_); }
  bool strict() const { return strict_; }
  std::span<const std::uint8_t> session_id() const { return session_id_.span(); }

  // Before the first exchange completes under strict key exchange, the server's packets 0,
  // 1 and 2 must be KEXINIT, the reply and NEWKEYS.
  std::expected<void, Error> check_strict_order(std::uint8_t message, std::uint32_t sequence) const;

  // A key-exchange message (20, 21, 30-49), or any message before the first exchange has
  // completed. `sequence` is the packet's sequence number.
  asio::awaitable<std::expected<Event, Error>> handle(std::span<const std::uint8_t> payload, std::uint32_t sequence,
                                                      Handler& handler, Transport& t);

 private:
  struct Idle {};
  struct AwaitingNewKeys {
    KexFinished done;
  };
  using State = std::variant<Idle, KexStart, KexPending, AwaitingNewKeys>;

  asio::awaitable<std::expected<Event, Error>> on_kexinit(std::span<const std::uint8_t> payload,
                                                          std::uint32_t sequence, Transport& t);
  asio::awaitable<std::expected<Event, Error>> on_reply(KexPending pending, std::span<const std::uint8_t> payload,
                                                        Handler& handler, Transport& t);
  Event on_newkeys(KexFinished done, Transport& t);
  Event finish(KexFinished done);

  std::shared_ptr<const Config> config_;
  State state_;
  std::optional<Exchange> transcript_;  // of the last completed exchange (its identification lines)
  SecureBuffer session_id_;
  SecureBuffer host_key_blob_;  // verified in the first exchange; every re-exchange must present it
  std::unique_ptr<KexMethod> method_in_force_;
  std::unique_ptr<PacketOpener> next_opener_;  // the server's direction, from its NEWKEYS on
  bool first_done_ = false;
  bool strict_ = false;
  bool ignore_guessed_ = false;
};

}  // namespace vaska
