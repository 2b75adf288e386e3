/*
 * Keeps the process-wide table of live SSH sessions behind one mutex and carries out lookup,
 * insertion, removal, close and resize on it. A session stores its generation in its entry, so
 * that a later clean-up can tell whether the entry is still its own. Lookups hand out a sender
 * that is used after the lock is released, while close and resize make their non-waiting send
 * under it. A miss in get_session_sender also passes through a rate-limiting memory with a second
 * mutex, taken inside the first.
 */
#include "session/ssh/session_registry.hpp"

#include "runtime/debug_notation.hpp"
#include "runtime/debug_switch.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/operations.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace marvolt::session {
namespace {

using Clock = std::chrono::steady_clock;
using vaska::async::TrySend;

constexpr std::size_t kMissSampleSize = 5;

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TransparentHash, std::equal_to<>>;

struct Registry {
  std::mutex mutex;
  TextMap<SshSessionEntry> sessions;
  // Taken only inside `mutex`.
  std::mutex miss_mutex;
  SenderMissMemory misses;
};

// The object is never destroyed, so threads still running while the process exits can go on using
// it.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

auto log() { return logging::get(kSshSessionLogTarget); }

}  // namespace

bool SenderMissMemory::note(std::string_view id, Clock::time_point now) {
  if (auto it = misses_.find(id); it != misses_.end()) {
    // A suppressed miss leaves the stored time alone, so a steady stream of misses is still
    // reported every 5 s instead of being silenced for good.
    if (now - it->second < kReportInterval) return false;
    it->second = now;
  } else {
    misses_.emplace(std::string(id), now);
  }
  if (misses_.size() > kLimit) {
    // The entry just noted has age zero and survives this pass. If all 257 are younger than 60 s
    // nothing goes, and the clear below follows.
    std::erase_if(misses_, [&](const auto& m) { return now - m.second >= kForgetAge; });
    if (misses_.size() > kLimit) {
      misses_.clear();
      misses_.emplace(std::string(id), now);
    }
  }
  return true;
}

std::uint64_t next_session_generation() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order still gives each caller a distinct number, but it orders no other memory:
  // publishing the entry relies on the registry's mutex.
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::optional<SshSessionEntry> insert_session(std::string id, SshSessionEntry entry) {
  auto& r = registry();
  std::optional<SshSessionEntry> replaced;
  std::lock_guard lock(r.mutex);
  if (auto it = r.sessions.find(id); it != r.sessions.end()) {
    replaced = std::move(it->second);
    it->second = std::move(entry);
  } else {
    r.sessions.emplace(std::move(id), std::move(entry));
  }
  return replaced;
}

bool insert_session_if_absent(std::string id, SshSessionEntry entry) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // When the identifier is taken, the stored entry stays as it is and the rejected one dies with
  // the parameter, after the lock is released.
  return r.sessions.try_emplace(std::move(id), std::move(entry)).second;
}

std::optional<SshSessionEntry> remove_session(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return std::nullopt;
  auto entry = std::move(it->second);
  r.sessions.erase(it);
  return entry;
}

CurrentRemoval remove_session_if_current(std::string_view id, std::uint64_t generation) {
  auto& r = registry();
  std::optional<SshSessionEntry> removed;  // released after the lock
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return {CurrentRemoval::Outcome::NotFound, 0};
  // Compared and erased in one hold of the lock, so no newer entry can slip in between. With 2
  // stored, a clean-up carrying 1 gets GenerationMismatch and 2.
  if (it->second.generation != generation) {
    return {CurrentRemoval::Outcome::GenerationMismatch, it->second.generation};
  }
  removed = std::move(it->second);
  r.sessions.erase(it);
  return {CurrentRemoval::Outcome::Removed, generation};
}

bool session_exists(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.contains(id);
}

std::size_t session_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.size();
}

std::optional<SshSessionSender> lookup_session_sender(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return std::nullopt;
  return it->second.sender;
}

std::optional<SshSessionSender> get_session_sender(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.sessions.find(id); it != r.sessions.end()) return it->second.sender;
  bool report = false;
  {
    std::lock_guard miss_lock(r.miss_mutex);
    report = r.misses.note(id, Clock::now());
  }
  if (!report) return std::nullopt;
  // The views point into the map's keys, so the sample must be logged before `mutex` is released.
  // The map is unordered: which five identifiers appear is arbitrary.
  std::vector<std::string_view> sample;
  for (const auto& [key, entry] : r.sessions) {
    if (sample.size() == kMissSampleSize) break;
    sample.push_back(key);
  }
  log()->warn("[ssh] get_session_sender: NOT FOUND id={}, available_count={}, sample={}", id, r.sessions.size(),
              runtime::debug_text_list(sample));
  return std::nullopt;
}

std::expected<void, std::string> ssh_close(const std::string& id) {
  log()->debug("[ssh] ssh_close called: id={}", id);
  auto& r = registry();
  // Declared outside the locked block, so what the entry holds is released when the function
  // returns, with the mutex free.
  std::optional<SshSessionEntry> entry;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(id);
    if (it == r.sessions.end()) {
      log()->warn("[ssh] ssh_close: sender not found in SESSIONS: id={}", id);
      return std::unexpected(std::string("会话不存在"));
    }
    entry = std::move(it->second);
    r.sessions.erase(it);
    log()->debug("[ssh] ssh_close removed sender from SESSIONS: id={}", id);
    log()->debug("[ssh] ssh_close session gen={}", entry->generation);
    // A full or closed queue drops the request: the loop also ends once its senders are gone.
    (void)entry->sender.try_send(SshSessionCommand::Close{});
  }
  // The tunnels are stopped by a task of their own, never under the registry's lock.
  if (auto stop = session_operations()->tunnels.stop_session_tunnels) {
    // post never runs the task inside this call, so the task owns its callback and a copy of `id`,
    // whose referent may be gone by then.
    boost::asio::post(runtime::io(), [stop = std::move(stop), id]() { stop(id); });
  }
  return {};
}

std::expected<void, std::string> ssh_resize(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return std::unexpected(std::string("会话不存在"));
  const bool debug = runtime::debug_logs_enabled();
  auto& entry = it->second;
  // Stored before the send, so a size whose request finds the queue full is already in the cell.
  // 80 by 24 is stored as 80 × 65536 + 24 = 5242904.
  if (entry.requested_size) entry.requested_size->store(pack_size(cols, rows));
  switch (entry.sender.try_send(SshSessionCommand::Resize{cols, rows})) {
    case TrySend::Sent:
      if (debug) log()->debug("[ssh] resize requested (queued): id={}, cols={}, rows={}", id, cols, rows);
      return {};
    case TrySend::Full:
      if (debug)
        log()->debug("[ssh] resize requested (queue full -> coalesced): id={}, cols={}, rows={}", id, cols, rows);
      return {};
    case TrySend::Closed:
      break;
  }
  return std::unexpected(std::string("会话已关闭"));
}

}  // namespace marvolt::session
