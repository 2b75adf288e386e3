#pragma once
// One gzip member (RFC 1952) over a file descriptor: the writer compresses at level 6 with a
// header of no name, comment or extra field, time 0 and system byte 255; the reader inflates
// exactly one member, checking its CRC and length, and never yields more than its cap.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace marvolt::archive {

class GzipWriter {
 public:
  // `fd` stays owned by the caller.
  explicit GzipWriter(int fd, int level = 6);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  std::expected<void, std::string> write(std::span<const std::byte> data);
  // Ends the member (trailer) and writes out what is buffered.
  std::expected<void, std::string> finish();

 private:
  std::expected<void, std::string> deflate_some(int flush);
  std::expected<void, std::string> drain();

  int fd_;
  z_stream z_{};
  gz_header header_{};
  bool ready_ = false;
  bool finished_ = false;
  std::vector<unsigned char> out_;
};

class GzipReader {
 public:
  // `fd` stays owned by the caller. Reading fails once more than `max_output` bytes came out.
  GzipReader(int fd, std::uint64_t max_output);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // The next inflated bytes (valid until the next call); empty at the end of the member.
  std::expected<std::span<const std::byte>, std::string> read();
  std::uint64_t total_out() const { return total_out_; }
  // True when the last failure was the output cap.
  bool over_cap() const { return over_cap_; }

 private:
  int fd_;
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
  bool over_cap_ = false;
  std::uint64_t max_output_;
  std::uint64_t total_out_ = 0;
  std::vector<unsigned char> in_;
  std::vector<unsigned char> out_;
};

}  // namespace marvolt::archive
