#include "archive/gzip_stream.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace marvolt::archive {
namespace {

constexpr std::size_t kOutBuffer = 64 * 1024;
constexpr std::size_t kInBuffer = 64 * 1024;

std::string zlib_text(const z_stream& z, int code) {
  if (z.msg) return z.msg;
  switch (code) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_BUF_ERROR: return "unexpected end of file";
    case Z_DATA_ERROR: return "invalid compressed data";
    case Z_STREAM_ERROR: return "invalid compression state";
    default: return fmt::format("zlib error {}", code);
  }
}

std::expected<void, std::string> write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

GzipWriter::GzipWriter(int fd, int level) : fd_(fd), out_(kOutBuffer) {
  // windowBits 31: a gzip wrapper; memLevel 8 as gzip itself uses.
  ready_ = deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (ready_) {
    header_.time = 0;
    header_.os = 255;
    deflateSetHeader(&z_, &header_);
  }
  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(out_.size());
}

GzipWriter::~GzipWriter() {
  if (ready_) deflateEnd(&z_);
}

std::expected<void, std::string> GzipWriter::drain() {
  const std::size_t used = out_.size() - z_.avail_out;
  if (used > 0) {
    if (auto w = write_all(fd_, out_.data(), used); !w) return w;
  }
  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(out_.size());
  return {};
}

std::expected<void, std::string> GzipWriter::deflate_some(int flush) {
  for (;;) {
    if (z_.avail_out == 0) {
      if (auto d = drain(); !d) return d;
    }
    const int r = deflate(&z_, flush);
    if (r == Z_STREAM_END) return {};
    if (r != Z_OK && r != Z_BUF_ERROR) return std::unexpected(zlib_text(z_, r));
    if (flush == Z_NO_FLUSH && z_.avail_in == 0) return {};
    if (r == Z_BUF_ERROR && z_.avail_out != 0) return {};
  }
}

std::expected<void, std::string> GzipWriter::write(std::span<const std::byte> data) {
  if (!ready_) return std::unexpected(std::string("compressor not initialised"));
  if (finished_) return std::unexpected(std::string("write after the end of the gzip member"));
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), 1u << 30);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data.data()));
    z_.avail_in = static_cast<uInt>(chunk);
    if (auto r = deflate_some(Z_NO_FLUSH); !r) return r;
    data = data.subspan(chunk);
  }
  return {};
}

std::expected<void, std::string> GzipWriter::finish() {
  if (!ready_) return std::unexpected(std::string("compressor not initialised"));
  if (finished_) return {};
  z_.next_in = nullptr;
  z_.avail_in = 0;
  if (auto r = deflate_some(Z_FINISH); !r) return r;
  finished_ = true;
  return drain();
}

GzipReader::GzipReader(int fd, std::uint64_t max_output)
    : fd_(fd), max_output_(max_output), in_(kInBuffer), out_(kOutBuffer * 4) {
  // windowBits 31: a gzip wrapper only; anything else is "incorrect header check".
  ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
}

GzipReader::~GzipReader() {
  if (ready_) inflateEnd(&z_);
}

std::expected<std::span<const std::byte>, std::string> GzipReader::read() {
  if (!ready_) return std::unexpected(std::string("decompressor not initialised"));
  if (ended_) return std::span<const std::byte>();
  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(out_.size());
  while (z_.avail_out == out_.size()) {
    if (z_.avail_in == 0) {
      ssize_t n;
      do {
        n = ::read(fd_, in_.data(), in_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
      if (n == 0) return std::unexpected(std::string("unexpected end of gzip stream"));
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(n);
    }
    const int r = inflate(&z_, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) return std::unexpected(zlib_text(z_, r));
  }
  const std::size_t produced = out_.size() - z_.avail_out;
  total_out_ += produced;
  if (total_out_ > max_output_) {
    over_cap_ = true;
    return std::unexpected(fmt::format("decompressed data exceeds {} bytes", max_output_));
  }
  return std::span<const std::byte>(reinterpret_cast<const std::byte*>(out_.data()), produced);
}

}  // namespace marvolt::archive
