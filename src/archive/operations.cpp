/*
 * Maps operation ids to shared cancel flags behind one lock, and turns a worker's running counts
 * into progress events. A cancel only raises the flag; the worker stops when it next polls it.
 * Progress calls build a snapshot from the reporter's counters, adjust it, and pass it through
 * JSON to the event sender. The counters have no lock, so one reporter must not be used from two
 * threads at once.
 */
#include "archive/operations.hpp"

#include "runtime/events.hpp"

#include <boost/json/object.hpp>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace marvolt::archive {
namespace {

struct OperationTable {
  std::shared_mutex mutex;
  std::unordered_map<std::string, CancelFlag> entries;
};

OperationTable& table() {
  static OperationTable* t = new OperationTable();  // lives to the end of the process
  return *t;
}

}  // namespace

CancelFlag register_archive_op(const std::string& op_id) {
  auto flag = std::make_shared<ArchiveCancelFlag>();
  auto& t = table();
  std::unique_lock lock(t.mutex);
  t.entries[op_id] = flag;
  return flag;
}

void unregister_archive_op(const std::string& op_id, const CancelFlag& flag) {
  auto& t = table();
  std::unique_lock lock(t.mutex);
  auto it = t.entries.find(op_id);
  if (it != t.entries.end() && it->second == flag) t.entries.erase(it);
}

bool cancel_archive_op(const std::string& op_id) {
  auto& t = table();
  // A shared lock is enough: the map is only read, and the flag changed through it is atomic.
  std::shared_lock lock(t.mutex);
  auto it = t.entries.find(op_id);
  if (it == t.entries.end()) return false;
  it->second->cancelled.store(true, std::memory_order_relaxed);
  return true;
}

boost::json::value progress_json(const ArchiveProgress& p) {
  boost::json::object o;
  o["op_id"] = p.op_id;
  o["phase"] = p.phase;
  o["files_processed"] = p.files_processed;
  o["files_total"] = p.files_total;
  o["bytes_processed"] = p.bytes_processed;
  o["bytes_total"] = p.bytes_total;
  o["current_file"] = p.current_file;
  if (p.error) {
    o["error"] = *p.error;
  } else {
    // The key stays present as null without an error, unlike the rename key below.
    o["error"] = nullptr;
  }
  if (p.renamed_to) o["renamed_to"] = *p.renamed_to;
  return o;
}

void emit_archive_progress(const ArchiveProgress& progress) {
  try {
    // Building the payload is inside the try too, so an exception there is also swallowed.
    runtime::emit(kProgressEvent, progress_json(progress));
  } catch (...) {
    // A page that cannot be reached does not stop the work.
  }
}

ArchiveProgress ProgressReporter::base(std::string phase) const {
  ArchiveProgress p;
  p.op_id = op_id_;
  p.phase = std::move(phase);
  p.files_processed = files_processed_;
  p.files_total = files_total_;
  p.bytes_processed = bytes_processed_;
  p.bytes_total = bytes_total_;
  return p;
}

void ProgressReporter::scanning(std::string_view status, std::uint64_t bytes_total) {
  ArchiveProgress p = base("scanning");
  // Set on this event only; the stored total stays as it was until the work phase opens.
  p.bytes_total = bytes_total;
  p.current_file = status;
  emit_archive_progress(p);
}

void ProgressReporter::open_work(std::uint64_t files_total, std::uint64_t bytes_total, std::string_view status) {
  files_total_ = files_total;
  bytes_total_ = bytes_total;
  // Cleared before the snapshot, so the opening event reports zero progress.
  files_processed_ = 0;
  bytes_processed_ = 0;
  ArchiveProgress p = base(work_phase_);
  p.current_file = status;
  emit_archive_progress(p);
}

void ProgressReporter::file_done(std::uint64_t bytes, std::string_view item) {
  ++files_processed_;
  bytes_processed_ += bytes;
  // With 23 files, events go out at 10, 20 and 23; the other calls only count.
  if (files_processed_ % 10 != 0 && files_processed_ != files_total_) return;
  ArchiveProgress p = base(work_phase_);
  p.current_file = item;
  emit_archive_progress(p);
}

void ProgressReporter::done(std::optional<std::string> renamed_to) {
  ArchiveProgress p = base("done");
  p.renamed_to = std::move(renamed_to);
  emit_archive_progress(p);
}

}  // namespace marvolt::archive

namespace marvolt::archive {
void ProgressReporter::done_all() {
  // Overwrites the running counts, so 7 counted of 9 is reported as 9 of 9.
  files_processed_ = files_total_;
  bytes_processed_ = bytes_total_;
  done();
}
}  // namespace marvolt::archive
