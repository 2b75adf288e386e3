// The connection layer of the client (RFC 4254): messages for the client's channels,
// channels and global requests of the server, and the requests the program sends.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/session.hpp"
#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/wire.hpp"

namespace vaska {

namespace {

auto& lg() { return slog::encrypted(); }

#define TRY_READ(var, expr)                                             \
  auto var = (expr);                                                    \
  if (!var) co_return std::unexpected(Error::from(var.error()))

// Delivers towards a channel's handle. Data is folded into a Data message still waiting
// at the back of the queue, so a stream of small packets costs few queue entries.
bool deliver(ChannelRef& ref, ChannelMsg m, bool& overflow) {
  auto merge = [](ChannelMsg& back, ChannelMsg& v) {
    if (auto* d = std::get_if<msg::Data>(&v)) {
      if (auto* b = std::get_if<msg::Data>(&back); b && b->data.size() + d->data.size() <= 256 * 1024) {
        b->data.append(d->data.span());
        return true;
      }
    } else if (auto* w = std::get_if<msg::WindowAdjusted>(&v)) {
      if (auto* b = std::get_if<msg::WindowAdjusted>(&back)) {
        b->new_size = w->new_size;
        return true;
      }
    }
    return false;
  };
  const auto r = ref.sender.try_send_merge(std::move(m), merge);
  overflow = r == async::TrySend::Full;
  return r == async::TrySend::Sent;
}

void write_reply_for(EncryptedState& enc, ChannelId id, std::uint8_t number) {
  auto it = enc.channels.find(id);
  const std::uint32_t recipient = it != enc.channels.end() ? it->second.recipient_channel : id.value;
  const auto mark = begin_payload(enc.write);
  put_u8(enc.write, number);
  put_u32(enc.write, recipient);
  end_payload(enc.write, mark);
}

asio::awaitable<Result> channel_data(ClientSession& s, std::span<const std::uint8_t> payload, bool extended) {
  if (extended) lg().debug("channel_extended_data");
  else lg().trace("channel_data");
  WireReader r(payload, 1);
  TRY_READ(id_raw, r.read_u32());
  std::uint32_t ext = 0;
  if (extended) {
    TRY_READ(e, r.read_u32());
    ext = *e;
  }
  TRY_READ(data, r.read_string());
  const ChannelId id{*id_raw};
  ChannelRecord* rec = nullptr;
  if (s.encrypted) {
    auto it = s.encrypted->channels.find(id);
    if (it != s.encrypted->channels.end()) rec = &it->second;
  }
  bool delivered = false;
  if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
    bool overflow = false;
    ChannelMsg m = extended ? ChannelMsg(msg::ExtendedData{SecureBuffer(*data), ext}) : ChannelMsg(msg::Data{SecureBuffer(*data)});
    delivered = deliver(ref->second, std::move(m), overflow);
    if (overflow) co_return std::unexpected(Error(ErrorKind::Pending));
  }
  if (rec) {
    rec->delivered += data->size();
    // Bytes nobody will take from a queue count as taken at once.
    if (!delivered) rec->consumed_locally += data->size();
    auto adjusted = adjust_window_size(*rec, *s.encrypted, static_cast<std::uint32_t>(data->size()), s.target_window_size);
    if (!adjusted) co_return std::unexpected(adjusted.error());
  }
  if (!s.handler->wants_data_callbacks()) co_return Result{};
  if (extended) co_return co_await s.handler->extended_data(id, ext, *data);
  co_return co_await s.handler->data(id, *data);
}

asio::awaitable<Result> channel_request(ClientSession& s, std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  TRY_READ(id_raw, r.read_u32());
  TRY_READ(type, r.read_string());
  const ChannelId id{*id_raw};
  const std::string_view t = as_text(*type);
  lg().debug("channel_request: {} \"{}\"", id.debug(), utf8_lossy(*type));
  auto ref = s.channel_refs.find(id);
  bool overflow = false;
  if (t == "xon-xoff") {
    TRY_READ(want, r.read_u8());
    TRY_READ(can, r.read_u8());
    (void)want;
    if (ref != s.channel_refs.end()) deliver(ref->second, msg::XonXoff{*can != 0}, overflow);
    co_return co_await s.handler->xon_xoff(id, *can != 0);
  }
  if (t == "exit-status") {
    TRY_READ(want, r.read_u8());
    TRY_READ(status, r.read_u32());
    (void)want;
    if (ref != s.channel_refs.end()) deliver(ref->second, msg::ExitStatus{*status}, overflow);
    co_return co_await s.handler->exit_status(id, *status);
  }
  if (t == "exit-signal") {
    TRY_READ(want, r.read_u8());
    TRY_READ(name, r.read_string());
    auto sig = sig_from_name(*name);
    if (!sig) co_return std::unexpected(sig.error());
    TRY_READ(core, r.read_u8());
    TRY_READ(message, r.read_string());
    TRY_READ(lang, r.read_string());
    (void)want;
    if (auto e = check_utf8(*message)) co_return std::unexpected(*e);
    if (auto e = check_utf8(*lang)) co_return std::unexpected(*e);
    if (ref != s.channel_refs.end())
      deliver(ref->second,
              msg::ExitSignal{*sig, *core != 0, std::string(as_text(*message)), std::string(as_text(*lang))}, overflow);
    co_return co_await s.handler->exit_signal(id, *sig, *core != 0, as_text(*message), as_text(*lang));
  }
  TRY_READ(want, r.read_u8());
  if (t == "keepalive@openssh.com") {
    if (*want != 1) {
      lg().warn("Received keepalive without reply request!");
      co_return Result{};
    }
    if (s.encrypted) {
      lg().trace("Received channel keep alive message: \"{}\"", utf8_lossy(*type));
      write_reply_for(*s.encrypted, id, 99);
    }
    co_return Result{};
  }
  if (*want == 1 && s.encrypted) write_reply_for(*s.encrypted, id, 100);
  lg().info("Unknown channel request \"{}\" {}", utf8_lossy(*type), *want);
  co_return Result{};
}

// Channel opens of the server (90).
asio::awaitable<Result> server_channel_open(ClientSession& s, std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  TRY_READ(type, r.read_string());
  TRY_READ(sender, r.read_u32());
  TRY_READ(window, r.read_u32());
  TRY_READ(max_packet, r.read_u32());
  const std::string_view t = as_text(*type);
  std::string host, orig;
  std::uint32_t port = 0, orig_port = 0;
  const bool tcp = t == "direct-tcpip" || t == "forwarded-tcpip";
  if (tcp) {
    TRY_READ(h, r.read_string());
    TRY_READ(p, r.read_u32());
    TRY_READ(o, r.read_string());
    TRY_READ(op, r.read_u32());
    if (auto e = check_utf8(*h)) co_return std::unexpected(*e);
    if (auto e = check_utf8(*o)) co_return std::unexpected(*e);
    host = std::string(as_text(*h));
    port = *p;
    orig = std::string(as_text(*o));
    orig_port = *op;
  } else if (t == "x11") {
    TRY_READ(o, r.read_string());
    TRY_READ(op, r.read_u32());
    if (auto e = check_utf8(*o)) co_return std::unexpected(*e);
    orig = std::string(as_text(*o));
    orig_port = *op;
  }
  auto fail = [&](ChannelOpenFailure reason, std::string_view description) {
    auto& w = s.encrypted->write;
    const auto mark = begin_payload(w);
    put_u8(w, 92);
    put_u32(w, *sender);
    put_u32(w, static_cast<std::uint32_t>(reason));
    put_string(w, description);
    put_string(w, std::string_view("en"));
    end_payload(w, mark);
  };
  if (*max_packet == 0) {
    lg().warn("rejecting server channel {} with invalid zero maximum packet size", *sender);
    if (s.encrypted) fail(ChannelOpenFailure::AdministrativelyProhibited, "Invalid maximum packet size");
    co_return Result{};
  }
  if (!s.encrypted) co_return std::unexpected(Error(ErrorKind::Inconsistent));
  auto& enc = *s.encrypted;
  const bool known = t == "session" || t == "x11" || tcp || t == "auth-agent@openssh.com";
  if (!known) {
    lg().debug("unknown channel type: {}", utf8_lossy(*type));
    fail(ChannelOpenFailure::UnknownChannelType, "Unknown channel type");
    co_return Result{};
  }
  const ChannelId id = next_free_channel_id(enc);
  ChannelRecord rec;
  rec.recipient_channel = *sender;
  rec.recipient_window_size = *window;
  rec.recipient_maximum_packet_size = *max_packet;
  rec.sender_channel = id;
  rec.sender_window_size = s.config->window_size;
  rec.sender_maximum_packet_size = s.config->maximum_packet_size;
  rec.confirmed = true;

  // Channels of the types that carry a handle get it before the handler decides.
  std::optional<Channel> handle;
  ChannelRef ref;
  if (t == "x11" || t == "forwarded-tcpip") {
    auto [tx, rx] = async::bounded<ChannelMsg>(kChannelQueueCapacity);
    auto shared = std::make_shared<ChannelShared>(id, *window);
    shared->attach_wake(s.wake_sender);
    ref = ChannelRef{std::move(tx), shared};
    rec.shared = shared;
    handle.emplace(s.server_channel_sender, std::move(rx), shared, id, *max_packet);
  }
  // The record exists while the handler decides, so nothing can take the number.
  enc.last_channel_id = id.value;
  enc.channels.emplace(id, std::move(rec));
  if (ref.shared) s.channel_refs[id] = ref;

  AcceptResult accepted = false;
  if (t == "session") accepted = co_await s.handler->server_channel_open_session(id);
  else if (t == "direct-tcpip") accepted = co_await s.handler->server_channel_open_direct_tcpip(id, host, port, orig, orig_port);
  else if (t == "auth-agent@openssh.com") accepted = co_await s.handler->server_channel_open_agent_forward(id);
  else if (t == "x11") accepted = co_await s.handler->server_channel_open_x11(std::move(*handle), orig, orig_port);
  else accepted = co_await s.handler->server_channel_open_forwarded_tcpip(std::move(*handle), host, port, orig, orig_port);
  if (!s.encrypted) co_return Result{};
  if (!accepted || !*accepted) {
    // Not asked for, or not wanted: refused, and the number is free again.
    s.encrypted->channels.erase(id);
    if (auto it = s.channel_refs.find(id); it != s.channel_refs.end()) {
      if (it->second.shared) it->second.shared->close();
      s.channel_refs.erase(it);
    }
    fail(ChannelOpenFailure::AdministrativelyProhibited, "Channel not accepted");
    if (!accepted) co_return std::unexpected(accepted.error());
    co_return Result{};
  }
  lg().debug("confirming channel: OpenChannelMessage {{ typ: {}, recipient_channel: {}, recipient_window_size: {}, "
             "recipient_maximum_packet_size: {} }}",
             utf8_lossy(*type), *sender, *window, *max_packet);
  auto& w = s.encrypted->write;
  const auto mark = begin_payload(w);
  put_u8(w, 91);
  put_u32(w, *sender);
  put_u32(w, id.value);
  put_u32(w, s.config->window_size);
  put_u32(w, s.config->maximum_packet_size);
  end_payload(w, mark);
  co_return Result{};
}

asio::awaitable<Result> global_request(ClientSession& s, std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  TRY_READ(name, r.read_string());
  TRY_READ(want, r.read_u8());
  const std::string_view n = as_text(*name);
  if (s.encrypted) {
    if (n.size() >= 9 && n.substr(0, 9) == "keepalive") {
      if (*want == 1) {
        lg().trace("Received keep alive message: \"{}\"", utf8_lossy(*name));
        const auto mark = begin_payload(s.encrypted->write);
        put_u8(s.encrypted->write, 81);
        end_payload(s.encrypted->write, mark);
      } else {
        lg().warn("Received keepalive without reply request!");
      }
    } else if (n == "hostkeys-00@openssh.com") {
      std::vector<PublicKey> keys;
      for (;;) {
        auto blob = r.read_string();
        if (!blob) break;
        auto key = parse_public_key_blob(*blob);
        if (key) keys.push_back(std::move(*key));
        else lg().debug("failed to parse announced host key ({} bytes): {}", blob->size(), key.error().debug());
      }
      co_return co_await s.handler->openssh_ext_hostkeys_announced(std::move(keys));
    } else {
      lg().warn("Unhandled global request: \"{}\" {}", utf8_lossy(*name), *want);
      if (*want == 1) {
        const auto mark = begin_payload(s.encrypted->write);
        put_u8(s.encrypted->write, 82);
        end_payload(s.encrypted->write, mark);
      }
    }
  }
  // A server's request is not traffic for the keepalive timer.
  s.received_data = false;
  co_return Result{};
}

void global_reply(ClientSession& s, std::span<const std::uint8_t> payload, bool success) {
  if (success) lg().trace("Global Request Success");
  else lg().trace("global request failure");
  if (s.pending_global_replies.empty()) {
    if (!success) lg().error("Received global request failure for unknown request!");
    return;
  }
  auto entry = std::move(s.pending_global_replies.front());
  s.pending_global_replies.pop_front();
  std::visit(
      [&](auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, PendingGlobalReply::Keepalive>) {
          s.unanswered_keepalives = 0;
        } else if constexpr (std::is_same_v<T, PendingGlobalReply::TcpIpForward>) {
          if (!success) {
            k.slot.send(std::nullopt);
          } else if (payload.size() == 1) {
            k.slot.send(std::uint32_t{0});
          } else {
            WireReader r(payload, 1);
            auto port = r.read_u32();
            if (!port) {
              lg().error("Error parsing port for TcpIpForward request: {}", port.error().debug());
              k.slot.send(std::nullopt);
            } else {
              k.slot.send(*port);
            }
          }
        } else {
          k.slot.send(success);
        }
      },
      entry.kind);
}

// Channel requests written for the program (98).
void write_channel_request(ClientSession& s, ChannelId id, ChannelMsg& m) {
  if (!s.encrypted) return;
  auto& enc = *s.encrypted;
  auto it = enc.channels.find(id);
  if (it == enc.channels.end()) {
    if (std::holds_alternative<msg::Exec>(m)) slog::requests().error("exec");
    return;
  }
  auto& w = enc.write;
  const auto mark = begin_payload(w);
  put_u8(w, 98);
  put_u32(w, it->second.recipient_channel);
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, msg::RequestPty>) {
          put_string(w, std::string_view("pty-req"));
          put_bool(w, v.want_reply);
          put_string(w, v.term);
          put_u32(w, v.col_width);
          put_u32(w, v.row_height);
          put_u32(w, v.pix_width);
          put_u32(w, v.pix_height);
          put_u32(w, static_cast<std::uint32_t>(5 * v.terminal_modes.size() + 1));
          for (auto& [op, val] : v.terminal_modes) {
            put_u8(w, static_cast<std::uint8_t>(op));
            put_u32(w, val);
          }
          put_u8(w, 0);
        } else if constexpr (std::is_same_v<T, msg::RequestX11>) {
          put_string(w, std::string_view("x11-req"));
          put_bool(w, v.want_reply);
          put_bool(w, v.single_connection);
          put_string(w, v.x11_authentication_protocol);
          put_string(w, v.x11_authentication_cookie);
          put_u32(w, v.x11_screen_number);
        } else if constexpr (std::is_same_v<T, msg::AgentForward>) {
          put_string(w, std::string_view("auth-agent-req@openssh.com"));
          put_bool(w, v.want_reply);
        } else if constexpr (std::is_same_v<T, msg::RequestShell>) {
          put_string(w, std::string_view("shell"));
          put_bool(w, v.want_reply);
        } else if constexpr (std::is_same_v<T, msg::Exec>) {
          put_string(w, std::string_view("exec"));
          put_bool(w, v.want_reply);
          put_string(w, v.command);
        } else if constexpr (std::is_same_v<T, msg::RequestSubsystem>) {
          put_string(w, std::string_view("subsystem"));
          put_bool(w, v.want_reply);
          put_string(w, v.name);
        } else if constexpr (std::is_same_v<T, msg::SetEnv>) {
          put_string(w, std::string_view("env"));
          put_bool(w, v.want_reply);
          put_string(w, v.variable_name);
          put_string(w, v.variable_value);
        } else if constexpr (std::is_same_v<T, msg::WindowChange>) {
          put_string(w, std::string_view("window-change"));
          put_bool(w, false);
          put_u32(w, v.col_width);
          put_u32(w, v.row_height);
          put_u32(w, v.pix_width);
          put_u32(w, v.pix_height);
        } else if constexpr (std::is_same_v<T, msg::Signal>) {
          put_string(w, std::string_view("signal"));
          put_bool(w, false);
          put_string(w, v.signal.name());
        }
      },
      m);
  end_payload(w, mark);
}

std::expected<ChannelId, Error> write_channel_open(ClientSession& s, std::string_view type,
                                                   const std::function<void(SecureBuffer&)>& fields) {
  if (!s.encrypted) return std::unexpected(Error(ErrorKind::Inconsistent));
  auto& enc = *s.encrypted;
  if (enc.auth_phase != AuthPhase::Authenticated) return std::unexpected(Error(ErrorKind::NotAuthenticated));
  const ChannelId id = new_channel_record(enc, s.config->window_size, s.config->maximum_packet_size);
  auto& w = enc.write;
  const auto mark = begin_payload(w);
  put_u8(w, 90);
  put_string(w, type);
  put_u32(w, id.value);
  put_u32(w, s.config->window_size);
  put_u32(w, s.config->maximum_packet_size);
  fields(w);
  end_payload(w, mark);
  return id;
}

Result register_open(ClientSession& s, std::expected<ChannelId, Error> id, ChannelRef ref) {
  if (!id) return std::unexpected(id.error());
  ref.shared->set_id(*id);
  ref.shared->attach_wake(s.wake_sender);
  s.encrypted->channels[*id].shared = ref.shared;
  s.channel_refs[*id] = std::move(ref);
  return {};
}

template <class Slot>
void write_forward(ClientSession& s, std::string_view name, std::optional<Slot>& slot, std::string_view address,
                   std::uint32_t port, bool tcpip) {
  if (!s.encrypted) return;  // the slot goes unanswered; its waiter sees it released
  auto& w = s.encrypted->write;
  const bool want = slot.has_value();
  if (slot) {
    if constexpr (std::is_same_v<Slot, async::OneshotSender<bool>>) {
      (void)tcpip;
      s.pending_global_replies.push_back(PendingGlobalReply{PendingGlobalReply::CancelTcpIpForward{std::move(*slot)}});
    } else {
      s.pending_global_replies.push_back(PendingGlobalReply{PendingGlobalReply::TcpIpForward{std::move(*slot)}});
    }
    slot.reset();
  }
  const auto mark = begin_payload(w);
  put_u8(w, 80);
  put_string(w, name);
  put_bool(w, want);
  put_string(w, address);
  put_u32(w, port);
  end_payload(w, mark);
}

}  // namespace

void send_keepalive(ClientSession& s, bool want_reply) {
  if (!s.encrypted) return;
  auto& w = s.encrypted->write;
  const auto mark = begin_payload(w);
  if (want_reply) {
    s.pending_global_replies.push_back(PendingGlobalReply{PendingGlobalReply::Keepalive{}});
    ++s.unanswered_keepalives;
    put_u8(w, 80);
    put_string(w, std::string_view("keepalive@openssh.com"));
    put_bool(w, true);
  } else {
    put_u8(w, 2);
    put_string(w, std::string_view(""));
  }
  end_payload(w, mark);
}

asio::awaitable<Result> handle_authenticated_message(ClientSession& s, std::span<const std::uint8_t> payload) {
  const int m = payload.empty() ? -1 : payload[0];
  switch (m) {
    case 80: co_return co_await global_request(s, payload);
    case 81:
    case 82:
      global_reply(s, payload, m == 81);
      co_return Result{};
    case 90: co_return co_await server_channel_open(s, payload);
    case 91: {
      lg().debug("channel_open_confirmation");
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      TRY_READ(sender, r.read_u32());
      TRY_READ(window, r.read_u32());
      TRY_READ(max_packet, r.read_u32());
      const ChannelId id{*id_raw};
      if (*max_packet == 0) {
        lg().warn("server returned invalid zero maximum packet size for channel {}", id.value);
        co_return std::unexpected(Error::packet_size(0));
      }
      if (!s.encrypted) co_return std::unexpected(Error(ErrorKind::Inconsistent));
      auto it = s.encrypted->channels.find(id);
      if (it == s.encrypted->channels.end()) co_return std::unexpected(Error(ErrorKind::Inconsistent));
      it->second.recipient_channel = *sender;
      it->second.recipient_window_size = *window;
      it->second.recipient_maximum_packet_size = *max_packet;
      it->second.confirmed = true;
      if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
        ref->second.shared->set_window(*window);
        bool overflow = false;
        deliver(ref->second, msg::Open{id, *max_packet, *window}, overflow);
      } else {
        lg().error("no channel for id {}", id.debug());
      }
      co_return co_await s.handler->channel_open_confirmation(id, *max_packet, *window);
    }
    case 92: {
      lg().debug("channel_open_failure");
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      TRY_READ(code, r.read_u32());
      TRY_READ(desc, r.read_string());
      TRY_READ(lang, r.read_string());
      if (auto e = check_utf8(*desc)) co_return std::unexpected(*e);
      if (auto e = check_utf8(*lang)) co_return std::unexpected(*e);
      const ChannelId id{*id_raw};
      const auto reason = channel_open_failure_from_code(*code);
      if (s.encrypted) s.encrypted->channels.erase(id);
      if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
        bool overflow = false;
        deliver(ref->second, msg::OpenFailure{reason}, overflow);
        ref->second.shared->close();
        s.channel_refs.erase(ref);
      }
      s.replies.try_send(reply::ChannelOpenFailure{});
      co_return co_await s.handler->channel_open_failure(id, reason, as_text(*desc), as_text(*lang));
    }
    case 93: {
      lg().debug("channel_window_adjust");
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      TRY_READ(amount, r.read_u32());
      lg().debug("amount: {}", *amount);
      const ChannelId id{*id_raw};
      if (!s.encrypted || !s.encrypted->channels.contains(id)) {
        lg().warn("Ignoring CHANNEL_WINDOW_ADJUST for unknown/closed channel {}", id.debug());
        co_return Result{};
      }
      auto& rec = s.encrypted->channels.at(id);
      rec.recipient_window_size += *amount;  // u32: wraps as the server's count does
      const std::uint32_t raised = rec.recipient_window_size;
      // Pending data goes out first; the record may be gone afterwards (a close that waited).
      const std::size_t sent = flush_pending_data(*s.encrypted, id);
      const std::uint32_t new_size = raised - static_cast<std::uint32_t>(sent);
      if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
        ref->second.shared->set_window(new_size);
        bool overflow = false;
        deliver(ref->second, msg::WindowAdjusted{new_size}, overflow);
      }
      co_return co_await s.handler->window_adjusted(id, new_size);
    }
    case 94: co_return co_await channel_data(s, payload, false);
    case 95: co_return co_await channel_data(s, payload, true);
    case 96: {
      lg().debug("channel_eof");
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      const ChannelId id{*id_raw};
      if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
        bool overflow = false;
        deliver(ref->second, msg::Eof{}, overflow);
      }
      co_return co_await s.handler->channel_eof_received(id);
    }
    case 97: {
      lg().debug("channel_close");
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      const ChannelId id{*id_raw};
      // The client answers with its own CLOSE (after data still pending for the channel).
      if (s.encrypted) close_channel_record(*s.encrypted, id);
      if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
        ref->second.shared->close();
        s.channel_refs.erase(ref);
      }
      co_return co_await s.handler->channel_close(id);
    }
    case 98: co_return co_await channel_request(s, payload);
    case 99:
    case 100: {
      WireReader r(payload, 1);
      TRY_READ(id_raw, r.read_u32());
      const ChannelId id{*id_raw};
      if (auto ref = s.channel_refs.find(id); ref != s.channel_refs.end()) {
        bool overflow = false;
        if (m == 99) deliver(ref->second, msg::Success{}, overflow);
        else deliver(ref->second, msg::Failure{}, overflow);
      }
      if (m == 99) co_return co_await s.handler->channel_success(id);
      co_return co_await s.handler->channel_failure(id);
    }
    default:
      lg().debug("unknown message received: {}", m < 0 ? std::string("None") : fmt::format("Some({})", m));
      co_return Result{};
  }
}

Result serve_client_request(ClientSession& s, ClientMsg& m) {
  return std::visit(
      [&](auto& r) -> Result {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::Authenticate>) {
          write_auth_request_if_needed(s, std::move(r.user), std::move(r.method));
          return {};
        } else if constexpr (std::is_same_v<T, req::AuthInfoResponse> || std::is_same_v<T, req::Signed> ||
                             std::is_same_v<T, req::Close>) {
          return {};
        } else if constexpr (std::is_same_v<T, req::ChannelOpenSession>) {
          return register_open(s, write_channel_open(s, "session", [](SecureBuffer&) {}), std::move(r.channel_ref));
        } else if constexpr (std::is_same_v<T, req::ChannelOpenX11>) {
          return register_open(s, write_channel_open(s, "x11", [&](SecureBuffer& w) {
                                 put_string(w, r.originator_address);
                                 put_u32(w, r.originator_port);
                               }),
                               std::move(r.channel_ref));
        } else if constexpr (std::is_same_v<T, req::ChannelOpenDirectTcpIp>) {
          return register_open(s, write_channel_open(s, "direct-tcpip", [&](SecureBuffer& w) {
                                 put_string(w, r.host_to_connect);
                                 put_u32(w, r.port_to_connect);
                                 put_string(w, r.originator_address);
                                 put_u32(w, r.originator_port);
                               }),
                               std::move(r.channel_ref));
        } else if constexpr (std::is_same_v<T, req::ChannelOpenDirectStreamLocal>) {
          return register_open(s, write_channel_open(s, "direct-streamlocal@openssh.com", [&](SecureBuffer& w) {
                                 put_string(w, r.socket_path);
                                 put_string(w, std::string_view(""));
                                 put_u32(w, 0);
                               }),
                               std::move(r.channel_ref));
        } else if constexpr (std::is_same_v<T, req::TcpIpForward>) {
          write_forward(s, "tcpip-forward", r.reply_channel, r.address, r.port, true);
          return {};
        } else if constexpr (std::is_same_v<T, req::CancelTcpIpForward>) {
          write_forward(s, "cancel-tcpip-forward", r.reply_channel, r.address, r.port, false);
          return {};
        } else if constexpr (std::is_same_v<T, req::Disconnect>) {
          if (!s.disconnected) {
            s.disconnected = true;
            if (s.encrypted) write_disconnect(s.encrypted->write, r.reason, r.description, r.language_tag);
          }
          return {};
        } else {
          auto& enc_opt = s.encrypted;
          if (!enc_opt) return {};
          std::visit(
              [&](auto& cm) {
                using M = std::decay_t<decltype(cm)>;
                if constexpr (std::is_same_v<M, msg::Data>) queue_channel_data(*enc_opt, r.id, std::nullopt, std::move(cm.data));
                else if constexpr (std::is_same_v<M, msg::ExtendedData>) queue_channel_data(*enc_opt, r.id, cm.ext, std::move(cm.data));
                else if constexpr (std::is_same_v<M, msg::Eof>) request_channel_eof(*enc_opt, r.id);
                else if constexpr (std::is_same_v<M, msg::Close>) close_channel_record(*enc_opt, r.id);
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
