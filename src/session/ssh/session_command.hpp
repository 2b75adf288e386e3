#pragma once
// The request queue of a live SSH session (a normal session or a clone): the only way the
// rest of the program acts on a live connection. Terminal input, resizes, encoding switches,
// closing, ZMODEM answers, remote commands, clones, tunnels and remote forwards travel as
// SshSessionCommand values down one bounded queue of 256 requests to the session's shell
// loop, which serves them in arrival order (handling a request itself or starting a task
// for it).
//
// Senders:
//   - Senders wait for room (co_await sender.send(cmd)) or try without waiting
//     (sender.try_send(cmd): Sent, Full or Closed); resizes and closes only try.
//   - A send fails once the loop has ended: the loop's Receiver is gone and the queue is
//     closed ("channel closed", kChannelClosedText).
//   - A request that expects an answer carries the sending half of a one-shot reply; the
//     requester keeps the receiving half.
//
// The serving loop answers every such request exactly once, or drops it: its reply
// half is then released unanswered, and the requester sees the reply closed (its
// RECV_FAILED). Releasing the Receiver (the loop's end) drops every request still queued,
// with their replies. When every Sender is gone, recv() ends: the loop treats that as
// Close.
//
// The SFTP request (`Sftp`) carries one file-browser command; the loop hands it to
// sftp::start_sftp_task (session/ssh/sftp/executor.hpp), which answers it.

#include "models/transfer.hpp"
#include "session/sftp/sftp_command.hpp"
#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/queue.hpp"
#include "ssh_protocol/channels.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace marvolt::session {

inline constexpr std::size_t kSessionQueueCapacity = 256;

// The display texts of the queue's failures (what the senders put after their own words).
inline constexpr std::string_view kChannelClosedText = "channel closed";
inline constexpr std::string_view kNoCapacityText = "no available capacity";

// Decides, once, whether a request is still wanted by a requester that stops waiting after
// a while. The serving side takes the claim before it acts; the requester withdraws it when
// its time is up. Whoever comes first wins: a withdrawn request must not be carried out,
// and a taken one is answered and waited for.
class RequestClaim {
 public:
  // Serving side: true when the request may be carried out (it was not withdrawn).
  bool take() { return settle(kTaken) == kTaken; }
  // Requester: true when the request was withdrawn before the serving side took it.
  bool withdraw() { return settle(kWithdrawn) == kWithdrawn; }

 private:
  static constexpr int kOpen = 0, kTaken = 1, kWithdrawn = 2;
  int settle(int to) {
    int expected = kOpen;
    state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    return expected == kOpen ? to : expected;
  }
  std::atomic<int> state_{kOpen};
};

template <class T>
using Reply = vaska::async::OneshotSender<T>;

// Output text, or an error text ("命令执行超时", "打开 exec 通道失败: …", "执行命令失败: …",
// "AUTOMATIC_COMMANDS_DISABLED: …").
using ExecOutcome = std::expected<std::string, std::string>;
// The canonical name of the encoding now in force, or an error text.
using EncodingOutcome = std::expected<std::string, std::string>;
using DoneOutcome = std::expected<void, std::string>;

struct SshSessionCommand {
  // Terminal input as text: the loop applies its line-end rule and the session's encoding.
  struct Write {
    std::string text;
  };
  // Terminal input as raw bytes, written unchanged.
  struct WriteBinary {
    std::vector<std::uint8_t> bytes;
  };
  // The size the page asked for; the sender has stored it in the entry's size cell too.
  struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  };
  // Switches the output decoder and the input encoding. `encoding` is canonical
  // ("utf-8", "gbk", …). The loop takes `claim` before it does anything and drops the
  // request when that fails: the requester has already answered "切换终端编码超时".
  struct SetEncoding {
    std::string encoding;
    std::shared_ptr<RequestClaim> claim;
    Reply<EncodingOutcome> reply;
  };
  // Ends the loop: end-of-file on the shell channel, `session-exit` with status 0.
  struct Close {};
  // Answers meant for the authentication chain; the loop discards them.
  struct KeyboardInteractiveResponse {
    std::vector<std::string> responses;
  };
  struct ZmodemSend {
    std::vector<models::ZmodemFileInfo> files;
  };
  struct ZmodemReceive {
    std::string folder;
  };
  struct ZmodemCancel {};
  // A command on a new exec channel of the connection, nothing typed into the terminal;
  // the loop's exec task applies a deadline of 10 s.
  struct Exec {
    std::string command;
    Reply<ExecOutcome> reply;
  };
  // The remote monitor's script, served like Exec.
  struct MonitorExec {
    std::string script;
    Reply<ExecOutcome> reply;
  };
  // Deadline max(timeout_secs, 1) seconds; recorded as exec kind "command".
  struct ExecWithTimeout {
    std::string command;
    std::uint64_t timeout_secs = 0;
    Reply<ExecOutcome> reply;
  };
  // A background probe the user did not ask for (exec kind "automatic-command"); refused
  // on Dropbear servers. The sender puts 10 s when its caller gives no time-out.
  struct AutomaticExec {
    std::string command;
    std::uint64_t timeout_secs = 0;
    Reply<ExecOutcome> reply;
  };
  // A second shell on the connection under `new_id` (trimmed). The optional texts are
  // already normalised (trimmed, none when empty; the directory sanitised); absent flags
  // stay absent (an absent automatic file name counts as true).
  struct Clone {
    std::string new_id;
    std::optional<std::string> remote_shell;
    std::optional<std::string> clone_initial_cwd;
    std::optional<std::string> session_log_mode;
    std::optional<std::string> session_log_dir;
    std::optional<std::string> local_cmd_post_connect;
    std::optional<std::string> local_cmd_pre_disconnect;
    std::optional<std::string> encoding;
    std::optional<std::string> host_label;
    std::optional<std::string> username;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<bool> session_log_auto_filename;
    std::optional<bool> x11_forward_enabled;
    std::optional<bool> x11_forward_trusted;
    Reply<DoneOutcome> reply;
  };
  // A direct-tcpip channel for a tunnel connection; `timeout_secs` bounds the opening.
  struct OpenDirectTcpip {
    std::string host;
    std::uint16_t port = 0;
    std::string originator_address;
    std::uint16_t originator_port = 0;
    std::uint64_t timeout_secs = 0;
    Reply<std::expected<vaska::Channel, std::string>> reply;
  };
  // A remote port forward on the server; the reply carries the port bound.
  struct RemoteForward {
    std::string address;
    std::uint16_t port = 0;
    Reply<std::expected<std::uint16_t, std::string>> reply;
  };
  struct CancelRemoteForward {
    std::string address;
    std::uint16_t port = 0;
    Reply<DoneOutcome> reply;
  };

  // One file-browser command. Interactive commands are answered with their result; a
  // download or upload is answered with Done once accepted (sftp::start_sftp_task).
  struct Sftp {
    sftp::SftpCommand command;
    Reply<sftp::SftpResult> reply;
  };

  using Request = std::variant<Write, WriteBinary, Resize, SetEncoding, Close, KeyboardInteractiveResponse, ZmodemSend,
                               ZmodemReceive, ZmodemCancel, Exec, MonitorExec, ExecWithTimeout, AutomaticExec, Clone,
                               OpenDirectTcpip, RemoteForward, CancelRemoteForward, Sftp>;

  template <class R>
  requires std::is_constructible_v<Request, R&&> SshSessionCommand(R&& request)
      : request(std::forward<R>(request)) {}  // NOLINT: implicit on purpose

  Request request;
};

using SshSessionSender = vaska::async::Sender<SshSessionCommand>;
using SshSessionReceiver = vaska::async::Receiver<SshSessionCommand>;

// A new request queue with room for kSessionQueueCapacity requests.
inline std::pair<SshSessionSender, SshSessionReceiver> make_session_queue() {
  return vaska::async::bounded<SshSessionCommand>(kSessionQueueCapacity);
}

// The display text of a failed try_send: "no available capacity" or "channel closed".
inline std::string_view try_send_failure_text(vaska::async::TrySend result) {
  return result == vaska::async::TrySend::Full ? kNoCapacityText : kChannelClosedText;
}

}  // namespace marvolt::session
