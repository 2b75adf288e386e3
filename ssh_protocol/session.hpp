#pragma once
// The state of one client connection and the operations of its task. Everything here runs
// on the connection's own task (one strand); other tasks reach it only through queues.
// Internal to the library: the program uses client.hpp, channels.hpp and handler.hpp.

#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/channels.hpp"
#include "ssh_protocol/client.hpp"
#include "ssh_protocol/compression.hpp"
#include "ssh_protocol/config.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/handler.hpp"
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/packet.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vaska {

using Clock = std::chrono::steady_clock;
using Result = std::expected<void, Error>;

// State of one key exchange (the first one or a re-exchange).
using KexState = std::variant<std::monostate, KexStart, KexPending, KexFinished>;

enum class AuthPhase : std::uint8_t { WaitingService, WaitingAuth, EnablingCompression, Authenticated };

// Method bits of "none", "password", "publickey", "hostbased", "keyboard-interactive".
std::optional<std::uint32_t> method_from_name(std::string_view name);
inline constexpr std::uint32_t kAllMethods = 1 | 2 | 4 | 8 | 16;

struct PendingAuth {
  std::optional<std::string> keyboard_interactive;  // in flight: its submethods
  std::uint32_t methods = kAllMethods;
};

struct PendingChunk {
  std::optional<std::uint32_t> ext;
  SecureBuffer data;
  std::size_t offset = 0;
};

struct ChannelRecord {
  std::deque<PendingChunk> pending_data;
  std::uint32_t recipient_channel = 0;
  ChannelId sender_channel;
  std::uint32_t recipient_window_size = 0;
  std::uint32_t sender_window_size = 0;
  std::uint32_t recipient_maximum_packet_size = 0;
  std::uint32_t sender_maximum_packet_size = 0;
  bool confirmed = false;
  bool pending_eof = false;
  bool pending_close = false;
  // Receive side: bytes delivered towards the program, and bytes it has taken (counted
  // here for data nobody will read; the handle counts the rest).
  std::uint64_t delivered = 0;
  std::uint64_t consumed_locally = 0;
  std::shared_ptr<ChannelShared> shared;
};

struct PendingGlobalReply {
  struct Keepalive {};
  struct TcpIpForward { async::OneshotSender<std::optional<std::uint32_t>> slot; };
  struct CancelTcpIpForward { async::OneshotSender<bool> slot; };
  std::variant<Keepalive, TcpIpForward, CancelTcpIpForward> kind;
};

struct EncryptedState {
  std::optional<Exchange> exchange;
  KexState reexchange;
  std::unique_ptr<KexMethod> kex_algorithm;
  std::string client_mac, server_mac;
  SecureBuffer session_identifier;
  SecureBuffer host_key_blob;  // the first exchange's verified host key
  Clock::time_point last_rekey;
  AuthPhase auth_phase = AuthPhase::WaitingService;
  bool service_requested = false;
  bool service_accepted = false;
  PendingAuth pending_auth;
  std::unordered_map<ChannelId, ChannelRecord, ChannelIdHash> channels;
  SecureBuffer write;
  std::size_t write_cursor = 0;
  CompressorSlot compress;
  DecompressorSlot decompress;
  SecureBuffer compress_buffer;
  std::uint32_t last_channel_id = 1;
  CompressionKind incoming_compression = CompressionKind::None;
  CompressionKind outgoing_compression = CompressionKind::None;
};

// How the session ended, for handle operations that find the session gone.
struct SessionEnd {
  std::mutex mutex;
  std::optional<Error> error;
  void set(Error e) {
    std::lock_guard l(mutex);
    if (!error) error = std::move(e);
  }
  Error get() {
    std::lock_guard l(mutex);
    return error.value_or(Error(ErrorKind::Disconnect));
  }
};

struct ClientSession {
  std::shared_ptr<const Config> config;
  std::optional<EncryptedState> encrypted;
  KexState kex;
  bool strict_kex = false;
  std::unique_ptr<PacketSealer> sealing_key;
  // New opening key from NEWKEYS, moved into the packet reader before the next read.
  std::unique_ptr<PacketOpener> pending_opening_key;
  PacketBuffer write_buffer;
  bool disconnected = false;
  bool received_data = false;

  async::Receiver<ClientMsg> requests;
  async::Sender<ClientMsg> server_channel_sender;
  async::Receiver<ClientMsg> server_channel_receiver;
  async::Sender<Reply> replies;
  async::Sender<ChannelId> wake_sender;
  async::Receiver<ChannelId> wake_receiver;
  std::unordered_map<ChannelId, ChannelRef, ChannelIdHash> channel_refs;
  std::deque<PendingGlobalReply> pending_global_replies;
  std::uint64_t unanswered_keepalives = 0;

  std::uint32_t target_window_size = 0;
  std::vector<SecureBuffer> held_packets;
  std::uint32_t held_bytes = 0;

  std::string auth_user;
  std::optional<AuthRequestMethod> auth_method;
  SecureBuffer auth_buffer;

  Handler* handler = nullptr;
  std::shared_ptr<SessionEnd> end;

  ClientSession() = default;
  ClientSession(const ClientSession&) = delete;
  ~ClientSession();
};

// Appends a payload to `write` behind a length placeholder that end_payload fills in.
std::size_t begin_payload(SecureBuffer& write);
void end_payload(SecureBuffer& write, std::size_t mark);

// --- key exchange inside the session -------------------------------------------------
asio::awaitable<Result> client_read_encrypted(ClientSession& s, std::uint32_t& incoming_seq,
                                              std::span<const std::uint8_t> payload, bool& first_exchange_done);
Result flush_session(ClientSession& s);

// --- authentication --------------------------------------------------------------------
void write_auth_request_if_needed(ClientSession& s, std::string user, AuthRequestMethod method);
asio::awaitable<Result> process_packet(ClientSession& s, std::span<const std::uint8_t> payload);

// --- connection layer ------------------------------------------------------------------
asio::awaitable<Result> handle_authenticated_message(ClientSession& s, std::span<const std::uint8_t> payload);
// Serves one request of the program's queues.
Result serve_client_request(ClientSession& s, ClientMsg& m);
void send_keepalive(ClientSession& s, bool want_reply);
// Re-opens the client's receive window of a channel by what the program has taken.
void reopen_window(ClientSession& s, ChannelId id);

// --- channel data (flow control) ------------------------------------------------------
ChannelId new_channel_record(EncryptedState& enc, std::uint32_t window_size, std::uint32_t maximum_packet_size);
ChannelId next_free_channel_id(const EncryptedState& enc);
void queue_channel_data(EncryptedState& enc, ChannelId id, std::optional<std::uint32_t> ext, SecureBuffer data);
std::size_t flush_pending_data(EncryptedState& enc, ChannelId id);
void flush_all_pending_data(EncryptedState& enc);
void request_channel_eof(EncryptedState& enc, ChannelId id);
void close_channel_record(EncryptedState& enc, ChannelId id);
void write_channel_message(EncryptedState& enc, ChannelId id, std::uint8_t number);
// Accounts received data; writes WINDOW_ADJUST when the program has taken enough.
std::expected<bool, Error> adjust_window_size(ChannelRecord& rec, EncryptedState& enc, std::uint32_t received,
                                              std::uint32_t target);
void write_disconnect(SecureBuffer& write, DisconnectCode reason, std::string_view description,
                      std::string_view language_tag);
std::expected<bool, Error> server_write_encrypted(ClientSession& s);

// The run loop: the connection's task. `first_exchange` fires once the first key exchange
// has completed.
asio::awaitable<Result> run_client_session(std::unique_ptr<ClientSession> s, std::shared_ptr<async::ByteStream> stream,
                                           IdLeftover leftover, std::unique_ptr<Handler> handler,
                                           async::OneshotSender<async::Signal> first_exchange);

}  // namespace vaska
