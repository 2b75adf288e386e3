#pragma once
// User authentication, client side (RFC 4252, keyboard-interactive of RFC 4256, OpenSSH
// certificates). The session never picks a method itself: it writes the request the
// program names and reports every answer on the reply queue, tagged with the attempt it
// answers. The server answers requests in order, so the attempts written and not yet
// answered form a queue; an answer with no attempt waiting is dropped, never passed on.
// Nothing here waits: a prompt or a signature the program must supply is asked for on the
// reply queue and written when its answer comes back as a request, while the connection
// goes on. Passwords and signatures pass through wiped buffers and never into a log line.

#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/client.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/handler.hpp"
#include "ssh_protocol/transport.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace vaska {

// Method bits of "none", "password", "publickey", "hostbased", "keyboard-interactive".
std::optional<std::uint32_t> method_from_name(std::string_view name);

// Prompts one INFO_REQUEST may carry at most.
inline constexpr std::uint32_t kMaxPrompts = 256;

class Authentication {
 public:
  explicit Authentication(async::Sender<Reply> replies) : replies_(std::move(replies)) {}

  bool authenticated() const { return phase_ == Phase::Authenticated; }

  // What the handlers need from the rest of the session.
  struct Context {
    Transport& transport;
    std::span<const std::uint8_t> session_id;
    Handler& handler;
  };

  // The program's requests.
  void request(req::Authenticate r, Context c);
  void info_response(req::AuthInfoResponse r, Context c);
  void signed_data(req::Signed r, Context c);

  // SERVICE_ACCEPT, EXT_INFO and the user-authentication messages while authentication
  // is not over.
  asio::awaitable<std::expected<void, Error>> on_message(std::span<const std::uint8_t> payload, Context c);

  // The session has ended: nobody will read answers any more.
  void close() { replies_.reset(); }

 private:
  enum class Phase : std::uint8_t { WaitingService, WaitingAuth, Authenticated };
  enum class Awaiting : std::uint8_t { Nothing, InfoResponse, Signature };
  struct Attempt {
    std::uint64_t id = 0;
    AuthRequestMethod method;
    bool signed_sent = false;
  };

  void write_request(Transport& t, Attempt attempt);
  std::expected<void, Error> write_signed_request(Context c, Attempt& attempt);
  std::expected<void, Error> ask_for_signature(Context c, Attempt& attempt);
  std::expected<void, Error> reply(Reply r);

  asio::awaitable<std::expected<void, Error>> on_failure(std::span<const std::uint8_t> payload);
  std::expected<void, Error> on_success(std::span<const std::uint8_t> payload, Context c);
  asio::awaitable<std::expected<void, Error>> on_banner(std::span<const std::uint8_t> payload, Context c);
  std::expected<void, Error> on_info_request(std::span<const std::uint8_t> payload);
  std::expected<void, Error> on_pk_ok(std::span<const std::uint8_t> payload, Context c);

  Phase phase_ = Phase::WaitingService;
  bool service_requested_ = false;
  bool service_accepted_ = false;
  std::string user_;
  std::optional<Attempt> unsent_;  // waits for SERVICE_ACCEPT
  std::deque<Attempt> in_flight_;  // written, oldest first; the server answers in this order
  Awaiting awaiting_ = Awaiting::Nothing;
  std::size_t signature_offset_ = 0, signature_data_end_ = 0;
  SecureBuffer buffer_;  // signature data
  async::Sender<Reply> replies_;
};

}  // namespace vaska
