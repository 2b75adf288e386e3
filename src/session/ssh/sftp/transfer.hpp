#pragma once
// Downloads and uploads on a transfer channel of their own: the process-wide tuning, the
// pause and cancel flags the page sets by (session, operation), the `sftp-progress` events
// with exactly one final event per operation, and the two transfer loops.

#include "session/sftp/sftp_command.hpp"
#include "ssh_protocol/sftp/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::sftp {

inline constexpr std::string_view kProgressEvent = "sftp-progress";
inline constexpr std::string_view kCancelledText = "[CANCELLED] 传输已取消";
// The warning of an upload over a file whose permission bits the server would not set on the
// new file ({:04o}: the bits; {}: the server's answer).
inline constexpr std::string_view kPermissionsNotKept = "[PERMISSIONS_NOT_KEPT] 服务器拒绝设置文件权限 {:04o}，新文件未保留原文件的权限: {}";
inline constexpr std::uint32_t kDownloadChunk = 65536;
inline constexpr std::uint32_t kUploadChunk = 32768;

// ---- tuning ---------------------------------------------------------------------------------
// Written only by sftp_set_transfer_mode (or a bench); read by the transfers. A pacing rate
// of 0 means unpaced.
struct TransferTuning {
  std::uint64_t rate = 2u << 20;
  std::uint64_t upload_count = 16;
  std::uint64_t upload_batch_bytes = 256u << 10;
  std::uint64_t download_depth = 4;
};
void set_transfer_tuning(const TransferTuning& t);
TransferTuning transfer_tuning();
// The page's two modes: 16 MiB/s, 64, 512 KiB, 16, or 2 MiB/s, 16, 256 KiB, 4.
void set_transfer_mode(bool performance);

// ---- control --------------------------------------------------------------------------------
struct TransferFlags {
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};
// Enters fresh flags under (session, operation), replacing any there; the returned guard
// removes the key when it ends.
class TransferRegistration {
 public:
  TransferRegistration(std::string session_id, std::string op_id);
  ~TransferRegistration();
  TransferRegistration(const TransferRegistration&) = delete;
  TransferRegistration& operator=(const TransferRegistration&) = delete;
  TransferFlags& flags() { return *flags_; }
  std::shared_ptr<TransferFlags> shared() const { return flags_; }

 private:
  std::string session_id_, op_id_;
  std::shared_ptr<TransferFlags> flags_;
};
// No effect for a key nothing holds.
void pause_transfer(std::string_view session_id, std::string_view op_id);
void resume_transfer(std::string_view session_id, std::string_view op_id);
void cancel_transfer(std::string_view session_id, std::string_view op_id);
bool transfer_registered(std::string_view session_id, std::string_view op_id);

// ---- progress -------------------------------------------------------------------------------
// Speaks for one transfer request: its final event is sent exactly once, by finish(), or by
// the destructor (as an error) when the transfer ended without one.
class TransferEvents {
 public:
  TransferEvents(std::string session_id, std::string op_id, bool download, std::string local_path,
                 std::string remote_path);
  ~TransferEvents();
  TransferEvents(const TransferEvents&) = delete;
  TransferEvents& operator=(const TransferEvents&) = delete;

  void set_total(std::optional<std::uint64_t> total) { total_ = total; }
  // What a transfer that goes through still has to tell; the final event carries it.
  void set_warning(std::string text) { warning_ = std::move(text); }
  // Stores the count; emits when forced or when the interval (120 ms down, 200 ms up) passed.
  void progress(std::uint64_t transferred, bool force = false, std::string_view stage = "progress");
  // The final event: "done" without an error, "cancelled" for a text beginning
  // "[CANCELLED]", "error" otherwise. Later calls send nothing.
  void finish(const std::expected<void, std::string>& outcome);
  bool finished() const { return finished_; }
  // While held, finish() only keeps the final event; release_final() sends it (the
  // transfer's channel is put away first, so the next transfer finds it).
  void hold_final() { hold_ = true; }
  void release_final();

 private:
  void send_final(const std::expected<void, std::string>& outcome);
  void emit(std::string_view stage, std::optional<std::string> error);
  std::string session_id_, op_id_, local_path_, remote_path_;
  bool download_;
  std::optional<std::uint64_t> total_;
  std::optional<std::string> warning_;
  std::uint64_t transferred_ = 0;
  std::chrono::steady_clock::time_point last_;
  bool finished_ = false;
  bool hold_ = false;
  std::optional<std::expected<void, std::string>> held_;
};

// An operation identifier an upload may put into remote names: 1 to 128 of [A-Za-z0-9._-].
bool valid_op_id(std::string_view op_id);

// The requests of a batch's next file that go out while the file before it moves: a
// download's STAT and OPEN with the reads, an upload's LSTAT with the writes and, when it
// found nothing there, the OPEN that creates the file with the last writes and the CLOSE of
// the one before.
// Each file's own requests keep their order; a request given up meanwhile is asked again.
struct SentAhead {
  std::optional<vaska::sftp::RequestId> stat;  // STAT (download) or LSTAT (upload)
  std::optional<vaska::sftp::RequestId> open;
  std::optional<std::expected<vaska::sftp::SftpAttrs, vaska::sftp::SftpError>> lstat_result;  // taken already
};
// Queues the first requests of `next` (they go out with the next flush or wait).
void send_ahead(vaska::sftp::SftpClient& client, const SftpCommand& next, SentAhead& ahead);
// Takes what was sent ahead for `cmd`, which will not run: a handle is closed and a file
// created ahead removed.
boost::asio::awaitable<void> drop_ahead(vaska::sftp::SftpClient& client, const SftpCommand& cmd, SentAhead& ahead);

// The two loops, each on a channel used by nothing else. They send their own final event
// and return the failure text, if any. `ahead` holds what was sent ahead for this file;
// with `next`, the next file's first requests are sent ahead into `*next_ahead` (and an
// upload sends the LSTAT of `after_next` into `*after_ahead`).
boost::asio::awaitable<std::expected<void, std::string>> run_download(vaska::sftp::SftpClient& client, Download cmd,
                                                                       TransferEvents& events, TransferFlags& flags,
                                                                       SentAhead ahead, const SftpCommand* next,
                                                                       SentAhead* next_ahead);
boost::asio::awaitable<std::expected<void, std::string>> run_upload(vaska::sftp::SftpClient& client, Upload cmd,
                                                                     TransferEvents& events, TransferFlags& flags,
                                                                     SentAhead ahead, const SftpCommand* next,
                                                                     SentAhead* next_ahead, const SftpCommand* after_next,
                                                                     SentAhead* after_ahead);

}  // namespace marvolt::session::sftp
