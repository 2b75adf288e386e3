#pragma once
// ZMODEM data subpackets (the escaped payload, ZDLE, a frame-end letter and a CRC) and the
// file-information record that follows ZFILE. Pure functions over byte buffers.

#include "zmodem/header.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::zmodem {

enum class SubpacketEnd : std::uint8_t {
  Zcrce = 0,  // "h": end of frame, a header follows
  Zcrcg = 1,  // "i": frame continues, no reply expected
  Zcrcq = 2,  // "j": frame continues, ZACK expected
  Zcrcw = 3,  // "k": end of frame, ZACK expected
};
inline constexpr std::uint8_t end_letter(SubpacketEnd end) { return static_cast<std::uint8_t>(0x68 + static_cast<int>(end)); }

// A buffer that holds no subpacket yet is given up as corrupt past this size, once a
// frame-end candidate in it failed its CRC.
inline constexpr std::size_t kSubpacketGiveUpBytes = 4 * 1024 * 1024;

struct Subpacket {
  Bytes data;
  SubpacketEnd end = SubpacketEnd::Zcrce;
  std::size_t consumed = 0;  // buffer bytes through the last CRC byte
};

struct SubpacketParseResult {
  enum class Kind { Found, Incomplete, Corrupt } kind = Kind::Incomplete;
  Subpacket packet;
};

Bytes encode_subpacket_crc16(std::span<const std::uint8_t> payload, SubpacketEnd end, bool escape_ctrl);
Bytes encode_subpacket_crc32(std::span<const std::uint8_t> payload, SubpacketEnd end, bool escape_ctrl);

// Reads the subpacket that starts at the buffer's first byte. A frame-end candidate whose
// CRC fails is passed over (its bytes then count as payload), so a false end inside the
// data does not hide the true one. CRC-16 check bytes are accepted in either byte order.
SubpacketParseResult parse_subpacket(bool use_crc32, std::span<const std::uint8_t> buffer);

// The same search, resumable: a buffer that only grew at its end since the last call is
// read on from where that call stopped, so a long subpacket arriving in many pieces costs
// one pass. `reset` when the buffer's start changes.
class SubpacketScanner {
 public:
  explicit SubpacketScanner(bool use_crc32 = false) : use_crc32_(use_crc32) { reset(); }
  void reset(bool use_crc32);
  void reset() { reset(use_crc32_); }
  SubpacketParseResult scan(std::span<const std::uint8_t> buffer);
  // Whether a frame-end candidate failed its CRC, and where the first such candidate's ZDLE is.
  bool rejected() const { return rejected_; }
  std::size_t first_rejected_at() const { return first_rejected_at_; }

 private:
  bool use_crc32_ = false;
  std::size_t pos_ = 0;
  Bytes payload_;
  std::uint32_t crc_ = 0;
  bool rejected_ = false;
  std::size_t first_rejected_at_ = 0;
};

struct FileInfo {
  std::string filename;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// The name before the first NUL, then "size [mtime-in-octal ...]"; none without a NUL.
std::optional<FileInfo> parse_file_info(std::span<const std::uint8_t> payload);

struct FileInfoSubpacket {
  Bytes payload;
  SubpacketEnd end = SubpacketEnd::Zcrcw;
};
// "name NUL size SP mtime-octal SP 100644 SP 0 NUL" for the name's last component, cleaned.
FileInfoSubpacket build_file_info_subpacket(std::string_view name, std::uint64_t size,
                                            std::optional<std::uint64_t> mtime);

// Every character below U+0020, U+007F, "/" and "\" replaced by "_".
std::string sanitize_file_name(std::string_view name);

}  // namespace marvolt::zmodem
