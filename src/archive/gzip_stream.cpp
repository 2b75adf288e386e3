/*
 * Writes and reads single gzip members, handing the compression, the checksums and a second
 * decompression to pool jobs. The writer cuts its input into blocks that are deflated side by side
 * and written in order. The reader inflates from start to end and, when asked before its first
 * read, notes restart points; the index made of them lets GzipSegments inflate the stretches
 * between points in parallel. Results are always taken from the front of a queue, because both the
 * output and the combined CRC depend on stream order.
 */
#include "archive/gzip_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace marvolt::archive {
namespace {

constexpr std::size_t kOutBuffer = 256 * 1024;
constexpr std::size_t kInBuffer = 64 * 1024;
constexpr std::size_t kSegmentInput = 256 * 1024;
// Deflate's back-references reach at most 32 KiB, so this much earlier data is enough to go on
// from any place in the stream.
constexpr std::size_t kWindow = 32 * 1024;

// Prefers zlib's own message, which is more exact, and falls back to a text for the code when zlib
// has set none.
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

// A write may take only part of the data, so this loops until all is out. After an error, some of
// the data may already be in the file.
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

// Shifting gives the little-endian order gzip wants on any machine: 0x11223344 becomes 44 33 22
// 11.
void put_le32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads up to `size` bytes at `offset`; 0 at the end of the file, -1 on an error.
ssize_t read_at(int fd, unsigned char* p, std::size_t size, std::uint64_t offset) {
  for (;;) {
    // pread leaves the descriptor's own offset alone, so several jobs can share one descriptor and
    // the trailer can be read without disturbing the sequential reads.
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

// ---- the writer ---------------------------------------------------------------------------

struct GzipWriter::Block {
  // `window` is the input just before `in` and serves only as a dictionary; the CRC covers `in`
  // alone. The block is shared by the writer's queue and its job, and the writer may look at the
  // results only after waiting for the job.
  std::vector<std::uint8_t> in, window, out;
  bool last = false;
  int level = 6;
  std::uint32_t crc = 0;
  std::string error;
  std::shared_ptr<Job> job;
};

namespace {

// One block as raw deflate data primed with the window before it, ended on a byte boundary
// (or, for the last, with the final block).
void deflate_block(GzipWriter::Block& b) {
  z_stream z{};
  // Negative window bits mean raw deflate: the blocks are joined into one member, whose single
  // header and trailer the writer adds itself.
  if (deflateInit2(&z, b.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    b.error = "compressor not initialised";
    return;
  }
  // Matches may then point into the previous block, so cutting the input costs little compression.
  // The decoder has those bytes in its window by then.
  if (!b.window.empty()) deflateSetDictionary(&z, b.window.data(), static_cast<uInt>(b.window.size()));
  // The bound normally makes one call enough; the loop below still copes when it is not.
  b.out.resize(deflateBound(&z, static_cast<uLong>(b.in.size())) + 64);
  z.next_in = b.in.data();
  z.avail_in = static_cast<uInt>(b.in.size());
  z.next_out = b.out.data();
  z.avail_out = static_cast<uInt>(b.out.size());
  // A sync flush ends on a byte boundary without marking the stream's end, so the next block's
  // bytes can simply follow.
  const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const int r = deflate(&z, flush);
    if (r == Z_STREAM_ERROR) {
      b.error = zlib_text(z, r);
      break;
    }
    // When flushing, used-up input is not enough: a full output buffer may mean zlib still holds
    // data, so there must be room left as well.
    if (b.last ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
    if (z.avail_out == 0) {
      const std::size_t used = b.out.size();
      b.out.resize(used * 2);
      // Resizing may move the buffer, so the output pointer is worked out afresh from the bytes
      // already used.
      z.next_out = b.out.data() + used;
      z.avail_out = static_cast<uInt>(b.out.size() - used);
    }
  }
  b.out.resize(b.out.size() - z.avail_out);
  deflateEnd(&z);
  b.crc = static_cast<std::uint32_t>(crc32_z(0, b.in.data(), b.in.size()));
}

}  // namespace

// A block is never smaller than the window. A full block therefore supplies the whole dictionary
// for the next one.
GzipWriter::GzipWriter(int fd, int level, std::size_t block)
    : fd_(fd), level_(level), block_size_(std::max<std::size_t>(block, kWindow)), depth_(archive_job_depth()),
      crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {
  filling_.reserve(block_size_);
}

// Writes nothing: blocks still queued are dropped, and without finish() the member has no trailer.
// Each job's closure shares its block, so emptying the queue does not free data under a job.
GzipWriter::~GzipWriter() {
  for (auto& b : pending_) b->job->abandon();
}

std::expected<void, std::string> GzipWriter::submit(bool last) {
  auto b = std::make_shared<Block>();
  b->in = std::move(filling_);
  // Copied before the update below, since this block needs the input before it, not its own.
  b->window = window_;
  b->last = last;
  b->level = level_;
  // The next block is primed with the last 32 KiB of input before it.
  if (b->in.size() >= kWindow) {
    window_.assign(b->in.end() - kWindow, b->in.end());
  } else {
    // Only the last block can be this short, because the others are submitted when full.
    window_.insert(window_.end(), b->in.begin(), b->in.end());
    if (window_.size() > kWindow) window_.erase(window_.begin(), window_.end() - kWindow);
  }
  total_in_ += b->in.size();
  filling_ = std::vector<std::uint8_t>();
  filling_.reserve(block_size_);
  b->job = Job::post([b] { deflate_block(*b); });
  pending_.push_back(std::move(b));
  // Holds the memory down: with a depth of 4, the fifth block makes the caller wait for the first
  // to be compressed and written.
  if (pending_.size() > depth_) return write_oldest();
  return {};
}

std::expected<void, std::string> GzipWriter::write_oldest() {
  auto b = std::move(pending_.front());
  pending_.pop_front();
  b->job->wait();
  if (!b->error.empty()) return std::unexpected(b->error);
  // The header goes out with the first finished block, so a failure in compressing that block
  // leaves the file untouched.
  if (!header_written_) {
    // Magic, deflate, no flags, time 0, extra flags 0, system 255 ("unknown").
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
    if (auto w = write_all(fd_, header, sizeof header); !w) return w;
    header_written_ = true;
  }
  // The combination needs the length of the second part, and the blocks must come in input order.
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, b->crc, static_cast<z_off_t>(b->in.size())));
  return write_all(fd_, b->out.data(), b->out.size());
}

// Collects input until a block is full; a small write may reach the file only much later. An error
// is kept and returned by every later write, as a block missing in the middle would spoil the
// member.
std::expected<void, std::string> GzipWriter::write(std::span<const std::byte> data) {
  if (finished_) return std::unexpected(std::string("write after the end of the gzip member"));
  if (!failed_.empty()) return std::unexpected(failed_);
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    const std::size_t n = std::min(left, block_size_ - filling_.size());
    filling_.insert(filling_.end(), p, p + n);
    p += n;
    left -= n;
    if (filling_.size() == block_size_) {
      if (auto r = submit(false); !r) {
        failed_ = r.error();
        return r;
      }
    }
  }
  return {};
}

std::expected<void, std::string> GzipWriter::finish() {
  if (finished_) return {};
  if (!failed_.empty()) return std::unexpected(failed_);
  finished_ = true;
  // Submitted even when nothing is left over, for instance when the input is an exact multiple of
  // the block size: the stream needs its final deflate block.
  if (auto r = submit(true); !r) return r;
  while (!pending_.empty())
    if (auto r = write_oldest(); !r) return r;
  unsigned char trailer[8];
  put_le32(trailer, crc_);
  // The trailer holds the length modulo 2^32, so 5 GiB is stored as 1073741824.
  put_le32(trailer + 4, static_cast<std::uint32_t>(total_in_));
  return write_all(fd_, trailer, sizeof trailer);
}

// ---- the reader ---------------------------------------------------------------------------

struct GzipReader::Check {
  // Points into one of the reader's two output buffers, so that buffer must not be refilled before
  // the job is done.
  const unsigned char* data = nullptr;  // the buffer it reads
  std::uint32_t crc = 0;
  std::size_t length = 0;
  std::shared_ptr<Job> job;
};


GzipReader::GzipReader(int fd, std::uint64_t max_output)
    : fd_(fd), max_output_(max_output), in_(kInBuffer), out_(kOutBuffer) {
  // windowBits 31: a gzip wrapper only; anything else is "incorrect header check".
  ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
}

GzipReader::~GzipReader() {
  // These jobs read the reader's buffers through plain pointers, so none may still be running when
  // the buffers go.
  for (auto& c : checks_) c->job->abandon();
  if (ready_) inflateEnd(&z_);
}

// Has to be called before the first read: the CRC starts here from nothing, and zlib's own check
// is switched off, so bytes inflated earlier would be missing from the sum.
void GzipReader::record_points(std::uint64_t spacing, std::size_t max_points) {
  if (recording_ || !ready_) return;
  recording_ = true;
  spacing_ = std::max<std::uint64_t>(spacing, 1);
  max_points_ = std::max<std::size_t>(max_points, 2);
  // zlib leaves the CRC to us: it goes to the pool, chunk by chunk.
  inflateValidate(&z_, 0);
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  other_out_.resize(out_.size());
}

// The CRC and length the member's trailer holds, against what was inflated.
void GzipReader::combine_oldest_check() {
  auto c = std::move(checks_.front());
  checks_.pop_front();
  c->job->wait();
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, c->crc, static_cast<z_off_t>(c->length)));
}

std::expected<void, std::string> GzipReader::check_trailer() {
  while (!checks_.empty()) combine_oldest_check();
  // zlib has consumed the trailer without comparing it, so total_in stands just behind it and the
  // eight bytes before that are the CRC and the length. The offset counts from the file's start,
  // so the reading must have begun there.
  unsigned char trailer[8];
  if (z_.total_in < 8 || read_at(fd_, trailer, 8, z_.total_in - 8) != 8)
    return std::unexpected(std::string("unexpected end of gzip stream"));
  if (get_le32(trailer) != crc_) return std::unexpected(std::string("incorrect data check"));
  if (get_le32(trailer + 4) != static_cast<std::uint32_t>(total_out_))
    return std::unexpected(std::string("incorrect length check"));
  return {};
}

// Saves what is needed to start inflating here: the input offset, the unused bits of the byte
// before it, and the window. The first point is taken whatever the spacing; later ones need
// `spacing_` bytes of output since the last.
void GzipReader::note_point() {
  const std::uint64_t out = z_.total_out;
  auto& points = index_.points;
  if (!points.empty() && out - points.back().out < spacing_) return;
  InflatePoint p;
  p.in = z_.total_in;
  p.bits = z_.data_type & 7;
  p.out = out;
  p.window.resize(kWindow);
  uInt len = static_cast<uInt>(kWindow);
  if (inflateGetDictionary(&z_, p.window.data(), &len) != Z_OK) len = 0;
  p.window.resize(len);
  points.push_back(std::move(p));
  if (points.size() > max_points_) {
    // Every other point goes: the spacing doubles.
    std::vector<InflatePoint> kept;
    // Even positions are kept, so the point at output 0 survives each thinning. With a limit of 4,
    // the fifth point leaves numbers 0, 2 and 4.
    for (std::size_t i = 0; i < points.size(); i += 2) kept.push_back(std::move(points[i]));
    points = std::move(kept);
    spacing_ *= 2;
  }
}

// Fills the buffer before returning, so a shorter chunk comes only at the end of the member. An
// empty span means the end, and a span should be used before the next call.
std::expected<std::span<const std::byte>, std::string> GzipReader::read() {
  if (!ready_) return std::unexpected(std::string("decompressor not initialised"));
  if (ended_) return std::span<const std::byte>();
  if (recording_) {
    // The buffers take turns; the CRC jobs still reading the one about to be filled again
    // are waited for first (with every older one, to combine them in order).
    std::swap(out_, other_out_);
    const auto reads_it = [&](const std::shared_ptr<Check>& c) { return c->data == out_.data(); };
    while (std::any_of(checks_.begin(), checks_.end(), reads_it)) combine_oldest_check();
  }
  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(out_.size());
  // Z_BLOCK makes inflate return at deflate block boundaries, the places where a point can be
  // taken.
  const int flush = recording_ ? Z_BLOCK : Z_NO_FLUSH;
  while (z_.avail_out > 0) {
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
    const int r = inflate(&z_, flush);
    if (r == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) return std::unexpected(zlib_text(z_, r));
    // With no input left this code just asks for more. With input and room both at hand it means
    // no progress is possible, and going on would loop forever.
    if (r == Z_BUF_ERROR && z_.avail_in > 0) return std::unexpected(zlib_text(z_, Z_DATA_ERROR));
    // Bit 128 says inflate stopped at a block boundary, bit 64 that the block was the last, after
    // which nothing is left to restart. The stop right after the gzip header gives the point at
    // output 0.
    if (recording_ && (z_.data_type & 128) && !(z_.data_type & 64)) note_point();
  }
  const std::size_t produced = out_.size() - z_.avail_out;
  total_out_ += produced;
  // Checked after a buffer is filled, so up to one buffer more than the limit may be inflated, but
  // that chunk is not handed out. `over_cap_` sets this failure apart from damaged data.
  if (total_out_ > max_output_) {
    over_cap_ = true;
    return std::unexpected(fmt::format("decompressed data exceeds {} bytes", max_output_));
  }
  if (recording_ && produced > 0) {
    auto c = std::make_shared<Check>();
    c->length = produced;
    c->data = out_.data();
    c->job = Job::post([c] { c->crc = static_cast<std::uint32_t>(crc32_z(0, c->data, c->length)); });
    checks_.push_back(std::move(c));
  }
  // The trailer is compared before the last chunk is returned, so a mismatch withholds that chunk.
  if (recording_ && ended_) {
    if (auto checked = check_trailer(); !checked) return std::unexpected(checked.error());
  }
  return std::span<const std::byte>(reinterpret_cast<const std::byte*>(out_.data()), produced);
}

// To be called once, after the end was read, since it moves the points out. The index is usable
// only when the points start at output 0 and no stretch is longer than kMaxSegmentBytes, because
// each stretch is held in memory whole.
GzipIndex GzipReader::take_index() {
  GzipIndex index = std::move(index_);
  index.total_out = total_out_;
  // Without recording, zlib has kept the CRC itself and leaves it in `adler`.
  index.crc = recording_ ? crc_ : static_cast<std::uint32_t>(z_.adler);
  index.usable = ended_ && !index.points.empty() && index.points.front().out == 0;
  for (std::size_t i = 0; index.usable && i < index.points.size(); ++i) {
    const std::uint64_t end = i + 1 < index.points.size() ? index.points[i + 1].out : total_out_;
    if (end - index.points[i].out > kMaxSegmentBytes) index.usable = false;
  }
  return index;
}

// ---- a second reading, in segments --------------------------------------------------------

struct GzipSegments::Segment {
  int fd = -1;
  // Borrowed from the index, whose points must stay in place while a segment is in use.
  const InflatePoint* from = nullptr;
  std::uint64_t length = 0;
  bool last = false;
  // The inflated bytes: a buffer handed on from segment to segment (no fresh pages, no
  // zeroing for each).
  std::unique_ptr<std::uint8_t[]> out;
  std::size_t capacity = 0;
  std::uint32_t crc = 0;
  std::uint32_t trailer_crc = 0, trailer_size = 0;  // the last segment: the member's trailer
  std::string error;
  std::shared_ptr<Job> job;
};

namespace {

constexpr std::string_view kChanged = "the archive changed while it was read";

// Inflates one stretch from its point; the last one also reads the member's trailer.
void inflate_segment(GzipSegments::Segment& s) {
  z_stream z{};
  // Raw deflate again: the points lie behind the gzip header, which is never read here.
  if (inflateInit2(&z, -15) != Z_OK) {
    s.error = "decompressor not initialised";
    return;
  }
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  std::vector<unsigned char> in(kSegmentInput);
  std::uint64_t pos = s.from->in;
  if (s.from->bits > 0) {
    unsigned char byte = 0;
    if (pos == 0 || read_at(s.fd, &byte, 1, pos - 1) != 1) {
      s.error = std::string(kChanged);
      return;
    }
    // The previous byte's unused bits are its high ones. With 3 bits left, byte >> 5 brings them
    // down to where inflatePrime expects them.
    inflatePrime(&z, s.from->bits, byte >> (8 - s.from->bits));
  }
  if (!s.from->window.empty() &&
      inflateSetDictionary(&z, s.from->window.data(), static_cast<uInt>(s.from->window.size())) != Z_OK) {
    s.error = zlib_text(z, Z_DATA_ERROR);
    return;
  }
  // The last stretch gets a byte more room, so that its end of stream is read with room left.
  const std::size_t room = s.length + (s.last ? 1 : 0);
  // Grows only when the buffer handed on is too small; its old content is of no use and is not
  // copied.
  if (s.capacity < room) {
    s.out.reset(new std::uint8_t[room]);
    s.capacity = room;
  }
  z.next_out = s.out.get();
  z.avail_out = static_cast<uInt>(room);
  bool stream_end = false;
  while (z.avail_out > 0) {
    if (z.avail_in == 0) {
      const ssize_t n = read_at(s.fd, in.data(), in.size(), pos);
      if (n < 0) {
        s.error = std::strerror(errno);
        return;
      }
      if (n == 0) {
        s.error = "unexpected end of gzip stream";
        return;
      }
      pos += static_cast<std::uint64_t>(n);
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      stream_end = true;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      s.error = zlib_text(z, r);
      return;
    }
    if (r == Z_BUF_ERROR && z.avail_in > 0) {
      s.error = zlib_text(z, Z_DATA_ERROR);
      return;
    }
  }
  const std::uint64_t produced = room - z.avail_out;
  // The stretch must give exactly the bytes the first reading found, and the stream must end in
  // the last stretch and in no other. For a last stretch of 100 bytes, room is 101 and one byte
  // stays free.
  if (produced != s.length || stream_end != s.last) {
    s.error = std::string(kChanged);
    return;
  }
  s.crc = static_cast<std::uint32_t>(crc32_z(0, s.out.get(), s.length));
  if (!s.last) return;
  unsigned char trailer[8];
  // Part of the trailer may already be in the input buffer. If 3 bytes are there, the other 5 are
  // read from `pos`, which stands just behind the buffered input.
  std::size_t have = std::min<std::size_t>(z.avail_in, sizeof trailer);
  std::memcpy(trailer, z.next_in, have);
  while (have < sizeof trailer) {
    const ssize_t n = read_at(s.fd, trailer + have, sizeof trailer - have, pos);
    if (n <= 0) {
      s.error = "unexpected end of gzip stream";
      return;
    }
    pos += static_cast<std::uint64_t>(n);
    have += static_cast<std::size_t>(n);
  }
  s.trailer_crc = get_le32(trailer);
  s.trailer_size = get_le32(trailer + 4);
}

}  // namespace

GzipSegments::GzipSegments(int fd, const GzipIndex& index)
    : fd_(fd), index_(index), crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {
  start_next();
}

GzipSegments::~GzipSegments() {
  for (auto& s : ahead_) s->job->abandon();
}

// Tops the queue up to the job depth, which also limits how many inflated stretches wait in
// memory.
void GzipSegments::start_next() {
  const auto& points = index_.points;
  const std::size_t depth = archive_job_depth();
  while (ahead_.size() < depth && next_to_start_ < points.size()) {
    const std::size_t i = next_to_start_++;
    auto s = std::make_shared<Segment>();
    if (!spare_.empty()) {
      s->out = std::move(spare_.back().first);
      s->capacity = spare_.back().second;
      spare_.pop_back();
    }
    s->fd = fd_;
    s->from = &points[i];
    s->last = i + 1 == points.size();
    // A stretch ends where the next point begins: points at 0, 100 and 250 with a total of 300
    // give lengths of 100, 150 and 50.
    s->length = (s->last ? index_.total_out : points[i + 1].out) - points[i].out;
    s->job = Job::post([s] { inflate_segment(*s); });
    ahead_.push_back(std::move(s));
  }
}

// The span lies in the current segment's buffer, which the next call gives away for reuse, so it
// is valid only until then.
std::expected<std::span<const std::byte>, std::string> GzipSegments::read() {
  for (;;) {
    if (current_ && current_->out) spare_.emplace_back(std::move(current_->out), current_->capacity);
    current_.reset();
    if (ended_ || ahead_.empty()) {
      ended_ = true;
      return std::span<const std::byte>();
    }
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    // Started before the wait, so that another stretch is already under way while this one
    // finishes.
    start_next();
    current_->job->wait();
    if (!current_->error.empty()) return std::unexpected(current_->error);
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, current_->crc, static_cast<z_off_t>(current_->length)));
    total_ += current_->length;
    if (current_->last) {
      // The trailer vouches for the file as it is now, the index for what the first reading saw;
      // both must agree with the bytes handed out.
      if (crc_ != current_->trailer_crc || crc_ != index_.crc) return std::unexpected(std::string("incorrect data check"));
      if (static_cast<std::uint32_t>(total_) != current_->trailer_size || total_ != index_.total_out)
        return std::unexpected(std::string("incorrect length check"));
      ended_ = true;
    }
    // An empty span would tell the caller that the stream has ended, so an empty stretch is passed
    // over.
    if (current_->length == 0) continue;
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(current_->out.get()), current_->length);
  }
}

}  // namespace marvolt::archive
