#pragma once
// Receives a YMODEM batch into a folder. Like the sender, a state machine handed every
// chunk from the sender and the passing of time; it keeps the bytes of a block that is
// still arriving in a bounded buffer. Until the first block its start request ("C", or
// NAK in checksum mode) is repeated every `timeout_ms`, and a block that stalls that long
// is answered with NAK; each time-out counts against `max_retries`.
//
// Names never leave the folder: the characters \ / : * ? " < > | NUL, the controls and
// DEL are removed, then leading dots and surrounding white space; an empty name and the
// device names (CON, NUL, COM1…) are refused; the name is cut to 255 bytes. The file is
// created with O_CREAT|O_EXCL|O_NOFOLLOW, a taken name becoming "name (1).ext"… Exactly
// the announced size is written; without a size, everything but the last block's 0x1A
// padding is. A file that ends short of its announced size fails the transfer
// ("文件不完整: …", as a ZMODEM download reports it) and is removed, never kept as whole.

#include "runtime/files.hpp"
#include "ymodem/block.hpp"
#include "ymodem/sender.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marvolt::ymodem {

inline constexpr std::size_t kReceiveBufferLimit = 1157;  // one 1029-byte block and 128 more

// The cleaned name, or the reason it is refused.
std::expected<std::string, std::string> clean_received_name(std::string_view name);

struct YmodemReceiverState {
  enum class Kind { Init, WaitingFileInfo, WaitingData, Completed, Failed, Cancelled } kind = Kind::Init;
  std::string text;
  std::string name() const;
  bool ended() const { return kind == Kind::Completed || kind == Kind::Failed || kind == Kind::Cancelled; }
};

struct ReceivedFile {
  std::string name;
  std::filesystem::path path;
  std::uint64_t bytes_written = 0;
};

class YmodemReceiver {
 public:
  // Creates the folder with its parents when missing.
  static std::expected<YmodemReceiver, std::string> create(YmodemSettings settings, std::filesystem::path save_dir);

  // Enters WaitingFileInfo and gives the start request.
  Bytes start(Clock::time_point now);
  Bytes handle_input(std::span<const std::uint8_t> bytes, Clock::time_point now);
  Bytes on_tick(Clock::time_point now);
  void cancel();

  const YmodemReceiverState& state() const { return state_; }
  const std::optional<std::string>& current_name() const { return current_name_; }
  std::uint64_t expected_size() const { return expected_size_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  const std::vector<ReceivedFile>& received_files() const { return received_files_; }

 private:
  using S = YmodemReceiverState::Kind;
  YmodemReceiver() = default;
  // A decoded block: its answer, or the rejection's text.
  std::expected<void, std::string> accept_block(const YmodemBlock& block, Bytes& out);
  std::expected<void, std::string> start_file(const FileInfoBlock& info, Bytes& out);
  std::expected<void, std::string> write_data(std::span<const std::uint8_t> data);
  void finish_file();
  // The second EOT of a file shorter than announced: the file is removed and the transfer fails.
  void drop_incomplete_file();
  void reject(Bytes& out);
  std::uint8_t request_byte() const { return settings_.use_crc ? CRC_REQUEST : NAK; }

  files::UniqueFd file_;
  files::UniqueFd folder_;
  std::filesystem::path save_dir_;
  Bytes buffer_;
  std::vector<ReceivedFile> received_files_;
  std::optional<std::string> current_name_;
  std::optional<std::filesystem::path> current_path_;
  YmodemReceiverState state_;
  YmodemSettings settings_;
  std::uint64_t expected_size_ = 0;
  bool size_known_ = true;
  Bytes held_;  // without a size: the last data block, written once the next one (or the end) shows it was not last
  std::uint64_t bytes_written_ = 0;
  bool eot_seen_ = false;
  std::uint8_t expected_block_ = 1;
  std::uint8_t retries_ = 0;
  Clock::time_point last_io_{};
};

}  // namespace marvolt::ymodem
