#pragma once
// The ZMODEM handler of one SSH terminal, in its idle form: every chunk of shell output
// comes back as terminal text, nothing is ever detected, and a cancel answers as a cancel
// outside a transfer does (the abort bytes, a carriage return, the error event). The
// transfer engine replaces this file with the full handler of the same interface; the
// shell loop and the output bridge are written against that interface.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace marvolt::zmodem {

using Bytes = std::vector<std::uint8_t>;

enum class ZmodemDetection : std::uint8_t { SzSend, RzReceive };

// One file of an upload, as the page offers it.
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
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t file_index = 0;
  std::uint64_t total_files = 0;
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
struct ContinueSending {};
}  // namespace output

using ZmodemOutput =
    std::variant<output::TerminalData, output::Consumed, output::SendData, output::Event, output::ContinueSending>;
using ZmodemOutputs = std::vector<ZmodemOutput>;

// Eight CAN, then eight backspaces.
extern const Bytes kCancelSequence;

enum class ZmodemHandlerState : std::uint8_t { Idle, WaitingForFiles, WaitingForSaveDir, Sending, Receiving, Cancelling };

class ZmodemHandler {
 public:
  using Clock = std::chrono::steady_clock;

  ZmodemOutputs handle_incoming_data(std::span<const std::uint8_t> chunk);
  ZmodemOutputs provide_files(std::vector<ZmodemFileInfo> files);
  ZmodemOutputs provide_save_dir(std::filesystem::path dir);
  std::optional<ZmodemOutputs> check_cancel_timeout();
  ZmodemOutputs finish_unconfirmed_upload();
  void reset_handler() {}
  ZmodemOutputs cancel_zmodem_transfer();

  ZmodemHandlerState state() const { return ZmodemHandlerState::Idle; }
  bool is_idle() const { return true; }
  bool cancel_requested() const { return false; }
  bool awaiting_final_answer() const { return false; }
};

}  // namespace marvolt::zmodem
