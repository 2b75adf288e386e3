/*
 * Drives the sending side of a YMODEM batch. handle_input passes each received byte to
 * handle_byte, which acts on the current state and appends any reply to the output; on_tick does
 * the same for silence. The block or EOT in flight stays in last_block_, so it can be repeated
 * without reading the file again. Time-outs and NAKs of data blocks share the counter retries_.
 * After the state has ended, both entry points return nothing.
 */
#include "ymodem/sender.hpp"

#include <cerrno>

#include <fcntl.h>

namespace marvolt::ymodem {

std::string YmodemSenderState::name() const {
  switch (kind) {
    case Kind::WaitingForInit: return "WaitingForInit";
    case Kind::SendingFileInfo: return "SendingFileInfo";
    case Kind::WaitingFileInfoAck: return "WaitingFileInfoAck";
    case Kind::SendingData: return "SendingData";
    case Kind::WaitingDataAck: return "WaitingDataAck";
    case Kind::SendingEOT: return "SendingEOT";
    case Kind::WaitingEOTAck: return "WaitingEOTAck";
    case Kind::SendingEndBlock: return "SendingEndBlock";
    case Kind::WaitingEndBlockAck: return "WaitingEndBlockAck";
    case Kind::Completed: return "Completed";
    case Kind::Failed: return "Failed(" + text + ")";
    case Kind::Cancelled: return "Cancelled";
  }
  return "Failed";
}

// files must not be empty, since send_file_info indexes it unchecked. The first time-out is
// measured from now.
YmodemSender::YmodemSender(std::vector<YmodemFileEntry> files, YmodemSettings settings, Clock::time_point now)
    : files_(std::move(files)), settings_(settings), last_io_(now) {}

Bytes YmodemSender::handle_input(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  Bytes out;
  if (!bytes.empty()) last_io_ = now;
  for (std::uint8_t b : bytes) handle_byte(b, out);
  return out;
}

Bytes YmodemSender::on_tick(Clock::time_point now) {
  Bytes out;
  if (state_.ended()) return out;
  if (now - last_io_ < std::chrono::milliseconds(settings_.timeout_ms)) return out;
  // Restarts the wait, or every later tick would count as another time-out. With 2000 ms and
  // max_retries 3, silence on a data block brings resends at 2000 and 4000 ms and failure at 6000.
  last_io_ = now;
  if (state_.kind == S::WaitingEndBlockAck) {
    // Every file was acknowledged; the end block only closes the batch, and a receiver that
    // flushes its line as it exits (lrzsz's rb does) may never let its ACK out. It is sent
    // once more first: a receiver that discards its input right after asking (rb does that
    // too) may have dropped it and waits for it still. (An exited receiver's console reads
    // it as a Ctrl-A and NULs.) Then the batch is complete.
    if (!end_block_resent_) {
      end_block_resent_ = true;
      return last_block_;
    }
    state_ = {S::Completed, {}};
    return out;
  }
  ++retries_;
  if (retries_ >= settings_.max_retries) {
    fail(std::string(kRetriesExceeded));
    out.assign(kCancelCount, CAN);
    return out;
  }
  switch (state_.kind) {
    case S::WaitingFileInfoAck:
    case S::WaitingDataAck:
    case S::WaitingEOTAck: out = last_block_; break;
    default: break;  // waiting for the receiver to ask: nothing of ours is unanswered
  }
  return out;
}

void YmodemSender::send_file_info(Bytes& out) {
  state_ = {S::SendingFileInfo, {}};
  const auto& f = files_[file_index_];
  last_block_ = encode_block(make_file_info_block(f.name, f.size), use_crc());
  state_ = {S::WaitingFileInfoAck, {}};
  out.insert(out.end(), last_block_.begin(), last_block_.end());
}

void YmodemSender::send_next_block(Bytes& out) {
  state_ = {S::SendingData, {}};
  if (!file_) {
    fail("文件未打开");
    return;
  }
  Bytes data(settings_.block_size == 128 ? 128 : 1024);
  std::size_t got = 0;
  // read may return less than asked, so it is repeated until the block is full or the file ends.
  // Otherwise padding could land in the middle of the data.
  while (got < data.size()) {
    const ssize_t n = ::read(file_.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("读取文件失败: " + files::os_error_text(errno));
      return;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Nothing left to send: an empty file gets here on the first call, a 1024-byte file on the
  // second. Storing EOT in last_block_ lets on_tick repeat it like a block.
  if (got == 0) {
    file_.reset();
    last_block_ = {EOT};
    state_ = {S::SendingEOT, {}};
    state_ = {S::WaitingEOTAck, {}};
    out.push_back(EOT);
    return;
  }
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(got), data.end(), PAD);
  last_block_ = encode_block({std::move(data), settings_.block_size != 128, block_number_}, use_crc());
  state_ = {S::WaitingDataAck, {}};
  // Counts file bytes without the padding, once per block and before its ACK: 1000 bytes in a
  // 1024-byte block add 1000.
  bytes_sent_ += got;
  out.insert(out.end(), last_block_.begin(), last_block_.end());
}

void YmodemSender::send_end_block(Bytes& out) {
  last_block_ = encode_block({Bytes(128, 0), false, 0}, use_crc());
  state_ = {S::WaitingEndBlockAck, {}};
  out.insert(out.end(), last_block_.begin(), last_block_.end());
}

void YmodemSender::handle_byte(std::uint8_t b, Bytes& out) {
  if (state_.ended()) return;
  if (b == CAN) {
    state_ = {S::Cancelled, {}};
    file_.reset();
    return;
  }
  switch (state_.kind) {
    case S::WaitingForInit:
      if (b == CRC_REQUEST || b == NAK) {
        // The receiver's request picks CRC or checksum and takes precedence over settings_. It is
        // picked again for each file, because the state returns to WaitingForInit between files.
        negotiated_crc_ = b == CRC_REQUEST;
        retries_ = 0;
        send_file_info(out);
      }
      break;
    case S::WaitingFileInfoAck:
      // An ACK alone changes nothing here. Data starts with the request after it, which is a NAK
      // from a checksum receiver.
      if (b == CRC_REQUEST || b == NAK) {
        block_number_ = 1;
        retries_ = 0;
        bytes_sent_ = 0;
        file_.reset();
        // O_NONBLOCK keeps the open of a FIFO from blocking until a writer appears.
        const int fd = ::open(files_[file_index_].path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
          fail("打开文件失败: " + files::os_error_text(errno));
          return;
        }
        file_.reset(fd);
        send_next_block(out);
      }
      break;
    case S::WaitingDataAck:
      if (b == ACK) {
        // Eight bits wide, so 255 is followed by 0 and the 257th block is number 1 again.
        ++block_number_;
        retries_ = 0;
        send_next_block(out);
      } else if (b == NAK) {
        ++retries_;
        if (retries_ >= settings_.max_retries) {
          fail(std::string(kRetriesExceeded));
          out.insert(out.end(), kCancelCount, CAN);
        } else {
          out.insert(out.end(), last_block_.begin(), last_block_.end());
        }
      }
      break;
    case S::WaitingEOTAck:
      if (b == ACK) {
        ++file_index_;
        // After the last file file_index_ equals files_.size() and must not index files_ any more.
        // The end block waits for the receiver's next request, which may follow in the same input.
        state_ = {file_index_ < files_.size() ? S::WaitingForInit : S::SendingEndBlock, {}};
      } else if (b == NAK) {
        out.push_back(EOT);
      } else if (b == CRC_REQUEST) {
        send_file_info(out);
      }
      break;
    case S::SendingEndBlock:
      if (b == CRC_REQUEST || b == NAK) send_end_block(out);
      break;
    case S::WaitingEndBlockAck:
      if (b == ACK) {
        state_ = {S::Completed, {}};
      } else if (b == NAK || b == CRC_REQUEST) {
        // Asked for again: it did not arrive.
        out.insert(out.end(), last_block_.begin(), last_block_.end());
      }
      break;
    default: break;
  }
}

}  // namespace marvolt::ymodem
