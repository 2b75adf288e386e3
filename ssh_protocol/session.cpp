// The connection's task: the run loop, key exchange inside the session, the outgoing
// payload queue and channel flow control.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/session.hpp"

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
// No CHANNEL_DATA payload carries more data bytes than this (nor more than the server's
// maximum packet size). Whole 32 KiB packets, as OpenSSH sends them: at 8 KiB per packet
// the per-packet cost held uploads to three quarters of OpenSSH's rate.
constexpr std::size_t kMaxDataPerPayload = 32768;

Error strict_kex_violation(std::uint8_t message_type, std::uint64_t seq) {
  slog::root().debug("strict kex violated at sequence no. {}, message type: {}", seq, message_type);
  return Error::strict_kex_violation(message_type, seq);
}

void seal_payload(ClientSession& s, std::span<const std::uint8_t> payload) {
  s.sealing_key->write_packet(payload, s.write_buffer);
}

}  // namespace

ClientSession::~ClientSession() { slog::client().debug("drop session"); }

std::size_t begin_payload(SecureBuffer& write) {
  const std::size_t mark = write.size();
  write.extend(4);
  return mark;
}

void end_payload(SecureBuffer& write, std::size_t mark) {
  store_u32(write.data() + mark, static_cast<std::uint32_t>(write.size() - mark - 4));
}

// ---- key exchange --------------------------------------------------------------------

namespace {

void enter_encrypted_state(ClientSession& s, AuthPhase phase, KexFinished f) {
  auto& enc = s.encrypted.emplace();
  enc.last_rekey = Clock::now();
  enc.auth_phase = phase;
  enc.client_mac = f.names.client_mac;
  enc.server_mac = f.names.server_mac;
  enc.incoming_compression = f.names.server_compression;
  enc.outgoing_compression = f.names.client_compression;
  // "zlib" runs from the first protected packet; "zlib@openssh.com" waits for the end of
  // user authentication.
  if (enc.incoming_compression == CompressionKind::Zlib) init_decompress(CompressionKind::Zlib, enc.decompress);
  if (enc.outgoing_compression == CompressionKind::Zlib) init_compress(CompressionKind::Zlib, enc.compress);
  enc.session_identifier = std::move(f.session_id);
  enc.host_key_blob = std::move(f.host_key_blob);
  enc.exchange = std::move(f.exchange);
  enc.kex_algorithm = std::move(f.method);
  s.sealing_key = std::move(f.keys.local_to_remote);
  s.pending_opening_key = std::move(f.keys.remote_to_local);
  s.strict_kex = f.names.strict_kex;
}

void install_new_keys(ClientSession& s, KexFinished f) {
  if (!s.encrypted) return;
  auto& enc = *s.encrypted;
  enc.exchange = std::move(f.exchange);
  enc.kex_algorithm = std::move(f.method);
  enc.client_mac = f.names.client_mac;
  enc.server_mac = f.names.server_mac;
  s.sealing_key = std::move(f.keys.local_to_remote);
  s.pending_opening_key = std::move(f.keys.remote_to_local);
  if (f.names.strict_kex) s.strict_kex = true;
}

asio::awaitable<std::expected<KexFinished, Error>> check_dh_reply(ClientSession& s, KexPending pending, bool reexchange,
                                                                  std::span<const std::uint8_t> payload) {
  auto hk = read_reply_host_key(pending, payload);
  if (!hk) co_return std::unexpected(Error::from(hk.error()));
  slog::client().debug("server_public_Key: {} {}", hk->key.key_type_name(), hk->key.fingerprint_sha256());
  std::span<const std::uint8_t> pinned;
  if (!reexchange) {
    auto ok = co_await s.handler->check_server_key(hk->key);
    if (!ok) co_return std::unexpected(ok.error());
    if (!*ok) co_return std::unexpected(Error(ErrorKind::UnknownKey));
  } else if (s.encrypted) {
    pinned = s.encrypted->host_key_blob;
  }
  auto f = verify_exchange_signature(std::move(pending), payload, *hk, pinned);
  if (!f) co_return std::unexpected(Error::from(f.error()));
  co_return std::move(*f);
}

}  // namespace

Result flush_session(ClientSession& s) {
  if (!s.encrypted) return {};
  auto due = server_write_encrypted(s);
  if (!due) return std::unexpected(due.error());
  if (!*due) return {};
  slog::client().info("Re-exchanging keys");
  auto& enc = *s.encrypted;
  if (!std::holds_alternative<std::monostate>(enc.reexchange)) return {};
  if (!enc.exchange) return {};
  KexStart start =
      reexchange_start(*enc.exchange, enc.session_identifier, s.config->preferred, true, *s.sealing_key, s.write_buffer);
  enc.exchange.reset();
  enc.reexchange = std::move(start);
  return {};
}

asio::awaitable<Result> client_read_encrypted(ClientSession& s, std::uint32_t& seq, std::span<const std::uint8_t> payload,
                                              bool& first_exchange_done) {
  const std::uint8_t m = payload.empty() ? 0 : payload[0];
  if (!payload.empty() && !s.encrypted && s.strict_kex) {
    const std::uint32_t n = seq - 1;
    static constexpr std::uint8_t expected_by_seq[] = {20, 31, 21};
    if (n <= 2 && m != expected_by_seq[n]) co_return std::unexpected(strict_kex_violation(m, n));
  }
  if (!payload.empty() && (m == 2 || m == 3 || m == 4)) co_return Result{};

  KexState state = std::exchange(s.kex, std::monostate{});
  if (auto* start = std::get_if<KexStart>(&state)) {
    if (!start->names && m != 20 && s.encrypted) co_return Result{};
    auto pending = client_kex_driver(std::move(*start), s.config->preferred, *s.sealing_key, payload, s.write_buffer);
    if (!pending) co_return std::unexpected(Error::from(pending.error()));
    if (pending->names.strict_kex && seq != 1) co_return std::unexpected(strict_kex_violation(20, seq - 1));
    if (pending->method->exchange_skipped()) {
      auto f = compute_new_keys(std::move(*pending), {}, false);
      if (!f) co_return std::unexpected(Error::from(f.error()));
      enter_encrypted_state(s, s.config->skip_authentication ? AuthPhase::Authenticated : AuthPhase::WaitingService,
                            std::move(*f));
      first_exchange_done = true;
      co_return flush_session(s);
    }
    s.kex = std::move(*pending);
    co_return flush_session(s);
  }
  if (auto* pending = std::get_if<KexPending>(&state)) {
    if (pending->names.ignore_guessed) {
      pending->names.ignore_guessed = false;
      s.kex = std::move(*pending);
      co_return Result{};
    }
    if (m != 31) {
      slog::client().error("Wrong packet received");
      co_return std::unexpected(Error(ErrorKind::Inconsistent));
    }
    auto f = co_await check_dh_reply(s, std::move(*pending), false, payload);
    if (!f) co_return std::unexpected(f.error());
    if (f->names.strict_kex) s.strict_kex = true;
    s.kex = std::move(*f);
    static constexpr std::uint8_t newkeys[] = {21};
    seal_payload(s, newkeys);
    if (auto r = flush_session(s); !r) co_return r;
    if (s.strict_kex) s.write_buffer.sequence_number = 0;
    co_return Result{};
  }
  if (auto* done = std::get_if<KexFinished>(&state)) {
    slog::client().debug("newkeys received");
    if (m != 21) co_return std::unexpected(Error(ErrorKind::Kex));
    first_exchange_done = true;
    enter_encrypted_state(s, s.config->skip_authentication ? AuthPhase::Authenticated : AuthPhase::WaitingService,
                          std::move(*done));
    if (s.strict_kex) seq = 0;
    co_return Result{};
  }

  // The encrypted state's step.
  slog::encrypted().trace("client_read_encrypted, message {} ({} bytes)", m, payload.size());
  if (!s.encrypted) co_return co_await process_packet(s, payload);
  auto& enc = *s.encrypted;
  if (m == 20) {
    slog::encrypted().debug("Received KEXINIT");
    KexState rx = std::exchange(enc.reexchange, std::monostate{});
    std::optional<KexStart> start;
    if (auto* st = std::get_if<KexStart>(&rx)) start = std::move(*st);
    else if (enc.exchange) {
      start = reexchange_start(*enc.exchange, enc.session_identifier, s.config->preferred, false, *s.sealing_key,
                               s.write_buffer);
      enc.exchange.reset();
    }
    if (!start) co_return flush_session(s);
    auto pending = client_kex_driver(std::move(*start), s.config->preferred, *s.sealing_key, payload, s.write_buffer);
    if (!pending) co_return std::unexpected(Error::from(pending.error()));
    if (!enc.kex_algorithm || !enc.kex_algorithm->exchange_skipped()) enc.reexchange = std::move(*pending);
    co_return flush_session(s);
  }

  KexState rx = std::exchange(enc.reexchange, std::monostate{});
  if (std::holds_alternative<std::monostate>(rx)) co_return co_await process_packet(s, payload);
  if (auto* st = std::get_if<KexStart>(&rx)) {
    enc.reexchange = std::move(*st);
    s.held_bytes += static_cast<std::uint32_t>(payload.size());
    if (s.held_bytes > static_cast<std::uint32_t>(s.target_window_size * 2u))
      co_return std::unexpected(Error(ErrorKind::Pending));
    s.held_packets.emplace_back(payload);
    co_return Result{};
  }
  if (auto* pending = std::get_if<KexPending>(&rx)) {
    if (pending->names.ignore_guessed) {
      pending->names.ignore_guessed = false;
      enc.reexchange = std::move(*pending);
      co_return Result{};
    }
    if (m != 31) {
      slog::encrypted().error("Wrong packet received");
      co_return std::unexpected(Error(ErrorKind::Inconsistent));
    }
    auto f = co_await check_dh_reply(s, std::move(*pending), true, payload);
    if (!f) co_return std::unexpected(f.error());
    s.encrypted->reexchange = std::move(*f);
    static constexpr std::uint8_t newkeys[] = {21};
    seal_payload(s, newkeys);
    if (auto r = flush_session(s); !r) co_return r;
    if (s.strict_kex) s.write_buffer.sequence_number = 0;
    co_return Result{};
  }
  auto& done = std::get<KexFinished>(rx);
  if (m != 21) co_return std::unexpected(Error(ErrorKind::Kex));
  s.write_buffer.byte_count = 0;
  s.encrypted->last_rekey = Clock::now();
  flush_all_pending_data(*s.encrypted);
  auto held = std::move(s.held_packets);
  s.held_packets.clear();
  for (auto& p : held) {
    auto r = co_await process_packet(s, p);
    if (!r) co_return r;
  }
  held.clear();
  s.held_packets = std::move(held);
  s.held_bytes = 0;
  install_new_keys(s, std::move(done));
  if (auto r = flush_session(s); !r) co_return r;
  if (s.strict_kex) seq = 0;
  co_return Result{};
}

// ---- outgoing queue and channel data -------------------------------------------------

std::expected<bool, Error> server_write_encrypted(ClientSession& s) {
  auto& enc = *s.encrypted;
  while (enc.write_cursor + 4 <= enc.write.size()) {
    const std::uint32_t len = load_u32(enc.write.data() + enc.write_cursor);
    std::span<const std::uint8_t> payload(enc.write.data() + enc.write_cursor + 4, len);
    slog::session().trace("server_write_encrypted, message {} ({} bytes)", payload.empty() ? 0 : payload[0], len);
    auto out = compress_packet(enc.compress, payload, enc.compress_buffer);
    if (!out) return std::unexpected(Error::from(out.error()));
    s.sealing_key->write_packet(*out, s.write_buffer);
    enc.write_cursor += 4 + len;
  }
  enc.write_cursor = 0;
  enc.write.clear();
  if (enc.kex_algorithm && enc.kex_algorithm->exchange_skipped()) return false;
  const auto& lim = s.config->limits;
  return s.write_buffer.byte_count >= lim.rekey_after_bytes_written ||
         Clock::now() - enc.last_rekey >= lim.rekey_after_time;
}

ChannelId next_free_channel_id(const EncryptedState& enc) {
  std::uint32_t id = enc.last_channel_id;
  do {
    ++id;
  } while (enc.channels.contains(ChannelId{id}));
  return ChannelId{id};
}

ChannelId new_channel_record(EncryptedState& enc, std::uint32_t window_size, std::uint32_t maximum_packet_size) {
  const ChannelId id = next_free_channel_id(enc);
  enc.last_channel_id = id.value;
  ChannelRecord rec;
  rec.sender_channel = id;
  rec.sender_window_size = window_size;
  rec.sender_maximum_packet_size = maximum_packet_size;
  enc.channels.emplace(id, std::move(rec));
  return id;
}

namespace {

std::size_t send_channel_data(SecureBuffer& write, ChannelRecord& rec, std::span<const std::uint8_t> data,
                              std::optional<std::uint32_t> ext, std::size_t start) {
  if (start >= data.size()) return 0;
  const std::size_t m = std::min<std::size_t>(rec.recipient_window_size, data.size() - start);
  if (rec.recipient_maximum_packet_size == 0) {
    slog::session().warn("cannot send channel data: peer advertised a zero maximum packet size");
    return 0;
  }
  const std::size_t c = std::min<std::size_t>(rec.recipient_maximum_packet_size, kMaxDataPerPayload);
  std::size_t done = 0;
  while (done < m) {
    const std::size_t k = std::min(c, m - done);
    const auto mark = begin_payload(write);
    put_u8(write, ext ? 95 : 94);
    put_u32(write, rec.recipient_channel);
    if (ext) put_u32(write, *ext);
    put_string(write, data.subspan(start + done, k));
    end_payload(write, mark);
    slog::session().trace("buf.len() = {}, buf_len = {}", write.size(), rec.recipient_window_size);
    rec.recipient_window_size -= static_cast<std::uint32_t>(k);
    done += k;
  }
  slog::session().trace("buffer: {} {}", 0, m);
  return m;
}

}  // namespace

void queue_channel_data(EncryptedState& enc, ChannelId id, std::optional<std::uint32_t> ext, SecureBuffer data) {
  auto it = enc.channels.find(id);
  if (it == enc.channels.end()) {
    if (!ext) slog::session().debug("{} not saved for this session", id.debug());
    return;
  }
  auto& rec = it->second;
  if (rec.recipient_maximum_packet_size == 0) {
    slog::session().warn(ext ? "dropping extended channel data for peer with zero maximum packet size"
                             : "dropping channel data for peer with zero maximum packet size");
    return;
  }
  if (data.empty()) return;
  if (!rec.pending_data.empty()) {
    rec.pending_data.push_back(PendingChunk{ext, std::move(data), 0});
    return;
  }
  const std::size_t taken = send_channel_data(enc.write, rec, data, ext, 0);
  if (taken < data.size()) rec.pending_data.push_back(PendingChunk{ext, std::move(data), taken});
}

std::size_t flush_pending_data(EncryptedState& enc, ChannelId id) {
  auto it = enc.channels.find(id);
  if (it == enc.channels.end()) return 0;
  auto& rec = it->second;
  std::size_t total = 0;
  while (!rec.pending_data.empty()) {
    auto& chunk = rec.pending_data.front();
    const std::size_t k = send_channel_data(enc.write, rec, chunk.data, chunk.ext, chunk.offset);
    total += k;
    chunk.offset += k;
    if (chunk.offset < chunk.data.size()) return total;
    rec.pending_data.pop_front();
  }
  if (rec.pending_eof) {
    rec.pending_eof = false;
    write_channel_message(enc, id, 96);
  }
  if (rec.pending_close) close_channel_record(enc, id);
  return total;
}

void flush_all_pending_data(EncryptedState& enc) {
  for (auto& [id, rec] : enc.channels) {
    while (!rec.pending_data.empty()) {
      auto& chunk = rec.pending_data.front();
      chunk.offset += send_channel_data(enc.write, rec, chunk.data, chunk.ext, chunk.offset);
      if (chunk.offset < chunk.data.size()) break;
      rec.pending_data.pop_front();
    }
  }
}

void write_channel_message(EncryptedState& enc, ChannelId id, std::uint8_t number) {
  auto it = enc.channels.find(id);
  if (it == enc.channels.end()) return;
  const auto mark = begin_payload(enc.write);
  put_u8(enc.write, number);
  put_u32(enc.write, it->second.recipient_channel);
  end_payload(enc.write, mark);
}

void request_channel_eof(EncryptedState& enc, ChannelId id) {
  auto it = enc.channels.find(id);
  if (it != enc.channels.end() && !it->second.pending_data.empty()) {
    it->second.pending_eof = true;
    return;
  }
  write_channel_message(enc, id, 96);
}

void close_channel_record(EncryptedState& enc, ChannelId id) {
  auto it = enc.channels.find(id);
  if (it != enc.channels.end() && !it->second.pending_data.empty()) {
    it->second.pending_close = true;
    return;
  }
  write_channel_message(enc, id, 97);
  if (it != enc.channels.end()) enc.channels.erase(it);
}

std::expected<bool, Error> adjust_window_size(ChannelRecord& rec, EncryptedState& enc, std::uint32_t received,
                                              std::uint32_t target) {
  slog::session().trace("adjust_window_size, channel = {}, size = {},", rec.sender_channel.value, target);
  // Data beyond the window is accepted and not counted (some servers overshoot), but
  // what waits for the program stays bounded.
  if (rec.sender_window_size >= received) rec.sender_window_size -= received;
  const std::uint64_t consumed = rec.consumed_locally + (rec.shared ? rec.shared->consumed_total() : 0);
  const std::uint64_t outstanding = rec.delivered > consumed ? rec.delivered - consumed : 0;
  if (outstanding > std::uint64_t{target} * 2 + 2 * kMaxPacketLength) return std::unexpected(Error(ErrorKind::Pending));
  // Only what the program has taken is offered again.
  const std::uint64_t in_use = std::uint64_t{rec.sender_window_size} + outstanding;
  if (in_use >= target / 2) return false;
  const auto add = static_cast<std::uint32_t>(target - in_use);
  slog::session().debug("sender_window_size {}, target {}", rec.sender_window_size, target);
  const auto mark = begin_payload(enc.write);
  put_u8(enc.write, 93);
  put_u32(enc.write, rec.recipient_channel);
  put_u32(enc.write, add);
  end_payload(enc.write, mark);
  rec.sender_window_size += add;
  return true;
}

void reopen_window(ClientSession& s, ChannelId id) {
  if (!s.encrypted) return;
  auto it = s.encrypted->channels.find(id);
  if (it == s.encrypted->channels.end()) return;
  if (it->second.shared) it->second.shared->clear_wake_flag();
  (void)adjust_window_size(it->second, *s.encrypted, 0, s.target_window_size);
}

void write_disconnect(SecureBuffer& write, DisconnectCode reason, std::string_view description,
                      std::string_view language_tag) {
  const auto mark = begin_payload(write);
  put_u8(write, 1);
  put_u32(write, static_cast<std::uint32_t>(reason));
  put_string(write, description);
  put_string(write, language_tag);
  end_payload(write, mark);
}

// ---- the run loop ---------------------------------------------------------------------

namespace {

struct ReadEvent {
  std::optional<Error> error;
};

// The pending read of the next packet. It owns the read side, the incoming packet buffer
// and the opening key; after handing a packet over it waits until the session has
// processed it (and maybe replaced the key after NEWKEYS) before it reads on.
struct PacketReaderState {
  std::shared_ptr<async::ByteStream> stream;
  IdLeftover leftover;
  PacketBuffer buf;
  PacketReader reader;
  std::unique_ptr<PacketOpener> opener;
  SecureBuffer chunk{kReadChunk};
  std::size_t pos = 0, len = 0;
  async::Notify go;
  bool stop = false;
  async::Sender<ReadEvent> events;
};

asio::awaitable<void> packet_reader_task(std::shared_ptr<PacketReaderState> st) {
  for (;;) {
    while (!st->reader.packet_ready()) {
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
          if (!r) {
            st->events.try_send(ReadEvent{Error::io(r.error())});
            co_return;
          }
          if (*r == 0) {
            st->events.try_send(ReadEvent{Error::from(TransportError::early_eof())});
            co_return;
          }
          n = *r;
        }
        st->pos = 0;
        st->len = n;
      }
      auto r = st->reader.feed({st->chunk.data() + st->pos, st->len - st->pos}, st->buf, *st->opener);
      if (!r) {
        st->events.try_send(ReadEvent{Error::from(r.error())});
        co_return;
      }
      st->pos += *r;
    }
    ReadEvent ready;
    const bool handed = co_await st->events.send(std::move(ready));
    if (!handed) co_return;
    if (!co_await st->go.wait() || st->stop) co_return;
  }
}

std::expected<RemoteDisconnectInfo, Error> process_disconnect(ClientSession& s, std::span<const std::uint8_t> payload) {
  s.disconnected = true;
  WireReader r(payload, 1);
  auto code = r.read_u32();
  if (!code) return std::unexpected(Error::from(code.error()));
  auto desc = r.read_string();
  if (!desc) return std::unexpected(Error::from(desc.error()));
  auto lang = r.read_string();
  if (!lang) return std::unexpected(Error::from(lang.error()));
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
  SecureBuffer decompress_buffer;
};

// Writes what the pass produced in one go.
asio::awaitable<Result> output_step(ClientSession& s, async::WriteHalf& writer, bool first) {
  if (auto r = flush_session(s); !r) co_return r;
  if (!s.write_buffer.packet_data.empty()) {
    if (first) slog::client().debug("writing {} bytes", s.write_buffer.packet_data.size());
    else slog::client().trace("writing to stream: {} bytes", s.write_buffer.packet_data.size());
    auto w = co_await writer.write_all(s.write_buffer.packet_data.span());
    if (!w) co_return std::unexpected(Error::io(w.error()));
    auto f = co_await writer.flush();
    if (!f) co_return std::unexpected(Error::io(f.error()));
    s.write_buffer.packet_data.clear();
  }
  co_return Result{};
}

// One incoming packet. Returns false for a normal end.
asio::awaitable<std::expected<bool, Error>> handle_packet(LoopContext& c) {
  auto& s = c.s;
  auto& st = *c.reader;
  if (st.reader.packet_size() < 5) co_return std::unexpected(Error(ErrorKind::Inconsistent));
  std::span<const std::uint8_t> payload = st.reader.payload(st.buf);
  if (s.encrypted) {
    auto d = decompress_packet(s.encrypted->decompress, payload, c.decompress_buffer);
    if (!d) co_return std::unexpected(Error::from(d.error()));
    payload = *d;
  }
  if (payload.empty()) co_return true;
  if (payload[0] == 1) {
    auto info = process_disconnect(s, payload);
    if (info) c.outcome = std::move(*info);
    else c.outcome = std::move(info.error());
    co_return true;
  }
  s.received_data = true;
  s.unanswered_keepalives = 0;
  bool first_done = false;
  auto r = co_await client_read_encrypted(s, st.buf.sequence_number, payload, first_done);
  if (!r) co_return std::unexpected(r.error());
  if (first_done && c.first_exchange) {
    c.first_exchange->send(async::Signal{});
    c.first_exchange.reset();
  }
  co_return true;
}

// A request from one of the program's queues, then every request already queued there.
asio::awaitable<Result> serve_queue(ClientSession& s, async::Receiver<ClientMsg>& q, bool is_handle_queue) {
  auto m = q.try_recv();
  if (!m) {
    if (is_handle_queue && q.is_terminated()) s.disconnected = true;
    co_return Result{};
  }
  for (;;) {
    auto served = serve_client_request(s, *m);
    m.reset();
    if (!served) co_return served;
    if (!s.encrypted || !std::holds_alternative<std::monostate>(s.encrypted->reexchange)) break;
    m = q.try_recv();
    if (!m) break;
  }
  co_return Result{};
}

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
    const bool serve = s.encrypted && std::holds_alternative<std::monostate>(s.encrypted->reexchange);
    std::array<async::Source*, 6> sources{&c.events,
                                          keepalive ? &*keepalive : nullptr,
                                          inactivity ? &*inactivity : nullptr,
                                          serve ? &s.requests : nullptr,
                                          serve ? &s.server_channel_receiver : nullptr,
                                          serve ? &s.wake_receiver : nullptr};
    auto which = co_await select.wait(sources);
    if (!which) co_return std::unexpected(Error(ErrorKind::Disconnect));
    slog::client().trace("event from source {} (serving requests: {})", *which, serve);
    switch (*which) {
      case 0: {
        auto ev = c.events.try_recv();
        if (!ev) co_return std::unexpected(Error::from(TransportError::early_eof()));
        if (ev->error) co_return std::unexpected(*ev->error);
        auto r = co_await handle_packet(c);
        if (!r) co_return std::unexpected(r.error());
        if (s.pending_opening_key) c.reader->opener = std::move(s.pending_opening_key);
        c.reader->reader.next(c.reader->buf);
        c.reader->go.notify();
        break;
      }
      case 1:
        if (s.encrypted && cfg.keepalive_max > 0 && s.unanswered_keepalives >= cfg.keepalive_max)
          co_return std::unexpected(Error(ErrorKind::KeepaliveTimeout));
        send_keepalive(s, true);
        sent_keepalive = true;
        keepalive->reset_after(*cfg.keepalive_interval);
        break;
      case 2:
        slog::client().debug("timeout");
        co_return std::unexpected(Error(ErrorKind::InactivityTimeout));
      case 3:
        if (auto r = co_await serve_queue(s, s.requests, true); !r) co_return r;
        break;
      case 4:
        if (auto r = co_await serve_queue(s, s.server_channel_receiver, false); !r) co_return r;
        break;
      case 5:
        while (auto id = s.wake_receiver.try_recv()) reopen_window(s, *id);
        break;
    }
    if (auto r = co_await output_step(s, c.writer, false); !r) co_return r;
    if (s.encrypted && s.encrypted->auth_phase == AuthPhase::EnablingCompression) {
      if (s.encrypted->outgoing_compression == CompressionKind::DelayedZlib)
        init_compress(CompressionKind::DelayedZlib, s.encrypted->compress);
      s.encrypted->auth_phase = AuthPhase::Authenticated;
    }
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
  reader->leftover = std::move(leftover);
  reader->opener = clear_opener();
  reader->events = std::move(ev_tx);
  asio::co_spawn(co_await asio::this_coro::executor, packet_reader_task(reader), asio::detached);

  LoopContext ctx{s, write_half, reader, ev_rx, first, outcome, SecureBuffer{}};
  Result ended = co_await session_passes(ctx);

  // Ending.
  reader->stop = true;
  reader->go.notify();
  first.reset();
  Result result = ended ? (std::holds_alternative<Error>(outcome) ? Result(std::unexpected(std::get<Error>(outcome)))
                                                                   : Result{})
                        : ended;
  s.end->set(result ? Error(ErrorKind::Disconnect) : result.error());
  slog::client().trace("disconnected");
  s.requests.close();
  s.server_channel_receiver.close();
  s.replies.reset();
  for (auto& [id, ref] : s.channel_refs) {
    if (ref.shared) ref.shared->close();
  }
  s.channel_refs.clear();
  s.pending_global_replies.clear();
  if (s.encrypted)
    for (auto& [id, rec] : s.encrypted->channels)
      if (rec.shared) rec.shared->close();
  auto shut = co_await write_half.shutdown();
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
