/*
 * Translates between SFTP packets and typed values in both directions. For sending, each append
 * function adds one length-prefixed request to the end of the caller's buffer, so several can be
 * batched into one write. For receiving, raw bytes go into PacketFramer through feed, and next
 * hands back either a whole packet or a skipped terminal sequence until it has nothing complete
 * left. decode_reply then parses a packet's payload into a Reply, and the expect functions narrow
 * that to the one kind a request calls for, turning a status into a remote error, an end marker or
 * success. Errors travel as SftpError inside std::expected, and a framing error is permanent for
 * that PacketFramer.
 */
#include "ssh_protocol/sftp/codec.hpp"

#include "ssh_protocol/errors.hpp"

#include <algorithm>
#include <cstring>

namespace vaska::sftp {

namespace {

constexpr std::uint8_t kEsc = 0x1B, kBel = 0x07;

// Reads four bytes, high byte first; the caller must have checked that they exist. The top bytes
// are widened before shifting because a plain uint8_t promotes to signed int, where a shift by 24
// could reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
void put_u32(Bytes& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}
void put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}
// The wire form is a 32-bit length and then the raw bytes. The view must not point into out
// itself, since growing out would invalidate it.
void put_string(Bytes& out, ByteView s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Writes one packet: the length is patched in once the fields are written.
class Frame {
 public:
  // body_size covers the fields after the type byte and only steers the reservation; the length
  // sent is measured from what was really written. The extra 5 bytes are the length word and the
  // type.
  Frame(Bytes& out, std::uint8_t type, std::size_t body_size) : out_(out), start_(out.size()) {
    // Geometric growth: a batch of many packets must not reallocate once per packet.
    const std::size_t need = out_.size() + 5 + body_size;
    if (need > out_.capacity()) out_.reserve(std::max(need, out_.capacity() * 2));
    // Placeholder for the length, overwritten by the destructor.
    put_u32(out_, 0);
    put_u8(out_, type);
  }
  // The Frame must stay in scope until the last field is appended, because this is where the
  // length becomes valid. The length leaves out its own 4 bytes: append_init writes 9 bytes in
  // total and stores 5 here, one for the type and four for the version.
  ~Frame() {
    const auto len = static_cast<std::uint32_t>(out_.size() - start_ - 4);
    out_[start_] = static_cast<std::uint8_t>(len >> 24);
    out_[start_ + 1] = static_cast<std::uint8_t>(len >> 16);
    out_[start_ + 2] = static_cast<std::uint8_t>(len >> 8);
    out_[start_ + 3] = static_cast<std::uint8_t>(len);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  Bytes& out_;
  // An index and not a pointer, so it survives a reallocation of the buffer while fields are
  // added.
  std::size_t start_;
};

// Log form of a refused name: printable ASCII kept, every other byte as \xNN.
std::string escaped_name(ByteView name) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::size_t kMax = 128;
  std::string s;
  for (std::size_t i = 0; i < name.size() && i < kMax; ++i) {
    const std::uint8_t c = name[i];
    // The backslash is escaped too, so a literal \x41 in a name cannot be mistaken for an escaped
    // byte in the log.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      s += "\\x";
      s.push_back(kHex[c >> 4]);
      s.push_back(kHex[c & 15]);
    }
  }
  // The limit counts input bytes, so a name made wholly of escaped bytes can reach 512 characters
  // before the dots.
  if (name.size() > kMax) s += "...";
  return s;
}

bool is_dot_name(ByteView n) { return (n.size() == 1 && n[0] == '.') || (n.size() == 2 && n[0] == '.' && n[1] == '.'); }

// A listed name has to be a single path component: not empty, no slash and no NUL byte.
bool is_refused_name(ByteView n) {
  return n.empty() || std::find_if(n.begin(), n.end(), [](std::uint8_t c) { return c == '/' || c == 0; }) != n.end();
}

std::string text_of(ByteView b) { return decode_text_lossy(b).text; }

}  // namespace

// Only the top four mode bits hold the file type. Mode 0x41ED (octal 40755) masks to 0x4000 and
// gives "folder"; a symbolic link, 0xA000, falls to "other", as does an entry without permissions.
std::string_view kind_from_attrs(const SftpAttrs& a) {
  if (!a.permissions) return "other";
  switch (*a.permissions & 0xF000) {
    case 0x4000: return "folder";
    case 0x8000: return "file";
    default: return "other";
  }
}

std::expected<ByteView, SftpError> encode_remote_path(std::string_view path) {
  if (path.find("\xEF\xBF\xBD") != std::string_view::npos) return std::unexpected(SftpError(SftpErrorKind::PathEncoding));
  // The result borrows from path, so the caller's string must outlive it.
  return ByteView(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
}

LossyText decode_text_lossy(ByteView bytes) {
  // check_utf8 yields a false value for valid input, which is then copied unchanged and marked as
  // not lossy.
  if (!check_utf8(bytes)) return {std::string(bytes.begin(), bytes.end()), false};
  return {utf8_lossy(bytes), true};
}

// Gives one character per input byte, so ESC ] 0 ; h i BEL becomes ".]0;hi.".
std::string preview(ByteView bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (auto c : bytes) s.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
  return s;
}

// ---------------------------------------------------------------------------------------

void append_init(Bytes& out) {
  Frame f(out, packet::kInit, 4);
  put_u32(out, kProtocolVersion);
}

void append_open(Bytes& out, std::uint32_t id, ByteView path, std::uint32_t pflags) {
  // The 16 is four 32-bit words: the id, the path's length, pflags and the attribute flags.
  Frame f(out, packet::kOpen, 16 + path.size());
  put_u32(out, id);
  put_string(out, path);
  put_u32(out, pflags);
  put_u32(out, 0);  // no attributes
}

void append_close(Bytes& out, std::uint32_t id, ByteView handle) {
  Frame f(out, packet::kClose, 8 + handle.size());
  put_u32(out, id);
  put_string(out, handle);
}

void append_read(Bytes& out, std::uint32_t id, ByteView handle, std::uint64_t offset, std::uint32_t length) {
  Frame f(out, packet::kRead, 20 + handle.size());
  put_u32(out, id);
  put_string(out, handle);
  put_u64(out, offset);
  put_u32(out, length);
}

void append_write(Bytes& out, std::uint32_t id, ByteView handle, std::uint64_t offset, ByteView data) {
  Frame f(out, packet::kWrite, 20 + handle.size() + data.size());
  put_u32(out, id);
  put_string(out, handle);
  put_u64(out, offset);
  put_string(out, data);
}

// Serves requests whose body is just an id and one string. append_readdir uses it too, with a
// handle in place of the path, as the layout is the same.
void append_path_request(Bytes& out, std::uint8_t type, std::uint32_t id, ByteView path) {
  Frame f(out, type, 8 + path.size());
  put_u32(out, id);
  put_string(out, path);
}

void append_readdir(Bytes& out, std::uint32_t id, ByteView handle) {
  append_path_request(out, packet::kReaddir, id, handle);
}

void append_mkdir(Bytes& out, std::uint32_t id, ByteView path) {
  Frame f(out, packet::kMkdir, 12 + path.size());
  put_u32(out, id);
  put_string(out, path);
  // Zero attribute flags: no attribute fields follow.
  put_u32(out, 0);
}

void append_setstat_permissions(Bytes& out, std::uint32_t id, ByteView path, std::uint32_t permissions) {
  Frame f(out, packet::kSetstat, 16 + path.size());
  put_u32(out, id);
  put_string(out, path);
  // The flags word announces which attribute fields follow, so it must come before the permissions
  // value and name only that field.
  put_u32(out, attr_flags::kPermissions);
  put_u32(out, permissions);
}

void append_rename(Bytes& out, std::uint32_t id, ByteView from, ByteView to) {
  Frame f(out, packet::kRename, 12 + from.size() + to.size());
  put_u32(out, id);
  put_string(out, from);
  put_string(out, to);
}

// ---------------------------------------------------------------------------------------

void PacketFramer::feed(ByteView bytes) {
  // After a framing error the position in the stream is unknown, so further input is dropped.
  if (failed_ || bytes.empty()) return;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void PacketFramer::feed(Bytes&& bytes) {
  if (failed_ || bytes.empty()) return;
  // With everything consumed, the incoming buffer is adopted whole and its bytes are not copied.
  if (start_ == buf_.size()) {
    buf_ = std::move(bytes);
    start_ = 0;
    return;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

// Returns at most n unread bytes without consuming them. The view points into buf_ and is good
// only until the next feed or consume.
ByteView PacketFramer::head(std::size_t n) const {
  return ByteView(buf_).subspan(start_, std::min(n, buffered()));
}

void PacketFramer::consume(std::size_t n) {
  start_ += n;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ >= 65'536 && start_ * 2 >= buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

// Keeps a running total of bytes that carried no packet content, which next resets on each
// non-empty packet. Reaching the limit exactly is allowed; going over it sets failed_ for good.
std::expected<void, SftpError> PacketFramer::count_non_protocol(std::uint64_t n) {
  non_protocol_ += n;
  if (non_protocol_ > kMaxNonProtocolBytes) {
    failed_ = SftpError::with_value(SftpErrorKind::Garbage, non_protocol_);
    return std::unexpected(*failed_);
  }
  return {};
}

// An empty optional means more input is needed, and the unread bytes stay buffered. Call again
// after each event, as one feed may complete several.
std::expected<std::optional<FrameEvent>, SftpError> PacketFramer::next() {
  if (failed_) return std::unexpected(*failed_);
  const std::size_t n = buffered();
  const std::uint8_t* p = buf_.data() + start_;
  // ESC ] opens a terminal control string, such as a window title, that ends with BEL or ESC \.
  // The check comes before the length is read, since these bytes would otherwise be taken for a
  // huge packet length. A lone ESC waits for its second byte; any other second byte falls through
  // to normal framing.
  if (n >= 1 && p[0] == kEsc) {
    if (n < 2) return std::nullopt;
    if (p[1] == ']') {
      std::size_t end = 0;
      for (std::size_t i = 2; i < n && end == 0; ++i) {
        // Stops at the first terminator, with end one past it. An ESC as the last buffered byte is
        // no match yet and is looked at again when more input arrives.
        if (p[i] == kBel) end = i + 1;
        else if (p[i] == kEsc && i + 1 < n && p[i + 1] == '\\') end = i + 2;
      }
      if (end == 0) {
        // Not terminated yet: wait for the rest, counting what waits against the limit.
        if (auto c = count_non_protocol(n - pending_counted_); !c) return std::unexpected(c.error());
        // Remembers how much of this sequence is already in the total. If 10 bytes wait, then 25,
        // and the sequence finally ends at 30, the counts added are 10, 15 and 5, which sum to 30
        // with nothing counted twice.
        pending_counted_ = n;
        return std::nullopt;
      }
      if (auto c = count_non_protocol(end - std::min<std::uint64_t>(pending_counted_, end)); !c)
        return std::unexpected(c.error());
      pending_counted_ = 0;
      // The preview has to be built before consume, which may clear or shift the buffer that p
      // points into.
      SkippedSequence s{end, preview(ByteView(p, end))};
      consume(end);
      return FrameEvent(std::move(s));
    }
  }
  if (n < 4) return std::nullopt;
  const std::uint32_t len = be32(p);
  // Checked as soon as the length is known, so an oversized packet fails at once and is not
  // buffered first.
  if (len > kMaxPacketLength) {
    failed_ = SftpError::with_value(SftpErrorKind::OversizeLength, len);
    return std::unexpected(*failed_);
  }
  // Subtracting from n, known to be at least 4, avoids the overflow that adding 4 to len could
  // cause.
  if (n - 4 < len) return std::nullopt;
  // The payload is copied out, type byte included, because consume invalidates p.
  Packet packet{Bytes(p + 4, p + 4 + len)};
  consume(4 + std::size_t{len});
  // An empty packet makes no progress, so its 4 length bytes count against the limit; otherwise an
  // endless run of them would never be stopped.
  if (len == 0) {
    if (auto c = count_non_protocol(4); !c) return std::unexpected(c.error());
  } else {
    non_protocol_ = 0;
  }
  return FrameEvent(std::move(packet));
}

// ---------------------------------------------------------------------------------------

std::expected<std::uint32_t, SftpError> PayloadReader::u32() {
  // On a short payload the position stays where it was.
  if (remaining() < 4) return std::unexpected(SftpError(SftpErrorKind::ParseU32));
  const auto v = be32(p_.data() + pos_);
  pos_ += 4;
  return v;
}

std::expected<std::uint64_t, SftpError> PayloadReader::u64() {
  if (remaining() < 8) return std::unexpected(SftpError(SftpErrorKind::ParseU64));
  const std::uint64_t v = (std::uint64_t{be32(p_.data() + pos_)} << 32) | be32(p_.data() + pos_ + 4);
  pos_ += 8;
  return v;
}

// Returns a view into the payload without copying. The length is compared with what remains before
// the view is taken.
std::expected<ByteView, SftpError> PayloadReader::string() {
  auto len = u32();
  if (!len) return std::unexpected(len.error());
  if (remaining() < *len) return std::unexpected(SftpError(SftpErrorKind::ParseString));
  const ByteView s = p_.subspan(pos_, *len);
  pos_ += *len;
  return s;
}

// Fields appear on the wire in the order tested here, each only if its flag is set, so the order
// of these blocks must not change. Fields whose flag is clear keep their defaults.
std::expected<SftpAttrs, SftpError> PayloadReader::attrs() {
  SftpAttrs a;
  auto flags = u32();
  if (!flags) return std::unexpected(flags.error());
  if (*flags & attr_flags::kSize) {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    a.size = *v;
  }
  if (*flags & attr_flags::kUidGid) {
    // User and group ids are read only to move past them.
    for (int i = 0; i < 2; ++i)
      if (auto v = u32(); !v) return std::unexpected(v.error());
  }
  if (*flags & attr_flags::kPermissions) {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    a.permissions = *v;
  }
  if (*flags & attr_flags::kAcModTime) {
    // The access time is dropped, but it comes before the modification time and must be read
    // first.
    if (auto atime = u32(); !atime) return std::unexpected(atime.error());
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    a.mtime = *v;
  }
  if (*flags & attr_flags::kExtended) {
    auto count = u32();
    if (!count) return std::unexpected(count.error());
    // Every pair takes at least 8 bytes, so a count the packet cannot hold fails within
    // remaining / 8 rounds; nothing is allocated for the pairs.
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (auto type = string(); !type) return std::unexpected(type.error());
      if (auto data = string(); !data) return std::unexpected(data.error());
    }
  }
  return a;
}

// Peeks at the id without decoding the rest. It needs the type byte plus four id bytes, and a
// version reply has no id, so its next four bytes must not be taken for one.
std::optional<std::uint32_t> reply_id(ByteView payload) {
  if (payload.size() < 5 || payload[0] == packet::kVersion) return std::nullopt;
  return be32(payload.data() + 1);
}

// The visitor has one overload per reply type; a new alternative in the variant without one here
// will not compile.
std::uint8_t reply_type(const Reply& r) {
  struct V {
    std::uint8_t operator()(const VersionReply&) const { return packet::kVersion; }
    std::uint8_t operator()(const StatusReply&) const { return packet::kStatus; }
    std::uint8_t operator()(const HandleReply&) const { return packet::kHandle; }
    std::uint8_t operator()(const DataReply&) const { return packet::kData; }
    std::uint8_t operator()(const NameReply&) const { return packet::kName; }
    std::uint8_t operator()(const AttrsReply&) const { return packet::kAttrs; }
    std::uint8_t operator()(const OtherReply& o) const { return o.type; }
  };
  return std::visit(V{}, r);
}

// Takes the payload by value so that a data reply can keep the buffer. The other replies copy out
// what they need, as the reader's views end with the payload.
std::expected<Reply, SftpError> decode_reply(Bytes payload) {
  if (payload.empty()) return std::unexpected(SftpError(SftpErrorKind::EmptyReply));
  const std::uint8_t type = payload[0];
  PayloadReader r(payload);
  // The version reply is handled apart because its first word is the version and not a request id.
  if (type == packet::kVersion) {
    auto v = r.u32();
    if (!v) return std::unexpected(v.error());
    return VersionReply{*v};
  }
  auto id = r.u32();
  if (!id) return std::unexpected(id.error());
  switch (type) {
    case packet::kStatus: {
      auto code = r.u32();
      if (!code) return std::unexpected(code.error());
      auto message = r.string();
      if (!message) return std::unexpected(message.error());
      // The language tag must be there; a status ending after its message is cut short.
      if (auto lang = r.string(); !lang) return std::unexpected(SftpError(SftpErrorKind::ParseString));
      return StatusReply{*id, *code, text_of(*message)};
    }
    case packet::kHandle: {
      auto h = r.string();
      if (!h) return std::unexpected(h.error());
      return HandleReply{*id, Bytes(h->begin(), h->end())};
    }
    case packet::kData: {
      auto d = r.string();
      if (!d) return std::unexpected(d.error());
      DataReply out;
      out.id = *id;
      // The data stays in the payload and is located by offset, which avoids a copy. With a type
      // byte, a 4-byte id and a 4-byte length in front, the offset is 9. It must be computed
      // before payload is moved from.
      out.offset = static_cast<std::size_t>(d->data() - payload.data());
      out.length = d->size();
      out.payload = std::move(payload);
      return out;
    }
    case packet::kName: {
      auto count = r.u32();
      if (!count) return std::unexpected(count.error());
      NameReply out;
      out.id = *id;
      // Each entry takes at least 12 bytes: reserve only what the packet can hold.
      out.entries.reserve(std::min<std::size_t>(*count, r.remaining() / 12));
      // A count larger than the packet can hold ends in a parse error when the bytes run out, and
      // the entries read so far are discarded with it.
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = r.string();
        if (!name) return std::unexpected(name.error());
        auto longname = r.string();
        if (!longname) return std::unexpected(longname.error());
        auto attrs = r.attrs();
        if (!attrs) return std::unexpected(attrs.error());
        // Skipping happens only after name, long name and attributes are all read, so the reader
        // already stands at the next entry.
        if (is_dot_name(*name)) {
          ++out.dots;
          continue;
        }
        if (is_refused_name(*name)) {
          // Only a few escaped samples are kept for logging, while rejected counts every refused
          // name.
          if (out.rejected_samples.size() < kRejectedSamples) out.rejected_samples.push_back(escaped_name(*name));
          ++out.rejected;
          continue;
        }
        auto decoded = decode_text_lossy(*name);
        out.entries.push_back(NameEntry{std::move(decoded.text), decoded.lossy, text_of(*longname), *attrs});
      }
      return out;
    }
    case packet::kAttrs: {
      auto a = r.attrs();
      if (!a) return std::unexpected(a.error());
      return AttrsReply{*id, *a};
    }
    default:
      // An unknown type is not an error at this point; the expect functions report it with its
      // type number.
      return OtherReply{type, *id};
  }
}

// ---------------------------------------------------------------------------------------

std::expected<Bytes, SftpError> expect_handle(Reply r) {
  // Any status is an error here, even kOk, because the caller cannot go on without a handle.
  if (auto* s = std::get_if<StatusReply>(&r)) return std::unexpected(SftpError::remote(s->code, s->message));
  if (auto* h = std::get_if<HandleReply>(&r)) return std::move(h->handle);
  return std::unexpected(SftpError::reply_type(ReplyContext::Handle, reply_type(r)));
}

std::expected<SftpAttrs, SftpError> expect_attrs(const Reply& r) {
  if (auto* s = std::get_if<StatusReply>(&r)) return std::unexpected(SftpError::remote(s->code, s->message));
  if (auto* a = std::get_if<AttrsReply>(&r)) return a->attrs;
  return std::unexpected(SftpError::reply_type(ReplyContext::Attrs, reply_type(r)));
}

std::expected<void, SftpError> expect_ok(const Reply& r) {
  auto* s = std::get_if<StatusReply>(&r);
  if (!s) return std::unexpected(SftpError::reply_type(ReplyContext::Status, reply_type(r)));
  if (s->code != status::kOk) return std::unexpected(SftpError::remote(s->code, s->message));
  return {};
}

// An empty optional marks the end of the listing. That differs from a NameReply with no entries,
// which can occur when every name was a dot name or refused, and does not mean the end.
std::expected<std::optional<NameReply>, SftpError> expect_name(Reply r) {
  if (auto* s = std::get_if<StatusReply>(&r)) {
    if (s->code == status::kEof) return std::optional<NameReply>();
    return std::unexpected(SftpError::remote(s->code, s->message));
  }
  if (auto* n = std::get_if<NameReply>(&r)) return std::optional<NameReply>(std::move(*n));
  return std::unexpected(SftpError::reply_type(ReplyContext::ReadDir, reply_type(r)));
}

std::expected<std::optional<DataReply>, SftpError> expect_data(Reply r, std::uint32_t requested) {
  if (auto* s = std::get_if<StatusReply>(&r)) {
    if (s->code == status::kEof) return std::optional<DataReply>();
    return std::unexpected(SftpError::remote(s->code, s->message));
  }
  if (auto* d = std::get_if<DataReply>(&r)) {
    // More data than was asked for could overrun the range the caller planned for. A request for
    // 32768 bytes answered with 32769 fails with code 32768 and value 32769. A shorter reply is
    // passed on, so the caller must check its length.
    if (d->length > requested) {
      SftpError e(SftpErrorKind::DataTooLong);
      e.code = requested;
      e.value = d->length;
      return std::unexpected(e);
    }
    return std::optional<DataReply>(std::move(*d));
  }
  return std::unexpected(SftpError::reply_type(ReplyContext::Read, reply_type(r)));
}

}  // namespace vaska::sftp
