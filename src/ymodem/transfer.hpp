#pragma once
// The YMODEM transfer of one serial port: its sender or receiver, and the events that
// report its course. It neither reads nor writes the port: it is handed what the port read
// and the passing of time, and returns the bytes to write and the events to emit, in order.

#include "models/transfer.hpp"
#include "ymodem/receiver.hpp"
#include "ymodem/sender.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::ymodem {

inline constexpr std::uint64_t kProgressStep = 8192;

// The page's optional `config` as the transfer's settings.
YmodemSettings resolve_settings(const std::optional<models::YmodemConfigDto>& config);

enum class YmodemMode { Idle, Sending, Receiving };

struct YmodemHandler {
  std::optional<YmodemSender> sender;
  std::optional<YmodemReceiver> receiver;
  std::optional<std::string> last_state_text;
  std::uint64_t last_progress = 0;
  std::uint64_t progress_step = kProgressStep;
  YmodemMode mode = YmodemMode::Idle;
};

namespace output {
struct SendData {
  Bytes bytes;
};
struct Event {
  models::YmodemEvent event;  // serial_id left empty: the caller knows the port
};
}  // namespace output
using YmodemOutput = std::variant<output::SendData, output::Event>;

// Fails with "文件列表为空" for no files.
std::expected<void, std::string> validate_ymodem_send(YmodemHandler& handler, const YmodemSettings& settings,
                                                      std::vector<YmodemFileEntry> files, Clock::time_point now);
// Creates the receiver (its folder failure text), and gives the start request to write.
std::expected<Bytes, std::string> validate_ymodem_receive(YmodemHandler& handler, const YmodemSettings& settings,
                                                         std::filesystem::path save_dir, Clock::time_point now);
std::vector<YmodemOutput> handle_ymodem_input(YmodemHandler& handler, std::span<const std::uint8_t> bytes,
                                              Clock::time_point now);
// The time-outs of a running transfer; called on every pass of the port's I/O loop.
std::vector<YmodemOutput> handle_ymodem_timers(YmodemHandler& handler, Clock::time_point now);
// The user's cancel: five CAN while a transfer runs, nothing when idle.
Bytes cancel_ymodem_transfer(YmodemHandler& handler);
// The port is gone: an "error" event with `message` when a transfer was running.
std::vector<YmodemOutput> end_ymodem_transfer(YmodemHandler& handler, std::string message);
// "idle", "sending" or "receiving".
std::string_view ymodem_status(const YmodemHandler& handler);

}  // namespace marvolt::ymodem
