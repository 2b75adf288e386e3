#pragma once
// The SCP byte protocol of one file, for transfers to and from a server's "scp -t" (sink)
// and "scp -f" (source) programs, without any I/O: command lines, the file header line,
// acknowledgements, and the readers that take the source's bytes apart.
//
// Remote paths are split on "/" only. A file name holding "/" or a control character is
// refused, whether it is ours (an upload's name goes into the header line unquoted, where a
// newline would end the line) or the server's (a download's header line).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vaska::scp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A line is cut once it holds more than this many bytes.
inline constexpr std::size_t kMaxLine = 65'536;
// The byte that acknowledges, signals readiness and ends file data.
inline constexpr std::uint8_t kZero = 0;

enum class ScpErrorKind : std::uint8_t {
  Remote,              // a non-zero acknowledgement or status, with the peer's message
  Unexpected,          // a line where a file header was due (the raw line)
  BadHeader,           // a file header without a valid size
  BadName,             // a file name holding "/" or a control character
  ReadFailed,          // reading the stream failed or it ended (`detail`)
  ResponseReadFailed,  // reading an acknowledgement failed or the stream ended (`detail`)
  EndedEarly,          // the stream ended inside the file data
  WriteFailed,         // writing the stream failed (`detail`)
};

struct ScpError {
  ScpErrorKind kind = ScpErrorKind::Remote;
  std::string detail;
  std::string text() const;
  friend bool operator==(const ScpError&, const ScpError&) = default;
};

// The text of the I/O error when a read of a fixed number of bytes meets the end.
inline constexpr std::string_view kEarlyEof = "early eof";

// The argument quoted for the remote shell: ' becomes '\'' and the whole is put in '...'.
std::string quote_remote_path(std::string_view path);

struct UploadTarget {
  std::string directory;  // "." when the path has no directory part
  std::string name;       // "upload" when the path ends without a name (empty, a root, "..")
};
std::expected<UploadTarget, ScpError> upload_target(std::string_view remote_path);
std::string upload_command(const UploadTarget& t);         // scp -t '<directory>'
std::string download_command(std::string_view remote_path);  // scp -f '<path>'
std::string header_line(std::uint64_t size, std::string_view name);  // C0644 <size> <name>\n

struct FileHeader {
  std::uint64_t size = 0;
  std::string name;  // as the source sent it; this client does not use it as a path
};
// A whole header line (its newline included, if it has one).
std::expected<FileHeader, ScpError> parse_header(ByteView line);

// Text bytes up to and including a newline, or the first kMaxLine + 1 bytes of a longer
// line. It takes nothing after the line: what follows stays with the caller.
class LineReader {
 public:
  // Takes bytes from the front of `input`; returns how many it took.
  std::size_t feed(ByteView input);
  bool complete() const { return complete_; }
  const Bytes& line() const { return line_; }
  void reset() {
    line_.clear();
    complete_ = false;
  }

 private:
  Bytes line_;
  bool complete_ = false;
};

// One acknowledgement: a zero byte, or another byte followed by the peer's message line.
class AckReader {
 public:
  std::size_t feed(ByteView input);
  // Once the acknowledgement is complete: success, or the peer's message.
  const std::optional<std::expected<void, ScpError>>& result() const { return result_; }
  // The failure when the stream ends before the acknowledgement is complete.
  ScpError end_of_stream() const;

 private:
  bool have_status_ = false;
  LineReader message_;
  std::optional<std::expected<void, ScpError>> result_;
};

// What the source sends for one file, in order: the header line, exactly its size in data,
// one status byte. The caller sends a zero byte before everything, after the header, and
// after a zero status byte.
class DownloadReader {
 public:
  struct NeedMore {};
  struct Header {
    FileHeader header;
  };
  struct Data {
    ByteView bytes;  // a view into the caller's input
  };
  struct Done {};
  using Event = std::variant<NeedMore, Header, Data, Done>;

  // The next event from the front of `input`, which is advanced past what was used. A
  // non-zero status byte after the data fails with the source's message.
  std::expected<Event, ScpError> next(ByteView& input);
  // The failure when the stream ends in the current state.
  ScpError end_of_stream() const;
  std::uint64_t remaining() const { return remaining_; }

 private:
  enum class State { Header, Data, Status, StatusMessage, Done } state_ = State::Header;
  LineReader line_;
  std::uint64_t remaining_ = 0;
};

}  // namespace vaska::scp
