#pragma once
// Pseudo terminals and the programs that run in them.
//
//   auto pair = open_pseudo_terminal({.rows = 24, .cols = 80});
//   auto child = pair->slave.start_child(std::move(command));
//   auto writer = pair->master.take_writer();
//   auto reader = pair->master.clone_reader();
//   // release the slave now, so that the output ends when the program's side closes
//
//   // on the one reader thread:
//   while (auto n = reader->read(buffer)) { if (*n == 0) break; ...forward... }
//   reader->finish();   // ends and reaps the program
//
// The program runs as the leader of a new session whose controlling terminal is the
// pseudo terminal (setsid, TIOCSCTTY), with a snapshot of our environment and every
// descriptor above 2 closed, found along PATH as execvp finds it.
//
// Ending: `kill` (or releasing the last PtyMaster and PtySlave, as when a session is
// replaced) sends SIGHUP and SIGCONT to the program's process group and to the terminal's
// foreground process group, and makes every reader's `read` report the end of output at
// once, whoever else still holds the terminal open. The reader's `finish` then waits until
// two seconds after that SIGHUP, sends SIGKILL to the same groups, and reaps the program.
// An output that ends on its own (the program exited, or closed the terminal) is reaped at
// once; a program still running then is ended as if killed.
//
// Input never blocks: `PtyWriter::write` writes what the terminal takes now and queues the
// rest (bounded), and the reader thread writes the queued bytes, in order, whenever the
// terminal takes more. No call here waits on another thread, and none holds a lock across
// a blocking call.

#include "pseudo_terminal/cmdbuilder.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillterm {

struct TerminalSize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

struct ChildExitStatus {
  // The exit code, or 128 plus the number of the signal that ended the program.
  std::uint32_t code = 0;
  std::optional<int> signal;
  friend bool operator==(const ChildExitStatus&, const ChildExitStatus&) = default;
};

// Input queued beyond what the terminal has taken; a write that would pass it is refused.
inline constexpr std::size_t kMaxPendingInput = 16 * 1024 * 1024;
// Between the SIGHUP of an ending and the SIGKILL.
inline constexpr std::chrono::milliseconds kKillGrace{2000};

namespace detail {
struct Terminal;
}
struct PseudoTerminalPair;

class ChildProcess {
 public:
  ChildProcess() = default;

  // Asks the program to end (see the top of this file). Does not wait; always succeeds;
  // a program that has ended already is left as it is.
  void kill();
  // The program's status once it has ended, else none. The program is not reaped here.
  std::optional<ChildExitStatus> poll_exit() const;
  // Waits until the program has ended.
  ChildExitStatus wait_exit() const;
  std::optional<std::uint32_t> process_id() const;

  // Ends the program at once (SIGKILL to its groups) and reaps it: for a start that cannot
  // go on, such as a reader thread that did not start.
  ChildExitStatus terminate_now();

  explicit operator bool() const { return static_cast<bool>(t_); }

 private:
  friend class PtySlave;
  friend std::size_t end_processes(std::span<ChildProcess>, std::chrono::milliseconds);
  explicit ChildProcess(std::shared_ptr<detail::Terminal> t) : t_(std::move(t)) {}
  std::shared_ptr<detail::Terminal> t_;
};

class PtyReader {
 public:
  PtyReader() = default;
  PtyReader(PtyReader&&) noexcept;
  PtyReader& operator=(PtyReader&&) noexcept;
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;
  ~PtyReader();

  // Blocks until output arrives (the count), the output has ended (0: every holder of the
  // program's side closed it, the program exited, or the terminal was killed or released),
  // or reading failed (the system's error text). Also writes queued input meanwhile.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  // Output that is there already, without waiting: the count, 0 when none is (also at the
  // end of the output, which the next `read` reports).
  std::size_t read_ready(std::span<char> buffer);

  // After the output has ended: makes sure the program has ended and reaps it (see the top
  // of this file); its status, or none when no program was started. May wait up to the
  // kill grace.
  std::optional<ChildExitStatus> finish();

 private:
  friend class PtyMaster;
  PtyReader(std::shared_ptr<detail::Terminal> t, int fd) : t_(std::move(t)), fd_(fd) {}
  std::shared_ptr<detail::Terminal> t_;
  int fd_ = -1;
  unsigned reads_since_check_ = 0;
};

class PtyWriter {
 public:
  PtyWriter() = default;

  // Hands all of `bytes` to the terminal, in order after earlier writes: what it takes now
  // is written, the rest queued for the reader thread. Refused when the terminal has ended
  // or when the queue would pass kMaxPendingInput (then nothing of `bytes` is taken).
  std::expected<void, std::string> write(std::span<const char> bytes);
  std::expected<void, std::string> flush() { return {}; }
  // Bytes queued and not yet taken by the terminal.
  std::size_t pending() const;

 private:
  friend class PtyMaster;
  explicit PtyWriter(std::shared_ptr<detail::Terminal> t) : t_(std::move(t)) {}
  std::shared_ptr<detail::Terminal> t_;
};

class PtyMaster {
 public:
  PtyMaster() = default;
  PtyMaster(PtyMaster&&) noexcept;
  PtyMaster& operator=(PtyMaster&&) noexcept;
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;
  ~PtyMaster();

  // Sets the size the program sees (it gets SIGWINCH); kept only when that succeeds.
  std::expected<void, std::string> resize_pseudo_console(TerminalSize size);
  TerminalSize console_size() const;
  // A reader with its own descriptor; several readers are independent of one another.
  std::expected<PtyReader, std::string> clone_reader();
  // The one writer of the terminal's input; a second call fails.
  std::expected<PtyWriter, std::string> take_writer();

 private:
  friend std::expected<PseudoTerminalPair, std::string> open_pseudo_terminal(TerminalSize);
  explicit PtyMaster(std::shared_ptr<detail::Terminal> t);
  void release();
  std::shared_ptr<detail::Terminal> t_;
};

class PtySlave {
 public:
  PtySlave() = default;
  PtySlave(PtySlave&&) noexcept;
  PtySlave& operator=(PtySlave&&) noexcept;
  PtySlave(const PtySlave&) = delete;
  PtySlave& operator=(const PtySlave&) = delete;
  ~PtySlave();

  // Starts the program on this terminal; the description is used up either way. Fails
  // with the setup or exec error, for which the child is reaped before this returns:
  // "execvp `<command line>` in cwd `<directory or None>` failed: <error>".
  std::expected<ChildProcess, std::string> start_child(CommandBuilder command);

 private:
  friend std::expected<PseudoTerminalPair, std::string> open_pseudo_terminal(TerminalSize);
  explicit PtySlave(std::shared_ptr<detail::Terminal> t);
  void release();
  std::shared_ptr<detail::Terminal> t_;
};

struct PseudoTerminalPair {
  PtySlave slave;
  PtyMaster master;
};

// A new pseudo terminal of the given size; its descriptors are close-on-exec.
std::expected<PseudoTerminalPair, std::string> open_pseudo_terminal(TerminalSize size);

// For quitting: asks every program to end, waits until all have ended or `grace` has
// passed, and sends SIGKILL to what is left. Returns how many needed the SIGKILL.
std::size_t end_processes(std::span<ChildProcess> children, std::chrono::milliseconds grace = kKillGrace);

}  // namespace quillterm
