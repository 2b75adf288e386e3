// The connection layer of the client (RFC 4254): messages for the client's channels,
// channels and global requests of the server, and the requests the program sends. Every
// handler reads exactly the message it expects (trailing bytes are an error), finishes its
// own work (records, channel queues, required replies) and calls the program's handler last.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/connection.hpp"

#include "ssh_protocol/session.hpp"
#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/wire.hpp"

#include <fmt/format.h>

namespace vaska {

// Adjacent keepalives share one entry, so a silent server does not make the queue grow. The order
// relative to forwards is kept: two keepalives, a forward and another keepalive become counts 2,
// forward, 1, which matches the four replies in turn.
void GlobalRequests::push_keepalive() {
  ++unanswered_keepalives_;
  if (!pending_.empty() && std::holds_alternative<Keepalive>(pending_.back().kind)) {
    ++pending_.back().count;
    return;
  }
  pending_.push_back(Entry{Keepalive{}, 1});
}

// Takes the request that the next global reply belongs to. Replies carry no number and arrive in
// request order, so each request that wants a reply must be pushed exactly once and each reply
// must pop exactly once.
std::optional<GlobalRequests::Kind> GlobalRequests::pop() {
  if (pending_.empty()) return std::nullopt;
  auto& front = pending_.front();
  if (std::holds_alternative<Keepalive>(front.kind)) {
    // Success and failure replies both get here, so either one clears the count. A reply to a
    // forward leaves it unchanged.
    unanswered_keepalives_ = 0;  // the server is alive
    if (--front.count == 0) pending_.pop_front();
    return Kind{Keepalive{}};
  }
  // Moved out before pop_front, which destroys the entry that `front` refers to.
  Kind k = std::move(front.kind);
  pending_.pop_front();
  return k;
}

// Only writes the message; keeping the session's disconnect flags in step is left to the caller.
void write_disconnect(Transport& t, DisconnectCode reason, std::string_view description, std::string_view language_tag) {
  t.payload(MessageNumber::Disconnect)
      .u32(static_cast<std::uint32_t>(reason))
      .string(description)
      .string(language_tag);
}

namespace {

auto& lg() { return slog::encrypted(); }

using Result = std::expected<void, Error>;

// Leaves `var` as the whole expected, so its value is read as *var. It expands to two statements
// and uses co_return, so it belongs in a braced block of a coroutine that returns Result.
#define TRY_READ(var, expr)                                             \
  auto var = (expr);                                                    \
  if (!var) co_return Result(std::unexpected(Error::from(var.error())))
// A single if statement, unlike TRY_READ, so it can stand as the body of another if. Leftover
// bytes turn into an error that ends the calling handler.
#define TRY_END(reader)                                                         \
  if (auto end_ = (reader).finish(); !end_) co_return Result(std::unexpected(Error::from(end_.error())))

// The server's number for one of our channels (its own number when we have no record).
std::uint32_t recipient_of(ClientSession& s, ChannelId id) {
  auto* rec = s.channels.find(id);
  return rec ? rec->recipient_channel : id.value;
}

// A message for a channel without a record is dropped as success, so one that arrives after the
// channel was removed does not end the session. A delivery error does go up, and callers then
// return before reaching the program's handler.
std::expected<void, Error> deliver_to(ClientSession& s, ChannelId id, ChannelMsg m) {
  auto* rec = s.channels.find(id);
  if (!rec) return {};
  auto r = s.channels.deliver(*rec, std::move(m));
  if (!r) return std::unexpected(r.error());
  return {};
}

// Serves both data messages; the extended one has a type code between the channel number and the
// data. The payload is a view, so its bytes must stay in place until this coroutine has finished,
// including the wait for the program's handler.
asio::awaitable<Result> channel_data(ClientSession& s, std::span<const std::uint8_t> payload, bool extended) {
  if (extended) lg().debug("channel_extended_data");
  else lg().trace("channel_data");
  WireReader r(payload, 1);
  TRY_READ(id_raw, r.read_u32());
  std::optional<std::uint32_t> ext;
  if (extended) {
    TRY_READ(e, r.read_u32());
    ext = *e;
  }
  TRY_READ(data, r.read_string());
  TRY_END(r);
  const ChannelId id{*id_raw};
  // The channel table takes the data whether or not the program wants callbacks; `ext` is empty
  // for plain data and holds the type code otherwise.
  if (auto d = s.channels.on_data(s.transport, id, ext, *data); !d) co_return d;
  if (!s.handler->wants_data_callbacks()) co_return Result{};
  if (extended) co_return co_await s.handler->extended_data(id, *ext, *data);
  co_return co_await s.handler->data(id, *data);
}

// Reads the prefix common to all channel requests, then lets the type decide what follows. The
// three status types go first to the channel's queue and then to the handler, and get no reply
// even when one is asked for. Keepalives and unknown types are answered here and reach neither.
asio::awaitable<Result> channel_request(ClientSession& s, std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  TRY_READ(id_raw, r.read_u32());
  TRY_READ(type, r.read_string(kMaxRequestName));
  TRY_READ(want, r.read_bool());
  const ChannelId id{*id_raw};
  const std::string_view t = as_text(*type);
  lg().debug("channel_request: {} \"{}\"", id.debug(), utf8_lossy(*type));
  if (t == "xon-xoff") {
    TRY_READ(can, r.read_bool());
    TRY_END(r);
    if (auto d = deliver_to(s, id, msg::XonXoff{*can}); !d) co_return d;
    co_return co_await s.handler->xon_xoff(id, *can);
  }
  if (t == "exit-status") {
    TRY_READ(status, r.read_u32());
    TRY_END(r);
    if (auto d = deliver_to(s, id, msg::ExitStatus{*status}); !d) co_return d;
    co_return co_await s.handler->exit_status(id, *status);
  }
  if (t == "exit-signal") {
    TRY_READ(name, r.read_string(kMaxRequestName));
    // An unusable signal name ends the handler with an error before the remaining fields are read.
    auto sig = sig_from_name(*name);
    if (!sig) co_return Result(std::unexpected(sig.error()));
    TRY_READ(core, r.read_bool());
    TRY_READ(message, r.read_string(kMaxDescription));
    TRY_READ(lang, r.read_string(kMaxRequestName));
    TRY_END(r);
    // check_utf8 returns the error itself, so a true result here is the failing case, the reverse
    // of the read results.
    if (auto e = check_utf8(*message)) co_return Result(std::unexpected(*e));
    if (auto e = check_utf8(*lang)) co_return Result(std::unexpected(*e));
    // The message owns copies of both texts because it is moved into the queue; the handler call
    // below reads the payload's text again instead of the moved strings.
    msg::ExitSignal m{*sig, *core, std::string(as_text(*message)), std::string(as_text(*lang))};
    if (auto d = deliver_to(s, id, std::move(m)); !d) co_return d;
    co_return co_await s.handler->exit_signal(id, *sig, *core, as_text(*message), as_text(*lang));
  }
  // Requests we do not know carry data of their own, which is not read.
  if (t == "keepalive@openssh.com") {
    if (!*want) {
      lg().warn("Received keepalive without reply request!");
      co_return Result{};
    }
    lg().trace("Received channel keep alive message: \"{}\"", utf8_lossy(*type));
    // The reply names the channel by the server's number, not by ours that came in the request.
    s.transport.payload(MessageNumber::ChannelSuccess).u32(recipient_of(s, id));
    co_return Result{};
  }
  // The failure reply is sent only if asked for, since an unrequested one could be taken for the
  // answer to another request. The session goes on either way.
  if (*want) s.transport.payload(MessageNumber::ChannelFailure).u32(recipient_of(s, id));
  lg().info("Unknown channel request \"{}\" {}", utf8_lossy(*type), *want);
  co_return Result{};
}

// `sender` is the server's own number from its CHANNEL_OPEN, so a refusal needs no channel record
// on our side.
void refuse_open(Transport& t, std::uint32_t sender, ChannelOpenFailure reason, std::string_view description) {
  t.payload(MessageNumber::ChannelOpenFailure)
      .u32(sender)
      .u32(static_cast<std::uint32_t>(reason))
      .string(description)
      .string(std::string_view("en"));
}

// Channels the server opens.
asio::awaitable<Result> server_channel_open(ClientSession& s, std::span<const std::uint8_t> payload) {
  // The whole message is parsed before any decision. A malformed open therefore ends the session
  // with an error, while a well-formed but unwanted one is refused and the session continues.
  WireReader r(payload, 1);
  TRY_READ(type, r.read_string(kMaxRequestName));
  TRY_READ(sender, r.read_u32());
  TRY_READ(window, r.read_u32());
  TRY_READ(max_packet, r.read_u32());
  const std::string_view t = as_text(*type);
  std::string host, orig;
  std::uint32_t port = 0, orig_port = 0;
  const bool tcp = t == "direct-tcpip" || t == "forwarded-tcpip";
  const bool known = t == "session" || t == "x11" || tcp || t == "auth-agent@openssh.com";
  if (tcp) {
    TRY_READ(h, r.read_string(kMaxDescription));
    TRY_READ(p, r.read_u32());
    TRY_READ(o, r.read_string(kMaxDescription));
    TRY_READ(op, r.read_u32());
    if (auto e = check_utf8(*h)) co_return Result(std::unexpected(*e));
    if (auto e = check_utf8(*o)) co_return Result(std::unexpected(*e));
    host = std::string(as_text(*h));
    port = *p;
    orig = std::string(as_text(*o));
    orig_port = *op;
  } else if (t == "x11") {
    TRY_READ(o, r.read_string(kMaxDescription));
    TRY_READ(op, r.read_u32());
    if (auto e = check_utf8(*o)) co_return Result(std::unexpected(*e));
    orig = std::string(as_text(*o));
    orig_port = *op;
  }
  // An unknown type may carry fields of unknown layout, so leftover bytes are an error for known
  // types only.
  if (known) TRY_END(r);
  // With a maximum of zero no data could ever be sent on the channel. This check precedes the one
  // for the type, so an unknown type with a zero maximum is refused with this reason.
  if (*max_packet == 0) {
    lg().warn("rejecting server channel {} with invalid zero maximum packet size", *sender);
    refuse_open(s.transport, *sender, ChannelOpenFailure::AdministrativelyProhibited, "Invalid maximum packet size");
    co_return Result{};
  }
  if (!known) {
    lg().debug("unknown channel type: {}", utf8_lossy(*type));
    refuse_open(s.transport, *sender, ChannelOpenFailure::UnknownChannelType, "Unknown channel type");
    co_return Result{};
  }
  // The recipient fields describe the server's side: its number, and the limits on what we may
  // send. The sender fields describe ours: the number we hand out, and the limits on what the
  // server may send.
  ChannelRecord rec;
  rec.sender_channel = s.channels.next_free_id();
  rec.recipient_channel = *sender;
  rec.recipient_window_size = *window;
  rec.recipient_maximum_packet_size = *max_packet;
  // Computed once and used for both the record and the confirmation, so that the two sides count
  // from the same window.
  const std::uint32_t initial = s.channels.initial_window(s.config->window_size);
  rec.sender_window_size = initial;
  rec.sender_maximum_packet_size = s.config->maximum_packet_size;
  // The server's number is already known, so no confirmation is due. A later
  // CHANNEL_OPEN_CONFIRMATION for this number is then treated as inconsistent.
  rec.confirmed = true;
  const ChannelId id = rec.sender_channel;
  // The record exists while the handler decides, so nothing can take the number.
  s.channels.insert(std::move(rec));

  // Channels of the types that carry a handle get it before the handler decides.
  std::optional<Channel> handle;
  // The sending end of the queue goes into the record and the receiving end into the Channel; both
  // share one state object, which starts with the window the server granted.
  if (t == "x11" || t == "forwarded-tcpip") {
    auto [tx, rx] = async::bounded<ChannelMsg>(kChannelQueueCapacity);
    auto shared = std::make_shared<ChannelShared>(id, *window);
    s.channels.attach_handle(id, ChannelRef{std::move(tx), shared});
    handle.emplace(s.server_channel_sender, std::move(rx), shared, id, *max_packet);
  }
  // Starts as a refusal. The last branch needs no test: `known` has ruled out other types, so only
  // "forwarded-tcpip" is left. Both branches that dereference `handle` are for the types that
  // filled it above.
  AcceptResult accepted = false;
  if (t == "session") accepted = co_await s.handler->server_channel_open_session(id);
  else if (t == "direct-tcpip") accepted = co_await s.handler->server_channel_open_direct_tcpip(id, host, port, orig, orig_port);
  else if (t == "auth-agent@openssh.com") accepted = co_await s.handler->server_channel_open_agent_forward(id);
  else if (t == "x11") accepted = co_await s.handler->server_channel_open_x11(std::move(*handle), orig, orig_port);
  else accepted = co_await s.handler->server_channel_open_forwarded_tcpip(std::move(*handle), host, port, orig, orig_port);
  // There are three outcomes: an error refuses the channel and then ends this handler with that
  // error, false refuses it and carries on, and true falls through to the confirmation.
  if (!accepted || !*accepted) {
    // Not asked for, or not wanted: refused, and the number is free again.
    s.channels.remove(id);
    // Written before the error is returned, so that the open gets its answer in both cases.
    refuse_open(s.transport, *sender, ChannelOpenFailure::AdministrativelyProhibited, "Channel not accepted");
    if (!accepted) co_return Result(std::unexpected(accepted.error()));
    co_return Result{};
  }
  lg().debug("confirming channel: type {}, recipient_channel: {}, recipient_window_size: {}, "
             "recipient_maximum_packet_size: {}",
             utf8_lossy(*type), *sender, *window, *max_packet);
  // The first number is the server's, by which it finds its open request; the second is ours,
  // which it must use from now on.
  s.transport.payload(MessageNumber::ChannelOpenConfirmation)
      .u32(*sender)
      .u32(id.value)
      .u32(initial)
      .u32(s.config->maximum_packet_size);
  co_return Result{};
}

// Answers keepalives, passes announced host keys to the program and turns down everything else. A
// reply is written only when the server wants one, because replies are matched by order alone.
asio::awaitable<Result> global_request(ClientSession& s, std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  TRY_READ(name, r.read_string(kMaxRequestName));
  TRY_READ(want, r.read_bool());
  const std::string_view n = as_text(*name);
  // A server's request is not traffic for the keepalive timer.
  s.received_data = false;
  if (n.starts_with("keepalive")) {
    if (*want) {
      lg().trace("Received keep alive message: \"{}\"", utf8_lossy(*name));
      s.transport.payload(MessageNumber::RequestSuccess);
    } else {
      lg().warn("Received keepalive without reply request!");
    }
    co_return Result{};
  }
  // The request has no count field: key blobs follow one another until the payload is used up. A
  // blob that cannot be parsed, such as one of an unsupported key type, is skipped and the others
  // still reach the program.
  if (n == "hostkeys-00@openssh.com") {
    std::vector<PublicKey> keys;
    std::size_t count = 0;
    while (r.remaining() > 0) {
      // A cut-off blob is a broken message, not the end of the list.
      TRY_READ(blob, r.read_string(kMaxHostKeyBlob));
      // Counts blobs before parsing, so unreadable ones use up the limit too and cannot prolong
      // the loop.
      if (++count > kMaxAnnouncedHostKeys) co_return Result(std::unexpected(Error(ErrorKind::Inconsistent)));
      auto key = parse_public_key_blob(*blob);
      if (key) keys.push_back(std::move(*key));
      else lg().debug("failed to parse announced host key ({} bytes): {}", blob->size(), key.error().debug());
    }
    // The announcement is answered with a failure even though the keys are passed on, and the
    // reply is written before the handler runs.
    if (*want) s.transport.payload(MessageNumber::RequestFailure);
    co_return co_await s.handler->openssh_ext_hostkeys_announced(std::move(keys));
  }
  lg().warn("Unhandled global request: \"{}\" {}", utf8_lossy(*name), *want);
  if (*want) s.transport.payload(MessageNumber::RequestFailure);
  co_return Result{};
}

// Matches the reply to the oldest pending request and wakes its waiter. A keepalive has no waiter
// and matches neither branch below; pop has already done its bookkeeping.
Result global_reply(ClientSession& s, std::span<const std::uint8_t> payload, bool success) {
  if (success) lg().trace("Global Request Success");
  else lg().trace("global request failure");
  auto entry = s.globals.pop();
  // A surplus reply is ignored rather than treated as an error.
  if (!entry) {
    lg().debug("Received a global request answer for no request of ours");
    return {};
  }
  std::visit(
      [&](auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, GlobalRequests::TcpIpForward>) {
          if (!success) {
            // An empty optional tells the waiter that the forward was refused.
            k.slot.send(std::nullopt);
            return;
          }
          // The port is there when the request asked for port 0.
          WireReader r(payload, 1);
          // An empty reply gives 0, and the four bytes 00 00 1f 90 give 8080. A short field or
          // trailing bytes leave this empty, which the waiter sees as a refusal, while the session
          // continues.
          std::optional<std::uint32_t> granted;
          if (r.remaining() == 0) {
            granted = 0;
          } else if (auto port = r.read_u32(); port && r.finish()) {
            granted = *port;
          } else {
            lg().error("Error parsing port for TcpIpForward request");
          }
          // send reports whether the waiter was still there. If it was gone and the port is known,
          // the forward is undone below: a request for port 0 that was granted 40123 is cancelled
          // as 40123, and a request for port 8080 as 8080.
          if (k.slot.send(granted) || !granted) return;
          // The requester stopped waiting (its time ran out): nobody relays that port, so the
          // server stops listening there.
          const std::uint32_t port = k.port != 0 ? k.port : *granted;
          lg().warn("tcpip-forward {}:{} granted after its requester stopped waiting; cancelling it", k.address, port);
          // No reply is requested and nothing is pushed to the pending requests, so the matching
          // of later replies stays in step.
          s.transport.payload(MessageNumber::GlobalRequest)
              .string(std::string_view("cancel-tcpip-forward"))
              .boolean(false)
              .string(std::string_view(k.address))
              .u32(port);
        } else if constexpr (std::is_same_v<T, GlobalRequests::CancelTcpIpForward>) {
          // The cancelling side only learns yes or no; the reply's body is not read.
          k.slot.send(success);
        }
      },
      *entry);
  return {};
}

// Completes the record that open_channel made: it gains the server's number and limits, held-back
// output is released, and then the waiting handle and the program's handler are told, in that
// order.
asio::awaitable<Result> open_confirmation(ClientSession& s, std::span<const std::uint8_t> payload) {
  lg().debug("channel_open_confirmation");
  WireReader r(payload, 1);
  TRY_READ(id_raw, r.read_u32());
  TRY_READ(sender, r.read_u32());
  TRY_READ(window, r.read_u32());
  TRY_READ(max_packet, r.read_u32());
  TRY_END(r);
  const ChannelId id{*id_raw};
  // Checked before the record is touched. Unlike in a channel the server opens, this ends the
  // session with an error.
  if (*max_packet == 0) {
    lg().warn("server returned invalid zero maximum packet size for channel {}", id.value);
    co_return Result(std::unexpected(Error::packet_size(0)));
  }
  auto* rec = s.channels.find(id);
  // A confirmation for an unknown channel, or a second one for the same channel, is an error; a
  // second one would otherwise overwrite the number and window in use.
  if (!rec || rec->confirmed) co_return Result(std::unexpected(Error(ErrorKind::Inconsistent)));
  rec->recipient_channel = *sender;
  rec->recipient_window_size = *window;
  rec->recipient_maximum_packet_size = *max_packet;
  // Set before the flush below, once the server's number and limits are in place.
  rec->confirmed = true;
  // What the program asked for before the confirmation (an EOF, a CLOSE) goes out now.
  s.channels.flush_pending(s.transport, id);
  // Read after the flush, which may have used part of the window: if it sent 200 of 1000 bytes,
  // the handle must start at 800. The program's handler still receives the window as the server
  // stated it.
  const std::uint32_t left = rec->recipient_window_size;
  if (rec->shared) rec->shared->set_window(left);
  if (rec->to_handle) {
    auto d = s.channels.deliver(*rec, msg::Open{id, *max_packet, left});
    if (!d) co_return Result(std::unexpected(d.error()));
  } else {
    lg().error("no channel for id {}", id.debug());
  }
  co_return co_await s.handler->channel_open_confirmation(id, *max_packet, *window);
}

// Ends an open that the server refused. In contrast to a stray confirmation, a refusal that
// matches no waiting open is only logged, since it changes no state.
asio::awaitable<Result> open_failure(ClientSession& s, std::span<const std::uint8_t> payload) {
  lg().debug("channel_open_failure");
  WireReader r(payload, 1);
  TRY_READ(id_raw, r.read_u32());
  TRY_READ(code, r.read_u32());
  TRY_READ(desc, r.read_string(kMaxDescription));
  TRY_READ(lang, r.read_string(kMaxRequestName));
  TRY_END(r);
  if (auto e = check_utf8(*desc)) co_return Result(std::unexpected(*e));
  if (auto e = check_utf8(*lang)) co_return Result(std::unexpected(*e));
  const ChannelId id{*id_raw};
  auto* rec = s.channels.find(id);
  if (!rec || rec->confirmed) {
    // A refusal of nothing we opened: nobody waits for it.
    lg().debug("CHANNEL_OPEN_FAILURE for {}, which no open waits for", id.debug());
    co_return Result{};
  }
  const auto reason = channel_open_failure_from_code(*code);
  // Delivered before the record is removed, because the record holds the way to the waiting
  // handle. The server's description goes only to the handler, not into the queue.
  if (auto d = s.channels.deliver(*rec, msg::OpenFailure{reason}); !d) co_return Result(std::unexpected(d.error()));
  s.channels.remove(id);
  co_return co_await s.handler->channel_open_failure(id, reason, as_text(*desc), as_text(*lang));
}

// Reads the one channel number of EOF, CLOSE, SUCCESS and FAILURE.
std::expected<ChannelId, Error> channel_number_only(std::span<const std::uint8_t> payload) {
  // Written out by hand because the reading macros use co_return, which would turn this plain
  // function into a coroutine.
  WireReader r(payload, 1);
  auto id = r.read_u32();
  if (!id) return std::unexpected(Error::from(id.error()));
  if (auto end = r.finish(); !end) return std::unexpected(Error::from(end.error()));
  return ChannelId{*id};
}

// Channel requests written for the program.
void write_channel_request(ClientSession& s, ChannelId id, ChannelMsg& m) {
  // A channel that is gone, or on which we have sent CLOSE, takes no more requests. They are
  // dropped without an error to the sender, and only an exec leaves a log entry.
  auto* rec = s.channels.find(id);
  if (!rec || rec->close_sent) {
    if (std::holds_alternative<msg::Exec>(m)) slog::requests().error("exec on {}, which is not open", id.debug());
    return;
  }
  // The payload is started before the type is known, so each message type passed in needs a branch
  // below, or the request would go out without its name. serve_client_request lets through exactly
  // the nine types handled here.
  auto w = s.transport.payload(MessageNumber::ChannelRequest);
  w.u32(rec->recipient_channel);
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, msg::RequestPty>) {
          w.string(std::string_view("pty-req")).boolean(v.want_reply).string(v.term);
          w.u32(v.col_width).u32(v.row_height).u32(v.pix_width).u32(v.pix_height);
          // The length of the encoded modes, which stand as a string inside the request: one
          // opcode byte and a four-byte value each, plus the end byte. Three modes give 5 * 3 + 1
          // = 16; an empty list gives 1.
          w.u32(static_cast<std::uint32_t>(5 * v.terminal_modes.size() + 1));
          for (auto& [op, val] : v.terminal_modes) w.u8(static_cast<std::uint8_t>(op)).u32(val);
          w.u8(static_cast<std::uint8_t>(Pty::TTY_OP_END));
        } else if constexpr (std::is_same_v<T, msg::RequestX11>) {
          w.string(std::string_view("x11-req")).boolean(v.want_reply).boolean(v.single_connection);
          w.string(v.x11_authentication_protocol).string(v.x11_authentication_cookie).u32(v.x11_screen_number);
        } else if constexpr (std::is_same_v<T, msg::AgentForward>) {
          w.string(std::string_view("auth-agent-req@openssh.com")).boolean(v.want_reply);
        } else if constexpr (std::is_same_v<T, msg::RequestShell>) {
          w.string(std::string_view("shell")).boolean(v.want_reply);
        } else if constexpr (std::is_same_v<T, msg::Exec>) {
          w.string(std::string_view("exec")).boolean(v.want_reply).string(v.command);
        } else if constexpr (std::is_same_v<T, msg::RequestSubsystem>) {
          w.string(std::string_view("subsystem")).boolean(v.want_reply).string(v.name);
        } else if constexpr (std::is_same_v<T, msg::SetEnv>) {
          w.string(std::string_view("env")).boolean(v.want_reply).string(v.variable_name).string(v.variable_value);
        } else if constexpr (std::is_same_v<T, msg::WindowChange>) {
          // Window changes and signals have no reply in the protocol, so the flag is fixed at
          // false and the message types offer no choice.
          w.string(std::string_view("window-change")).boolean(false);
          w.u32(v.col_width).u32(v.row_height).u32(v.pix_width).u32(v.pix_height);
        } else if constexpr (std::is_same_v<T, msg::Signal>) {
          w.string(std::string_view("signal")).boolean(false).string(v.signal.name());
        }
      },
      m);
}

// Starts a channel of ours: it reserves a number, writes CHANNEL_OPEN and ties the caller's queue
// to the record. `fields` appends what the type needs after the common part. The record stays
// unconfirmed until open_confirmation or open_failure settles it. On an early error `ref` is
// destroyed unused.
template <class Fields>
Result open_channel(ClientSession& s, std::string_view type, ChannelRef ref, Fields&& fields,
                    std::optional<std::uint32_t> window = std::nullopt) {
  if (!s.transport.encrypted()) return std::unexpected(Error(ErrorKind::Inconsistent));
  if (!s.auth.authenticated()) return std::unexpected(Error(ErrorKind::NotAuthenticated));
  const ChannelId id = s.channels.open(window.value_or(s.config->window_size), s.config->maximum_packet_size);
  // Read back from the record rather than taken from the argument, so that the window announced is
  // the one the channel table will count with.
  const std::uint32_t initial = s.channels.find(id)->sender_window_size;
  {
    auto w = s.transport.payload(MessageNumber::ChannelOpen);
    w.string(type).u32(id.value).u32(initial).u32(s.config->maximum_packet_size);
    fields(w);
  }
  s.channels.attach_handle(id, std::move(ref));
  return {};
}

// Sends a forward request or its cancellation. The slot's type selects the kind of pending entry,
// so `name` has to agree with it: a bool slot belongs to the cancellation. Without a slot no reply
// is asked for and no entry is pushed, which keeps replies and entries in step.
template <class Slot>
void write_forward(ClientSession& s, std::string_view name, std::optional<Slot>& slot, std::string_view address,
                   std::uint32_t port) {
  if (!s.transport.encrypted()) return;  // the slot goes unanswered; its waiter sees it released
  // Noted now, because the slot is emptied before the message is written.
  const bool want = slot.has_value();
  if (slot) {
    if constexpr (std::is_same_v<Slot, async::OneshotSender<bool>>)
      s.globals.push(GlobalRequests::CancelTcpIpForward{std::move(*slot)});
    else
      s.globals.push(GlobalRequests::TcpIpForward{std::move(*slot), std::string(address), port});
    // Moving from the value leaves the optional engaged, so it is cleared explicitly.
    slot.reset();
  }
  s.transport.payload(MessageNumber::GlobalRequest).string(name).boolean(want).string(address).u32(port);
}

}  // namespace

// Asks for a reply to every keepalive and records it as pending; an answer of either kind clears
// the unanswered count. Before encryption nothing is sent, so nothing is counted either.
void send_keepalive(ClientSession& s) {
  if (!s.transport.encrypted()) return;
  s.globals.push_keepalive();
  s.transport.payload(MessageNumber::GlobalRequest).string(std::string_view("keepalive@openssh.com")).boolean(true);
}

// Routes one decrypted message by its number. An error result comes from a malformed message, a
// broken rule or the program's handler; unknown numbers are not errors. The payload must stay
// alive until the returned awaitable has finished, because the handlers only view it.
asio::awaitable<Result> handle_connection_message(ClientSession& s, std::span<const std::uint8_t> payload) {
  const std::uint8_t m = message_number(payload);
  switch (static_cast<MessageNumber>(m)) {
    case MessageNumber::GlobalRequest: co_return co_await global_request(s, payload);
    case MessageNumber::RequestSuccess:
    case MessageNumber::RequestFailure:
      co_return global_reply(s, payload, m == number_of(MessageNumber::RequestSuccess));
    case MessageNumber::ChannelOpen: co_return co_await server_channel_open(s, payload);
    case MessageNumber::ChannelOpenConfirmation: co_return co_await open_confirmation(s, payload);
    case MessageNumber::ChannelOpenFailure: co_return co_await open_failure(s, payload);
    case MessageNumber::ChannelWindowAdjust: {
      lg().debug("channel_window_adjust");
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      TRY_READ(amount, r.read_u32());
      TRY_END(r);
      lg().debug("amount: {}", *amount);
      const ChannelId id{*id_raw};
      auto new_size = s.channels.on_window_adjust(s.transport, id, *amount);
      // There are two layers: the outer one carries an error, while an empty inner value means
      // that there is no new size to report, so the program's handler is not called.
      if (!new_size) co_return Result(std::unexpected(new_size.error()));
      if (!*new_size) co_return Result{};
      co_return co_await s.handler->window_adjusted(id, **new_size);
    }
    case MessageNumber::ChannelData: co_return co_await channel_data(s, payload, false);
    case MessageNumber::ChannelExtendedData: co_return co_await channel_data(s, payload, true);
    case MessageNumber::ChannelEof: {
      lg().debug("channel_eof");
      auto id = channel_number_only(payload);
      if (!id) co_return Result(std::unexpected(id.error()));
      // Queued for the channel's reader first; the program's handler hears of the end only if that
      // worked.
      if (auto d = deliver_to(s, *id, msg::Eof{}); !d) co_return d;
      co_return co_await s.handler->channel_eof_received(*id);
    }
    case MessageNumber::ChannelClose: {
      lg().debug("channel_close");
      auto id = channel_number_only(payload);
      if (!id) co_return Result(std::unexpected(id.error()));
      // A channel the server has not confirmed has no number of its to answer on.
      if (auto* rec = s.channels.find(*id); rec && !rec->confirmed) {
        lg().warn("CHANNEL_CLOSE for channel {}, which the server has not confirmed", id->value);
        co_return Result(std::unexpected(Error(ErrorKind::Inconsistent)));
      }
      // The client answers with its own CLOSE (after what the window still takes).
      s.channels.on_close(s.transport, *id);
      co_return co_await s.handler->channel_close(*id);
    }
    case MessageNumber::ChannelRequest: co_return co_await channel_request(s, payload);
    case MessageNumber::ChannelSuccess:
    case MessageNumber::ChannelFailure: {
      auto id = channel_number_only(payload);
      if (!id) co_return Result(std::unexpected(id.error()));
      const bool ok = m == number_of(MessageNumber::ChannelSuccess);
      // Both arms are wrapped as ChannelMsg because a conditional expression needs one common
      // type. The reply names only the channel, so whoever reads the queue has to match it to the
      // oldest request that wanted one.
      if (auto d = deliver_to(s, *id, ok ? ChannelMsg(msg::Success{}) : ChannelMsg(msg::Failure{})); !d) co_return d;
      if (ok) co_return co_await s.handler->channel_success(*id);
      co_return co_await s.handler->channel_failure(*id);
    }
    default:
      // An unknown message gets no answer and does not end the session. An empty payload also
      // lands here and has no number to name.
      lg().debug("unknown message received: {}", payload.empty() ? std::string("an empty payload") : message_name(m));
      co_return Result{};
  }
}

// Carries out one request from the program's queue, moving its contents out of `m`, which is not
// to be used again. Only channel opens can return an error from here; the other requests return
// success even when they are dropped, and their outcome shows elsewhere, if at all.
Result serve_client_request(ClientSession& s, ClientMsg& m) {
  return std::visit(
      [&](auto& r) -> Result {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::Authenticate>) {
          // The authentication steps belong to s.auth; the context is built anew for each call.
          s.auth.request(std::move(r), s.auth_context());
          return {};
        } else if constexpr (std::is_same_v<T, req::AuthInfoResponse>) {
          s.auth.info_response(std::move(r), s.auth_context());
          return {};
        } else if constexpr (std::is_same_v<T, req::Signed>) {
          s.auth.signed_data(std::move(r), s.auth_context());
          return {};
        } else if constexpr (std::is_same_v<T, req::Close>) {
          // Needs no work here and writes nothing to the server.
          return {};
        } else if constexpr (std::is_same_v<T, req::ChannelOpenSession>) {
          // A session channel has no extra fields, hence the empty callback. It is also the one
          // type that passes on a window of its own; the others take the configured size.
          return open_channel(s, "session", std::move(r.channel_ref), [](PayloadWriter&) {}, r.window);
        } else if constexpr (std::is_same_v<T, req::ChannelOpenX11>) {
          return open_channel(s, "x11", std::move(r.channel_ref),
                              [&](PayloadWriter& w) { w.string(r.originator_address).u32(r.originator_port); });
        } else if constexpr (std::is_same_v<T, req::ChannelOpenDirectTcpIp>) {
          return open_channel(s, "direct-tcpip", std::move(r.channel_ref), [&](PayloadWriter& w) {
            w.string(r.host_to_connect).u32(r.port_to_connect).string(r.originator_address).u32(r.originator_port);
          });
        } else if constexpr (std::is_same_v<T, req::ChannelOpenDirectStreamLocal>) {
          return open_channel(s, "direct-streamlocal@openssh.com", std::move(r.channel_ref), [&](PayloadWriter& w) {
            w.string(r.socket_path).string(std::string_view("")).u32(0);
          });
        } else if constexpr (std::is_same_v<T, req::TcpIpForward>) {
          // The slot is passed by reference and emptied when it becomes a pending entry. Before
          // encryption it stays in the request and is released along with it.
          write_forward(s, "tcpip-forward", r.reply_channel, r.address, r.port);
          return {};
        } else if constexpr (std::is_same_v<T, req::CancelTcpIpForward>) {
          write_forward(s, "cancel-tcpip-forward", r.reply_channel, r.address, r.port);
          return {};
        } else if constexpr (std::is_same_v<T, req::LentData>) {
          // Before encryption the loan goes back unused: the write fails.
          if (s.transport.encrypted()) s.channels.write_lent(s.transport, r.id, r.ext, r.bytes);
          return {};
        } else if constexpr (std::is_same_v<T, req::Disconnect>) {
          // The first disconnect wins and later ones do nothing. Before encryption the session is
          // still marked as disconnected, but no message goes out, so sent_disconnect stays false.
          if (!s.disconnected) {
            s.disconnected = true;
            if (s.transport.encrypted()) {
              write_disconnect(s.transport, r.reason, r.description, r.language_tag);
              s.sent_disconnect = true;
            }
          }
          return {};
        } else {
          // What remains is a message on an existing channel; before encryption it is dropped
          // without a report.
          if (!s.transport.encrypted()) return {};
          // Data, EOF and CLOSE go through the channel table, which holds them back until they may
          // be sent; requests such as exec are written at once. Message types that only travel
          // towards the handle, such as msg::Success, match no branch and have no effect.
          std::visit(
              [&](auto& cm) {
                using M = std::decay_t<decltype(cm)>;
                if constexpr (std::is_same_v<M, msg::Data>)
                  s.channels.queue_data(s.transport, r.id, std::nullopt, std::move(cm.data));
                else if constexpr (std::is_same_v<M, msg::ExtendedData>)
                  s.channels.queue_data(s.transport, r.id, cm.ext, std::move(cm.data));
                else if constexpr (std::is_same_v<M, msg::Eof>)
                  s.channels.request_eof(s.transport, r.id);
                else if constexpr (std::is_same_v<M, msg::Close>)
                  s.channels.close(s.transport, r.id);
                else if constexpr (std::is_same_v<M, msg::RequestPty> || std::is_same_v<M, msg::RequestShell> ||
                                   std::is_same_v<M, msg::Exec> || std::is_same_v<M, msg::Signal> ||
                                   std::is_same_v<M, msg::RequestSubsystem> || std::is_same_v<M, msg::RequestX11> ||
                                   std::is_same_v<M, msg::SetEnv> || std::is_same_v<M, msg::WindowChange> ||
                                   std::is_same_v<M, msg::AgentForward>)
                  write_channel_request(s, r.id, r.msg);
              },
              r.msg);
          return {};
        }
      },
      m);
}

}  // namespace vaska
