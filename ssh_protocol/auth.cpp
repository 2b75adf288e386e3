/*
 * Runs the client's side of SSH user authentication, between the program's requests and the
 * server's messages. The first request asks for the ssh-userauth service and its attempt is held
 * in unsent_ until the service is accepted; later ones are written at once. Written attempts queue
 * in in_flight_, and the server's answers carry no id, so each is taken as meant for the front
 * one. Answers go back to the program through reply with the attempt's id. Where the program must
 * supply prompt responses or a signature, awaiting_ records which, and an answer that does not
 * match it is dropped.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/auth.hpp"

#include "ssh_protocol/certificate.hpp"
#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/wire.hpp"

namespace vaska {

// Each known method has a bit of its own, so on_failure can gather a list into one number. A name
// not known here gives no bit and is passed over.
std::optional<std::uint32_t> method_from_name(std::string_view name) {
  if (name == "none") return 1;
  if (name == "password") return 2;
  if (name == "publickey") return 4;
  if (name == "hostbased") return 8;
  if (name == "keyboard-interactive") return 16;
  return std::nullopt;
}

namespace {

auto& lg() { return slog::encrypted(); }

using Result = std::expected<void, Error>;

// Bounds of what the server's authentication messages carry.
constexpr std::size_t kMaxNameList = 4096;
// Applied to each string field by itself, not to a whole message.
constexpr std::size_t kMaxText = 64 * 1024;

Error decode_error(const TransportError& e) { return Error::from(e); }

// The start of a request as it is signed, message number included. The user and service must be
// the same as in write_request, since the signature is made over them.
void put_request_head(SecureBuffer& out, std::string_view user) {
  put_message(out, MessageNumber::UserauthRequest);
  put_string(out, user);
  put_string(out, std::string_view("ssh-connection"));
}

// The name a public-key request carries for this method's key or certificate.
std::string_view algorithm_of(const AuthRequestMethod& m) {
  // The query and the signed request must name the same algorithm, so both are built from the same
  // choice. Methods without a key give an empty name.
  if (auto* pk = std::get_if<auth::PublicKey>(&m)) return pk->key->public_key().signature_algorithm();
  if (auto* c = std::get_if<auth::OpenSSHCertificate>(&m)) return c->cert.signature_algorithm(c->key->public_key());
  if (auto* f = std::get_if<auth::FuturePublicKey>(&m)) return f->key.signature_algorithm();
  return {};
}

}  // namespace

std::expected<void, Error> Authentication::reply(Reply r) {
  // try_send does not wait, so a program slow to read its answers cannot hold up the connection.
  switch (replies_.try_send(std::move(r))) {
    case async::TrySend::Sent: return {};
    case async::TrySend::Full:
      // Nobody has read the earlier answers: the program gave up on them.
      lg().warn("authentication answer dropped: the handle is not reading its answers");
      // Counts as success: a full queue costs this one answer and the connection goes on, while a
      // closed one is an error for the caller.
      return {};
    case async::TrySend::Closed: break;
  }
  return std::unexpected(Error(ErrorKind::SendError));
}

// Writes the first message of an attempt. For keys and certificates this is a query without a
// signature; the signed request follows once the server answers with USERAUTH_PK_OK.
void Authentication::write_request(Transport& t, Attempt attempt) {
  auto w = t.payload(MessageNumber::UserauthRequest);
  w.string(user_).string(std::string_view("ssh-connection"));
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, auth::None>) {
          w.string(std::string_view("none"));
        } else if constexpr (std::is_same_v<T, auth::Password>) {
          // The false says that this is not a change of password.
          w.string(std::string_view("password")).boolean(false).string(m.password.span());
        } else if constexpr (std::is_same_v<T, auth::PublicKey> || std::is_same_v<T, auth::FuturePublicKey>) {
          const auto alg = algorithm_of(attempt.method);
          lg().debug("write_auth_request: key - {}", alg);
          // The false marks a query: no signature follows, and the server just says whether it
          // would accept the key.
          w.string(std::string_view("publickey")).boolean(false).string(alg);
          if constexpr (std::is_same_v<T, auth::PublicKey>) write_public_key_blob(m.key->public_key(), w.out());
          else write_public_key_blob(m.key, w.out());
        } else if constexpr (std::is_same_v<T, auth::OpenSSHCertificate>) {
          const auto alg = algorithm_of(attempt.method);
          lg().debug("write_auth_request: cert - {}", alg);
          w.string(std::string_view("publickey")).boolean(false).string(alg).string(m.cert.blob.span());
        } else {
          lg().debug("Keyboard Iinteractive");
          w.string(std::string_view("keyboard-interactive")).string(std::string_view("")).string(m.submethods);
        }
      },
      attempt.method);
  // Queued in the order of sending, which is how answers find their attempt. It is moved last
  // because the visit above still reads from it.
  in_flight_.push_back(std::move(attempt));
}

// Starts an attempt, or holds it back while the service is not yet accepted. The program may send
// several without waiting, and their answers come in the same order.
void Authentication::request(req::Authenticate r, Context c) {
  Attempt attempt{r.attempt, std::move(r.method)};
  if (phase_ == Phase::Authenticated) {
    // Already logged in: the answer is that, and nothing goes to the server.
    (void)reply(reply::AuthSuccess{attempt.id});
    return;
  }
  // Kept beyond this call, because the signed request that may follow names the user again.
  user_ = std::move(r.user);
  awaiting_ = Awaiting::Nothing;  // a new request abandons an unanswered prompt
  if (phase_ == Phase::WaitingService) {
    lg().debug("sending ssh-userauth service requset");
    if (!service_requested_) {
      c.transport.payload(MessageNumber::ServiceRequest).string(std::string_view("ssh-userauth"));
      // The service is asked for once, however many attempts come before the server accepts it.
      service_requested_ = true;
    }
    lg().debug("write_auth_request_if_needed: is_waiting = {}", service_accepted_);
    if (!service_accepted_) {
      unsent_ = std::move(attempt);  // replaces one the program has given up on
      return;
    }
    // Reached when the accept arrived while no attempt was held: on_message noted it but left the
    // phase for this request to move on.
    phase_ = Phase::WaitingAuth;
  }
  write_request(c.transport, std::move(attempt));
}

void Authentication::info_response(req::AuthInfoResponse r, Context c) {
  if (awaiting_ != Awaiting::InfoResponse) return;  // no prompt asked for it
  // Cleared before writing, so a second response to the same prompt is dropped.
  awaiting_ = Awaiting::Nothing;
  auto w = c.transport.payload(MessageNumber::UserauthInfoResponse);
  w.u32(static_cast<std::uint32_t>(r.responses.size()));
  for (const auto& resp : r.responses) w.string(resp.span());
}

// Second half of ask_for_signature: the program returns the data it was given with the signature
// added at the end, and the request part of it goes to the server.
void Authentication::signed_data(req::Signed r, Context c) {
  if (awaiting_ != Awaiting::Signature) return;
  awaiting_ = Awaiting::Nothing;
  // The data starts with the session identifier, which is signed but not sent. For one of 32 bytes
  // the length field makes signature_offset_ 36; byte 36 is the message number, which the
  // transport's writer puts itself, so sending starts at byte 37. A size equal to
  // signature_data_end_ means that nothing was added.
  buffer_ = std::move(r.data);
  // The data sent with the signature appended; without a signature nothing is written.
  if (buffer_.size() != signature_data_end_ && buffer_.size() > signature_offset_)
    c.transport.payload(MessageNumber::UserauthRequest).raw(buffer_.span().subspan(signature_offset_ + 1));
  buffer_.clear();
}

// Signs with a key held here and sends the request. on_pk_ok calls it for PublicKey and
// OpenSSHCertificate attempts, so one of the two branches sets key.
std::expected<void, Error> Authentication::write_signed_request(Context c, Attempt& attempt) {
  const KeyPair* key = nullptr;
  SecureBuffer blob;
  if (auto* pk = std::get_if<auth::PublicKey>(&attempt.method)) {
    key = pk->key.get();
    blob = public_key_blob(pk->key->public_key());
  } else if (auto* cert = std::get_if<auth::OpenSSHCertificate>(&attempt.method)) {
    key = cert->key.get();
    blob = SecureBuffer(cert->cert.blob.span());
  }
  buffer_.clear();
  put_string(buffer_, c.session_id);
  // Where the request starts behind the session identifier: 36 for an identifier of 32 bytes, so
  // the bytes sent begin at 37.
  const std::size_t l = buffer_.size();
  put_request_head(buffer_, user_);
  put_string(buffer_, std::string_view("publickey"));
  // True says that a signature follows, and it is part of what is signed. The fields from here on
  // must keep this order, since the server rebuilds the same bytes to check the signature.
  put_bool(buffer_, true);
  put_string(buffer_, algorithm_of(attempt.method));
  put_string(buffer_, blob.span());
  // The signature covers everything, the session identifier included.
  SecureBuffer signature;
  // The result is appended raw below, with no length put before it here, so it must come out of
  // sign in the form the request carries.
  auto signed_ok = key->sign(buffer_.span(), signature);
  if (!signed_ok) {
    buffer_.clear();
    return std::unexpected(Error::from(signed_ok.error()));
  }
  // The request without its message number (the writer puts it), then the signature.
  c.transport.payload(MessageNumber::UserauthRequest).raw(buffer_.span().subspan(l + 1)).raw(signature.span());
  buffer_.clear();
  // Keeps a further USERAUTH_PK_OK for this attempt from causing a second signature.
  attempt.signed_sent = true;
  return {};
}

// For a key whose private part is held by the program: builds the data to sign, hands it over and
// returns. The request goes out later, when signed_data gets the data back.
std::expected<void, Error> Authentication::ask_for_signature(Context c, Attempt& attempt) {
  lg().debug("public key");
  const auto& fk = std::get<auth::FuturePublicKey>(attempt.method);
  buffer_.clear();
  put_string(buffer_, c.session_id);
  signature_offset_ = buffer_.size();
  put_request_head(buffer_, user_);
  put_string(buffer_, std::string_view("publickey"));
  put_bool(buffer_, true);
  put_string(buffer_, fk.key.signature_algorithm());
  write_public_key_blob(fk.key, buffer_);
  // The length without a signature, which signed_data compares with what comes back.
  signature_data_end_ = buffer_.size();
  SecureBuffer data = std::move(buffer_);
  buffer_ = SecureBuffer();
  // Set though nothing is sent yet, so a repeated USERAUTH_PK_OK does not ask the program twice.
  attempt.signed_sent = true;
  // Set before the program is asked, as signed_data drops a signature nobody waits for.
  awaiting_ = Awaiting::Signature;
  return reply(reply::SignRequest{attempt.id, fk.key, std::move(data)});
}

// Entry point for the server's messages. Until the service is accepted, nothing but EXT_INFO and
// SERVICE_ACCEPT is allowed; after that the message number picks the handler. An error returned by
// a handler is passed on to the caller.
asio::awaitable<std::expected<void, Error>> Authentication::on_message(std::span<const std::uint8_t> payload,
                                                                      Context c) {
  const std::uint8_t m = message_number(payload);
  lg().trace("process_packet buf = {} bytes", payload.size());
  if (m == number_of(MessageNumber::ExtInfo)) {
    // Logged only: the extensions (server-sig-algs included) change nothing here.
    lg().debug("Received EXT_INFO ({} bytes)", payload.size());
    co_return Result{};
  }
  if (phase_ == Phase::WaitingService) {
    lg().debug("waiting service request, {} 6", m);
    if (m != number_of(MessageNumber::ServiceAccept)) {
      lg().debug("unknown message: {} ({} bytes)", message_name(m), payload.size());
      co_return Result(std::unexpected(Error(ErrorKind::Inconsistent)));
    }
    // Reading starts at 1, behind the message number.
    WireReader r(payload, 1);
    auto name = r.read_string(kMaxText);
    if (!name) co_return Result(std::unexpected(decode_error(name.error())));
    if (auto end = r.finish(); !end) co_return Result(std::unexpected(decode_error(end.error())));
    // An accept for another service is ignored, and the wait for ours goes on.
    if (as_text(*name) != "ssh-userauth") co_return Result{};
    service_accepted_ = true;
    // Nothing to send yet: service_accepted_ stays set, and the next request goes out without
    // waiting.
    if (!unsent_) {
      lg().debug("no auth method");
      co_return Result{};
    }
    phase_ = Phase::WaitingAuth;
    write_request(c.transport, std::move(*unsent_));
    unsent_.reset();
    co_return Result{};
  }
  switch (static_cast<MessageNumber>(m)) {
    case MessageNumber::UserauthFailure: co_return co_await on_failure(payload);
    case MessageNumber::UserauthSuccess: co_return on_success(payload, c);
    case MessageNumber::UserauthBanner: co_return co_await on_banner(payload, c);
    // Number 60 means USERAUTH_PK_OK or USERAUTH_INFO_REQUEST depending on the method in use, so
    // the front attempt decides how to read it. on_info_request relies on this check for an
    // attempt being there.
    case MessageNumber::UserauthPkOk:
      if (!in_flight_.empty() && std::holds_alternative<auth::KeyboardInteractive>(in_flight_.front().method)) {
        lg().debug("keyboard_interactive");
        co_return on_info_request(payload);
      }
      co_return on_pk_ok(payload, c);
    default: break;
  }
  lg().debug("unknown message: {} ({} bytes)", message_name(m), payload.size());
  co_return Result(std::unexpected(Error(ErrorKind::Inconsistent)));
}

asio::awaitable<std::expected<void, Error>> Authentication::on_failure(std::span<const std::uint8_t> payload) {
  lg().debug("userauth_failure");
  WireReader r(payload, 1);
  auto list = r.read_name_list();
  if (!list) co_return Result(std::unexpected(decode_error(list.error())));
  auto partial = r.read_bool();
  if (!partial) co_return Result(std::unexpected(decode_error(partial.error())));
  if (auto end = r.finish(); !end) co_return Result(std::unexpected(decode_error(end.error())));
  if (list->size() > kMaxNameList) co_return Result(std::unexpected(Error(ErrorKind::Inconsistent)));
  if (in_flight_.empty()) {
    // An answer to no request of ours: dropped, so it cannot pass for the next one's.
    lg().debug("USERAUTH_FAILURE without a request waiting: dropped");
    co_return Result{};
  }
  lg().debug("remaining methods {}", utf8_lossy(as_bytes(*list)));
  std::uint32_t methods = 0;
  std::string_view rest = *list;
  // The list "publickey,password" gives 4 | 2 = 6. For the last name comma is npos, so substr
  // takes all that is left and the loop ends.
  for (;;) {
    const auto comma = rest.find(',');
    if (auto bit = method_from_name(rest.substr(0, comma))) methods |= *bit;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Copied out first, as pop_front destroys the attempt. The next one sent becomes the front and
  // gets the next answer.
  const std::uint64_t id = in_flight_.front().id;
  in_flight_.pop_front();
  awaiting_ = Awaiting::Nothing;  // a prompt of the refused attempt is void
  if (auto sent = reply(reply::AuthFailure{id, utf8_lossy(as_bytes(*list))}); !sent) co_return sent;
  // None of the names is known here, so no further attempt can help. The program has its
  // AuthFailure by now, and then the error goes to the caller.
  if (methods == 0) co_return Result(std::unexpected(Error(ErrorKind::NoAuthMethod)));
  co_return Result{};
}

std::expected<void, Error> Authentication::on_success(std::span<const std::uint8_t> payload, Context c) {
  lg().debug("userauth_success");
  WireReader r(payload, 1);
  if (auto end = r.finish(); !end) return std::unexpected(decode_error(end.error()));
  if (in_flight_.empty()) {
    lg().debug("USERAUTH_SUCCESS without a request waiting");
    return std::unexpected(Error(ErrorKind::Inconsistent));
  }
  // Sent before the state changes: if the program's side is closed, the phase stays as it was and
  // the error is returned.
  if (auto sent = reply(reply::AuthSuccess{in_flight_.front().id}); !sent) return sent;
  // Attempts sent behind the accepted one are dropped without an answer, since the server ignores
  // requests after its success. Later requests are answered by request itself.
  in_flight_.clear();
  awaiting_ = Awaiting::Nothing;
  phase_ = Phase::Authenticated;
  // "zlib@openssh.com" starts both ways now: the server inflates everything it receives
  // after its SUCCESS, and deflates everything it sends after it.
  c.transport.start_delayed_compression();
  return {};
}

// A banner may come at any time once the service is accepted, and it answers no attempt, so
// in_flight_ and awaiting_ stay untouched.
asio::awaitable<std::expected<void, Error>> Authentication::on_banner(std::span<const std::uint8_t> payload,
                                                                     Context c) {
  WireReader r(payload, 1);
  auto text = r.read_string(kMaxText);
  if (!text) co_return Result(std::unexpected(decode_error(text.error())));
  auto lang = r.read_string(kMaxText);
  if (!lang) co_return Result(std::unexpected(decode_error(lang.error())));
  if (auto end = r.finish(); !end) co_return Result(std::unexpected(decode_error(end.error())));
  // A banner that fails the UTF-8 check is skipped without an error; it is not a reason to end the
  // login.
  if (check_utf8(*text)) co_return Result{};
  co_return co_await c.handler.auth_banner(as_text(*text));
}

// Turns the server's prompts into one AuthInfoRequest for the program; info_response sends the
// answers. A server may ask several times within one attempt, so the attempt stays at the front.
std::expected<void, Error> Authentication::on_info_request(std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  auto name = r.read_string(kMaxText);
  if (!name) return std::unexpected(decode_error(name.error()));
  auto instructions = r.read_string(kMaxText);
  if (!instructions) return std::unexpected(decode_error(instructions.error()));
  auto lang = r.read_string(kMaxText);
  if (!lang) return std::unexpected(decode_error(lang.error()));
  auto count = r.read_u32();
  if (!count) return std::unexpected(decode_error(count.error()));
  std::vector<Prompt> prompts;  // grows as prompts are read, whatever the count says
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Checked before the next prompt is read: exactly kMaxPrompts are accepted, and one more is an
    // error.
    if (i == kMaxPrompts) return std::unexpected(Error(ErrorKind::Inconsistent));
    auto p = r.read_string(kMaxText);
    if (!p) return std::unexpected(decode_error(p.error()));
    auto echo = r.read_u8();
    if (!echo) return std::unexpected(decode_error(echo.error()));
    prompts.push_back(Prompt{utf8_lossy(*p), *echo != 0});
  }
  if (auto end = r.finish(); !end) return std::unexpected(decode_error(end.error()));
  // Set for a request without prompts too, since that one also needs a response, with a count of
  // 0.
  awaiting_ = Awaiting::InfoResponse;
  return reply(
      reply::AuthInfoRequest{in_flight_.front().id, utf8_lossy(*name), utf8_lossy(*instructions), std::move(prompts)});
}

// The server would accept the key, so the signed request is next. It is built from the attempt's
// own key and algorithm, not from those repeated in this message, which are read just to check its
// form.
std::expected<void, Error> Authentication::on_pk_ok(std::span<const std::uint8_t> payload, Context c) {
  WireReader r(payload, 1);
  auto alg = r.read_string(kMaxText);
  if (!alg) return std::unexpected(decode_error(alg.error()));
  auto blob = r.read_string(kMaxHostKeyBlob);
  if (!blob) return std::unexpected(decode_error(blob.error()));
  if (auto end = r.finish(); !end) return std::unexpected(decode_error(end.error()));
  if (in_flight_.empty() || in_flight_.front().signed_sent) {
    lg().debug("USERAUTH_PK_OK without a query waiting: dropped");
    return {};
  }
  // A reference, so that signed_sent is set on the queued attempt. The attempt stays at the front
  // until the server's success or failure.
  auto& attempt = in_flight_.front();
  if (std::holds_alternative<auth::PublicKey>(attempt.method) ||
      std::holds_alternative<auth::OpenSSHCertificate>(attempt.method))
    return write_signed_request(c, attempt);
  if (std::holds_alternative<auth::FuturePublicKey>(attempt.method)) return ask_for_signature(c, attempt);
  // The front attempt uses no key, so the message does not concern it and is ignored.
  return {};
}

}  // namespace vaska
