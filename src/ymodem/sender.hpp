#pragma once
// Sends a batch of local files to a YMODEM receiver. A state machine that neither reads
// nor writes the line: it is handed every chunk from the peer and the passing of time, and
// returns the bytes to write back. A block or EOT left without an answer for `timeout_ms`
// is sent again (a wait with nothing to resend only counts); every NAK and every time-out
// counts against `max_retries`, after which the transfer fails with "重试次数超限" and five
// CAN. The end-of-batch block left unanswered that long is sent once more (the receiver may
// have discarded it), and unanswered again it completes the batch: every file was
// acknowledged already. One CAN from the peer cancels.

#include "runtime/files.hpp"
#include "ymodem/block.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::ymodem {

using Clock = std::chrono::steady_clock;

struct YmodemFileEntry {
  std::filesystem::path path;
  std::string name;         // sent in block 0
  std::uint64_t size = 0;   // measured when the transfer was set up
};

struct YmodemSettings {
  std::uint64_t timeout_ms = 10000;
  std::uint16_t block_size = 1024;  // 1024 or 128
  bool use_crc = true;
  std::uint8_t max_retries = 10;
};

inline constexpr std::string_view kRetriesExceeded = "重试次数超限";

struct YmodemSenderState {
  enum class Kind {
    WaitingForInit,
    SendingFileInfo,
    WaitingFileInfoAck,
    SendingData,
    WaitingDataAck,
    SendingEOT,
    WaitingEOTAck,
    SendingEndBlock,
    WaitingEndBlockAck,
    Completed,
    Failed,
    Cancelled,
  } kind = Kind::WaitingForInit;
  std::string text;  // Failed
  // The state's name ("Failed(text)" for a failure), by which changes are told apart.
  std::string name() const;
  bool ended() const { return kind == Kind::Completed || kind == Kind::Failed || kind == Kind::Cancelled; }
};

class YmodemSender {
 public:
  YmodemSender(std::vector<YmodemFileEntry> files, YmodemSettings settings, Clock::time_point now);

  Bytes handle_input(std::span<const std::uint8_t> bytes, Clock::time_point now);
  // The timers: what to send after a wait of `timeout_ms` without an answer.
  Bytes on_tick(Clock::time_point now);
  void cancel() { state_ = {YmodemSenderState::Kind::Cancelled, {}}; file_.reset(); }

  const YmodemSenderState& state() const { return state_; }
  const std::vector<YmodemFileEntry>& files() const { return files_; }
  std::size_t file_index() const { return file_index_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  using S = YmodemSenderState::Kind;
  void handle_byte(std::uint8_t b, Bytes& out);
  void send_file_info(Bytes& out);
  void send_next_block(Bytes& out);
  void send_end_block(Bytes& out);
  void fail(std::string text) { state_ = {S::Failed, std::move(text)}; file_.reset(); }
  bool use_crc() const { return negotiated_crc_.value_or(settings_.use_crc); }

  files::UniqueFd file_;
  std::vector<YmodemFileEntry> files_;
  Bytes last_block_;
  YmodemSenderState state_;
  YmodemSettings settings_;
  std::size_t file_index_ = 0;
  std::uint64_t bytes_sent_ = 0;
  std::optional<bool> negotiated_crc_;
  std::uint8_t block_number_ = 0;
  std::uint8_t retries_ = 0;
  bool end_block_resent_ = false;  // the end block went out again after a quiet time-out
  Clock::time_point last_io_;
};

}  // namespace marvolt::ymodem
