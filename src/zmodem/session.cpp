/*
 * Runs both ends of a ZMODEM transfer as state machines that do no input or output themselves.
 * Each call works on the bytes gathered in recv_buffer_ and returns one SessionOutput: bytes to
 * send, file data, a request for file data, an event or an error. Nothing means that more input is
 * needed or the session is over. Both sides cut headers out of the buffer with the same search,
 * and both count repeated positions and unanswered requests, so a broken link ends in an error
 * instead of an endless loop.
 */
#include "zmodem/session.hpp"

#include "zmodem/trace.hpp"

#include <algorithm>
#include <cstring>

namespace marvolt::zmodem {
namespace {

using T = ZmodemFrameType;
using K = SessionOutput::Kind;

// Drops the first `n` bytes (all of them when there are fewer).
void erase_front(Bytes& b, std::size_t n) {
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// Progress is logged when a chunk crosses a multiple of this step. A 1024-byte chunk that takes
// the offset from 1048000 to 1049024 leaves a remainder of 448, which is less than 1024, so it
// logs.
constexpr std::uint64_t kProgressStep = 1024 * 1024;

// Looks for ZPAD ZDLE with a binary letter, or ZPAD ZPAD ZDLE with any of the three letters, and
// returns the first header that parses. Without one, keep_from is the earliest index that could
// still begin a header, so a caller may drop the bytes before it but not those after.
HeaderSearch find_header(std::span<const std::uint8_t> buf, std::size_t from) {
  HeaderSearch r;
  // The longest lead-in is four bytes, so up to three bytes at the end may be a start that lacks
  // its letter. In a buffer of 10 bytes, indexes 7 to 9 are kept.
  r.keep_from = buf.size() >= 3 ? buf.size() - 3 : 0;
  std::size_t i = from;
  const auto try_parse = [&](std::size_t lead, std::size_t body, std::uint8_t letter) -> bool {
    const auto rest = buf.subspan(body);
    const auto p = letter == ZHEX ? parse_hex_header(rest) : letter == ZBIN ? parse_bin16_header(rest) : parse_bin32_header(rest);
    if (p.kind == HeaderParseResult::Kind::Ok) {
      r.found = FoundHeader{p.header, p.encoding, lead, body + p.consumed};
      return true;
    }
    // An incomplete header lowers keep_from to its lead-in but does not stop the search, because
    // the lead-in may be chance bytes with a whole header behind them. The minimum keeps the
    // earliest such place. A header that fails its check leaves keep_from alone.
    if (p.kind == HeaderParseResult::Kind::NeedMore) r.keep_from = std::min(r.keep_from, lead);
    return false;
  };
  while (i < buf.size()) {
    const void* hit = std::memchr(buf.data() + i, ZPAD, buf.size() - i);
    if (!hit) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf.data());
    if (i + 2 < buf.size() && buf[i + 1] == ZDLE && (buf[i + 2] == ZBIN || buf[i + 2] == ZBIN32)) {
      if (try_parse(i, i + 3, buf[i + 2])) return r;
    }
    if (i + 3 < buf.size() && buf[i + 1] == ZPAD && buf[i + 2] == ZDLE &&
        (buf[i + 3] == ZBIN || buf[i + 3] == ZHEX || buf[i + 3] == ZBIN32)) {
      if (try_parse(i, i + 4, buf[i + 3])) return r;
    }
    // Steps a single byte, so overlapping lead-ins are tried too: with three ZPADs before the
    // ZDLE, the first position fails and the second matches.
    ++i;
  }
  return r;
}

// An unknown or empty size gives 0 instead of a division by zero.
double percent(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

}  // namespace

SessionOutput SessionOutput::send(Bytes b) {
  SessionOutput o;
  o.kind = K::SendBytes;
  o.bytes = std::move(b);
  return o;
}

// The error text travels in the name field. remote_cancelled tells a ZCAN from the peer apart from
// a failure found on this side.
SessionOutput SessionOutput::error(std::string text, bool remote_cancelled) {
  SessionOutput o;
  o.kind = K::Error;
  o.name = std::move(text);
  o.remote_cancelled = remote_cancelled;
  return o;
}

std::string_view output_name(SessionOutput::Kind kind) {
  switch (kind) {
    case K::SendBytes: return "SendBytes";
    case K::FileData: return "FileData";
    case K::FileDataWithReply: return "FileDataWithReply";
    case K::NeedFileData: return "NeedFileData";
    case K::FileStart: return "FileStart";
    case K::FileComplete: return "FileComplete";
    case K::SessionComplete: return "SessionComplete";
    case K::Error: return "Error";
    case K::Nothing: return "Nothing";
  }
  return "Nothing";
}

HeaderSearch find_recv_header(std::span<const std::uint8_t> buffer, std::size_t from) {
  return find_header(buffer, from);
}

HeaderSearch find_send_header(std::span<const std::uint8_t> buffer, std::size_t from) {
  return find_header(buffer, from);
}

// Headers carry just the low 32 bits of a position. This picks the 64-bit value with those bits
// that lies closest to `near`: with near 0xFFFFFFF0 and wire 0x10, the first guess 0x10 is more
// than half a span behind, so the result is 0x100000010.
std::uint64_t widen_position(std::uint32_t wire, std::uint64_t near) {
  constexpr std::uint64_t kSpan = 1ull << 32;
  std::uint64_t c = (near & ~(kSpan - 1)) | wire;
  // The last condition stops the subtraction from wrapping below zero: near 0x10 with wire
  // 0xFFFFFFF0 stays 0xFFFFFFF0.
  if (c > near && c - near > kSpan / 2 && c >= kSpan) c -= kSpan;
  else if (near > c && near - c > kSpan / 2) c += kSpan;
  return c;
}

std::string_view recv_state_name(RecvState state) {
  switch (state) {
    case RecvState::SendZrinit: return "SendZrinit";
    case RecvState::WaitZfile: return "WaitZfile";
    case RecvState::RecvFileInfo: return "RecvFileInfo";
    case RecvState::SendZrpos: return "SendZrpos";
    case RecvState::WaitZdata: return "WaitZdata";
    case RecvState::RecvData: return "RecvData";
    case RecvState::SendZfin: return "SendZfin";
    case RecvState::Finished: return "Finished";
    case RecvState::Failed: return "Failed";
  }
  return "Failed";
}

std::string_view send_state_name(SendState state) {
  switch (state) {
    case SendState::WaitZrinit: return "WaitZrinit";
    case SendState::SendZfile: return "SendZfile";
    case SendState::WaitZrpos: return "WaitZrpos";
    case SendState::SendZdata: return "SendZdata";
    case SendState::StreamData: return "StreamData";
    case SendState::SendZeof: return "SendZeof";
    case SendState::WaitZeofAck: return "WaitZeofAck";
    case SendState::SendZfin: return "SendZfin";
    case SendState::WaitZfinAck: return "WaitZfinAck";
    case SendState::Done: return "Done";
    case SendState::Cancelled: return "Cancelled";
  }
  return "Cancelled";
}

// ---- receiving -------------------------------------------------------------------------------

ZmodemRecvSession::ZmodemRecvSession() { recv_buffer_.reserve(4096); }

// Answers use the encoding of the last header read by wait_zfile, except while rerequest switches
// it to hex.
Bytes ZmodemRecvSession::header(ZmodemFrameType type, std::uint64_t position) const {
  return encode_header(ZmodemHeader::at(type, position), encoding_, escape_ctrl_);
}

void ZmodemRecvSession::drop_front(std::size_t n) { erase_front(recv_buffer_, n); }

// The next header in the buffer, removed with everything before it; without one, the bytes
// that cannot start a header are dropped, so waiting for a header never grows the buffer.
std::optional<FoundHeader> ZmodemRecvSession::next_header() {
  const auto search = find_recv_header(recv_buffer_);
  if (!search.found) {
    drop_front(search.keep_from);
    return std::nullopt;
  }
  drop_front(search.found->end);
  // A parsed header of whatever type proves the sender is alive, so the count kept by rerequest
  // starts over.
  unanswered_ = 0;
  return search.found;
}

SessionOutput ZmodemRecvSession::process_receive() { return step(); }

// Runs handlers until one has something to report. A handler that returns Nothing after changing
// the state lets the loop go on at once, so a ZFILE and its file information arriving together are
// handled in one call. Nothing with the state unchanged means the buffer holds too little, and the
// loop must return or it would spin.
SessionOutput ZmodemRecvSession::step() {
  for (;;) {
    switch (state_) {
      case RecvState::SendZrinit: {
        ZmodemHeader h;
        h.frame_type = T::ZrInit;
        // The first two bytes are the receive window. Zero there tells the sender that it may
        // stream without pausing, and the capabilities go in the last byte, which zf0 reads on the
        // other side.
        h.flags = {0, 0, 0, CANFDX | CANOVIO | CANFC32};
        debug("发送 ZRINIT");
        state_ = RecvState::WaitZfile;
        return SessionOutput::send(encode_header(h, encoding_, escape_ctrl_));
      }
      case RecvState::WaitZfile: {
        auto out = wait_zfile();
        if (out.kind != K::Nothing || state_ == RecvState::WaitZfile) return out;
        break;
      }
      case RecvState::RecvFileInfo: {
        auto out = recv_file_info();
        if (out.kind != K::Nothing || state_ == RecvState::RecvFileInfo) return out;
        break;
      }
      case RecvState::SendZrpos: return request_position();
      case RecvState::WaitZdata: {
        auto out = wait_zdata();
        if (out.kind != K::Nothing || state_ == RecvState::WaitZdata) return out;
        break;
      }
      case RecvState::RecvData: {
        auto out = recv_data();
        if (out.kind != K::Nothing || state_ == RecvState::RecvData) return out;
        break;
      }
      case RecvState::SendZfin:
        debug("发送 ZFIN");
        state_ = RecvState::Finished;
        return SessionOutput::send(header(T::Zfin));
      case RecvState::Finished:
        // SessionComplete is given once, on the call after the one that returned the ZFIN bytes.
        // Later calls give Nothing.
        if (completion_reported_) return SessionOutput::nothing();
        completion_reported_ = true;
        debug("会话完成，返回 SessionComplete");
        return SessionOutput::of(K::SessionComplete);
      case RecvState::Failed: return SessionOutput::nothing();
    }
  }
}

SessionOutput ZmodemRecvSession::wait_zfile() {
  for (;;) {
    debug("handle_wait_zfile: recv_buffer 长度={}, 内容={}", recv_buffer_.size(),
          hex_list(std::span(recv_buffer_).first(std::min<std::size_t>(recv_buffer_.size(), 32))));
    auto found = next_header();
    if (!found) return SessionOutput::nothing();
    encoding_ = found->encoding;
    // Subpackets carry a 32-bit CRC after a Bin32 header and a 16-bit one otherwise. The value set
    // here also serves the data frames of the file, as wait_zdata does not change it.
    use_crc32_ = encoding_ == HeaderEncoding::Bin32;
    debug("解析到头部: {}, 编码={}, use_crc32={}, consumed={}", frame_type_name(found->header.frame_type),
          encoding_name(encoding_), use_crc32_, found->end);
    switch (found->header.frame_type) {
      case T::ZrqInit:
        debug("再次收到 ZRQINIT，重发 ZRINIT");
        state_ = RecvState::SendZrinit;
        return SessionOutput::nothing();
      case T::ZsInit:
        // Escaping is switched on here and not off again, even by a later ZSINIT without the flag.
        // The state stays WaitZfile, and the next header search passes over the data that follows
        // the ZSINIT.
        if (found->header.zf0() & TESCCTL) escape_ctrl_ = true;
        debug("收到 ZSINIT，发送 ZACK");
        return SessionOutput::send(header(T::Zack));
      case T::Zfile:
        debug("收到 ZFILE，准备接收文件信息");
        // The scanner and damage_scan_from_ both hold progress through the buffer from one call to
        // the next. next_header has just removed the front of that buffer, so both must start over
        // before the first scan.
        scanner_.reset(use_crc32_);
        damage_scan_from_ = 0;
        state_ = RecvState::RecvFileInfo;
        return SessionOutput::nothing();
      case T::Zfin:
        debug("收到 ZFIN，传输完成");
        state_ = RecvState::SendZfin;
        return SessionOutput::nothing();
      case T::Zcan: return cancelled_by_peer();
      default:
        // Removed; whatever follows it is looked at at once.
        debug("等待 ZFILE 时收到意外帧: {}", frame_type_name(found->header.frame_type));
        break;
    }
  }
}

// Waits for the subpacket behind a ZFILE and turns it into a FileStart. A damaged record is
// answered with ZNAK, which makes the sender repeat header and record together, so the state goes
// back to WaitZfile. A record with a good CRC that cannot be parsed fails the session, since
// repeating it would bring the same bytes.
SessionOutput ZmodemRecvSession::recv_file_info() {
  debug("handle_recv_file_info: 缓冲区长度={}, 前{}字节={}", recv_buffer_.size(), std::min<std::size_t>(recv_buffer_.size(), 64),
        hex_list(std::span(recv_buffer_).first(std::min<std::size_t>(recv_buffer_.size(), 64))));
  const auto r = scanner_.scan(recv_buffer_);
  if (r.kind == SubpacketParseResult::Kind::Incomplete) {
    // A damaged record that the sender has already followed with a header: ask for it again.
    if (scanner_.rejected()) {
      const auto search = find_recv_header(recv_buffer_, std::max(scanner_.first_rejected_at(), damage_scan_from_));
      if (search.found) {
        warn("文件信息子包 CRC 错误");
        // Drops up to the start of the header and not past it, so wait_zfile still gets to read
        // it.
        drop_front(search.found->start);
        state_ = RecvState::WaitZfile;
        return SessionOutput::send(header(T::Znak));
      }
      // The next search resumes here, so bytes already searched are not searched again for each
      // chunk that arrives. With 500 bytes and no possible start among them, it goes on from index
      // 497.
      damage_scan_from_ = search.keep_from;
    }
    // A file's name and size take a few hundred bytes: a sender still sending past the bound
    // of a data subpacket is not sending file information, and nothing it sends is kept.
    if (recv_buffer_.size() > kSubpacketGiveUpBytes) {
      warn("文件信息子包过长 ({} 字节)，取消传输", recv_buffer_.size());
      recv_buffer_.clear();
      // clear alone keeps the capacity, so this asks for the memory itself to be given back.
      recv_buffer_.shrink_to_fit();
      state_ = RecvState::Failed;
      return SessionOutput::error(std::string(kFileInfoTooLong), false);
    }
    return SessionOutput::nothing();
  }
  if (r.kind == SubpacketParseResult::Kind::Corrupt) {
    warn("文件信息子包 CRC 错误");
    recv_buffer_.clear();
    state_ = RecvState::WaitZfile;
    return SessionOutput::send(header(T::Znak));
  }
  drop_front(r.packet.consumed);
  const auto info = parse_file_info(r.packet.data);
  if (!info) {
    warn("无法解析文件信息子包");
    state_ = RecvState::Failed;
    return SessionOutput::error("无法解析文件信息", false);
  }
  file_name_ = info->filename;
  file_size_ = info->size;
  current_offset_ = 0;
  // Without this, requests counted at offset 0 for an earlier file would count against the new
  // one.
  zrpos_at_.reset();
  zrpos_count_ = 0;
  debug("收到文件信息: {} ({} bytes)", info->filename, info->size);
  // The ZRPOS waits for the next call, which gives the caller the chance to answer the FileStart
  // with skip_file before any data is asked for.
  state_ = RecvState::SendZrpos;
  SessionOutput out;
  out.kind = K::FileStart;
  out.name = info->filename;
  out.size = info->size;
  return out;
}

SessionOutput ZmodemRecvSession::cancelled_by_peer() {
  warn("收到 ZCAN，会话被取消");
  state_ = RecvState::Failed;
  return SessionOutput::error("会话被取消", true);
}

// Sends ZRPOS for the current offset and counts how often that offset is asked for in a row. The
// request that reaches kMaxSamePosition fails instead of being sent: with a limit of 3, two
// headers go out and the third call returns the error. It returns either bytes or an error, not
// Nothing, so step can pass the result straight on.
SessionOutput ZmodemRecvSession::request_position() {
  if (zrpos_at_ == current_offset_) {
    ++zrpos_count_;
  } else {
    zrpos_at_ = current_offset_;
    zrpos_count_ = 1;
  }
  if (zrpos_count_ >= kMaxSamePosition) {
    warn("ZRPOS {} 已连续请求 {} 次", current_offset_, zrpos_count_);
    state_ = RecvState::Failed;
    return SessionOutput::error(std::string(kRetriesExceeded), false);
  }
  debug("发送 ZRPOS: offset={}", current_offset_);
  state_ = RecvState::WaitZdata;
  return SessionOutput::send(header(T::Zrpos, current_offset_));
}

SessionOutput ZmodemRecvSession::wait_zdata() {
  for (;;) {
    auto found = next_header();
    if (!found) return SessionOutput::nothing();
    const auto& h = found->header;
    switch (h.frame_type) {
      case T::Zdata: {
        debug("收到 ZDATA: position={}", h.position());
        // The comparison uses the low 32 bits, as the header has no more. Past 4 GiB, an offset of
        // 0x100000400 matches a ZDATA at 0x400.
        if (h.position() != static_cast<std::uint32_t>(current_offset_)) {
          // Written as continuing, this data would corrupt the file: ask for the offset and
          // drop what comes until a ZDATA there.
          warn("ZDATA 位置不匹配: expected={}, got={}", current_offset_, h.position());
          return request_position();
        }
        scanner_.reset(use_crc32_);
        damage_scan_from_ = 0;
        state_ = RecvState::RecvData;
        return SessionOutput::nothing();
      }
      case T::Zeof: {
        debug("收到 ZEOF: position={}, current_offset={}", h.position(), current_offset_);
        if (h.position() != static_cast<std::uint32_t>(current_offset_)) {
          // Sent before our ZRPOS reached the sender; the data it asked for is still coming.
          warn("ZEOF 位置不匹配，忽略: expected={}, got={}", current_offset_, h.position());
          // Leaves the switch and not the loop, so the next header in the buffer is looked at
          // right away.
          break;
        }
        ++files_received_;
        std::string name = file_name_.value_or("");
        file_name_.reset();
        debug("文件接收完成: {} (第 {} 个文件)", name, files_received_);
        file_size_ = 0;
        current_offset_ = 0;
        zrpos_at_.reset();
        zrpos_count_ = 0;
        // The ZRINIT sent on the next call is what confirms the file to the sender and invites
        // another ZFILE or a ZFIN.
        state_ = RecvState::SendZrinit;
        SessionOutput out;
        out.kind = K::FileComplete;
        out.name = std::move(name);
        return out;
      }
      case T::Zcan: return cancelled_by_peer();
      default: debug("等待 ZDATA 时收到意外帧: {}", frame_type_name(h.frame_type)); break;
    }
  }
}

// Delivers one subpacket per call. While none is complete it looks for signs that none will be: a
// ZEOF where the data should begin, a fitting header behind a failed CRC, or a buffer past its
// limit. The last two end in a ZRPOS for the offset reached so far, so nothing already delivered
// is asked for again.
SessionOutput ZmodemRecvSession::recv_data() {
  const auto r = scanner_.scan(recv_buffer_);
  if (r.kind == SubpacketParseResult::Kind::Incomplete) {
    // A frame without (more) data: its end comes where a subpacket would.
    if (!recv_buffer_.empty() && recv_buffer_[0] == ZPAD) {
      const auto first = find_recv_header(std::span(recv_buffer_).first(std::min<std::size_t>(recv_buffer_.size(), 32)));
      // The header must sit at the very front and carry the current offset. File data that merely
      // contains something like a ZEOF further on does not end the frame.
      if (first.found && first.found->start == 0 && first.found->header.frame_type == T::Zeof &&
          first.found->header.position() == static_cast<std::uint32_t>(current_offset_)) {
        // Nothing is removed, because wait_zdata has to read this ZEOF again to complete the file.
        state_ = RecvState::WaitZdata;
        return SessionOutput::nothing();
      }
    }
    bool damaged = recv_buffer_.size() > kSubpacketGiveUpBytes;
    if (!damaged && scanner_.rejected()) {
      // A subpacket that failed its CRC, followed by the sender's end of file or a new data
      // frame at a position that fits: the sender has moved on and will not send it again.
      const auto search = find_recv_header(recv_buffer_, std::max(scanner_.first_rejected_at(), damage_scan_from_));
      if (search.found) {
        const auto& h = search.found->header;
        // Escaping can lengthen data but not shorten it, so the sender cannot have moved on by
        // more bytes than are buffered. At offset 8192 with 1100 bytes waiting, positions from
        // 8192 to 9292 fit. A ZEOF at 9216 counts as damage, and one at 20000 is ignored.
        const auto at = widen_position(h.position(), current_offset_);
        damaged = (h.frame_type == T::Zeof || h.frame_type == T::Zdata) && at >= current_offset_ &&
                  at <= current_offset_ + recv_buffer_.size();
        // The header stays in the buffer for wait_zdata: a ZDATA at the wanted offset is accepted
        // at once, while a ZEOF further on is passed over.
        if (damaged) drop_front(search.found->start);
      } else {
        damage_scan_from_ = search.keep_from;
      }
    }
    if (!damaged) return SessionOutput::nothing();
    warn("数据子包 CRC 错误，请求重传");
    // Clears just the oversized buffer. In the other case the header kept above is still needed.
    if (recv_buffer_.size() > kSubpacketGiveUpBytes) recv_buffer_.clear();
    return request_position();
  }
  if (r.kind == SubpacketParseResult::Kind::Corrupt) {
    warn("数据子包 CRC 错误，请求重传");
    recv_buffer_.clear();
    return request_position();
  }
  drop_front(r.packet.consumed);
  // This is an index into the buffer, and dropping the front has shifted what it pointed to.
  damage_scan_from_ = 0;
  unanswered_ = 0;
  const std::uint64_t offset = current_offset_;
  const std::uint64_t len = r.packet.data.size();
  current_offset_ += len;
  // An empty subpacket makes no progress, so it must not reset the count. Otherwise a sender that
  // answers each ZRPOS with an empty frame would keep the session going forever.
  if (len > 0) {
    zrpos_at_.reset();
    zrpos_count_ = 0;
  }
  if (len > 0 && current_offset_ % kProgressStep < len) {
    debug("接收进度: {}/{} ({:.1f}%)", current_offset_, file_size_, percent(current_offset_, file_size_));
  }
  SessionOutput out;
  out.bytes = std::move(r.packet.data);
  out.offset = offset;
  // ZCRCE ends the frame with no answer: a ZACK there reaches a sender such as lrzsz's sz on
  // its reverse channel before its ZEOF, and it stops to resynchronise.
  if (r.packet.end == SubpacketEnd::Zcrce || r.packet.end == SubpacketEnd::Zcrcw) state_ = RecvState::WaitZdata;
  if (r.packet.end == SubpacketEnd::Zcrcg || r.packet.end == SubpacketEnd::Zcrce) {
    out.kind = K::FileData;
    return out;
  }
  // The ends left here, such as ZCRCQ and ZCRCW, ask for an answer. The ZACK carries the offset
  // after this chunk and is handed out together with the data, so the caller has both at once.
  out.kind = K::FileDataWithReply;
  out.reply = header(T::Zack, current_offset_);
  return out;
}

// Gives up the current file and returns the ZSKIP for the caller to send. The state becomes
// WaitZfile and not SendZrinit, because a sender goes on to its next ZFILE or its ZFIN by itself
// after a ZSKIP. The file is not counted in files_received_.
Bytes ZmodemRecvSession::skip_file() {
  debug("跳过文件: {}", file_name_.value_or(""));
  file_name_.reset();
  file_size_ = 0;
  current_offset_ = 0;
  zrpos_at_.reset();
  zrpos_count_ = 0;
  state_ = RecvState::WaitZfile;
  return header(T::Zskip);
}

// Meant for when the sender has gone quiet. Each call without a header or a data subpacket in
// between raises unanswered_, and reaching the limit fails the session whatever state it waits in.
SessionOutput ZmodemRecvSession::rerequest() {
  if (state_ == RecvState::Finished || state_ == RecvState::Failed) return SessionOutput::nothing();
  if (++unanswered_ >= kMaxSamePosition) {
    warn("对端 {} 次未应答", unanswered_);
    state_ = RecvState::Failed;
    return SessionOutput::error(std::string(kRetriesExceeded), false);
  }
  // A quiet sender may be gone, its shell reading what we send as typed input: a binary
  // header's raw bytes (a position with 0x04 or 0x0d in it) would reach the shell as Ctrl+D
  // or Enter. Asking again goes out as a hex header, which is printable but for ZDLE and the
  // closing CR LF XON; answers to what the sender sends keep its encoding.
  const auto answering = encoding_;
  encoding_ = HeaderEncoding::Hex;
  auto out = ask_again();
  encoding_ = answering;
  return out;
}

// Repeats the request that fits the current state. States whose own step sends something need no
// repeat and give Nothing.
SessionOutput ZmodemRecvSession::ask_again() {
  switch (state_) {
    case RecvState::WaitZfile:
      debug("对端无数据，重发 ZRINIT");
      state_ = RecvState::SendZrinit;
      return step();
    case RecvState::RecvFileInfo:
      recv_buffer_.clear();
      state_ = RecvState::WaitZfile;
      return SessionOutput::send(header(T::Znak));
    case RecvState::WaitZdata:
    case RecvState::RecvData:
      // The part of a subpacket already buffered must go, since the sender starts again with a
      // fresh ZDATA. request_position also counts this call, so the limit for one offset applies
      // here as well.
      recv_buffer_.clear();
      return request_position();
    default: return SessionOutput::nothing();
  }
}

// ---- sending ---------------------------------------------------------------------------------

ZmodemSendSession::ZmodemSendSession(std::vector<SendFileEntry> files) : files_(std::move(files)) {
  recv_buffer_.reserve(4096);
}

// Headers go out in binary with a 16-bit CRC whatever the receiver offers, and the subpackets
// below use the 16-bit CRC to match. Changing one means changing both.
Bytes ZmodemSendSession::header(ZmodemFrameType type, std::uint64_t position) const {
  return encode_bin16_header(ZmodemHeader::at(type, position), escape_ctrl_);
}

void ZmodemSendSession::drop_front(std::size_t n) { erase_front(recv_buffer_, n); }

std::optional<FoundHeader> ZmodemSendSession::next_header() {
  const auto search = find_send_header(recv_buffer_);
  if (!search.found) {
    // "OO" may be all the remote still says; keep what could be its start.
    drop_front(std::min(search.keep_from, recv_buffer_.empty() ? std::size_t{0} : recv_buffer_.size() - 1));
    return std::nullopt;
  }
  drop_front(search.found->end);
  unanswered_ = 0;
  return search.found;
}

// True once no file is left to offer: after the ZFIN, or after the ZEOF of the last file. With
// three files, a ZEOF waiting at index 2 counts and one at index 1 does not.
bool ZmodemSendSession::awaiting_final_answer() const {
  return state_ == SendState::WaitZfinAck || (state_ == SendState::WaitZeofAck && index_ + 1 >= files_.size());
}

SessionOutput ZmodemSendSession::process_send() { return step(); }

// Works like the receiving loop, but compares the state before and after the handler in one place.
// Nothing with a changed state runs the next handler in the same call, so a ZRINIT leads straight
// to the first FileStart.
SessionOutput ZmodemSendSession::step() {
  for (;;) {
    const SendState before = state_;
    SessionOutput out;
    switch (state_) {
      case SendState::WaitZrinit: out = wait_zrinit(); break;
      case SendState::SendZfile: out = send_zfile(); break;
      case SendState::WaitZrpos: out = wait_zrpos(); break;
      case SendState::SendZdata:
        debug("发送 ZDATA: offset={}", current_offset_);
        state_ = SendState::StreamData;
        // Tells stream_data whether this ZDATA has had a subpacket yet, which decides if an empty
        // one is needed to close it.
        frame_sent_data_ = false;
        return SessionOutput::send(header(T::Zdata, current_offset_));
      case SendState::StreamData: out = stream_data(); break;
      case SendState::SendZeof:
        streaming_from_.reset();
        debug("发送 ZEOF: 文件 {} 传输完成，等待确认", index_ < files_.size() ? files_[index_].name : "");
        state_ = SendState::WaitZeofAck;
        return SessionOutput::send(header(T::Zeof, current_offset_));
      case SendState::WaitZeofAck: out = wait_zeof_ack(); break;
      case SendState::SendZfin:
        debug("发送 ZFIN");
        state_ = SendState::WaitZfinAck;
        return SessionOutput::send(header(T::Zfin));
      case SendState::WaitZfinAck: out = wait_zfin_ack(); break;
      case SendState::Done:
      case SendState::Cancelled: return SessionOutput::nothing();
    }
    if (out.kind != K::Nothing || state_ == before) return out;
  }
}

SessionOutput ZmodemSendSession::wait_zrinit() {
  for (;;) {
    auto found = next_header();
    if (!found) return SessionOutput::nothing();
    const auto& h = found->header;
    if (h.frame_type == T::ZrInit) {
      remote_flags_ = h.zf0();
      // The window is little-endian: bytes 0x00 and 0x04 give 1024.
      window_ = static_cast<std::uint16_t>(h.flags[0] | h.flags[1] << 8);
      if (remote_flags_ & ESCCTL) escape_ctrl_ = true;
      debug("收到 ZRINIT: flags=0x{:02X}, window={}, escape_ctrl={}", remote_flags_, window_, escape_ctrl_);
      // With no files the session goes straight to ZFIN, so send_zfile does not index an empty
      // list.
      state_ = files_.empty() ? SendState::SendZfin : SendState::SendZfile;
      return SessionOutput::nothing();
    }
    if (h.frame_type == T::Zcan) return cancelled_by_peer("会话被远程取消");
  }
}

// Needs two calls for a new file: the first reports FileStart and leaves the state alone, the
// second returns the ZFILE header and its subpacket as one block. file_announced_ stays set until
// the next file, so a ZFILE repeated after a ZNAK or a timeout brings no second FileStart.
SessionOutput ZmodemSendSession::send_zfile() {
  const auto& f = files_[index_];
  if (!file_announced_) {
    file_announced_ = true;
    SessionOutput out;
    out.kind = K::FileStart;
    out.name = f.name;
    out.size = f.size;
    return out;
  }
  ZmodemHeader h;
  h.frame_type = T::Zfile;
  h.flags = {0, 0, ZMCLOB, ZCBIN};
  Bytes bytes = encode_bin16_header(h, escape_ctrl_);
  const std::size_t header_len = bytes.size();
  const auto info = build_file_info_subpacket(f.name, f.size, f.mtime);
  const Bytes sub = encode_subpacket_crc16(info.payload, info.end, escape_ctrl_);
  bytes.insert(bytes.end(), sub.begin(), sub.end());
  debug("发送 ZFILE: filename={}, size={}, header_len={}, subpacket_len={}", f.name, f.size, header_len, sub.size());
  state_ = SendState::WaitZrpos;
  return SessionOutput::send(std::move(bytes));
}

SessionOutput ZmodemSendSession::cancelled_by_peer(std::string text) {
  warn("收到 ZCAN，会话被取消");
  state_ = SendState::Cancelled;
  return SessionOutput::error(std::move(text), true);
}

// Gives no value for frames it does not handle. For ZRPOS and ZCAN it does give one, an error or
// Nothing, which is why callers that have checked for those two types may dereference it directly.
std::optional<SessionOutput> ZmodemSendSession::follow_position_or_cancel(const ZmodemHeader& h) {
  if (h.frame_type == T::Zcan) return cancelled_by_peer();
  if (h.frame_type != T::Zrpos) return std::nullopt;
  debug("{} 时收到 ZRPOS: position={}", send_state_name(state_), h.position());
  if (auto failed = follow_zrpos(h.position())) return failed;
  return SessionOutput::nothing();
}

// Moves the stream to the position the receiver asks for. Here an empty result means success or a
// repeat to ignore, and a value is the error for too many requests at one position.
std::optional<SessionOutput> ZmodemSendSession::follow_zrpos(std::uint32_t wire) {
  if (streaming_from_ == wire && (state_ == SendState::SendZdata || state_ == SendState::StreamData)) {
    // The receiver says it again while the old stream still reaches it: the frame it asks
    // for is under way. Starting it over would cut that frame and cost it another error.
    debug("重复的 ZRPOS: position={}", wire);
    return std::nullopt;
  }
  if (zrpos_at_ == wire) {
    ++zrpos_count_;
  } else {
    zrpos_at_ = wire;
    zrpos_count_ = 1;
  }
  if (zrpos_count_ >= kMaxSamePosition) {
    warn("ZRPOS {} 已连续收到 {} 次", wire, zrpos_count_);
    state_ = SendState::Cancelled;
    return SessionOutput::error(std::string(kRetriesExceeded), false);
  }
  const std::uint64_t size = files_[index_].size;
  // A position past the end is cut to the size. With 5000 bytes and a ZRPOS at 6000, the offset
  // becomes 5000 and the frame closes with no data.
  current_offset_ = std::min(widen_position(wire, current_offset_), size);
  // The acknowledged offset must not be ahead of the current one. The differences taken in
  // stream_data are unsigned, so after a step back to 0 an old mark of 4096 would wrap to a huge
  // number and look like a full window.
  acked_offset_ = last_ack_request_ = current_offset_;
  // A waiting chunk belongs to the old offset and would put the wrong bytes at the new one.
  pending_data_.reset();
  streaming_from_ = wire;
  state_ = SendState::SendZdata;
  return std::nullopt;
}

SessionOutput ZmodemSendSession::wait_zrpos() {
  for (;;) {
    auto found = next_header();
    if (!found) return SessionOutput::nothing();
    const auto& h = found->header;
    switch (h.frame_type) {
      // A receiver may repeat its ZRINIT while the ZFILE is on its way. Answering each one would
      // send the file information again for nothing.
      case T::ZrInit: debug("等待 ZRPOS 时收到 ZRINIT，忽略并继续等待"); break;
      case T::Zskip:
        debug("收到 ZSKIP，跳过当前文件");
        advance_to_next_file();
        return SessionOutput::nothing();
      case T::Znak:
        debug("收到 ZNAK，重发 ZFILE");
        state_ = SendState::SendZfile;
        return SessionOutput::nothing();
      case T::Zrpos:
      case T::Zcan: return *follow_position_or_cancel(h);
      default: debug("等待 ZRPOS 时收到意外帧: {}", frame_type_name(h.frame_type)); break;
    }
  }
}

// First reads what the receiver has said, then sends the waiting chunk as a subpacket, and without
// a chunk either ends the frame, waits for a ZACK or asks the caller for data. Control comes first
// so that a ZRPOS or a cancel takes effect before more of the old stream goes out.
SessionOutput ZmodemSendSession::stream_data() {
  // The receiver speaks during a stream only to stop it: a ZRPOS after damaged data, or a cancel.
  while (!recv_buffer_.empty()) {
    auto found = next_header();
    if (!found) break;
    if (found->header.frame_type == T::Zack) {
      // Clamped on both sides, so a late ZACK cannot move the mark back and one too far ahead
      // cannot pass what was sent. At offset 40960 with 32768 acknowledged, a ZACK for 16384
      // changes nothing and one for 99999 gives 40960.
      acked_offset_ = std::max(acked_offset_, std::min(widen_position(found->header.position(), current_offset_), current_offset_));
      continue;
    }
    if (auto answer = follow_position_or_cancel(found->header)) return *answer;
  }
  const std::uint64_t size = files_[index_].size;
  if (pending_data_ && !pending_data_->empty()) {
    Bytes chunk = std::move(*pending_data_);
    pending_data_.reset();
    const std::uint64_t len = chunk.size();
    // The chunk that reaches the file size closes the frame with ZCRCE. The others use ZCRCG,
    // which expects no answer.
    auto end = current_offset_ + len < size ? SubpacketEnd::Zcrcg : SubpacketEnd::Zcrce;
    // Asks for a ZACK when both the unacknowledged bytes and the bytes since the last request
    // reach the step. The second test stops every further chunk from asking while an answer is on
    // its way. With a step of 32768 and chunks of 8192, every fourth chunk would ask.
    if (end == SubpacketEnd::Zcrcg && current_offset_ + len - acked_offset_ >= kAckEveryBytes &&
        current_offset_ + len - last_ack_request_ >= kAckEveryBytes) {
      end = SubpacketEnd::Zcrcq;
      last_ack_request_ = current_offset_ + len;
    }
    Bytes sub = encode_subpacket_crc16(chunk, end, escape_ctrl_);
    current_offset_ += len;
    if (current_offset_ % kProgressStep < len) {
      debug("发送进度: {}/{} ({:.1f}%)", current_offset_, size, percent(current_offset_, size));
    }
    if (current_offset_ >= size) state_ = SendState::SendZeof;
    frame_sent_data_ = true;
    return SessionOutput::send(std::move(sub));
  }
  pending_data_.reset();
  // A caller may supply more bytes than the stated size, which leaves the offset past it. The
  // check keeps the unsigned subtraction from wrapping.
  const std::uint64_t left = size > current_offset_ ? size - current_offset_ : 0;
  if (left == 0) {
    state_ = SendState::SendZeof;
    if (frame_sent_data_) return SessionOutput::nothing();
    // A frame with nothing in it still ends with a subpacket: a ZEOF right behind a ZDATA
    // leaves lrzsz's rz waiting for data until it times out.
    frame_sent_data_ = true;
    return SessionOutput::send(encode_subpacket_crc16({}, SubpacketEnd::Zcrce, escape_ctrl_));
  }
  if (current_offset_ - acked_offset_ >= kSendWindowBytes) return SessionOutput::nothing();  // wait for a ZACK
  SessionOutput out;
  // Asking changes no state, so a further call repeats the same request until the data is there or
  // the receiver says something.
  out.kind = K::NeedFileData;
  out.offset = current_offset_;
  out.length = std::min(left, kSendChunkBytes);
  return out;
}

SessionOutput ZmodemSendSession::wait_zeof_ack() {
  for (;;) {
    debug("handle_wait_zeof_ack: recv_buffer 长度={}", recv_buffer_.size());
    auto found = next_header();
    if (!found) return SessionOutput::nothing();
    const auto& h = found->header;
    debug("handle_wait_zeof_ack: 解析到帧类型 {}", frame_type_name(h.frame_type));
    switch (h.frame_type) {
      case T::ZrInit: {
        debug("收到 ZRINIT，准备下一个文件");
        SessionOutput out;
        out.kind = K::FileComplete;
        // The name is read before advance_to_next_file moves the index on.
        out.name = files_[index_].name;
        advance_to_next_file();
        return out;
      }
      case T::Zfin:
        debug("收到 ZFIN，会话结束");
        state_ = SendState::Done;
        return SessionOutput::send(Bytes{'O', 'O'});
      // A ZRPOS after the ZEOF means data was lost near the end. The state goes back to SendZdata,
      // and the same call of step sends a new ZDATA from there.
      case T::Zrpos:
      case T::Zcan: return *follow_position_or_cancel(h);
      default: debug("等待 ZEOF 确认时收到意外帧: {}", frame_type_name(h.frame_type)); break;
    }
  }
}

// Ends the session on a ZFIN, a ZRINIT or a bare "OO". It searches the buffer directly and does
// not trim it when no header is found, so an "OO" split over two chunks is still recognised. It
// also leaves unanswered_ alone, so stray headers do not extend the retries of resend.
SessionOutput ZmodemSendSession::wait_zfin_ack() {
  debug("handle_wait_zfin_ack: recv_buffer 长度={}, 内容={}", recv_buffer_.size(),
        hex_list(std::span(recv_buffer_).first(std::min<std::size_t>(recv_buffer_.size(), 32))));
  const auto find_oo = [&] {
    static constexpr std::uint8_t kOO[] = {'O', 'O'};
    const auto it = std::search(recv_buffer_.begin(), recv_buffer_.end(), std::begin(kOO), std::end(kOO));
    if (it == recv_buffer_.end()) return;
    debug("收到 OO，会话结束");
    recv_buffer_.erase(recv_buffer_.begin(), it + 2);
    state_ = SendState::Done;
  };
  const auto search = find_send_header(recv_buffer_);
  if (!search.found) {
    find_oo();
    return SessionOutput::nothing();
  }
  drop_front(search.found->end);
  const auto type = search.found->header.frame_type;
  debug("handle_wait_zfin_ack: 解析到帧类型 {}", frame_type_name(type));
  if (type == T::Zfin) {
    debug("收到 ZFIN 确认，发送 OO");
    state_ = SendState::Done;
    return SessionOutput::send(Bytes{'O', 'O'});
  }
  if (type == T::ZrInit) {
    debug("收到 ZRINIT（在等待 ZFIN ACK 时），视为会话结束");
    state_ = SendState::Done;
    return SessionOutput::send(Bytes{'O', 'O'});
  }
  debug("等待 ZFIN 确认时收到意外帧: {}", frame_type_name(type));
  find_oo();
  return SessionOutput::nothing();
}

// Clears everything tied to the old file, so offsets, a waiting chunk or repeat counts cannot leak
// into the next. Past the last file the state becomes SendZfin, which keeps index_ in range in the
// states that read files_[index_].
void ZmodemSendSession::advance_to_next_file() {
  ++index_;
  current_offset_ = 0;
  acked_offset_ = last_ack_request_ = 0;
  file_announced_ = false;
  pending_data_.reset();
  zrpos_at_.reset();
  zrpos_count_ = 0;
  streaming_from_.reset();
  debug("advance_to_next_file: index={}, total={}", index_, files_.size());
  if (index_ < files_.size()) {
    debug("advance_to_next_file: 发送下一个文件");
    state_ = SendState::SendZfile;
  } else {
    debug("advance_to_next_file: 所有文件已发送，准备发送 ZFIN");
    state_ = SendState::SendZfin;
  }
}

// Meant for when the receiver has gone quiet. Only states that wait for an answer raise the count,
// so a slow supply of file data does not use up the retries. Except for a full window, the state
// steps back to the one that sends, and step repeats the last header.
SessionOutput ZmodemSendSession::resend() {
  const bool window_full = state_ == SendState::StreamData && current_offset_ - acked_offset_ >= kSendWindowBytes;
  const bool waiting = window_full || state_ == SendState::WaitZrpos || state_ == SendState::WaitZeofAck ||
                       state_ == SendState::WaitZfinAck;
  if (waiting && ++unanswered_ >= kMaxSamePosition) {
    warn("对端 {} 次未应答", unanswered_);
    state_ = SendState::Cancelled;
    return SessionOutput::error(std::string(kRetriesExceeded), false);
  }
  if (window_full) {
    // A receiver that does not answer ZCRCQ: go on without its ZACK.
    debug("对端未确认 ZCRCQ，继续发送");
    // Treating everything sent as acknowledged reopens the window, so step can ask for the next
    // chunk.
    acked_offset_ = current_offset_;
    return step();
  }
  switch (state_) {
    case SendState::WaitZrpos:
      debug("对端无响应，重发 ZFILE");
      state_ = SendState::SendZfile;
      return step();
    case SendState::WaitZeofAck:
      debug("对端无响应，重发 ZEOF");
      state_ = SendState::SendZeof;
      return step();
    case SendState::WaitZfinAck:
      state_ = SendState::SendZfin;
      return step();
    default: return SessionOutput::nothing();
  }
}

}  // namespace marvolt::zmodem
