#pragma once
// A scripted SSH server for the client's tests, on one end of an in-memory pipe. It speaks
// the server side of the transport with the library's own primitives (key exchange as the
// server, packets sealed with the server's keys), decrypts and records everything the
// client sends, and lets a test play the server's part message by message, including what
// a well-behaved server would never do. Test code only.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/compression.hpp"
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/messages.hpp"
#include "ssh_protocol/negotiation.hpp"
#include "ssh_protocol/packet.hpp"
#include "ssh_protocol/wire.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vaska::testing {

namespace asio = boost::asio;

// One packet the client sent, as the server opened it.
struct ClientPacket {
  std::uint8_t number = 0;
  SecureBuffer payload;       // after decompression
  SecureBuffer wire_payload;  // as it was sealed (compressed when compression ran)
  std::uint32_t sequence = 0;
  // Sealed between the client's KEXINIT and its NEWKEYS (both excluded).
  bool inside_client_kex = false;
};

class TestServer {
 public:
  struct Options {
    std::string kex = "curve25519-sha256";
    std::string cipher = "chacha20-poly1305@openssh.com";
    std::string mac = "hmac-sha2-256";
    std::string compression = "none";
    bool strict = true;            // offer strict key exchange in the first KEXINIT
    bool strict_in_reexchange = false;  // offer it again later (a marker the client must ignore)
    std::string id = "SSH-2.0-TestServer_1.0";
    // First exchange only: announce a guessed packet that guesses wrong, and send it.
    bool wrong_guess = false;
    // Called at these points of every exchange, to send what a misbehaving server sends.
    enum class Step { BeforeKexinit, AfterKexinit, AfterReply };
    std::function<void(TestServer&, Step)> hook;
    // The host key (a fresh Ed25519 key when none: every server a stranger).
    std::optional<KeyPair> host_key;
  };

  TestServer(std::unique_ptr<async::ByteStream> stream, Options options)
      : stream_(std::move(stream)),
        options_(std::move(options)),
        host_(options_.host_key ? *options_.host_key : *KeyPair::generate(KeyKind::Ed25519)) {
    auto [tx, rx] = async::unbounded<ClientPacket>();
    inbox_tx_ = std::move(tx);
    inbox_ = std::move(rx);
  }

  const Options& options() const { return options_; }
  std::uint32_t sent_sequence() const { return out_.sequence_number; }
  // Everything received so far, in order (the packets handed out by next() included).
  const std::vector<ClientPacket>& received() const { return log_; }
  std::size_t exchanges() const { return exchanges_; }
  bool strict() const { return strict_; }

  // ---- sending ------------------------------------------------------------------------
  // Seals a payload into the pending write (compressed when compression runs).
  void queue(std::span<const std::uint8_t> payload) {
    std::span<const std::uint8_t> p = payload;
    if (compressor_) p = *compress_packet(compressor_, payload, compress_buffer_);
    sealer_->write_packet(p, out_);
  }
  asio::awaitable<bool> flush() {
    if (out_.packet_data.empty()) co_return true;
    auto w = co_await async::write_all(*stream_, out_.packet_data.span());
    out_.packet_data.discard();
    co_return w.has_value();
  }
  asio::awaitable<bool> send(std::span<const std::uint8_t> payload) {
    queue(payload);
    co_return co_await flush();
  }

  // ---- receiving ----------------------------------------------------------------------
  // The next packet (nothing once the client has gone or broke the stream).
  asio::awaitable<std::optional<ClientPacket>> next() { co_return co_await inbox_.recv(); }
  std::optional<ClientPacket> try_next() { return inbox_.try_recv(); }
  // Packets up to the first of number `m` (the others are only recorded).
  asio::awaitable<std::optional<ClientPacket>> next_of(MessageNumber m) {
    for (;;) {
      auto p = co_await next();
      if (!p || p->number == number_of(m)) co_return p;
    }
  }

  // ---- the server's part --------------------------------------------------------------
  // Identification lines, then the first key exchange.
  asio::awaitable<bool> handshake() {
    std::string line = options_.id + "\r\n";
    if (auto r_ = co_await async::write_all(*stream_, as_bytes(line)); !r_) co_return false;
    IdLineReader id;
    while (!id.found()) {
      auto dst = id.prepare();
      auto n = co_await stream_->read_some(dst);
      if (!n || *n == 0 || !id.commit(*n)) co_return false;
    }
    client_id_ = std::string(id.server_id());
    leftover_ = id.take_leftover();
    asio::co_spawn(co_await asio::this_coro::executor, read_task(this), asio::detached);
    co_return co_await key_exchange(false);
  }

  // A re-exchange: ours when `we_start` (our KEXINIT first), else the client's KEXINIT is
  // awaited. Packets that are not part of the exchange are recorded and skipped; `between`
  // runs after our KEXINIT and before our reply (to send what a misbehaving server sends
  // there).
  // (`between` is a pointer: g++ 12 copies a class-type default argument of a coroutine
  // bit-wise.)
  asio::awaitable<bool> key_exchange(bool we_start, const std::function<void(TestServer&)>* between = nullptr) {
    const bool first = exchanges_ == 0;
    auto after_kexinit = [&] {
      if (options_.hook) options_.hook(*this, Options::Step::AfterKexinit);
      if (between && *between) (*between)(*this);
    };
    if (we_start || first) send_kexinit();
    if (we_start) after_kexinit();
    if (auto r_ = co_await flush(); !r_) co_return false;
    if (!client_kexinit_) {
      auto k = co_await next_of(MessageNumber::KexInit);
      if (!k) co_return false;
    }
    if (!we_start) {
      if (!first) send_kexinit();
      after_kexinit();
      if (auto r_ = co_await flush(); !r_) co_return false;
    }
    auto init = co_await next_of(MessageNumber::KexEcdhInit);
    if (!init) co_return false;
    if (!answer(init->payload)) co_return false;
    co_return co_await flush();
  }
  // Ends our side: the client reads end of stream.
  asio::awaitable<void> close() { (void)co_await stream_->shutdown(); }
  // What broke the stream from the client, if anything ("" when nothing did).
  const std::string& broken() const { return broken_; }

  // SERVICE_ACCEPT for the service request and SUCCESS for the first authentication request.
  asio::awaitable<bool> accept_login() {
    if (auto r_ = co_await next_of(MessageNumber::ServiceRequest); !r_) co_return false;
    SecureBuffer accept;
    put_message(accept, MessageNumber::ServiceAccept);
    put_string(accept, std::string_view("ssh-userauth"));
    if (auto r_ = co_await send(accept.span()); !r_) co_return false;
    if (auto r_ = co_await next_of(MessageNumber::UserauthRequest); !r_) co_return false;
    co_return co_await send_userauth_success();
  }
  asio::awaitable<bool> send_userauth_success() {
    const std::uint8_t success[] = {number_of(MessageNumber::UserauthSuccess)};
    queue(success);
    // zlib@openssh.com starts both ways after SUCCESS.
    authenticated_ = true;
    if (out_kind_ == CompressionKind::DelayedZlib) start_compression_out();
    if (in_kind_ == CompressionKind::DelayedZlib) start_compression_in();
    co_return co_await flush();
  }

  // Confirms the next CHANNEL_OPEN with this window; returns the client's channel number.
  asio::awaitable<std::optional<std::uint32_t>> accept_channel(std::uint32_t window = 2'097'152) {
    auto open = co_await next_of(MessageNumber::ChannelOpen);
    if (!open) co_return std::nullopt;
    WireReader r(open->payload.span(), 1);
    (void)r.read_string();
    const std::uint32_t client_channel = *r.read_u32();
    client_window_ = *r.read_u32();
    SecureBuffer c;
    put_message(c, MessageNumber::ChannelOpenConfirmation);
    put_u32(c, client_channel);
    put_u32(c, 0);  // our number
    put_u32(c, window);
    put_u32(c, 32'768);
    if (auto r_ = co_await send(c.span()); !r_) co_return std::nullopt;
    co_return client_channel;
  }
  // The client's window for our data, as its WINDOW_ADJUSTs seen so far have raised it.
  std::uint64_t client_window() const { return client_window_; }
  void take_client_window(std::uint64_t n) { client_window_ -= std::min(client_window_, n); }
  void note_window_adjust(const ClientPacket& p) {
    if (p.number != number_of(MessageNumber::ChannelWindowAdjust)) return;
    WireReader r(p.payload.span(), 1);
    (void)r.read_u32();
    client_window_ += *r.read_u32();
  }

  static SecureBuffer channel_data(std::uint32_t channel, std::span<const std::uint8_t> data) {
    SecureBuffer b;
    put_message(b, MessageNumber::ChannelData);
    put_u32(b, channel);
    put_string(b, data);
    return b;
  }
  static SecureBuffer channel_message(MessageNumber m, std::uint32_t channel) {
    SecureBuffer b;
    put_message(b, m);
    put_u32(b, channel);
    return b;
  }
  static SecureBuffer ignore() {
    SecureBuffer b;
    put_message(b, MessageNumber::Ignore);
    put_string(b, std::string_view(""));
    return b;
  }

  void send_kexinit() {
    if (options_.hook) options_.hook(*this, Options::Step::BeforeKexinit);
    const bool guess = exchanges_ == 0 && options_.wrong_guess;
    // Our first choice differs from the client's, so a guess would be wrong.
    write_kexinit(guess, guess ? "ecdh-sha2-nistp256," + options_.kex : std::string());
    queue(server_kexinit_.span());
    if (guess) {
      SecureBuffer guessed;
      put_message(guessed, MessageNumber::KexEcdhInit);
      put_string(guessed, std::string(65, 'g'));
      queue(guessed.span());
    }
  }

  // Our KEXINIT as it will be sent.
  void write_kexinit(bool guess_follows = false, std::string kex_list = {}) {
    server_kexinit_.clear();
    put_message(server_kexinit_, MessageNumber::KexInit);
    server_kexinit_.append(std::string(16, 's'));
    std::string kex = kex_list.empty() ? options_.kex : kex_list;
    if (exchanges_ == 0 ? options_.strict : options_.strict_in_reexchange) kex += ",kex-strict-s-v00@openssh.com";
    put_string(server_kexinit_, std::string_view(kex));
    put_string(server_kexinit_, std::string_view("ssh-ed25519"));
    for (int i = 0; i < 2; ++i) put_string(server_kexinit_, std::string_view(options_.cipher));
    for (int i = 0; i < 2; ++i) put_string(server_kexinit_, std::string_view(options_.mac));
    for (int i = 0; i < 2; ++i) put_string(server_kexinit_, std::string_view(options_.compression));
    put_u32(server_kexinit_, 0);
    put_u32(server_kexinit_, 0);
    put_bool(server_kexinit_, guess_follows);
    put_u32(server_kexinit_, 0);
    kexinit_written_ = true;
  }
  const SecureBuffer& server_kexinit() const { return server_kexinit_; }

 private:
  // Answers the client's init message: the reply, signed, then our NEWKEYS; our sending
  // direction switches keys.
  bool answer(const SecureBuffer& init) {
    PreferredAlgorithms prefs;
    prefs.kex = {options_.kex};
    prefs.key = {"ssh-ed25519"};
    prefs.cipher = {options_.cipher};
    prefs.mac = {options_.mac};
    prefs.compression = {options_.compression};
    auto names = negotiate_algorithms(client_kexinit_->span(), prefs);
    if (!names) return false;
    if (exchanges_ == 0) {
      WireReader r(client_kexinit_->span(), 17);
      const std::string_view client_kex = *r.read_name_list();
      strict_ = options_.strict && client_kex.find("kex-strict-c-v00@openssh.com") != std::string_view::npos;
    }
    names->strict_kex = strict_;
    auto method = find_kex(names->kex)();
    Exchange ex;
    ex.client_id.append(std::string_view(client_id_));
    ex.server_id.append(std::string_view(options_.id));
    ex.client_kex_init.append(client_kexinit_->span());
    ex.server_kex_init.append(server_kexinit_.span());
    WireReader r(init.span(), 1);
    auto e = r.read_string();
    if (!e) return false;
    ex.client_ephemeral.append(*e);
    SecureBuffer unused;
    if (!method->start_exchange(ex.server_ephemeral, unused) || !method->derive_shared_secret(*e)) return false;
    SecureBuffer blob, scratch;
    write_public_key_blob(host_.public_key(), blob);
    auto h = method->hash_exchange(blob.span(), ex, scratch);
    if (!h) return false;
    SecureBuffer sig;
    if (!host_.sign(h->span(), sig)) return false;
    SecureBuffer reply;
    put_message(reply, MessageNumber::KexEcdhReply);
    reply.append(blob.span());
    put_string(reply, ex.server_ephemeral.span());
    reply.append(sig.span());
    std::optional<SecureBuffer> sid;
    if (!session_id_.empty()) sid = session_id_;
    KexPending pending{std::move(ex), *names, std::move(method), std::move(sid)};
    auto done = compute_new_keys(std::move(pending), h->span(), true);
    if (!done) return false;
    if (session_id_.empty()) session_id_ = done->session_id;
    out_kind_ = names->server_compression;
    in_kind_ = names->client_compression;
    queue(reply.span());
    if (options_.hook) options_.hook(*this, Options::Step::AfterReply);
    const std::uint8_t newkeys[] = {number_of(MessageNumber::NewKeys)};
    queue(newkeys);
    sealer_ = std::move(done->keys.local_to_remote);
    if (strict_) out_.sequence_number = 0;
    next_opener_ = std::move(done->keys.remote_to_local);
    start_compression_out();
    client_kexinit_.reset();
    kexinit_written_ = false;
    ++exchanges_;
    return true;
  }

  // A fresh stream at every NEWKEYS (and at the end of authentication for the delayed kind),
  // as OpenSSH's server does.
  void start_compression_out() {
    if (out_kind_ == CompressionKind::Zlib || (out_kind_ == CompressionKind::DelayedZlib && authenticated_))
      init_compress(out_kind_, compressor_);
  }
  void start_compression_in() {
    if (in_kind_ == CompressionKind::Zlib || (in_kind_ == CompressionKind::DelayedZlib && authenticated_))
      init_decompress(in_kind_, decompressor_);
  }

  static asio::awaitable<void> read_task(TestServer* self) {
    SecureBuffer chunk(64 * 1024);
    PacketBuffer in;
    PacketReader reader;
    std::unique_ptr<PacketOpener> opener = clear_opener();
    bool inside = false;
    for (;;) {
      std::size_t n = self->leftover_.read_some(chunk.span());
      if (n == 0) {
        auto r = co_await self->stream_->read_some(chunk.span());
        if (!r || *r == 0) break;
        n = *r;
      }
      std::span<const std::uint8_t> bytes(chunk.data(), n);
      while (!bytes.empty()) {
        auto took = reader.feed(bytes, in, *opener);
        if (!took) {
          self->broken_ = took.error().text();
          close_inbox(self);
          co_return;
        }
        bytes = bytes.subspan(*took);
        if (!reader.packet_ready()) continue;
        ClientPacket p;
        p.sequence = in.sequence_number - 1;
        p.wire_payload = SecureBuffer(reader.payload(in));
        if (self->decompressor_) p.payload = SecureBuffer(*decompress_packet(self->decompressor_, p.wire_payload.span(), self->inflate_buffer_));
        else p.payload = p.wire_payload;
        p.number = message_number(p.payload.span());
        reader.next(in);
        if (p.number == number_of(MessageNumber::KexInit)) {
          self->client_kexinit_ = p.payload;
          p.inside_client_kex = false;
          inside = true;
        } else if (p.number == number_of(MessageNumber::NewKeys)) {
          inside = false;
          opener = std::move(self->next_opener_);
          if (self->strict_) in.sequence_number = 0;
          self->start_compression_in();
        } else {
          p.inside_client_kex = inside;
        }
        self->note_window_adjust(p);
        self->log_.push_back(p);
        self->inbox_tx_.try_send(std::move(p));
      }
    }
    close_inbox(self);
  }
  // The end of the inbox wakes the script, which may then let the server go: nothing of
  // `self` is touched after it.
  static void close_inbox(TestServer* self) {
    auto tx = std::move(self->inbox_tx_);
    tx.reset();
  }

  std::unique_ptr<async::ByteStream> stream_;
  Options options_;
  KeyPair host_;
  std::string client_id_;
  IdLeftover leftover_;
  PacketBuffer out_;
  std::unique_ptr<PacketSealer> sealer_ = clear_sealer();
  std::unique_ptr<PacketOpener> next_opener_;
  SecureBuffer server_kexinit_;
  bool kexinit_written_ = false;
  std::optional<SecureBuffer> client_kexinit_;
  SecureBuffer session_id_;
  bool strict_ = false;
  std::size_t exchanges_ = 0;
  bool authenticated_ = false;
  CompressionKind out_kind_ = CompressionKind::None, in_kind_ = CompressionKind::None;
  CompressorSlot compressor_;
  DecompressorSlot decompressor_;
  SecureBuffer compress_buffer_, inflate_buffer_;
  std::uint64_t client_window_ = 0;
  std::vector<ClientPacket> log_;
  std::string broken_;
  async::Sender<ClientPacket> inbox_tx_;
  async::Receiver<ClientPacket> inbox_;
};

}  // namespace vaska::testing
