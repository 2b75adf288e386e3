#pragma once
// SFTP protocol version 3 as this client writes and reads it, without any I/O:
//
// - request encoders, each appending one complete packet (length prefix included) to a
//   buffer, so that many requests can go out in one write;
// - PacketFramer: bytes in, packets out. It skips terminal escape sequences of the
//   operating-system-command kind (ESC "]" ... BEL or ESC "\") that shell start-up files
//   print into the channel, refuses a length above kMaxPacketLength before buffering its
//   payload, and bounds the non-protocol data it wades through;
// - decode_reply: one packet payload to a typed reply, every count and length checked
//   against the bytes of its packet before anything is allocated for it;
// - the checks that turn a reply into the result of a request family (expect_handle, ...).
//
// Names are checked as they are decoded: an entry named "", "." or "..", or whose name
// holds "/" or NUL, never reaches the caller (a server must not make the client build a
// path outside the folder it listed).

#include "ssh_protocol/sftp/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vaska::sftp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kProtocolVersion = 3;
// Largest packet length accepted from the server; a larger one is refused.
inline constexpr std::size_t kMaxPacketLength = 524'288;
// Non-protocol bytes (escape sequences, empty packets) tolerated between two packets.
inline constexpr std::uint64_t kMaxNonProtocolBytes = 262'143;
// Entries one directory listing may bring.
inline constexpr std::size_t kMaxListingEntries = 200'000;

namespace packet {
inline constexpr std::uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kLstat = 7,
                              kSetstat = 9, kOpendir = 11, kReaddir = 12, kRemove = 13, kMkdir = 14, kStat = 17,
                              kRename = 18, kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105;
}
namespace status {
inline constexpr std::uint32_t kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4;
}
namespace open_flags {
inline constexpr std::uint32_t kRead = 0x01, kWrite = 0x02, kAppend = 0x04, kCreate = 0x08, kTruncate = 0x10,
                               kExclusive = 0x20;
}
namespace attr_flags {
inline constexpr std::uint32_t kSize = 0x01, kUidGid = 0x02, kPermissions = 0x04, kAcModTime = 0x08,
                               kExtended = 0x80000000;
}

// The attributes this client keeps of an ATTRS block.
struct SftpAttrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;  // all bits as sent, file type bits included
  std::optional<std::uint32_t> mtime;        // seconds as sent
  friend bool operator==(const SftpAttrs&, const SftpAttrs&) = default;
};

// "folder", "file" or "other" from the file type bits of the permissions.
std::string_view kind_from_attrs(const SftpAttrs& a);

// A path text as the bytes to send: exactly its UTF-8 bytes. A text holding U+FFFD cannot
// stand for the bytes the server once sent (it came from a lossy decoding) and is refused.
std::expected<ByteView, SftpError> encode_remote_path(std::string_view path);

struct LossyText {
  std::string text;
  bool lossy = false;  // the bytes were not valid UTF-8; each bad sequence became U+FFFD
};
LossyText decode_text_lossy(ByteView bytes);

// Log form of bytes: printable ASCII as it is, every other byte as ".".
std::string preview(ByteView bytes);

// ---------------------------------------------------------------------------------------
// Requests. Each appends one framed packet to `out`; paths must come from
// encode_remote_path, handles exactly as the server sent them.

void append_init(Bytes& out);
void append_open(Bytes& out, std::uint32_t id, ByteView path, std::uint32_t pflags);
void append_close(Bytes& out, std::uint32_t id, ByteView handle);
void append_read(Bytes& out, std::uint32_t id, ByteView handle, std::uint64_t offset, std::uint32_t length);
void append_write(Bytes& out, std::uint32_t id, ByteView handle, std::uint64_t offset, ByteView data);
// LSTAT, STAT, OPENDIR, REMOVE: the type, the id and one path.
void append_path_request(Bytes& out, std::uint8_t type, std::uint32_t id, ByteView path);
void append_readdir(Bytes& out, std::uint32_t id, ByteView handle);
void append_mkdir(Bytes& out, std::uint32_t id, ByteView path);  // empty attributes
void append_setstat_permissions(Bytes& out, std::uint32_t id, ByteView path, std::uint32_t permissions);
void append_rename(Bytes& out, std::uint32_t id, ByteView from, ByteView to);

// ---------------------------------------------------------------------------------------
// Framing.

struct Packet {
  Bytes payload;  // type byte and fields, without the length
};
struct SkippedSequence {
  std::size_t length = 0;
  std::string preview;
};
using FrameEvent = std::variant<Packet, SkippedSequence>;

class PacketFramer {
 public:
  void feed(ByteView bytes);
  // Takes the buffer over when nothing is buffered (no copy).
  void feed(Bytes&& bytes);

  // The next packet or skipped escape sequence; nothing when more bytes are needed. After a
  // failure every later call fails the same way: the offending bytes stay at the front.
  std::expected<std::optional<FrameEvent>, SftpError> next();

  std::size_t buffered() const { return buf_.size() - start_; }
  // The first `n` buffered bytes (for log lines about garbage).
  ByteView head(std::size_t n) const;

 private:
  std::expected<void, SftpError> count_non_protocol(std::uint64_t n);
  void consume(std::size_t n);

  Bytes buf_;
  std::size_t start_ = 0;
  std::uint64_t non_protocol_ = 0;  // since the last packet
  std::uint64_t pending_counted_ = 0;  // bytes of an unterminated sequence already counted
  std::optional<SftpError> failed_;
};

// ---------------------------------------------------------------------------------------
// Replies.

// Reads fields of one payload; the cursor starts after the type byte. Bytes after the last
// field are ignored.
class PayloadReader {
 public:
  explicit PayloadReader(ByteView payload, std::size_t pos = 1) : p_(payload), pos_(pos) {}
  std::expected<std::uint32_t, SftpError> u32();
  std::expected<std::uint64_t, SftpError> u64();
  std::expected<ByteView, SftpError> string();  // a view into the payload
  std::expected<SftpAttrs, SftpError> attrs();
  std::size_t remaining() const { return p_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  ByteView p_;
  std::size_t pos_;
};

struct VersionReply {
  std::uint32_t version = 0;
};
struct StatusReply {
  std::uint32_t id = 0;
  std::uint32_t code = 0;
  std::string message;  // lossy UTF-8
};
struct HandleReply {
  std::uint32_t id = 0;
  Bytes handle;
};
struct DataReply {
  std::uint32_t id = 0;
  Bytes payload;  // the whole packet; data() is a view into it
  std::size_t offset = 0, length = 0;
  ByteView data() const { return ByteView(payload).subspan(offset, length); }
};
struct NameEntry {
  std::string name;
  bool lossy = false;  // the name was not valid UTF-8
  std::string longname;
  SftpAttrs attrs;
};
struct NameReply {
  std::uint32_t id = 0;
  std::vector<NameEntry> entries;
  std::size_t dots = 0;      // "." and ".." entries, dropped
  std::size_t rejected = 0;  // entries named "" or holding "/" or NUL, dropped
  std::vector<std::string> rejected_samples;  // log forms of the first few rejected names
};
struct AttrsReply {
  std::uint32_t id = 0;
  SftpAttrs attrs;
};
// A type this client never asks for; still routed by its id.
struct OtherReply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
};
using Reply = std::variant<VersionReply, StatusReply, HandleReply, DataReply, NameReply, AttrsReply, OtherReply>;

// Rejected names kept for the log per NAME reply.
inline constexpr std::size_t kRejectedSamples = 8;

// The request id of a reply packet: every type but VERSION carries one after its type byte.
std::optional<std::uint32_t> reply_id(ByteView payload);
std::uint8_t reply_type(const Reply& r);

// One payload to a reply. The payload is taken over (a DATA reply keeps it).
std::expected<Reply, SftpError> decode_reply(Bytes payload);

// The result of a reply for each request family.
std::expected<Bytes, SftpError> expect_handle(Reply r);            // OPEN, OPENDIR
std::expected<SftpAttrs, SftpError> expect_attrs(const Reply& r);  // STAT, LSTAT
std::expected<void, SftpError> expect_ok(const Reply& r);          // CLOSE, REMOVE, RENAME, MKDIR, SETSTAT, WRITE
// READDIR: nothing at the end of the directory.
std::expected<std::optional<NameReply>, SftpError> expect_name(Reply r);
// READ of `requested` bytes: nothing at the end of the file.
std::expected<std::optional<DataReply>, SftpError> expect_data(Reply r, std::uint32_t requested);

}  // namespace vaska::sftp
