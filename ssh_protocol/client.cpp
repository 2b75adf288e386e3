// Connection start-up and the client handle.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/client.hpp"

#include "ssh_protocol/async/serial.hpp"
#include "ssh_protocol/session.hpp"
#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/ssh_read.hpp"

namespace vaska {

namespace {

// Opens a client connection and gives the caller a handle for driving it. client_connect swaps
// identification lines with the server, wires two bounded queues between handle and session, and
// spawns the session loop as a separate task. Handle methods then queue requests to that loop.
// Authentication answers return on the shared reply queue, while channel opens and forwards are
// answered on a receiver made for that one call. Authentication calls share attempt_,
// methods_left_ and the reply queue, so they must run one after another. When the loop is gone,
// the shared end record or the joined result tells why.
asio::awaitable<std::expected<void, Error>> run_task(std::unique_ptr<ClientSession> s,
                                                     std::shared_ptr<async::ByteStream> stream, IdLeftover leftover,
                                                     std::unique_ptr<Handler> handler,
                                                     async::OneshotSender<async::Signal> first) {
  // The parameters are taken by value so that this coroutine's frame owns them; the loop goes on
  // running after client_connect has returned.
  co_return co_await run_client_session(std::move(s), std::move(stream), std::move(leftover), std::move(handler),
                                        std::move(first));
}

}  // namespace

asio::awaitable<std::expected<Handle, Error>> client_connect(asio::any_io_executor ex,
                                                             std::shared_ptr<const Config> config,
                                                             std::unique_ptr<async::ByteStream> stream_in,
                                                             std::unique_ptr<Handler> handler) {
  // Ownership becomes shared because the spawned task needs its own reference while this coroutine
  // still holds one.
  std::shared_ptr<async::ByteStream> stream(std::move(stream_in));
  // 1-2: our identification first.
  SecureBuffer line;
  SshId id{config->client_id.form == ClientIdentification::Form::AppendCrLf ? SshId::Form::AppendCrLf
                                                                            : SshId::Form::Verbatim,
           config->client_id.text};
  write_ssh_id(id, line);
  // A failure here or in reading the server's line returns before any task exists, so there is
  // nothing to join.
  if (auto w = co_await async::write_all(*stream, line.span()); !w) co_return std::unexpected(Error::io(w.error()));
  // 3-4: the server's.
  auto server = co_await read_ssh_id(*stream);
  if (!server) co_return std::unexpected(server.error());
  // This only logs: the connection goes on with the configured size. 65535 passes silently, 65536
  // is reported.
  if (config->maximum_packet_size >= 65'536)
    slog::client().error("Maximum packet size ({}) should not larger than a TCP packet (65535)",
                         config->maximum_packet_size);

  // The two queues run in opposite directions: the session receives on req_rx and answers on
  // rep_tx, while the handle keeps req_tx and rep_rx.
  auto [req_tx, req_rx] = async::bounded<ClientMsg>(kRequestQueueCapacity);
  auto [rep_tx, rep_rx] = async::bounded<Reply>(kReplyQueueCapacity);

  auto s = std::make_unique<ClientSession>(config, std::move(req_rx), std::move(rep_tx));
  // The first KEXINIT leaves with the loop's first write.
  s->kex.start(transcript_client_id(config->client_id), server->id, s->transport);
  // Copied out before s is moved into the task below; the handle reads the end reason from this
  // shared record after the session object is out of reach.
  auto end = s->end;

  auto [first_tx, first_rx] = async::oneshot<async::Signal>();
  // A lane of one thread runs the task as it is; a pool gets a strand.
  auto serial = async::serial_executor(ex);
  // Only the leftover is moved out of server, so server->id is still usable for the handle below.
  // The leftover travels with the stream because it came from reading that same stream.
  auto join = async::spawn(serial, run_task(std::move(s), stream, std::move(server->leftover), std::move(handler),
                                            std::move(first_tx)));
  // Drops this frame's reference so that the waits below do not keep the stream alive once the
  // task has let go of it.
  stream.reset();
  // Built before the outcome is known, because the failure path below needs its join() to fetch
  // the task's result.
  Handle handle(server->id, std::move(req_tx), std::move(rep_rx), std::move(join), end);
  // An empty result means the task gave up its sender without signalling, so the start failed and
  // the reason has to come from the task itself.
  if (auto first = co_await first_rx.wait(); first) co_return std::move(handle);
  auto r = co_await handle.join();
  // A task that ended without an error still left no usable connection, so the caller gets
  // Disconnect rather than a handle.
  if (r) co_return std::unexpected(Error(ErrorKind::Disconnect));
  co_return std::unexpected(r.error());
}

Handle::Handle(std::string server_id, async::Sender<ClientMsg> sender, async::Receiver<Reply> receiver,
               async::JoinHandle<std::expected<void, Error>> join, std::shared_ptr<SessionEnd> end)
    : server_id_(std::move(server_id)),
      sender_(std::move(sender)),
      receiver_(std::move(receiver)),
      join_(std::move(join)),
      end_(std::move(end)) {}
Handle::Handle(Handle&&) noexcept = default;
Handle& Handle::operator=(Handle&&) noexcept = default;
// Queues no disconnect request; a caller that wants to send a reason must call disconnect() first.
Handle::~Handle() {
  if (sender_) slog::client().debug("drop handle");
}

// Falls back to a plain Disconnect when the handle has no end record.
Error Handle::ended() { return end_ ? end_->get() : Error(ErrorKind::Disconnect); }

// Two results are nested here: the outer one fails when the task could not be joined and becomes a
// Join error with its text, the inner one is the session's own outcome and is passed on unchanged.
asio::awaitable<std::expected<void, Error>> Handle::join() {
  auto r = co_await join_.join();
  if (!r) co_return std::unexpected(Error(ErrorKind::Join, r.error().text));
  co_return std::move(*r);
}

// Success means only that the request was queued, not that the session has acted on it. The
// message is moved in, so after a SendError the caller has to build a new one.
asio::awaitable<std::expected<void, Error>> Handle::send_request(ClientMsg m) {
  const bool sent = co_await sender_.send(std::move(m));
  std::expected<void, Error> r;
  if (!sent) r = std::unexpected(Error(ErrorKind::SendError));
  co_return r;
}

namespace {
// An authentication request that cannot be queued because the session has ended reports
// why it ended.
Error auth_send_error(const Error& send, SessionEnd* end) {
  // Only a SendError is replaced, and only if there is an end record; other errors pass through as
  // they are.
  if (send.kind == ErrorKind::SendError && end) return end->get();
  return send;
}

// The name-list of a USERAUTH_FAILURE, split at its commas.
std::vector<std::string> split_methods(std::string_view list) {
  std::vector<std::string> out;
  // "password,publickey" has its comma at 8: the first 8 characters are stored, 9 are removed, and
  // the rest is stored on the next pass. An empty list gives one empty string, not an empty
  // vector. The break must come before remove_prefix, since npos + 1 wraps to 0 and the loop would
  // not end.
  for (;;) {
    const auto comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}
}  // namespace

// Each call takes a new attempt number, even if queuing then fails. recv_reply compares against
// it, so if attempt 1 was abandoned and attempt 2 is under way, a late answer to 1 is dropped
// instead of being taken for the answer to 2.
asio::awaitable<std::expected<void, Error>> Handle::send_authenticate(std::string user, AuthRequestMethod method) {
  ClientMsg request = req::Authenticate{std::move(user), std::move(method), ++attempt_};
  auto sent = co_await send_request(std::move(request));
  if (!sent) co_return std::unexpected(auth_send_error(sent.error(), end_.get()));
  co_return std::expected<void, Error>{};
}

asio::awaitable<std::expected<Reply, Error>> Handle::recv_reply() {
  for (;;) {
    auto r = co_await receiver_.recv();
    // The session is gone: its own error says why, which is not a refusal.
    if (!r) co_return std::unexpected(ended());
    if (attempt_of(*r) == attempt_) co_return std::move(*r);
    slog::client().debug("dropping an answer to an earlier authentication attempt");
  }
}

// A refusal is the value false, not an error; errors mean the session ended. Replies of other
// kinds are skipped and the wait goes on.
asio::awaitable<std::expected<bool, Error>> Handle::recv_auth_reply() {
  for (;;) {
    auto r = co_await recv_reply();
    if (!r) co_return std::unexpected(r.error());
    if (std::holds_alternative<reply::AuthSuccess>(*r)) co_return true;
    if (auto* f = std::get_if<reply::AuthFailure>(&*r)) {
      methods_left_ = split_methods(f->remaining_methods);
      co_return false;
    }
  }
}

// Success and Failure finish the dialogue. InfoRequest hands the prompts to the caller, who
// continues with send_auth_info_response, and that may return yet another InfoRequest.
asio::awaitable<std::expected<KeyboardInteractiveAuthResponse, Error>> Handle::recv_keyboard_interactive_reply() {
  for (;;) {
    auto r = co_await recv_reply();
    if (!r) co_return std::unexpected(r.error());
    if (std::holds_alternative<reply::AuthSuccess>(*r))
      co_return KeyboardInteractiveAuthResponse{KeyboardInteractiveAuthResponse::Kind::Success, {}, {}, {}};
    if (auto* f = std::get_if<reply::AuthFailure>(&*r)) {
      methods_left_ = split_methods(f->remaining_methods);
      co_return KeyboardInteractiveAuthResponse{KeyboardInteractiveAuthResponse::Kind::Failure, {}, {}, {}};
    }
    if (auto* q = std::get_if<reply::AuthInfoRequest>(&*r))
      co_return KeyboardInteractiveAuthResponse{KeyboardInteractiveAuthResponse::Kind::InfoRequest, std::move(q->name),
                                                std::move(q->instructions), std::move(q->prompts)};
  }
}

// An empty vector means the server accepted the user. A refusal cannot look the same, because
// split_methods yields at least one element, if only an empty string.
asio::awaitable<std::expected<std::vector<std::string>, Error>> Handle::authenticate_none(std::string user) {
  // Named locals around co_await: g++ 12 copies a braced temporary into a coroutine bit-wise.
  AuthRequestMethod method = auth::None{};
  if (auto s = co_await send_authenticate(std::move(user), std::move(method)); !s) co_return std::unexpected(s.error());
  for (;;) {
    auto r = co_await recv_reply();
    if (!r) co_return std::unexpected(r.error());
    if (std::holds_alternative<reply::AuthSuccess>(*r)) co_return std::vector<std::string>{};
    if (auto* f = std::get_if<reply::AuthFailure>(&*r)) {
      methods_left_ = split_methods(f->remaining_methods);
      co_return methods_left_;
    }
  }
}

// The password is a view and an asio awaitable starts only when awaited, so the caller's
// characters must stay valid until the buffer below has been built.
asio::awaitable<std::expected<bool, Error>> Handle::authenticate_password(std::string user, std::string_view password) {
  AuthRequestMethod method = auth::Password{SecureBuffer(password)};
  if (auto s = co_await send_authenticate(std::move(user), std::move(method)); !s) co_return std::unexpected(s.error());
  co_return co_await recv_auth_reply();
}

// The request shares ownership of the key, so the caller may drop its own pointer while the
// attempt is pending.
asio::awaitable<std::expected<bool, Error>> Handle::authenticate_publickey(std::string user,
                                                                           std::shared_ptr<const KeyPair> key) {
  AuthRequestMethod method = auth::PublicKey{std::move(key)};
  if (auto s = co_await send_authenticate(std::move(user), std::move(method)); !s) co_return std::unexpected(s.error());
  co_return co_await recv_auth_reply();
}

asio::awaitable<std::expected<bool, Error>> Handle::authenticate_openssh_cert(std::string user,
                                                                              std::shared_ptr<const KeyPair> key,
                                                                              OpenSshCertificate cert) {
  AuthRequestMethod method = auth::OpenSSHCertificate{std::move(key), std::move(cert)};
  if (auto s = co_await send_authenticate(std::move(user), std::move(method)); !s) co_return std::unexpected(s.error());
  co_return co_await recv_auth_reply();
}

asio::awaitable<std::expected<KeyboardInteractiveAuthResponse, Error>> Handle::authenticate_keyboard_interactive_start(
    std::string user, std::optional<std::string> submethods) {
  // Absent submethods and an empty string produce the same request.
  AuthRequestMethod method = auth::KeyboardInteractive{submethods.value_or(std::string())};
  if (auto s = co_await send_authenticate(std::move(user), std::move(method)); !s) co_return std::unexpected(s.error());
  co_return co_await recv_keyboard_interactive_reply();
}

// attempt_ is left alone, so the next prompts or the verdict still match the number taken by the
// start call. An empty vector is sent as an empty answer.
asio::awaitable<std::expected<KeyboardInteractiveAuthResponse, Error>> Handle::send_auth_info_response(
    std::vector<std::string> responses) {
  req::AuthInfoResponse r;
  for (auto& x : responses) {
    // The copy must be made before the source is overwritten, or zeros would be sent. Only this
    // coroutine's strings are cleared; a caller that passed a copy still has its own.
    r.responses.emplace_back(std::string_view(x));
    std::fill(x.begin(), x.end(), '\0');
  }
  ClientMsg request = std::move(r);
  if (auto s = co_await send_request(std::move(request)); !s) co_return std::unexpected(auth_send_error(s.error(), end_.get()));
  co_return co_await recv_keyboard_interactive_reply();
}

// Waits on the channel's own receiver until the open is confirmed or refused; other messages are
// logged and dropped. If the receiver ends first, the result is Disconnect.
asio::awaitable<std::expected<Channel, Error>> Handle::wait_channel_open(ChannelRef ref, async::Receiver<ChannelMsg> rx) {
  auto shared = ref.shared;
  ref = ChannelRef{};  // the session holds the other reference
  for (;;) {
    auto m = co_await rx.recv();
    if (!m) co_return std::unexpected(Error(ErrorKind::Disconnect));
    if (auto* o = std::get_if<msg::Open>(&*m)) {
      // Set before the Channel is built, so it starts out with the window from the open message.
      shared->set_window(o->window_size);
      co_return Channel(sender_, std::move(rx), shared, o->id, o->max_packet_size);
    }
    if (auto* f = std::get_if<msg::OpenFailure>(&*m)) co_return std::unexpected(Error::channel_open_failure(f->reason));
    slog::client().debug("msg = {}", debug(*m));
  }
}

asio::awaitable<std::expected<Channel, Error>> Handle::channel_open_session(std::optional<std::uint32_t> window) {
  auto [ref, rx] = new_channel_ref();
  // Keeps the shared state but an empty sender. The real sender goes into the request, so this
  // side does not hold open the queue it is about to wait on.
  auto keep = ChannelRef{async::Sender<ChannelMsg>(), ref.shared};
  ClientMsg request = req::ChannelOpenSession{std::move(ref), window};
  // Unlike the authentication calls, this returns the plain SendError and not the session's end
  // reason.
  if (auto s = co_await send_request(std::move(request)); !s) co_return std::unexpected(s.error());
  co_return co_await wait_channel_open(std::move(keep), std::move(rx));
}

asio::awaitable<std::expected<Channel, Error>> Handle::channel_open_direct_tcpip(std::string host, std::uint32_t port,
                                                                                 std::string orig,
                                                                                 std::uint32_t orig_port) {
  auto [ref, rx] = new_channel_ref();
  auto keep = ChannelRef{async::Sender<ChannelMsg>(), ref.shared};
  ClientMsg request = req::ChannelOpenDirectTcpIp{std::move(host), port, std::move(orig), orig_port, std::move(ref)};
  if (auto s = co_await send_request(std::move(request)); !s)
    co_return std::unexpected(s.error());
  co_return co_await wait_channel_open(std::move(keep), std::move(rx));
}

// Follows the same steps as the other opens, with a socket path as the target.
asio::awaitable<std::expected<Channel, Error>> Handle::channel_open_direct_streamlocal(std::string socket_path) {
  auto [ref, rx] = new_channel_ref();
  auto keep = ChannelRef{async::Sender<ChannelMsg>(), ref.shared};
  ClientMsg request = req::ChannelOpenDirectStreamLocal{std::move(socket_path), std::move(ref)};
  if (auto s = co_await send_request(std::move(request)); !s)
    co_return std::unexpected(s.error());
  co_return co_await wait_channel_open(std::move(keep), std::move(rx));
}

asio::awaitable<std::expected<std::uint32_t, Error>> Handle::tcpip_forward(std::string address, std::uint32_t port) {
  auto [tx, rx] = async::oneshot<std::optional<std::uint32_t>>();
  ClientMsg request = req::TcpIpForward{std::move(tx), std::move(address), port};
  if (auto s = co_await send_request(std::move(request)); !s)
    co_return std::unexpected(s.error());
  // The answer has two layers: an empty r means the session dropped the request unanswered, giving
  // Disconnect, and an empty optional inside it means refusal, giving RequestDenied. Only then is
  // the number unwrapped twice.
  auto r = co_await rx.wait();
  if (!r) {
    slog::client().error("Unable to receive TcpIpForward result: {}", "channel closed");
    co_return std::unexpected(Error(ErrorKind::Disconnect));
  }
  if (!*r) co_return std::unexpected(Error(ErrorKind::RequestDenied));
  co_return **r;
}

asio::awaitable<std::expected<void, Error>> Handle::cancel_tcpip_forward(std::string address, std::uint32_t port) {
  auto [tx, rx] = async::oneshot<bool>();
  ClientMsg request = req::CancelTcpIpForward{std::move(tx), std::move(address), port};
  if (auto s = co_await send_request(std::move(request)); !s)
    co_return std::unexpected(s.error());
  // Here the inner value is a bool, so !r is a lost answer and !*r a refusal.
  auto r = co_await rx.wait();
  if (!r) {
    slog::client().error("Unable to receive CancelTcpIpForward result: {}", "channel closed");
    co_return std::unexpected(Error(ErrorKind::Disconnect));
  }
  if (!*r) co_return std::unexpected(Error(ErrorKind::RequestDenied));
  co_return std::expected<void, Error>{};
}

// Returns once the request is queued; use join() to wait for the session to end.
asio::awaitable<std::expected<void, Error>> Handle::disconnect(DisconnectCode reason, std::string description,
                                                               std::string language_tag) {
  ClientMsg request = req::Disconnect{reason, std::move(description), std::move(language_tag)};
  auto r = co_await send_request(std::move(request));
  co_return r;
}

}  // namespace vaska
