#pragma once
// The error value of the SFTP client. `text()` is the display form the file browser passes
// on: a bracketed class code ("[PROTOCOL_ERROR]", "[REMOTE_ERROR]", "[TIMEOUT]",
// "[CHANNEL_CLOSED]", ...) followed by the message, as the user sees it.

#include <cstdint>
#include <string>

namespace vaska::sftp {

enum class SftpErrorKind : std::uint8_t {
  ParseU32,          // fewer than 4 bytes left for a uint32
  ParseU64,          // fewer than 8 bytes left for a uint64
  ParseString,       // fewer bytes left than a string's length
  PathEncoding,      // a path text holding U+FFFD
  EmptyReply,        // a reply without a type byte
  ReplyType,         // a reply of another type than the request takes (`context`, `value` = type)
  Remote,            // an error status (`code`, `message`)
  ReplyTimeout,      // no reply within the limit
  SendTimeout,       // a write not taken within its limit
  SendFailed,        // the stream refused written data (`message` = the cause)
  StreamClosed,      // the stream failed or the channel went away
  StreamEof,         // the server ended its data
  ServerClosed,      // the server closed the channel
  OversizeLength,    // a packet length above the largest accepted (`value` = the length)
  Garbage,           // too much non-protocol data before a packet (`value` = bytes)
  InitTimeout,       // no VERSION within the handshake's total limit (`value` = seconds)
  InitNoVersion,     // the handshake's attempts ended without a VERSION
  SubsystemRefused,  // the server answered the subsystem request with a failure
  ListingTooLarge,   // a directory listing past its entry limit (`value` = the limit)
  DataTooLong,       // a DATA reply longer than its READ asked for (`code` = asked, `value` = got)
  TooManyLate,       // too many timed-out requests still unanswered: the channel must be replaced
  TooManyOutstanding,  // the caller queued more requests than the client tracks
  HeldTooLarge,      // replies waiting to be taken exceed their bound (`value` = the bound)
  UnknownRequest,    // a wait for an id that is not outstanding
};

// Which request family judged a reply of the wrong type; each has its own message.
enum class ReplyContext : std::uint8_t { Handle, Attrs, ReadDir, Read, Status };

struct SftpError {
  SftpErrorKind kind = SftpErrorKind::StreamClosed;
  ReplyContext context = ReplyContext::Status;
  std::uint32_t code = 0;
  std::uint64_t value = 0;
  std::string message;
  // False when the request failed before any of its bytes were handed to the stream, so
  // the server cannot have acted on it.
  bool sent = true;

  SftpError() = default;
  explicit SftpError(SftpErrorKind k) : kind(k) {}

  static SftpError remote(std::uint32_t code, std::string message) {
    SftpError e(SftpErrorKind::Remote);
    e.code = code;
    e.message = std::move(message);
    return e;
  }
  static SftpError reply_type(ReplyContext c, std::uint8_t type) {
    SftpError e(SftpErrorKind::ReplyType);
    e.context = c;
    e.value = type;
    return e;
  }
  static SftpError with_value(SftpErrorKind k, std::uint64_t v) {
    SftpError e(k);
    e.value = v;
    return e;
  }
  SftpError& not_sent() {
    sent = false;
    return *this;
  }

  std::string text() const;
  // True for the failures after which the channel is unusable and must be replaced.
  bool retires_channel() const;

  friend bool operator==(const SftpError& a, const SftpError& b) {
    return a.kind == b.kind && a.context == b.context && a.code == b.code && a.value == b.value &&
           a.message == b.message;
  }
};

}  // namespace vaska::sftp
