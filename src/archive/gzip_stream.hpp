#pragma once
// One gzip member (RFC 1952) over a file descriptor: the writer compresses at level 6 with a
// header of no name, comment or extra field, time 0 and system byte 255; the reader inflates
// exactly one member, checking its CRC and length, and never yields more than its cap.
//
// Both use the runtime's pool for blocking work to go faster than one core:
// - the writer cuts the stream into blocks that are deflated side by side, each primed with
//   the 32 KiB before it and ended on a byte boundary (a sync flush), so the blocks join
//   into one deflate stream of one member, with the CRC combined in order;
// - the reader can note, while it inflates, points where inflation can start again (a
//   block boundary, its bit position and the 32 KiB window before it); a second reading of
//   the same file (GzipSegments) then inflates the stretches between those points side by
//   side and hands them over in order, checking the CRC and length of the whole.

#include "archive/parallel_jobs.hpp"

#include <zlib.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::archive {

class GzipWriter {
 public:
  // `fd` stays owned by the caller. `block` bytes of input go into each deflated block.
  explicit GzipWriter(int fd, int level = 6, std::size_t block = std::size_t{1} << 20);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  std::expected<void, std::string> write(std::span<const std::byte> data);
  // Ends the member (trailer) and writes out what is buffered.
  std::expected<void, std::string> finish();

  struct Block;

 private:
  std::expected<void, std::string> submit(bool last);
  std::expected<void, std::string> write_oldest();

  int fd_;
  int level_;
  std::size_t block_size_;
  std::size_t depth_;
  std::vector<std::uint8_t> filling_;
  std::vector<std::uint8_t> window_;  // the last 32 KiB of input before `filling_`
  std::deque<std::shared_ptr<Block>> pending_;
  std::uint32_t crc_;
  std::uint64_t total_in_ = 0;
  bool header_written_ = false;
  bool finished_ = false;
  std::string failed_;
};

// Where inflation of a member can start again.
struct InflatePoint {
  std::uint64_t in = 0;   // file offset of the first byte not wholly consumed
  int bits = 0;           // bits of the byte before `in` that belong to what follows (0 to 7)
  std::uint64_t out = 0;  // offset in the inflated stream
  std::vector<std::uint8_t> window;  // the (up to) 32 KiB of output before `out`
};

struct GzipIndex {
  std::vector<InflatePoint> points;  // the first at the start of the deflate data
  std::uint64_t total_out = 0;
  std::uint32_t crc = 0;           // of the whole inflated stream
  bool usable = false;             // every stretch between points is short enough to hold
  struct stat file {};             // the file read, to see that a second reading finds it unchanged
};

class GzipReader {
 public:
  // `fd` stays owned by the caller. Reading fails once more than `max_output` bytes came out.
  GzipReader(int fd, std::uint64_t max_output);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Notes inflate points while reading, about every `spacing` bytes of output (and never
  // more than `max_points`: past that only every other is kept and the spacing doubles).
  // The CRC is then computed on the pool, beside the inflation, and checked at the end.
  void record_points(std::uint64_t spacing, std::size_t max_points);

  // The next inflated bytes (valid until the next call); empty at the end of the member.
  std::expected<std::span<const std::byte>, std::string> read();
  std::uint64_t total_out() const { return total_out_; }
  // True when the last failure was the output cap.
  bool over_cap() const { return over_cap_; }
  // After the end of the member: the points noted, the length and the CRC.
  GzipIndex take_index();

 private:
  void note_point();

  int fd_;
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
  bool over_cap_ = false;
  std::uint64_t max_output_;
  std::uint64_t total_out_ = 0;
  std::expected<void, std::string> check_trailer();

  std::vector<unsigned char> in_;
  std::vector<unsigned char> out_;
  // While recording: two output buffers in turn, and the CRC jobs of the last two chunks
  // (the oldest first).
  std::vector<unsigned char> other_out_;
  struct Check;
  std::deque<std::shared_ptr<Check>> checks_;
  void combine_oldest_check();
  std::uint32_t crc_ = 0;
  bool recording_ = false;
  std::uint64_t spacing_ = 0;
  std::size_t max_points_ = 0;
  std::uint64_t longest_ = 0;  // the longest stretch between two points so far
  GzipIndex index_;
};

// The member read again from an index: the stretches between its points are inflated on
// the pool, a few ahead of the reader, each into a buffer of its own.
class GzipSegments {
 public:
  // `fd` stays owned by the caller and must be the file the index was made from.
  GzipSegments(int fd, const GzipIndex& index);
  ~GzipSegments();
  GzipSegments(const GzipSegments&) = delete;
  GzipSegments& operator=(const GzipSegments&) = delete;

  // As GzipReader::read(); the CRC and length are checked at the end.
  std::expected<std::span<const std::byte>, std::string> read();

  struct Segment;

 private:
  void start_next();

  int fd_;
  const GzipIndex& index_;
  std::size_t next_to_start_ = 0;
  std::deque<std::shared_ptr<Segment>> ahead_;
  std::shared_ptr<Segment> current_;
  std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> spare_;  // buffers to hand on
  std::uint32_t crc_;
  std::uint64_t total_ = 0;
  bool ended_ = false;
};

// The longest stretch between two inflate points a second reading holds in one buffer.
inline constexpr std::uint64_t kMaxSegmentBytes = 64ull << 20;

}  // namespace marvolt::archive
