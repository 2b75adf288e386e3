#pragma once
// Local files offered to ZMODEM and YMODEM sends.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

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

MARVOLT_RECORD_FIELDS(ZmodemFileInfo, field("path", &R::path), field("name", &R::name), field("size", &R::size),
                      field("mtime", &R::mtime))
MARVOLT_RECORD_FIELDS(FileEntryDto, field("path", &R::path), field("name", &R::name))

}  // namespace marvolt::models
