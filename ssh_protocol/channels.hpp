#pragma once
// Channels as the program sees them: the message vocabulary between the program and the
// session task (ChannelMsg, ClientMsg), the session's reference to a channel (ChannelRef),
// the program's handle (Channel) and its byte-stream views (ChannelTx, ChannelRx,
// ChannelIo).
//
// Flow control, both ways:
// - Sending: the handle charges its writes against the server's window, kept in a cell
//   shared with the session. A write that finds the window closed waits until the session
//   stores a new window (after the server's WINDOW_ADJUST) or the channel ends.
// - Receiving: the session re-opens the client's window only as the program takes data
//   from the channel's queue, so the bytes waiting in that queue never exceed the window
//   the client offered: a fast server and a slow consumer cannot grow memory without
//   bound.

#include "ssh_protocol/async/loan.hpp"
#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/certificate.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/secure_buffer.hpp"

#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vaska {

namespace asio = boost::asio;

struct ChannelId {
  std::uint32_t value = 0;
  friend auto operator<=>(const ChannelId&, const ChannelId&) = default;
  std::string debug() const { return "ChannelId(" + std::to_string(value) + ")"; }
};
struct ChannelIdHash {
  std::size_t operator()(ChannelId id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};

// A signal name of the "signal" and "exit-signal" requests.
struct Sig {
  enum class Kind : std::uint8_t { ABRT, ALRM, FPE, HUP, ILL, INT, KILL, PIPE, QUIT, SEGV, TERM, USR1, Custom };
  Kind kind = Kind::TERM;
  std::string custom;  // Custom only

  static Sig custom_named(std::string name) { return Sig{Kind::Custom, std::move(name)}; }
  // The wire name: the variant name, or the custom text.
  std::string_view name() const;
  std::string debug() const;
  friend bool operator==(const Sig&, const Sig&) = default;
};
// Exactly "ABRT", ..., "USR1" give the named signal; any other valid UTF-8 text a custom
// one; invalid UTF-8 fails with Error::Utf8.
std::expected<Sig, Error> sig_from_name(std::span<const std::uint8_t> name);

// Terminal-mode opcodes of a pty request (the value is the opcode on the wire).
enum class Pty : std::uint8_t {
  TTY_OP_END = 0, VINTR = 1, VQUIT, VERASE, VKILL, VEOF, VEOL, VEOL2, VSTART, VSTOP, VSUSP, VDSUSP, VREPRINT,
  VWERASE, VLNEXT, VFLUSH, VSWTCH, VSTATUS, VDISCARD,
  IGNPAR = 30, PARMRK, INPCK, ISTRIP, INLCR, IGNCR, ICRNL, IUCLC, IXON, IXANY, IXOFF, IMAXBEL, IUTF8,
  ISIG = 50, ICANON, XCASE, ECHO, ECHOE, ECHOK, ECHONL, NOFLSH, TOSTOP, IEXTEN, ECHOCTL, ECHOKE, PENDIN,
  OPOST = 70, OLCUC, ONLCR, OCRNL, ONOCR, ONLRET,
  CS7 = 90, CS8, PARENB, PARODD,
  TTY_OP_ISPEED = 128, TTY_OP_OSPEED = 129,
};

namespace msg {
struct Open { ChannelId id; std::uint32_t max_packet_size = 0; std::uint32_t window_size = 0; };
struct Data { SecureBuffer data; };
struct ExtendedData { SecureBuffer data; std::uint32_t ext = 0; };
struct Eof {};
struct Close {};
struct RequestPty {
  bool want_reply = false;
  std::string term;
  std::uint32_t col_width = 0, row_height = 0, pix_width = 0, pix_height = 0;
  std::vector<std::pair<Pty, std::uint32_t>> terminal_modes;
};
struct RequestShell { bool want_reply = false; };
struct Exec { bool want_reply = false; std::string command; };
struct Signal { Sig signal; };
struct RequestSubsystem { bool want_reply = false; std::string name; };
struct RequestX11 {
  bool want_reply = false;
  bool single_connection = false;
  std::string x11_authentication_protocol;
  std::string x11_authentication_cookie;
  std::uint32_t x11_screen_number = 0;
};
struct SetEnv { bool want_reply = false; std::string variable_name; std::string variable_value; };
struct WindowChange { std::uint32_t col_width = 0, row_height = 0, pix_width = 0, pix_height = 0; };
struct AgentForward { bool want_reply = false; };
struct XonXoff { bool client_can_do = false; };
struct ExitStatus { std::uint32_t exit_status = 0; };
struct ExitSignal { Sig signal_name; bool core_dumped = false; std::string error_message; std::string lang_tag; };
struct WindowAdjusted { std::uint32_t new_size = 0; };
struct Success {};
struct Failure {};
struct OpenFailure { ChannelOpenFailure reason = ChannelOpenFailure::Unknown; };
}  // namespace msg

using ChannelMsg = std::variant<msg::Open, msg::Data, msg::ExtendedData, msg::Eof, msg::Close, msg::RequestPty,
                                msg::RequestShell, msg::Exec, msg::Signal, msg::RequestSubsystem, msg::RequestX11,
                                msg::SetEnv, msg::WindowChange, msg::AgentForward, msg::XonXoff, msg::ExitStatus,
                                msg::ExitSignal, msg::WindowAdjusted, msg::Success, msg::Failure, msg::OpenFailure>;
// Debug form for logs: the variant and its fields, data as a byte count only.
std::string debug(const ChannelMsg& m);

// What the session task and a channel's handles share.
class ChannelShared {
 public:
  ChannelShared(ChannelId id, std::uint32_t window) : id_(id), window_(window) {}

  ChannelId id() const { return id_; }
  void set_id(ChannelId id) { id_ = id; }

  // The server's window as the handles see it. The session stores a new value after a
  // window adjust; writers take from it, waiting while it is 0.
  void set_window(std::uint32_t v);
  std::uint32_t window() const;
  // Up to `want` bytes of window (at least 1); nothing once the channel has ended.
  asio::awaitable<std::optional<std::uint32_t>> take_window(std::uint32_t want);

  // The channel has ended for the program: writers stop waiting.
  void close();
  bool closed() const;

  // The consumer took `n` data bytes from the channel's queue; the session may re-open
  // the client's window by as much.
  void consumed(std::size_t n);
  std::uint64_t consumed_total() const { return consumed_.load(std::memory_order_acquire); }
  // The session's wake-up queue for window re-opening.
  void attach_wake(async::Sender<ChannelId> wake);
  void clear_wake_flag() { wake_pending_.store(false, std::memory_order_release); }

 private:
  mutable std::mutex mutex_;
  ChannelId id_;
  std::uint32_t window_;
  bool closed_ = false;
  std::vector<async::Notify> waiters_;
  std::atomic<std::uint64_t> consumed_{0};
  std::atomic<bool> wake_pending_{false};
  async::Sender<ChannelId> wake_;
};

// What the session keeps for a channel whose handle the program holds.
struct ChannelRef {
  async::Sender<ChannelMsg> sender;
  std::shared_ptr<ChannelShared> shared;
};

// Messages queued towards one consumer are capped; data is capped in bytes by the window.
inline constexpr std::size_t kChannelQueueCapacity = 65'536;

// A new channel queue and its ChannelRef (window 0) for a channel the client opens.
std::pair<ChannelRef, async::Receiver<ChannelMsg>> new_channel_ref();

// Disconnect reason codes of RFC 4253 section 11.1.
enum class DisconnectCode : std::uint8_t {
  HostNotAllowedToConnect = 1,
  ProtocolError = 2,
  KeyExchangeFailed = 3,
  Reserved = 4,
  MACError = 5,
  CompressionError = 6,
  ServiceNotAvailable = 7,
  ProtocolVersionNotSupported = 8,
  HostKeyNotVerifiable = 9,
  ConnectionLost = 10,
  ByApplication = 11,
  TooManyConnections = 12,
  AuthCancelledByUser = 13,
  NoMoreAuthMethodsAvailable = 14,
  IllegalUserName = 15,
};

namespace auth {
struct None {};
struct Password { SecureBuffer password; };
struct PublicKey { std::shared_ptr<const KeyPair> key; };
struct OpenSSHCertificate { std::shared_ptr<const KeyPair> key; OpenSshCertificate cert; };
struct FuturePublicKey { vaska::PublicKey key; };
struct KeyboardInteractive { std::string submethods; };
}  // namespace auth
using AuthRequestMethod = std::variant<auth::None, auth::Password, auth::PublicKey, auth::OpenSSHCertificate,
                                       auth::FuturePublicKey, auth::KeyboardInteractive>;

namespace req {
// `attempt` numbers the handle's authentication requests; every answer names it.
struct Authenticate { std::string user; AuthRequestMethod method; std::uint64_t attempt = 0; };
struct AuthInfoResponse { std::vector<SecureBuffer> responses; };
struct Signed { SecureBuffer data; };
// `window`: the receive window this channel offers and keeps topping up to, in place of the
// connection's Config::window_size (a bulk transfer wants more than an interactive channel).
struct ChannelOpenSession { ChannelRef channel_ref; std::optional<std::uint32_t> window; };
struct ChannelOpenX11 { std::string originator_address; std::uint32_t originator_port = 0; ChannelRef channel_ref; };
struct ChannelOpenDirectTcpIp {
  std::string host_to_connect;
  std::uint32_t port_to_connect = 0;
  std::string originator_address;
  std::uint32_t originator_port = 0;
  ChannelRef channel_ref;
};
struct ChannelOpenDirectStreamLocal { std::string socket_path; ChannelRef channel_ref; };
struct TcpIpForward {
  std::optional<async::OneshotSender<std::optional<std::uint32_t>>> reply_channel;
  std::string address;
  std::uint32_t port = 0;
};
struct CancelTcpIpForward {
  std::optional<async::OneshotSender<bool>> reply_channel;
  std::string address;
  std::uint32_t port = 0;
};
struct Close { ChannelId id; };
struct Disconnect { DisconnectCode reason = DisconnectCode::ByApplication; std::string description; std::string language_tag; };
struct Channel { ChannelId id; ChannelMsg msg; };
// Channel data (ExtendedData with `ext`) that the writer lends: the session seals it from
// the writer's buffer, or copies what must wait, and the write completes after that.
struct LentData { ChannelId id; std::optional<std::uint32_t> ext; async::Loan bytes; };
}  // namespace req
using ClientMsg = std::variant<req::Authenticate, req::AuthInfoResponse, req::Signed, req::ChannelOpenSession,
                               req::ChannelOpenX11, req::ChannelOpenDirectTcpIp, req::ChannelOpenDirectStreamLocal,
                               req::TcpIpForward, req::CancelTcpIpForward, req::Close, req::Disconnect, req::Channel,
                               req::LentData>;

// The I/O error a channel's byte streams report once the session takes no more requests
// ("channel closed", of the broken-pipe kind).
boost::system::error_code channel_closed_error();

class ChannelTx;
class ChannelRx;
class ChannelIo;

// The program's handle of one channel.
class Channel {
 public:
  Channel(async::Sender<ClientMsg> sender, async::Receiver<ChannelMsg> receiver, std::shared_ptr<ChannelShared> shared,
          ChannelId id, std::uint32_t max_packet_size)
      : sender_(std::move(sender)),
        receiver_(std::move(receiver)),
        shared_(std::move(shared)),
        id_(id),
        max_packet_size_(max_packet_size) {}
  Channel(Channel&&) noexcept = default;
  Channel& operator=(Channel&& other) noexcept;
  // Data still queued for this handle counts as taken, so the session re-opens the window
  // and the server is not left stalled on the channel.
  ~Channel();

  ChannelId id() const { return id_; }
  std::uint32_t max_packet_size() const { return max_packet_size_; }
  // The server's window as this handle estimates it.
  std::uint32_t window_size() const { return shared_->window(); }

  // The next message; nothing once the channel's queue has ended (the server closed the
  // channel or the session ended).
  asio::awaitable<std::optional<ChannelMsg>> wait();
  // Without waiting: the next message when one is queued (taken as wait() takes it).
  std::optional<ChannelMsg> try_wait();
  // The channel's queue as a Select source: ready while a message waits or the queue has
  // ended. Take what it signals with try_wait(); ended() tells the end from a message.
  async::Source& messages() { return receiver_; }
  bool ended() const { return receiver_.is_terminated(); }

  // Puts the message on the session's request queue (waiting while it is full).
  // The helpers below are coroutines themselves, not wrappers returning send(): g++ 12
  // corrupts by-value arguments of a plain function whose awaitable is co_awaited in
  // the same expression.
  asio::awaitable<std::expected<void, Error>> send(ChannelMsg m);
  asio::awaitable<std::expected<void, Error>> eof() {
    ChannelMsg m = msg::Eof{};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> close() {
    ChannelMsg m = msg::Close{};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> request_pty(bool want_reply, std::string term, std::uint32_t cols,
                                                          std::uint32_t rows, std::uint32_t pix_width,
                                                          std::uint32_t pix_height,
                                                          std::vector<std::pair<Pty, std::uint32_t>> modes = {});
  asio::awaitable<std::expected<void, Error>> request_shell(bool want_reply) {
    ChannelMsg m = msg::RequestShell{want_reply};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> exec(bool want_reply, std::string command) {
    ChannelMsg m = msg::Exec{want_reply, std::move(command)};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> signal(Sig s) {
    ChannelMsg m = msg::Signal{std::move(s)};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> request_subsystem(bool want_reply, std::string name) {
    ChannelMsg m = msg::RequestSubsystem{want_reply, std::move(name)};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> request_x11(bool want_reply, bool single_connection,
                                                          std::string protocol, std::string cookie,
                                                          std::uint32_t screen) {
    ChannelMsg m = msg::RequestX11{want_reply, single_connection, std::move(protocol), std::move(cookie), screen};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> set_env(bool want_reply, std::string name, std::string value) {
    ChannelMsg m = msg::SetEnv{want_reply, std::move(name), std::move(value)};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> window_change(std::uint32_t cols, std::uint32_t rows,
                                                            std::uint32_t pix_width, std::uint32_t pix_height) {
    ChannelMsg m = msg::WindowChange{cols, rows, pix_width, pix_height};
    co_return co_await send(std::move(m));
  }
  asio::awaitable<std::expected<void, Error>> agent_forward(bool want_reply) {
    ChannelMsg m = msg::AgentForward{want_reply};
    co_return co_await send(std::move(m));
  }

  // Sends all of `bytes` as channel data, within the server's window (waiting while it is
  // closed). No EOF follows.
  asio::awaitable<std::expected<void, Error>> data(std::span<const std::uint8_t> bytes);

  ChannelTx make_writer(std::optional<std::uint32_t> ext = std::nullopt) const;
  // A reader that borrows this channel.
  ChannelRx make_reader(std::optional<std::uint32_t> ext = std::nullopt);
  // Both views over this channel, as a byte stream (a nested SSH connection runs on it).
  static std::unique_ptr<ChannelIo> into_io(Channel channel);

  // Closes the receiving end: the session delivers nothing more; queued messages stay.
  void close_receiver() { receiver_.close(); }

 private:
  friend class ChannelTx;
  void release_receiver();
  async::Sender<ClientMsg> sender_;
  async::Receiver<ChannelMsg> receiver_;
  std::shared_ptr<ChannelShared> shared_;
  ChannelId id_;
  std::uint32_t max_packet_size_ = 0;
};

// One write lends the session at most this many bytes.
inline constexpr std::size_t kMaxLentWrite = 256 * 1024;

// Writes become channel data (ExtendedData with `ext`): the session cuts them into packets
// of the server's maximum size and seals them straight from the caller's buffer.
class ChannelTx {
 public:
  ChannelTx(async::Sender<ClientMsg> sender, std::shared_ptr<ChannelShared> shared, ChannelId id,
            std::optional<std::uint32_t> ext)
      : sender_(std::move(sender)), shared_(std::move(shared)), id_(id), ext_(ext) {}
  // At least one byte taken (waiting while the window is closed), or "channel closed". Up
  // to what the window allows and kMaxLentWrite; it completes once the session has sealed
  // them or copied them (so `src` may change or go), not before. Cancelled, it takes nothing
  // the session has not sealed yet, and the session never reads `src` afterwards.
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> write_some(std::span<const std::uint8_t> src);
  asio::awaitable<std::expected<void, boost::system::error_code>> write_all(std::span<const std::uint8_t> src);
  // Sends EOF.
  asio::awaitable<std::expected<void, boost::system::error_code>> shutdown();

 private:
  async::Sender<ClientMsg> sender_;
  std::shared_ptr<ChannelShared> shared_;
  ChannelId id_;
  std::optional<std::uint32_t> ext_;
};

// Reads one byte stream of the channel: Data, or ExtendedData of one type code; every other
// message read through it is dropped. Eof (or the queue's end) is end of stream.
// It borrows the channel: it cannot be copied or moved (make_reader's result is
// initialised in place), and the channel must outlive it and stay where it is.
class ChannelRx {
 public:
  ChannelRx(Channel& channel, std::optional<std::uint32_t> ext) : channel_(&channel), ext_(ext) {}
  ChannelRx(const ChannelRx&) = delete;
  ChannelRx& operator=(const ChannelRx&) = delete;
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(std::span<std::uint8_t> dst);
  // Up to `max` bytes of the message being read, where they lie (valid until the next read),
  // without a copy; empty at end of stream.
  asio::awaitable<std::expected<std::span<const std::uint8_t>, boost::system::error_code>> read_view(std::size_t max);

 private:
  // The next message of this stream into pending_ (waiting while none is queued and `wait`
  // is set); false at the end of the stream or when nothing is queued.
  asio::awaitable<bool> next_pending(bool wait);

  Channel* channel_;
  std::optional<std::uint32_t> ext_;
  std::optional<SecureBuffer> pending_;
  std::size_t offset_ = 0;
  bool eof_ = false;  // Eof was taken; the stream ends once the bytes before it are read
};

// Its reader points at its own channel: it stays where it was made (into_io hands it out
// behind a pointer).
class ChannelIo final : public async::ByteStream {
 public:
  explicit ChannelIo(Channel channel)
      : channel_(std::move(channel)), rx_(channel_, std::nullopt), tx_(channel_.make_writer()) {}
  ChannelIo(const ChannelIo&) = delete;
  ChannelIo& operator=(const ChannelIo&) = delete;
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(std::span<std::uint8_t> dst) override {
    return rx_.read_some(dst);
  }
  asio::awaitable<std::expected<std::span<const std::uint8_t>, boost::system::error_code>> read_view(
      std::span<std::uint8_t> scratch) override {
    return rx_.read_view(scratch.size());
  }
  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> write_some(
      std::span<const std::uint8_t> src) override {
    return tx_.write_some(src);
  }
  asio::awaitable<std::expected<void, boost::system::error_code>> shutdown() override { return tx_.shutdown(); }
  void close() override { channel_.close_receiver(); }
  Channel& channel() { return channel_; }

 private:
  Channel channel_;
  ChannelRx rx_;
  ChannelTx tx_;
};

}  // namespace vaska
