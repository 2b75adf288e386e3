#pragma once
// One running copy per user. The first copy listens on a Unix socket in $XDG_RUNTIME_DIR
// (mode 0600); a later copy connects, checks that the socket and its peer belong to the same
// user, hands over its command line and working folder as one JSON line
// {"argv":[...],"cwd":"..."}, waits for the first copy's answer and ends before it opens any
// window: with status 0 on "ok", with status 1 and the reason on "no" (a message the first
// copy could not read) or "no <reason>" (the page refused the launch: a host it cannot find,
// a link it cannot open). The first copy accepts only peers of its own user. A launch that
// names secrets by variable or file carries what the launching process read
// ("env":{name:value}, "files":{path:text}); only this private socket ever carries them.
//
// The first copy answers once its page has decided: each launch gets a number, and a page
// that takes the launch (taken()) answers it (answer()). A launch no page takes within
// kTakeWait, or that its page does not answer within kAnswerWait, is answered "ok": it waits
// for a page (a browser tab not open yet, the bridge switched off), and the launching shell is
// not held longer.

#include "shell/launch_secrets.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::single_instance {

struct Launch {
  std::vector<std::string> argv;  // the program first
  std::string cwd;
  launch_secrets::Secrets secrets;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// A launch's wire form: one JSON line, texts made valid UTF-8 (invalid bytes become U+FFFD).
std::string encode(const Launch& launch);
std::optional<Launch> decode(std::string_view line);

// This process's launch: its arguments and its working folder.
Launch current_launch(int argc, char** argv);

// "$XDG_RUNTIME_DIR/<identifier>.instance"; nothing when the variable is unset or relative.
std::optional<std::filesystem::path> socket_path(std::string_view identifier);

inline constexpr std::chrono::milliseconds kTakeWait{3000};
inline constexpr std::chrono::milliseconds kAnswerWait{10000};
// The longest refusal reason the first copy sends (longer ones are cut on a character).
inline constexpr std::size_t kMaxReasonBytes = 1024;

// The first copy's listening socket. Launches that arrive before deliver_to() is called wait
// in order; from then on each is posted to the UI thread with its number.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Starts accepting on the shared runtime.
  void start(boost::asio::io_context& io);
  // Called on the UI thread: `on_launch` runs there for every waiting and later launch.
  void deliver_to(std::function<void(Launch, std::uint64_t id)> on_launch);
  // A page has launch `id` and will answer it: its launcher waits up to kAnswerWait.
  void taken(std::uint64_t id);
  // The page's decision on launch `id`: nothing accepts it, a text refuses it with that
  // reason. Later answers to the same launch, and answers to unknown numbers, are ignored.
  void answer(std::uint64_t id, std::optional<std::string> refusal);
  // Stops accepting and removes the socket file (a restart, or the end of the process).
  void close();

  const std::filesystem::path& path() const;

  struct State;
  explicit Listener(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// The reason of a launch the running copy received and refused without one (a message it
// could not read).
inline constexpr std::string_view kRefused = "the running copy refused the launch";

struct Claimed {
  std::unique_ptr<Listener> listener;  // set: this is the first copy
  bool handed_over = false;            // true: another copy took the launch; end with 0
  // Set: the running copy took the launch and refused it for this reason; end with 1. The
  // launch is not started a second time.
  std::optional<std::string> refused;
};

// Becomes the first copy, or hands `self` to the running one. An error means neither worked
// (an unusable folder, a socket of another user, a copy that does not answer in `timeout`);
// the caller then goes on without single-instance behaviour.
std::expected<Claimed, std::string> claim(const std::filesystem::path& socket, const Launch& self,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace marvolt::shell::single_instance
