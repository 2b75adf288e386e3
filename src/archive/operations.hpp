#pragma once
// Running archive operations: the process-wide table through which the page cancels one by
// its operation id, and the `archive-progress` events the workers send.

#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::archive {

// The failure text of a cancelled operation; the commands map any text holding it to CANCELLED.
inline constexpr std::string_view kCancelledText = "操作已取消";
inline constexpr std::string_view kProgressEvent = "archive-progress";
// Log target of the archive workers.
inline constexpr std::string_view kLogTarget = "marvolt_lib::utils::archive";

// Shared between the table entry and the worker, which reads it without the table's lock.
struct ArchiveCancelFlag {
  std::atomic<bool> cancelled{false};
};
using CancelFlag = std::shared_ptr<ArchiveCancelFlag>;

// Enters a fresh flag under `op_id`, replacing the flag of a still running operation that
// used the same id (later cancels reach only the new one).
CancelFlag register_archive_op(const std::string& op_id);
// Removes the entry under `op_id` only while it still holds `flag`, so that an operation
// that shared its id with a later one never takes the later one's entry away.
void unregister_archive_op(const std::string& op_id, const CancelFlag& flag);
// Sets the cancel flag of the running operation `op_id`; false when there is none.
bool cancel_archive_op(const std::string& op_id);

// Registers on construction and unregisters on every way out.
class OperationGuard {
 public:
  explicit OperationGuard(std::string op_id) : op_id_(std::move(op_id)), flag_(register_archive_op(op_id_)) {}
  ~OperationGuard() { unregister_archive_op(op_id_, flag_); }
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  bool cancelled() const { return flag_->cancelled.load(std::memory_order_relaxed); }
  const std::string& op_id() const { return op_id_; }

 private:
  std::string op_id_;
  CancelFlag flag_;
};

// The payload of `archive-progress`.
struct ArchiveProgress {
  std::string op_id;
  std::string phase;  // "scanning", "compressing", "extracting", "done"
  std::uint64_t files_processed = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_processed = 0;
  std::uint64_t bytes_total = 0;
  std::string current_file;
  std::optional<std::string> error;
  std::optional<std::string> renamed_to;  // the key is left out when absent
};

boost::json::value progress_json(const ArchiveProgress& progress);
// Sends the event to every page; a failure to send is ignored.
void emit_archive_progress(const ArchiveProgress& progress);

// The progress events of one worker, in the order every worker sends them: "scanning",
// the event opening the work phase, one after every tenth finished file and the last one,
// and "done".
class ProgressReporter {
 public:
  ProgressReporter(std::string op_id, std::string work_phase)
      : op_id_(std::move(op_id)), work_phase_(std::move(work_phase)) {}

  void scanning(std::string_view status, std::uint64_t bytes_total);
  void open_work(std::uint64_t files_total, std::uint64_t bytes_total, std::string_view status);
  // Counts one finished file of `bytes` bytes; sends an event when the count is a multiple
  // of ten or reaches the total.
  void file_done(std::uint64_t bytes, std::string_view item);
  // The "done" event with the running counts.
  void done(std::optional<std::string> renamed_to = std::nullopt);
  // The "done" event of a worker that finished everything it counted: processed = totals.
  void done_all();

  std::uint64_t files_processed() const { return files_processed_; }
  std::uint64_t bytes_processed() const { return bytes_processed_; }

 private:
  ArchiveProgress base(std::string phase) const;

  std::string op_id_;
  std::string work_phase_;
  std::uint64_t files_total_ = 0;
  std::uint64_t bytes_total_ = 0;
  std::uint64_t files_processed_ = 0;
  std::uint64_t bytes_processed_ = 0;
};

}  // namespace marvolt::archive
