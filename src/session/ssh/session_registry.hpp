#pragma once
// The registry of live SSH sessions (SESSIONS): session identifier → the sending end of the
// session's request queue, the generation of this start of the session, and the shared size
// cell. Every feature that talks to a live SSH session finds its queue here.
//
// Who changes it:
//   - The session start takes a generation (next_session_generation), creates the queue
//     (make_session_queue) and a size cell of 0, and inserts the entry (insert_session,
//     which hands back an entry it replaced).
//   - A clone inserts only when the identifier is free (insert_session_if_absent), with
//     its own queue and generation and a cell holding its opening size.
//   - ssh_close removes the entry at the page's request.
//   - The session's own clean-up removes it only while it still holds its generation
//     (remove_session_if_current), so a session that ends late never removes a newer one
//     under the same identifier.
//
// Identifiers are compared byte for byte. The registry's mutex is held for one lookup,
// insertion or removal (and, in ssh_close and ssh_resize, for the non-waiting send made
// under it), never across a wait. Lock order: SESSIONS, then the miss memory of
// get_session_sender; no other lock is taken inside.

#include "session/ssh/session_command.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marvolt::session {

inline constexpr std::string_view kSshSessionLogTarget = "marvolt_lib::session::ssh::session";

// The last terminal size requested, as cols × 65536 + rows; 0 until one is requested. Both
// sides load and store the whole word at once, so columns and rows always change together.
using SizeCell = std::shared_ptr<std::atomic<std::uint32_t>>;
inline std::uint32_t pack_size(std::uint16_t cols, std::uint16_t rows) {
  return (static_cast<std::uint32_t>(cols) << 16) | rows;
}
inline SizeCell make_size_cell(std::uint32_t packed = 0) {
  return std::make_shared<std::atomic<std::uint32_t>>(packed);
}

struct SshSessionEntry {
  SshSessionSender sender;
  std::uint64_t generation = 0;
  SizeCell requested_size;
};

// The next generation: 1 for the first SSH session or clone of the process, then one more
// for each (one atomic step; never repeats).
std::uint64_t next_session_generation();

// Inserts or replaces; gives back the entry that was replaced.
std::optional<SshSessionEntry> insert_session(std::string id, SshSessionEntry entry);
// Inserts only when the identifier has no entry, in one hold of the lock; false otherwise.
bool insert_session_if_absent(std::string id, SshSessionEntry entry);
// Takes the entry out; nothing when absent.
std::optional<SshSessionEntry> remove_session(std::string_view id);

struct CurrentRemoval {
  enum class Outcome { Removed, NotFound, GenerationMismatch } outcome = Outcome::NotFound;
  std::uint64_t current_generation = 0;  // the stored generation, for a mismatch
};
// Removes the entry only while it carries `generation`.
CurrentRemoval remove_session_if_current(std::string_view id, std::uint64_t generation);

bool session_exists(std::string_view id);
std::size_t session_count();

// A copy of the entry's sender, or none; reports nothing. The input and encoding commands
// and the close and resize use this (they word their own failures).
std::optional<SshSessionSender> lookup_session_sender(std::string_view id);

// The memory behind the rate limit of get_session_sender's "not found" report: a miss of an
// identifier is reported unless one was reported less than 5 s before. Past 256 identifiers
// it forgets those reported 60 s ago or more, and is emptied (keeping only the newest) when
// that is not enough. Not locked: its owner locks it.
class SenderMissMemory {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kReportInterval = std::chrono::seconds(5);
  static constexpr auto kForgetAge = std::chrono::seconds(60);
  static constexpr std::size_t kLimit = 256;

  // Whether a miss of `id` at `now` is reported; remembers it when it is.
  bool note(std::string_view id, Clock::time_point now);
  std::size_t size() const { return misses_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Clock::time_point, Hash, std::equal_to<>> misses_;
};

// A copy of the entry's sender, or none. A miss is logged as a warning "[ssh]
// get_session_sender: NOT FOUND id=…, available_count=…, sample=[…]" at most once in 5 s per
// identifier (the memory of misses forgets entries 60 s old once it holds more than 256
// identifiers, and is emptied when that is not enough). It never checks whether the loop
// still runs: a send on the copy then fails. Used by exec, clones, SFTP, tunnels, ZMODEM and
// the monitor.
std::optional<SshSessionSender> get_session_sender(std::string_view id);

// The page's close of an SSH session: removes the entry, offers Close to the loop without
// waiting (dropped when the queue is full or closed), starts the stopping of the session's
// tunnels and releases the registry's sender. "会话不存在" when there was no entry.
std::expected<void, std::string> ssh_close(const std::string& id);

// Stores the size in the entry's cell, then offers Resize without waiting: a full queue is
// no failure (the loop applies the cell's size at its next tick), a closed one "会话已关闭",
// no entry "会话不存在".
std::expected<void, std::string> ssh_resize(const std::string& id, std::uint16_t cols, std::uint16_t rows);

}  // namespace marvolt::session
