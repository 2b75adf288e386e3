#pragma once
// One ZMODEM exchange as a state machine without I/O: receiving files from a remote sz
// (ZmodemRecvSession) or sending files to a remote rz (ZmodemSendSession). The driver
// appends what the remote sent to `recv_buffer()`, steps the session, and acts on each
// SessionOutput; `Nothing` means the session waits for more bytes.
//
// On top of the published protocol: the receiver announces no buffer limit with full
// duplex, overlapped I/O and CRC-32, answers in the encoding of the last header it read,
// acknowledges ZCRCQ and ZCRCW subpackets with ZACK (ZCRCG and ZCRCE get none, as the
// published protocol has it), and asks for data again with ZRPOS when a subpacket is
// damaged, when a ZDATA comes at another position than its file offset (whose data it then
// drops until a ZDATA at the offset), or when the driver asks it to (a quiet peer). The
// sender uses binary CRC-16 headers and subpackets, escapes every control character,
// streams each file in 8,192-byte ZCRCG subpackets ended by ZCRCE (an empty one for an
// empty frame), with a ZCRCQ every 32 KiB and no more than 128 KiB beyond the last ZACK,
// follows a ZRPOS at once (also in mid-stream) and ends with "OO". Either side gives up once the same ZRPOS position comes up ten times running, or
// once ten requests made again for a quiet peer went unanswered.
//
// Offsets are 64-bit; headers carry their low 32 bits.

#include "zmodem/header.hpp"
#include "zmodem/subpacket.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::zmodem {

struct SessionOutput {
  enum class Kind {
    SendBytes,          // bytes: write them to the remote
    FileData,           // bytes, offset: received bytes of the current file
    FileDataWithReply,  // bytes, offset, reply: as FileData, and write the reply
    NeedFileData,       // offset, length: put that many file bytes into the pending data, then step
    FileStart,          // name, size
    FileComplete,       // name
    SessionComplete,    // the receiving session has finished (once)
    Error,              // name: the text for the user; remote_cancelled when the peer ended it
    Nothing,
  } kind = Kind::Nothing;
  Bytes bytes;
  Bytes reply;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string name;
  std::uint64_t size = 0;
  bool remote_cancelled = false;

  static SessionOutput nothing() { return {}; }
  static SessionOutput of(Kind k) {
    SessionOutput o;
    o.kind = k;
    return o;
  }
  static SessionOutput send(Bytes b);
  static SessionOutput error(std::string text, bool remote_cancelled);
};
std::string_view output_name(SessionOutput::Kind kind);

// The same ZRPOS position this many times running, without progress, ends the exchange.
inline constexpr unsigned kMaxSamePosition = 10;
inline constexpr std::string_view kRetriesExceeded = "重试次数超限";
// The file information after a ZFILE did not end within the bound of a data subpacket.
inline constexpr std::string_view kFileInfoTooLong = "文件信息过长";

// A header found in a buffer: the header, its encoding and the position behind it.
struct FoundHeader {
  ZmodemHeader header;
  HeaderEncoding encoding = HeaderEncoding::Hex;
  std::size_t start = 0;  // the first ZPAD of its lead-in
  std::size_t end = 0;
};
struct HeaderSearch {
  std::optional<FoundHeader> found;
  // Without a header: bytes before this position can start none; they may be dropped.
  std::size_t keep_from = 0;
};
// The first valid header from `from` on, led in by "*" ZDLE "A"/"C" or "**" ZDLE "A"/"B"/"C".
// Both sides search alike: a receiver may answer in binary headers with one ZPAD, as ours
// does in the encoding of the last header it read.
HeaderSearch find_recv_header(std::span<const std::uint8_t> buffer, std::size_t from = 0);
HeaderSearch find_send_header(std::span<const std::uint8_t> buffer, std::size_t from = 0);

// The 64-bit offset whose low 32 bits are `wire`, closest to `near`.
std::uint64_t widen_position(std::uint32_t wire, std::uint64_t near);

enum class RecvState { SendZrinit, WaitZfile, RecvFileInfo, SendZrpos, WaitZdata, RecvData, SendZfin, Finished, Failed };
std::string_view recv_state_name(RecvState state);

class ZmodemRecvSession {
 public:
  ZmodemRecvSession();

  SessionOutput process_receive();
  void append(std::span<const std::uint8_t> bytes) { recv_buffer_.insert(recv_buffer_.end(), bytes.begin(), bytes.end()); }
  const Bytes& recv_buffer() const { return recv_buffer_; }
  RecvState state() const { return state_; }
  std::uint64_t current_offset() const { return current_offset_; }
  bool escape_ctrl() const { return escape_ctrl_; }
  HeaderEncoding encoding() const { return encoding_; }

  // The file just announced (FileStart) will not be stored: ZSKIP, and on to the next ZFILE.
  Bytes skip_file();
  // The peer has been quiet: ask again for what the session waits for (ZRINIT, or ZRPOS at
  // the file offset, which counts as a repeat). Nothing in the end states; the tenth time
  // without an answer in between, the failure.
  SessionOutput rerequest();

 private:
  SessionOutput step();
  SessionOutput wait_zfile();
  SessionOutput recv_file_info();
  SessionOutput wait_zdata();
  SessionOutput recv_data();
  SessionOutput request_position();
  SessionOutput ask_again();
  // A ZCAN from the sender: the session fails as cancelled by the remote.
  SessionOutput cancelled_by_peer();
  Bytes header(ZmodemFrameType type, std::uint64_t position = 0) const;
  void drop_front(std::size_t n);
  std::optional<FoundHeader> next_header();

  Bytes recv_buffer_;
  std::optional<std::string> file_name_;
  std::uint64_t file_size_ = 0;
  std::uint64_t current_offset_ = 0;
  std::uint64_t files_received_ = 0;
  bool escape_ctrl_ = false;
  bool use_crc32_ = false;
  HeaderEncoding encoding_ = HeaderEncoding::Hex;
  RecvState state_ = RecvState::SendZrinit;
  bool completion_reported_ = false;
  SubpacketScanner scanner_;
  std::size_t damage_scan_from_ = 0;
  std::optional<std::uint64_t> zrpos_at_;
  unsigned zrpos_count_ = 0;
  unsigned unanswered_ = 0;  // requests made again with no header or data since
};

struct SendFileEntry {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;
};

enum class SendState {
  WaitZrinit,
  SendZfile,
  WaitZrpos,
  SendZdata,
  StreamData,
  SendZeof,
  WaitZeofAck,
  SendZfin,
  WaitZfinAck,
  Done,
  Cancelled,
};
std::string_view send_state_name(SendState state);

inline constexpr std::uint64_t kSendChunkBytes = 8192;
// The sender asks for a ZACK (a ZCRCQ subpacket) every 32 KiB and has at most 128 KiB out
// beyond the last one: after a damaged byte the receiver then meets at most that much of
// the old stream, which lrzsz's rz rides out (with a whole SSH window of it, it gives up).
inline constexpr std::uint64_t kAckEveryBytes = 32 * 1024;
inline constexpr std::uint64_t kSendWindowBytes = 128 * 1024;

class ZmodemSendSession {
 public:
  explicit ZmodemSendSession(std::vector<SendFileEntry> files);

  SessionOutput process_send();
  void append(std::span<const std::uint8_t> bytes) { recv_buffer_.insert(recv_buffer_.end(), bytes.begin(), bytes.end()); }
  const Bytes& recv_buffer() const { return recv_buffer_; }
  // The driver's answer to NeedFileData.
  void set_pending_data(Bytes data) { pending_data_ = std::move(data); }
  SendState state() const { return state_; }
  std::size_t index() const { return index_; }
  std::size_t file_count() const { return files_.size(); }
  bool escape_ctrl() const { return escape_ctrl_; }
  std::uint16_t window() const { return window_; }
  // Waiting for the remote's last answer: the ZFIN's, or the last file's end.
  bool awaiting_final_answer() const;
  // The peer has been quiet: send again what it has not answered (ZFILE, ZEOF or ZFIN); the
  // tenth time without an answer in between, the failure.
  SessionOutput resend();

 private:
  SessionOutput step();
  SessionOutput wait_zrinit();
  SessionOutput send_zfile();
  SessionOutput wait_zrpos();
  SessionOutput stream_data();
  SessionOutput wait_zeof_ack();
  SessionOutput wait_zfin_ack();
  // A ZRPOS from the remote: the new offset, or the failure after too many repeats.
  std::optional<SessionOutput> follow_zrpos(std::uint32_t wire);
  // A ZCAN from the receiver: the session ends as cancelled by the remote.
  SessionOutput cancelled_by_peer(std::string text = "会话被取消");
  // What every phase after the ZFILE does alike: a ZRPOS moves the stream to its position
  // (or fails after too many repeats), a ZCAN ends the session. None for any other frame.
  std::optional<SessionOutput> follow_position_or_cancel(const ZmodemHeader& h);
  std::optional<FoundHeader> next_header();
  void drop_front(std::size_t n);
  void advance_to_next_file();
  Bytes header(ZmodemFrameType type, std::uint64_t position = 0) const;

  std::vector<SendFileEntry> files_;
  Bytes recv_buffer_;
  std::optional<Bytes> pending_data_;
  std::size_t index_ = 0;
  std::uint64_t current_offset_ = 0;
  std::uint64_t acked_offset_ = 0;      // the receiver's last ZACK (or ZRPOS) position
  std::uint64_t last_ack_request_ = 0;  // where the last ZCRCQ ended
  std::uint16_t window_ = 0;
  bool escape_ctrl_ = true;
  bool file_announced_ = false;
  bool frame_sent_data_ = false;                // a subpacket went out since the last ZDATA
  std::optional<std::uint32_t> streaming_from_;  // the ZRPOS whose frame is being streamed
  std::uint8_t remote_flags_ = 0;
  SendState state_ = SendState::WaitZrinit;
  std::optional<std::uint32_t> zrpos_at_;
  unsigned zrpos_count_ = 0;
  unsigned unanswered_ = 0;  // frames sent again with no header from the remote since
};

}  // namespace marvolt::zmodem
