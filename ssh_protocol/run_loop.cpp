// The connection's task: one pass per event (a packet, a timer, a request of the program),
// then everything the pass produced goes out in one write.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/session.hpp"

#include "ssh_protocol/connection.hpp"

#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"
#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/wire.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>

namespace vaska {

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
// Packets already read from the stream that one pass handles at most before the other
// sources get their turn.
constexpr int kPacketBurst = 16;
// After our DISCONNECT the connection reads (and drops) what the server still sends until it
// closes, so that the server sees the end it asked for and not a reset: for this long at
// most, and this many bytes.
constexpr auto kLogoutDrain = std::chrono::milliseconds(200);
constexpr std::size_t kLogoutDrainBytes = 1u << 20;

struct ReadEvent {
  std::optional<Error> error;
  bool drained = false;  // the drain after our DISCONNECT is over
};

// The pending read of the next packet. It fills the transport's incoming side; after
// handing a packet over it waits until the session has processed it (and maybe switched
// keys after NEWKEYS) before it reads on.
struct PacketReaderState {
  std::shared_ptr<async::ByteStream> stream;
  std::shared_ptr<IncomingPackets> in;
  IdLeftover leftover;
  SecureBuffer chunk{kReadChunk};
  std::size_t pos = 0, len = 0;
  async::Notify go;
  bool stop = false;
  bool drain = false;  // reads only to drop, until the stream ends; then one event
  async::Sender<ReadEvent> events;

  // Completes the next packet from bytes already read, without reading: true when one is
  // ready. Only while the reader task waits for its current packet to be taken.
  std::expected<bool, Error> next_buffered() {
    auto r = take();
    if (!r) return std::unexpected(Error::from(r.error()));
    return in->reader.packet_ready();
  }

  // Takes what the chunk holds towards the next packet: a packet that lies whole in it is
  // opened there (no copy), otherwise the bytes are copied until the packet is ready or the
  // chunk is used up.
  std::expected<void, TransportError> take() {
    if (in->reader.packet_ready() || pos == len) return {};
    auto whole = in->reader.open_in_place({chunk.data() + pos, len - pos}, in->buffer, *in->opener);
    if (!whole) return std::unexpected(whole.error());
    if (*whole) {
      pos += *whole;
      return {};
    }
    auto r = in->reader.feed({chunk.data() + pos, len - pos}, in->buffer, *in->opener);
    if (!r) return std::unexpected(r.error());
    pos += *r;
    return {};
  }
};

// Reads until the stream ends (or fails, or the byte bound is reached) and drops what it
// reads; then one event.
asio::awaitable<void> drain_stream(std::shared_ptr<PacketReaderState> st) {
  std::size_t dropped = 0;
  while (dropped < kLogoutDrainBytes) {
    auto r = co_await st->stream->read_some(st->chunk.span());
    if (st->stop) co_return;
    if (!r || *r == 0) break;
    dropped += *r;
  }
  co_await st->events.send(ReadEvent{std::nullopt, true});
}

asio::awaitable<void> packet_reader_task(std::shared_ptr<PacketReaderState> st) {
  auto& in = *st->in;
  for (;;) {
    if (st->drain) {
      co_await drain_stream(st);
      co_return;
    }
    while (!in.reader.packet_ready()) {
      if (st->pos == st->len) {
        std::size_t n = 0;
        if (!st->leftover.exhausted()) {
          n = st->leftover.read_some(st->chunk.span());
          slog::ssh_read().debug("id {} {}", st->leftover.held_count, st->leftover.read_position);
          if (st->leftover.exhausted()) st->leftover.leftover_bytes.clear();
        }
        if (n == 0) {
          auto r = co_await st->stream->read_some(st->chunk.span());
          if (st->stop) co_return;
          if (st->drain) {
            if (r && *r > 0) co_await drain_stream(st);
            else co_await st->events.send(ReadEvent{std::nullopt, true});
            co_return;
          }
          if (!r) {
            st->events.try_send(ReadEvent{Error::io(r.error())});
            co_return;
          }
          if (*r == 0) {
            // The stream ended: "early eof", or the error a bad length was waiting to give.
            auto end = in.reader.end_of_stream();
            st->events.try_send(ReadEvent{Error::from(end ? TransportError::early_eof() : end.error())});
            co_return;
          }
          n = *r;
        }
        st->pos = 0;
        st->len = n;
      }
      if (auto r = st->take(); !r) {
        st->events.try_send(ReadEvent{Error::from(r.error())});
        co_return;
      }
    }
    ReadEvent ready;
    const bool handed = co_await st->events.send(std::move(ready));
    if (!handed) co_return;
    if (auto woken = co_await st->go.wait(); !woken || st->stop) co_return;
  }
}

// Our DISCONNECT has gone out and our sending side is shut: what the server still sends is
// read (and dropped) until it closes the connection, or the bound passes.
// A packet the reader had completed meanwhile is dropped, and the reader let go on.
asio::awaitable<void> await_server_close(PacketReaderState& reader, async::Receiver<ReadEvent>& events) {
  reader.drain = true;
  auto bound = async::Timer::after(kLogoutDrain);
  std::array<async::Source*, 2> sources{&events, &bound};
  async::Select select;
  for (;;) {
    while (auto ev = events.try_recv())
      if (ev->error || ev->drained) co_return;
    reader.go.notify();
    auto which = co_await select.wait(sources);
    if (!which || *which == 1) co_return;
  }
}

std::expected<RemoteDisconnectInfo, Error> process_disconnect(ClientSession& s, std::span<const std::uint8_t> payload) {
  s.disconnected = true;
  WireReader r(payload, 1);
  auto code = r.read_u32();
  if (!code) return std::unexpected(Error::from(code.error()));
  auto desc = r.read_string(kMaxDescription);
  if (!desc) return std::unexpected(Error::from(desc.error()));
  auto lang = r.read_string(kMaxRequestName);
  if (!lang) return std::unexpected(Error::from(lang.error()));
  if (auto end = r.finish(); !end) return std::unexpected(Error::from(end.error()));
  if (*code < 1 || *code > 15) return std::unexpected(Error(ErrorKind::Inconsistent));
  if (auto e = check_utf8(*desc)) return std::unexpected(*e);
  if (auto e = check_utf8(*lang)) return std::unexpected(*e);
  return RemoteDisconnectInfo{std::string(as_text(*desc)), std::string(as_text(*lang)),
                              static_cast<DisconnectCode>(*code)};
}

using Outcome = std::variant<RemoteDisconnectInfo, Error>;

struct LoopContext {
  ClientSession& s;
  async::WriteHalf& writer;
  std::shared_ptr<PacketReaderState> reader;
  async::Receiver<ReadEvent>& events;
  std::optional<async::OneshotSender<async::Signal>>& first_exchange;
  Outcome& outcome;
};

// Seals what the pass produced (starting a re-exchange when a limit is reached) and writes
// it in one go.
asio::awaitable<Result> output_step(ClientSession& s, async::WriteHalf& writer, bool first) {
  if (auto r = s.transport.flush(); !r) co_return r;
  s.kex.start_reexchange_if_due(s.transport);
  auto& wire = s.transport.wire().packet_data;
  if (!wire.empty()) {
    if (first) slog::client().debug("writing {} bytes", wire.size());
    else slog::client().trace("writing to stream: {} bytes", wire.size());
    auto w = co_await writer.write_all(wire.span());
    if (!w) co_return std::unexpected(Error::io(w.error()));
    auto f = co_await writer.flush();
    if (!f) co_return std::unexpected(Error::io(f.error()));
    // Sealed bytes are ciphertext: emptied without wiping.
    wire.discard();
  }
  co_return Result{};
}

// One incoming packet.
asio::awaitable<Result> handle_packet(LoopContext& c) {
  auto& s = c.s;
  auto payload = s.transport.take_incoming_payload();
  if (!payload) co_return std::unexpected(payload.error());
  if (payload->empty()) co_return Result{};
  if (is(*payload, MessageNumber::Disconnect)) {
    auto info = process_disconnect(s, *payload);
    if (info) c.outcome = std::move(*info);
    else c.outcome = std::move(info.error());
    co_return Result{};
  }
  s.received_data = true;
  const bool held = s.transport.holding();
  auto event = co_await dispatch_packet(s, *payload, s.transport.incoming_sequence());
  if (!event) co_return std::unexpected(event.error());
  // Our NEWKEYS went out: channel data that waited for the exchange may leave now.
  if (held && !s.transport.holding()) s.channels.flush_all_pending(s.transport);
  if (*event == KeyExchange::Event::FirstExchangeDone && c.first_exchange) {
    c.first_exchange->send(async::Signal{});
    c.first_exchange.reset();
  }
  co_return Result{};
}

// A request from one of the program's queues, then every request already queued there.
asio::awaitable<Result> serve_queue(ClientSession& s, async::Receiver<ClientMsg>& q, bool is_handle_queue) {
  auto m = q.try_recv();
  if (!m) {
    if (is_handle_queue && q.is_terminated() && !s.disconnected) {
      // The program let go of the connection (its handle and every channel): that is a
      // logout, and the server hears it as one.
      s.disconnected = true;
      if (s.transport.encrypted()) {
        write_disconnect(s.transport, DisconnectCode::ByApplication, "", "");
        s.sent_disconnect = true;
      }
    }
    co_return Result{};
  }
  for (;;) {
    auto served = serve_client_request(s, *m);
    m.reset();
    if (!served) co_return served;
    // A request that starts a re-exchange stops the draining.
    if (s.kex.in_progress()) break;
    m = q.try_recv();
    if (!m) break;
  }
  co_return Result{};
}

// The sources of the loop's wait.
enum Source : std::size_t { Packet, Keepalive, Inactivity, HandleRequests, ServerChannelRequests, WindowWakeups, kSources };

// The passes. An error is an error end; a value a normal end.
asio::awaitable<Result> session_passes(LoopContext& c) {
  auto& s = c.s;
  const auto& cfg = *s.config;
  if (auto r = co_await output_step(s, c.writer, true); !r) co_return r;
  std::optional<async::Timer> keepalive, inactivity;
  if (cfg.keepalive_interval) keepalive = async::Timer::after(*cfg.keepalive_interval);
  if (cfg.inactivity_timeout) inactivity = async::Timer::after(*cfg.inactivity_timeout);
  async::Select select;
  for (;;) {
    if (s.disconnected) co_return Result{};
    s.received_data = false;
    bool sent_keepalive = false;
    // Requests and keep-alives wait while a key exchange runs: nothing of theirs may be
    // sealed between our KEXINIT and our NEWKEYS.
    const bool serve = s.transport.encrypted() && !s.kex.in_progress();
    std::array<async::Source*, kSources> sources{};
    sources[Packet] = &c.events;
    sources[Keepalive] = keepalive && serve ? &*keepalive : nullptr;
    sources[Inactivity] = inactivity ? &*inactivity : nullptr;
    sources[HandleRequests] = serve ? &s.requests : nullptr;
    sources[ServerChannelRequests] = serve ? &s.server_channel_receiver : nullptr;
    sources[WindowWakeups] = serve ? &s.window_wakeups : nullptr;
    auto which = co_await select.wait(sources);
    if (!which) co_return std::unexpected(Error(ErrorKind::Disconnect));
    slog::client().trace("event from source {} (serving requests: {})", *which, serve);
    switch (*which) {
      case Packet: {
        auto ev = c.events.try_recv();
        if (!ev) co_return std::unexpected(Error::from(TransportError::early_eof()));
        if (ev->error) co_return std::unexpected(*ev->error);
        auto& in = *c.reader->in;
        for (int burst = 0;;) {
          if (auto r = co_await handle_packet(c); !r) co_return r;
          in.reader.next(in.buffer);
          // The packets that are already here go in the same pass, and out with one write.
          if (++burst == kPacketBurst || s.disconnected) break;
          auto more = c.reader->next_buffered();
          if (!more) co_return std::unexpected(more.error());
          if (!*more) break;
        }
        c.reader->go.notify();
        break;
      }
      case Keepalive:
        if (cfg.keepalive_max > 0 && s.globals.unanswered_keepalives() >= cfg.keepalive_max)
          co_return std::unexpected(Error(ErrorKind::KeepaliveTimeout));
        send_keepalive(s);
        sent_keepalive = true;
        keepalive->reset_after(*cfg.keepalive_interval);
        break;
      case Inactivity:
        slog::client().debug("timeout");
        co_return std::unexpected(Error(ErrorKind::InactivityTimeout));
      case HandleRequests:
        if (auto r = co_await serve_queue(s, s.requests, true); !r) co_return r;
        break;
      case ServerChannelRequests:
        if (auto r = co_await serve_queue(s, s.server_channel_receiver, false); !r) co_return r;
        break;
      case WindowWakeups:
        while (auto id = s.window_wakeups.try_recv()) s.channels.reopen_window(s.transport, *id);
        break;
    }
    if (auto r = co_await output_step(s, c.writer, false); !r) co_return r;
    if ((s.received_data || sent_keepalive) && keepalive) keepalive->reset_after(*cfg.keepalive_interval);
    if (!sent_keepalive && inactivity) inactivity->reset_after(*cfg.inactivity_timeout);
  }
}

}  // namespace

asio::awaitable<Result> run_client_session(std::unique_ptr<ClientSession> sp, std::shared_ptr<async::ByteStream> stream,
                                           IdLeftover leftover, std::unique_ptr<Handler> handler,
                                           async::OneshotSender<async::Signal> first_exchange) {
  auto& s = *sp;
  s.handler = handler.get();
  auto [read_half, write_half] = async::split(stream);
  (void)read_half;
  Outcome outcome = Error(ErrorKind::Disconnect);
  std::optional<async::OneshotSender<async::Signal>> first(std::move(first_exchange));

  auto [ev_tx, ev_rx] = async::bounded<ReadEvent>(1);
  auto reader = std::make_shared<PacketReaderState>();
  reader->stream = stream;
  reader->in = s.transport.incoming();
  reader->leftover = std::move(leftover);
  reader->events = std::move(ev_tx);
  asio::co_spawn(co_await asio::this_coro::executor, packet_reader_task(reader), asio::detached);

  LoopContext ctx{s, write_half, reader, ev_rx, first, outcome};
  Result ended = co_await session_passes(ctx);

  // Ending.
  first.reset();
  Result result = ended ? (std::holds_alternative<Error>(outcome) ? Result(std::unexpected(std::get<Error>(outcome)))
                                                                   : Result{})
                        : ended;
  s.end->set(result ? Error(ErrorKind::Disconnect) : result.error());
  slog::client().trace("disconnected");
  s.requests.close();
  s.server_channel_receiver.close();
  s.auth.close();
  s.channels.end_all();
  s.globals.clear();
  auto shut = co_await write_half.shutdown();
  if (shut && ended && s.sent_disconnect && !std::holds_alternative<RemoteDisconnectInfo>(outcome))
    co_await await_server_close(*reader, ev_rx);
  reader->stop = true;
  reader->go.notify();
  stream->close();
  if (!shut) co_return std::unexpected(Error::io(shut.error()));
  SessionEndReason why;
  if (ended && std::holds_alternative<RemoteDisconnectInfo>(outcome)) {
    why.kind = SessionEndReason::Kind::ReceivedDisconnect;
    why.disconnect = std::get<RemoteDisconnectInfo>(outcome);
  } else {
    why.kind = SessionEndReason::Kind::Error;
    why.error = result ? Error(ErrorKind::Disconnect) : result.error();
  }
  auto r = co_await handler->disconnected(std::move(why));
  sp.reset();
  co_return r;
}

}  // namespace vaska
