#pragma once
// The ZMODEM handler of one SSH terminal: every chunk of shell-channel output passes
// through it. While idle it runs the start detector and hands the bytes back as terminal
// text; once the remote runs rz or sz it swallows the output, asks the page for files or a
// folder, and runs the send or receive session until the transfer ends, fails or is
// cancelled. It does no I/O on the channel or the page: every operation returns the
// ordered outputs (terminal bytes, channel bytes, page events, two markers) for its caller
// to apply. It reads upload files and writes downloads itself, synchronously.
//
// Downloads land only in the chosen folder: a received name is cleaned
// (sanitize_file_name), "", "." and ".." are refused, the name is cut to 255 bytes, and
// the file is created with O_CREAT|O_EXCL|O_NOFOLLOW, a taken name becoming "name (1).ext",
// "name (2).ext"… A file that cannot be created is skipped (ZSKIP) and reported as failed;
// a file that ends short of its announced size is reported as failed too. A download that
// stops inside a file (a cancel from either end, a bound, the session's end) reports that
// file failed and removes what was written of it.
//
// Timing is the caller's: it calls check_cancel_timeout every 500 ms while cancelling,
// and check_peer_timeouts whenever peer_deadline() passes while sending or receiving
// (a quiet peer is asked again after 10 s; 60 s without a byte from it cancels).

#include "runtime/files.hpp"
#include "zmodem/header.hpp"
#include "zmodem/sentry.hpp"
#include "zmodem/session.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace marvolt::zmodem {

// One file of an upload, as the page offers it (size and time are read from the file).
struct ZmodemFileInfo {
  std::filesystem::path path;
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;
};

namespace event {
struct Detected {
  ZmodemDetection kind;
};
struct RequestFiles {};
struct RequestSaveDir {};
struct FileStart {
  std::string name;  // for downloads, the name written
  std::uint64_t size = 0;
  std::uint64_t file_index = 0;
  std::uint64_t total_files = 0;  // 0 for downloads
  bool is_upload = false;
};
struct Progress {
  std::string name;
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
};
struct Complete {
  std::string name;
  std::optional<std::string> error;
  std::uint64_t size = 0;
  bool success = true;
};
struct Finished {
  std::uint64_t files_count = 0;
  bool success = true;
};
struct Error {
  std::string message;
};
}  // namespace event

using ZmodemEvent = std::variant<event::Detected, event::RequestFiles, event::RequestSaveDir, event::FileStart,
                                 event::Progress, event::Complete, event::Finished, event::Error>;

namespace output {
struct TerminalData {
  Bytes bytes;
};
struct Consumed {};
struct SendData {
  Bytes bytes;
};
struct Event {
  ZmodemEvent event;
};
// continue_sending stopped after its pass; drive the sending step again.
struct ContinueSending {};
}  // namespace output

using ZmodemOutput =
    std::variant<output::TerminalData, output::Consumed, output::SendData, output::Event, output::ContinueSending>;
using ZmodemOutputs = std::vector<ZmodemOutput>;

// Eight CAN, then eight backspaces.
extern const Bytes kCancelSequence;
extern const Bytes kCancelText;   // "\r\n" yellow "[ZMODEM]" " Transfer cancelled. Cleaning up...\r\n"
extern const Bytes kRestoreText;  // "\r\n" green "[ZMODEM]" " Cleanup complete.\r\n"

inline constexpr std::uint64_t kProgressEveryBytes = 131072;
inline constexpr std::uint64_t kSendPassBytes = 262144;
inline constexpr std::size_t kWriteBufferBytes = 131072;
inline constexpr std::string_view kPeerSilent = "对端无响应 (60s)";
inline constexpr std::string_view kFileShrank = "文件在发送中变短";

struct ZmodemTimeouts {
  std::chrono::milliseconds cancel_quiet{1000};  // Cancelling ends after this much quiet
  std::chrono::milliseconds rerequest{10'000};   // a quiet peer is asked again
  std::chrono::milliseconds peer_silence{60'000};  // a peer this quiet ends the transfer
};

enum class ZmodemHandlerState : std::uint8_t { Idle, WaitingForFiles, WaitingForSaveDir, Sending, Receiving, Cancelling };

class ZmodemHandler {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ZmodemHandler(Now now = {}, ZmodemTimeouts timeouts = {});
  ~ZmodemHandler();
  ZmodemHandler(ZmodemHandler&&) noexcept;
  ZmodemHandler& operator=(ZmodemHandler&&) noexcept;

  // Every chunk of shell-channel output, standard and extended alike, in arrival order.
  // A chunk handed over whole is passed on as terminal text without a copy.
  ZmodemOutputs handle_incoming_data(std::span<const std::uint8_t> chunk);
  ZmodemOutputs handle_incoming_data(Bytes&& chunk);
  // The page's upload list (empty: the user chose nothing) and download folder.
  ZmodemOutputs provide_files(std::vector<ZmodemFileInfo> files);
  ZmodemOutputs provide_save_dir(std::filesystem::path dir);
  // One step of the upload's send session (Nothing when no upload runs), to hand to
  // continue_sending.
  SessionOutput process_send();
  void continue_sending(SessionOutput step, ZmodemOutputs& out);
  // Cancelling, and more than 1,000 ms quiet since the last remote output: back to idle.
  std::optional<ZmodemOutputs> check_cancel_timeout();
  // Sending or receiving: asks a quiet peer again, or ends the transfer after 60 s without
  // a byte from it. Empty when nothing is due.
  ZmodemOutputs check_peer_timeouts();
  // When check_peer_timeouts next has something to do; none outside a transfer.
  std::optional<Clock::time_point> peer_deadline() const;
  // The remote never gave the upload's final answer: ZFIN, "OO", CR, a failed finish.
  ZmodemOutputs finish_unconfirmed_upload();
  void reset_handler();
  // The page's cancel, or Ctrl+C typed while busy.
  ZmodemOutputs cancel_zmodem_transfer();

  ZmodemHandlerState state() const;
  bool is_idle() const { return state() == ZmodemHandlerState::Idle; }
  bool cancel_requested() const { return cancel_requested_; }
  // Sending, and waiting for the remote's answer to the ZFIN or to the last file's end.
  bool awaiting_final_answer() const;
  const ZmodemSendSession* send_session() const;
  // What the session holds of the remote's bytes while it waits for the rest of a frame.
  std::size_t buffered_bytes() const;

 private:
  struct Impl;
  // `owned`, when given, holds the bytes of `chunk` and may be moved out.
  ZmodemOutputs take_incoming(std::span<const std::uint8_t> chunk, Bytes* owned);
  // The detector and the upload's list and counts, as at the start.
  void forget_transfer();
  ZmodemOutputs abort_transfer(std::string message);
  void end_in_error(ZmodemOutputs& out, std::string message, bool remote_cancelled, bool carriage_return);
  void receive_steps(ZmodemOutputs& out);
  Clock::time_point now() const;

  Now now_;
  ZmodemTimeouts timeouts_;
  ZmodemSentry sentry_;
  std::vector<ZmodemFileInfo> upload_files_;
  std::size_t upload_index_ = 0;
  std::uint64_t upload_sent_ = 0;
  std::uint64_t upload_last_progress_ = 0;
  bool cancel_requested_ = false;
  unsigned can_run_ = 0;
  Clock::time_point peer_seen_{};
  Clock::time_point last_nudge_{};
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvolt::zmodem
