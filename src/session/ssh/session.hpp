#pragma once
// SSH terminal sessions: the per-session state kept beside the registry (encodings, the
// creation marks), the start, the shell loop and its requests, and the clean-up.
//
// Every side structure keyed by a session identifier records the generation of the start
// that made its entry, and the clean-up of a generation removes only entries of that
// generation or older: when a forced re-creation has started a newer session under the same
// identifier, the ending one leaves the newer one's state alone.

#include "session/ssh/jump_host.hpp"
#include "session/ssh/logger.hpp"
#include "session/ssh/session_command.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/start_params.hpp"
#include "session/ssh/types.hpp"
#include "zmodem/handler.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::session::ssh {

inline constexpr std::string_view kSessionLogTarget = "marvolt_lib::session::ssh::session";
inline constexpr std::string_view kDefaultEncoding = "utf-8";

// ---- terminal encodings of live sessions (SESSION_ENCODINGS) ----------------------------

// The session's encoding name, "utf-8" when it has none.
std::string get_session_encoding(std::string_view session_id);
// Inserts or replaces the entry of a session start or clone (`encoding` already normalised).
void set_session_encoding(const std::string& session_id, std::string encoding, std::uint64_t generation);
// After the output decoder took a new encoding: replaces the name of an existing entry on
// success (nothing is inserted); gives the outcome back unchanged.
std::expected<std::string, std::string> update_session_encoding(std::expected<std::string, std::string> outcome,
                                                                std::string_view session_id);
// The generation that made the entry, or none.
std::optional<std::uint64_t> session_encoding_generation(std::string_view session_id);
// Removes the entry when it was made by `generation` or an older start.
void remove_session_encoding(std::string_view session_id, std::uint64_t generation);

// The whole output of a remote command decoded with the session's encoding (a fresh
// decoder; an incomplete last character becomes U+FFFD). Never fails: an unusable encoding
// falls back to UTF-8 with a warning.
std::string decode_exec_output(std::string_view session_id, std::span<const std::uint8_t> output);

// ---- creation marks (CREATING_SESSIONS, RECENTLY_CREATED) ------------------------------

inline constexpr std::chrono::seconds kRecreateCooldown{2};

// A start of the identifier is under way (from its guards until its connection is ready or
// it is cleaned up).
bool is_session_creating(std::string_view session_id);
// The connection task's "ready": the creation mark goes, then the time is noted for the
// 2 s rule (the two locks one after the other).
void mark_session_ready(const std::string& session_id);
// When the identifier's connection last became ready.
std::optional<std::chrono::steady_clock::time_point> recently_created_at(std::string_view session_id);
// True when a start newer than `generation` holds the identifier (registered, or still
// being created): what belongs to the identifier is then the newer session's.
bool session_superseded(std::string_view session_id, std::uint64_t generation);

// ---- the start -------------------------------------------------------------------------

// Everything the connection task of a new session receives and owns.
struct SshSessionHandOff {
  SshStartParams request;  // normalised: port, user name, secrets, proxy user, defaults applied
  std::uint16_t port = 22;
  std::string username;
  std::string proxy_type;
  std::uint32_t keepalive_max_count = 6;
  std::string encoding;  // canonical
  bool use_proxy = false;
  bool use_jump_host = false;
  std::uint64_t generation = 0;
  SshSessionReceiver receiver;
  SizeCell requested_size;
};

// What the start needs of the SSH connection, provided at start-up (tests put their own):
// the connection task, started detached for each new session, and the runner of the host's
// local commands, awaited for the pre-connect command.
struct ConnectionOps {
  std::function<boost::asio::awaitable<void>(SshSessionHandOff)> run_ssh_session;
  std::function<boost::asio::awaitable<void>(std::string command, std::string session_id, std::string kind)>
      run_local_command;
};
void provide_connection_ops(ConnectionOps ops);
std::shared_ptr<const ConnectionOps> connection_ops();

// The entry of every SSH terminal session. Fails only for an encoding the normaliser
// refuses; an ignored repeat (a live identifier without force, a start under way, a
// connection ready less than 2 s ago without force) succeeds having done nothing.
boost::asio::awaitable<std::expected<void, std::string>> start_ssh_session(SshStartParams request);

// ---- close and clean-up ----------------------------------------------------------------

// The session's own clean-up when it has ended (its connection task's, or a clone's): the
// capture closed with a fallback reason, the registry entry removed while it holds this
// generation, and the side structures cleared (creation mark, pending prompts, output
// decoder, SFTP channels, encoding), each only when this generation or an older one made
// it: what a newer start under the identifier made stays.
void cleanup_session_if_current(const std::string& session_id, std::uint64_t generation);

// ---- the shell loop --------------------------------------------------------------------

using JumpHostConnections = std::shared_ptr<const std::vector<JumpHostConnection>>;

// The life of one interactive shell (a session's or a clone's) once its channel is open:
// output to the page, the request queue, resizes, the post-connect command, ZMODEM, and at
// the end the jump-host report. Returns when the session is over; never fails. `zmodem` and
// `log` are the caller's and must outlive the call.
boost::asio::awaitable<void> run_shell_loop(std::optional<std::string> post_connect, SshSessionReceiver receiver,
                                            SharedClientHandle client, SharedChannel channel, std::string session_id,
                                            zmodem::ZmodemHandler& zmodem, SessionLogger& log, SizeCell size,
                                            JumpHostConnections jump_hosts);

// One message of the shell channel as the loop sees it: output bytes (possibly empty), or
// handled here, or the end of the channel (`session-exit` -1 already emitted).
struct ChannelStep {
  enum class Kind { Bytes, Nothing, Ended } kind = Kind::Nothing;
  std::vector<std::uint8_t> bytes;
};
// Logs and records one message (or the end, when `message` is none) of the shell channel.
ChannelStep channel_message_step(const std::optional<vaska::ChannelMsg>& message, const std::string& session_id,
                                 vaska::ChannelId channel_id);
// The loop's channel source: the next message under the channel's lock, handled.
boost::asio::awaitable<ChannelStep> process_channel_messages(SharedChannel channel, std::string session_id);

// A read of the shell channel bounded by `limit` (the ZMODEM loops' reads): the message,
// the end of the channel, or the time-out. Nothing is lost on a time-out.
struct ChannelEnded {};
struct ChannelTimedOut {};
using TimedChannelRead = std::variant<vaska::ChannelMsg, ChannelEnded, ChannelTimedOut>;
boost::asio::awaitable<TimedChannelRead> read_channel_with_timeout(SharedChannel channel,
                                                                   std::chrono::milliseconds limit);

// The wait of a running ZMODEM send: in this order, the request queue (bit 1 of `disabled`
// skips it), the plain channel read (bit 2), the channel read bounded by 8 s (bit 4). The
// first ready source's value, unprocessed. With `until`, the bounded read ends then instead
// (the handler's quiet-peer deadline in a plain wait of the upload).
inline constexpr std::chrono::seconds kZmodemFinalHandshakeWait{8};
struct QueueEnded {};
using ZmodemSendWait = std::variant<SshSessionCommand, QueueEnded, vaska::ChannelMsg, ChannelEnded, ChannelTimedOut>;
boost::asio::awaitable<ZmodemSendWait> wait_during_zmodem_send(
    SshSessionReceiver& receiver, SharedChannel channel, unsigned disabled,
    std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

// ---- terminal input --------------------------------------------------------------------

// The line-ending rule of typed text: a lone LF or CR becomes CR; a final LF not preceded
// by CR becomes CR; anything else is unchanged.
std::string apply_line_ending_rule(std::string text);
// One text request: line endings, the session's encoding, Ctrl+C taken for a busy ZMODEM
// transfer, else written to the channel.
boost::asio::awaitable<void> handle_terminal_input(std::string data, SharedChannel channel,
                                                   zmodem::ZmodemHandler& zmodem, std::string session_id);
// One raw-bytes request: written unchanged, or a lone Ctrl+C cancels a busy transfer.
boost::asio::awaitable<void> handle_binary_input(std::vector<std::uint8_t> bytes, SharedChannel channel,
                                                 zmodem::ZmodemHandler& zmodem, std::string session_id);
// A request taken while a ZMODEM transfer is pumped: true when it cancelled the transfer.
boost::asio::awaitable<bool> handle_zmodem_cancel(SshSessionCommand request, zmodem::ZmodemHandler& zmodem,
                                                  SharedChannel channel, std::string session_id);
inline constexpr std::string_view kEncodingDuringZmodem =
    "ZMODEM 文件传输期间不能切换终端编码，请在传输完成后重试";

// ---- resize ----------------------------------------------------------------------------

// Sends the cell's size as a window change when it is new and at least 2 x 2; a failed
// change is tried again on the next call.
boost::asio::awaitable<void> apply_resize(std::string session_id, SharedChannel channel, SizeCell size,
                                          std::uint32_t& last_applied, bool debug);
// 1.5s, 212.003ms, 37µs, 800ns.
std::string format_duration(std::chrono::nanoseconds d);

// ---- exec on a live session ------------------------------------------------------------

enum class AuxExecKind { Command, AutomaticCommand, MonitorScript };
std::string_view aux_exec_kind_text(AuxExecKind kind);
struct AuxExecRequest {
  AuxExecKind kind = AuxExecKind::Command;
  std::string text;  // the command line, or the whole monitor script
};
inline constexpr std::size_t kExecOutputCap = 8 * 1024 * 1024;
inline constexpr std::string_view kExecTruncatedNote = "[输出已截断，超过 8MB 限制]";
inline constexpr std::string_view kExecTimeout = "命令执行超时";
inline constexpr std::string_view kDropbearRefusal =
    "AUTOMATIC_COMMANDS_DISABLED: Dropbear 会话已禁用后台探测和自动监控，以保护交互终端连接";

// True when the request must be refused: an automatic command or the monitor script on a
// server whose identification names Dropbear.
bool is_dropbear_server(const AuxExecRequest& request, std::string_view server_id);
boost::json::object aux_exec_details(const AuxExecRequest& request);
// One command on a channel of its own under one deadline (0 counts as 1 s): the merged
// output decoded with the session's encoding, cut at 8 MiB with a note, or an error text.
boost::asio::awaitable<ExecOutcome> run_aux_exec_channel(std::string session_id, AuxExecRequest request,
                                                         SharedClientHandle client, std::uint64_t limit_secs);
boost::asio::awaitable<void> exec_on_session(std::string session_id, AuxExecRequest request,
                                             SharedClientHandle client, std::uint64_t limit_secs,
                                             Reply<ExecOutcome> reply);

// ---- clones ----------------------------------------------------------------------------

// A version-4 UUID from the system's random source in lower-case hex without hyphens.
std::string new_x11_cookie();

// Opens a second shell on the connection of the session `source_id` and answers the
// request's reply: success once the clone is registered, its encoding and log are set and
// its loop is started; or the failing step's text.
boost::asio::awaitable<void> start_cloned_shell(SshSessionCommand::Clone request, std::string source_id,
                                                SharedClientHandle client, JumpHostConnections jump_hosts);

// ---- jump-host health ------------------------------------------------------------------

inline constexpr std::chrono::seconds kJumpHealthFirstCheck{3};
inline constexpr std::chrono::seconds kJumpHealthPeriod{5};
// Watches the hops of a live session: the first one found ended sets `dead` and tells the
// page once ("session-diagnostic" of type "jump_host_dead"); then the task ends.
// It ends without a word when `stop` ends (its last sender released): the loop's abort.
struct StopSignal {};
boost::asio::awaitable<void> monitor_jump_host_health(std::string session_id, JumpHostConnections jump_hosts,
                                                      std::shared_ptr<std::atomic<bool>> dead,
                                                      vaska::async::Receiver<StopSignal> stop);

}  // namespace marvolt::session::ssh
