#pragma once
// Local files offered to ZMODEM and YMODEM sends, the settings of a YMODEM transfer and the
// payloads of its "ymodem:event".

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace marvolt::models {

// One element of the `files` of `ssh_zmodem_send`.
struct ZmodemFileInfo {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;
  friend bool operator==(const ZmodemFileInfo&, const ZmodemFileInfo&) = default;
};

// One element of the `files` of `ymodem_send_start`.
struct FileEntryDto {
  std::string path;
  std::optional<std::string> name;
  friend bool operator==(const FileEntryDto&, const FileEntryDto&) = default;
};

// The optional `config` of the YMODEM start commands; the transfer resolves it to its
// settings. An absent key takes the default; null fails `blockSize` and `checksumMode`.
struct YmodemConfigDto {
  std::uint16_t block_size = 0;
  std::string checksum_mode;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint8_t> max_retries;
  friend bool operator==(const YmodemConfigDto&, const YmodemConfigDto&) = default;
};

// "ymodem:event": `type` first, then `serial_id` (set by the port's transfer table), then the
// keys of its type.
struct YmodemStartedEvent {
  std::string type = "started";
  std::string serial_id{};
  bool is_sending = false;
  std::uint64_t file_count = 0;
  friend bool operator==(const YmodemStartedEvent&, const YmodemStartedEvent&) = default;
};
struct YmodemFileStartEvent {
  std::string type = "fileStart";
  std::string serial_id{};
  std::string filename;
  std::uint64_t size = 0;
  std::uint64_t file_index = 0;
  std::uint64_t total_files = 0;
  friend bool operator==(const YmodemFileStartEvent&, const YmodemFileStartEvent&) = default;
};
struct YmodemProgressEvent {
  std::string type = "progress";
  std::string serial_id{};
  std::string filename;
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  std::uint8_t percentage = 0;
  friend bool operator==(const YmodemProgressEvent&, const YmodemProgressEvent&) = default;
};
struct YmodemFileCompleteEvent {
  std::string type = "fileComplete";
  std::string serial_id{};
  std::string filename;
  std::uint64_t size = 0;
  friend bool operator==(const YmodemFileCompleteEvent&, const YmodemFileCompleteEvent&) = default;
};
struct YmodemCompletedEvent {
  std::string type = "completed";
  std::string serial_id{};
  bool success = true;
  std::uint64_t file_count = 0;
  friend bool operator==(const YmodemCompletedEvent&, const YmodemCompletedEvent&) = default;
};
struct YmodemErrorEvent {
  std::string type = "error";
  std::string serial_id{};
  std::string message;
  friend bool operator==(const YmodemErrorEvent&, const YmodemErrorEvent&) = default;
};
struct YmodemCancelledEvent {
  std::string type = "cancelled";
  std::string serial_id{};
  friend bool operator==(const YmodemCancelledEvent&, const YmodemCancelledEvent&) = default;
};
using YmodemEvent = std::variant<YmodemStartedEvent, YmodemFileStartEvent, YmodemProgressEvent, YmodemFileCompleteEvent,
                                 YmodemCompletedEvent, YmodemErrorEvent, YmodemCancelledEvent>;

MARVOLT_RECORD_FIELDS(ZmodemFileInfo, field("path", &R::path), field("name", &R::name), field("size", &R::size),
                      field("mtime", &R::mtime))
MARVOLT_RECORD_FIELDS(FileEntryDto, field("path", &R::path), field("name", &R::name))
MARVOLT_RECORD_FIELDS(YmodemConfigDto, field("blockSize", &R::block_size).def(0),
                      field("checksumMode", &R::checksum_mode).def(std::string()),
                      field("timeoutMs", &R::timeout_ms), field("maxRetries", &R::max_retries))
MARVOLT_RECORD_FIELDS(YmodemStartedEvent, field("type", &R::type), field("serial_id", &R::serial_id),
                      field("is_sending", &R::is_sending), field("file_count", &R::file_count))
MARVOLT_RECORD_FIELDS(YmodemFileStartEvent, field("type", &R::type), field("serial_id", &R::serial_id),
                      field("filename", &R::filename), field("size", &R::size), field("file_index", &R::file_index),
                      field("total_files", &R::total_files))
MARVOLT_RECORD_FIELDS(YmodemProgressEvent, field("type", &R::type), field("serial_id", &R::serial_id),
                      field("filename", &R::filename), field("transferred", &R::transferred), field("total", &R::total),
                      field("percentage", &R::percentage))
MARVOLT_RECORD_FIELDS(YmodemFileCompleteEvent, field("type", &R::type), field("serial_id", &R::serial_id),
                      field("filename", &R::filename), field("size", &R::size))
MARVOLT_RECORD_FIELDS(YmodemCompletedEvent, field("type", &R::type), field("serial_id", &R::serial_id),
                      field("success", &R::success), field("file_count", &R::file_count))
MARVOLT_RECORD_FIELDS(YmodemErrorEvent, field("type", &R::type), field("serial_id", &R::serial_id),
                      field("message", &R::message))
MARVOLT_RECORD_FIELDS(YmodemCancelledEvent, field("type", &R::type), field("serial_id", &R::serial_id))

// The event's JSON payload, whichever type it is.
inline json::value write_ymodem_event(const YmodemEvent& event) {
  return std::visit([](const auto& e) { return write_value(e); }, event);
}

}  // namespace marvolt::models
