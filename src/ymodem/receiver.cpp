/*
 * Drives the receiving side of a YMODEM batch: bytes and clock ticks go in, answer bytes for the
 * caller to send come out. handle_input gathers whole blocks and passes them to accept_block,
 * which opens a file for block 0 and writes the data blocks that follow; the second EOT closes the
 * file and asks for the next. start must come first, since accept_block refuses blocks in the Init
 * state. Refused blocks, time-outs and buffer overflows share one retry counter, which an accepted
 * file or data block sets back to zero.
 */
#include "ymodem/receiver.hpp"

#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <array>
#include <cerrno>
#include <cctype>

#include <unistd.h>

namespace marvolt::ymodem {
namespace {

auto log() { return logging::get("marvolt_lib::ymodem::receiver"); }

bool removed_char(unsigned char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return c < 0x20 || c == 0x7F;
  }
}

// Expects upper case and compares the whole name: "COM1" matches, "COM0" and "COM10" do not.
bool is_device_name(std::string_view upper) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : kPlain) {
    if (upper == n) return true;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

// Unwanted characters go first, so that dots behind them are seen as leading: "../a?.txt" becomes
// "..a.txt" and then "a.txt".
std::expected<std::string, std::string> clean_received_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char ch : name) {
    if (!removed_char(static_cast<unsigned char>(ch))) kept.push_back(ch);
  }
  std::string_view rest = kept;
  while (rest.starts_with('.')) rest.remove_prefix(1);
  const std::string trimmed(utf8::trim(rest));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::unexpected(std::string("文件名为空"));
  const std::string cut = files::cut_utf8(trimmed, files::kMaxNameBytes);
  std::string upper;
  for (char c : cut) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // The part before the first dot is tested too, so "con.txt" is refused like "CON". Testing after
  // the clean-up also catches "C:ON".
  if (is_device_name(upper) || is_device_name(std::string_view(upper).substr(0, upper.find('.')))) {
    return std::unexpected("文件名不合法: " + cut);
  }
  return cut;
}

std::string YmodemReceiverState::name() const {
  switch (kind) {
    case Kind::Init: return "Init";
    case Kind::WaitingFileInfo: return "WaitingFileInfo";
    case Kind::WaitingData: return "WaitingData";
    case Kind::Completed: return "Completed";
    case Kind::Failed: return "Failed(" + text + ")";
    case Kind::Cancelled: return "Cancelled";
  }
  return "Failed";
}

std::expected<YmodemReceiver, std::string> YmodemReceiver::create(YmodemSettings settings, std::filesystem::path save_dir) {
  std::error_code ec;
  std::filesystem::create_directories(save_dir, ec);
  if (ec) return std::unexpected("创建保存目录失败: " + ec.message());
  // The folder is opened once and files are later created and removed through this descriptor, not
  // by looking the path up again.
  auto folder = files::open_folder(save_dir.string());
  if (!folder) return std::unexpected("创建保存目录失败: " + folder.error());
  YmodemReceiver r;
  r.settings_ = settings;
  r.save_dir_ = std::move(save_dir);
  r.folder_ = std::move(*folder);
  r.buffer_.reserve(kReceiveBufferLimit);
  return r;
}

Bytes YmodemReceiver::start(Clock::time_point now) {
  state_ = {S::WaitingFileInfo, {}};
  last_io_ = now;
  return {request_byte()};
}

void YmodemReceiver::cancel() {
  state_ = {S::Cancelled, {}};
  held_.clear();
  file_.reset();
}

// Asks for the block again. With max_retries at 3, the third refusal in a row sends NAK followed
// by five CAN and ends the transfer.
void YmodemReceiver::reject(Bytes& out) {
  out.push_back(NAK);
  ++retries_;
  if (retries_ >= settings_.max_retries) {
    state_ = {S::Failed, std::string(kRetriesExceeded)};
    file_.reset();
    out.insert(out.end(), kCancelCount, CAN);
  }
}

Bytes YmodemReceiver::handle_input(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  Bytes out;
  if (state_.ended()) return out;
  // An empty chunk does not put off the time-out.
  if (!bytes.empty()) last_io_ = now;
  // The new chunk is dropped together with the buffer: 1028 waiting bytes and 130 new ones make
  // 1158, one over the limit. A single chunk above the limit is refused even when the buffer is
  // empty, so callers must split larger reads.
  if (buffer_.size() + bytes.size() > kReceiveBufferLimit) {
    log()->warn("[ymodem] 缓冲区即将溢出 (当前: {}, 新增: {}, 限制: {}), 清空并请求重传", buffer_.size(), bytes.size(),
                kReceiveBufferLimit);
    buffer_.clear();
    ++retries_;
    if (retries_ < settings_.max_retries) {
      out.push_back(NAK);
    } else {
      state_ = {S::Failed, "缓冲区溢出"};
      file_.reset();
      out.assign(kCancelCount, CAN);
    }
    return out;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  while (!buffer_.empty() && !state_.ended()) {
    const std::uint8_t first = buffer_[0];
    if (first == SOH || first == STX) {
      const std::size_t len = (first == SOH ? 128 : 1024) + 4 + (settings_.use_crc ? 1 : 0);
      // The part of a block stays in the buffer until a later call brings the rest or on_tick
      // gives it up.
      if (buffer_.size() < len) break;
      const Bytes raw(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(len));
      // Taken out before decoding, so a refused block is not read a second time when the sender
      // repeats it.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(len));
      auto block = decode_block(raw, settings_.use_crc);
      const auto accepted = block ? accept_block(*block, out) : std::expected<void, std::string>(std::unexpected(block.error()));
      if (!accepted) {
        log()->debug("[ymodem] 拒绝数据块: {}", accepted.error());
        reject(out);
        break;
      }
    } else if (first == EOT) {
      buffer_.erase(buffer_.begin());
      // The first EOT is answered with NAK and only the second one ends the file.
      if (!eot_seen_) {
        eot_seen_ = true;
        out.push_back(NAK);
      } else if (size_known_ && bytes_written_ < expected_size_) {
        // The sender ended the file before its announced size: what came is not the file.
        drop_incomplete_file();
        out.insert(out.end(), kCancelCount, CAN);
        break;
      } else {
        finish_file();
        out.push_back(ACK);
        // The ACK closes this file; the request asks for the next block 0, which may be the empty
        // one that ends the batch.
        out.push_back(request_byte());
      }
    } else if (first == CAN) {
      // One CAN is enough, but only where a block could start; inside a block the same value is
      // ordinary data.
      state_ = {S::Cancelled, {}};
      buffer_.clear();
      held_.clear();
      file_.reset();
      break;
    } else {
      // Line noise between blocks: dropped, and whatever follows is looked at at once.
      buffer_.erase(buffer_.begin());
    }
  }
  return out;
}

Bytes YmodemReceiver::on_tick(Clock::time_point now) {
  Bytes out;
  if (state_.kind != S::WaitingFileInfo && state_.kind != S::WaitingData) return out;
  if (now - last_io_ < std::chrono::milliseconds(settings_.timeout_ms)) return out;
  // Restarts the wait, so the next time-out is a full timeout_ms away.
  last_io_ = now;
  const bool stalled_block = !buffer_.empty();
  // A NAK makes the sender repeat the whole block, so the half already here must not stay in front
  // of it.
  buffer_.clear();
  ++retries_;
  if (retries_ >= settings_.max_retries) {
    state_ = {S::Failed, std::string(kRetriesExceeded)};
    held_.clear();
    file_.reset();
    out.assign(kCancelCount, CAN);
    return out;
  }
  // Before a block 0 the sender waits for our request; a block that stopped half-way, or
  // data that stopped coming, gets a NAK.
  out.push_back(state_.kind == S::WaitingFileInfo && !stalled_block ? request_byte() : NAK);
  return out;
}

// Each success adds its own ACK to `out`; an error adds nothing, and handle_input answers it
// through reject.
std::expected<void, std::string> YmodemReceiver::accept_block(const YmodemBlock& block, Bytes& out) {
  if (state_.kind == S::WaitingFileInfo) {
    if (block.number != 0) return std::unexpected(std::string("期望文件信息块"));
    const auto info = parse_file_info_block(block);
    // A block 0 without a name ends the batch.
    if (!info) {
      state_ = {S::Completed, {}};
      out.push_back(ACK);
      return {};
    }
    return start_file(*info, out);
  }
  if (state_.kind == S::WaitingData) {
    if (block.number == 0 && eot_seen_ && (!size_known_ || bytes_written_ == expected_size_)) {
      // The next file's block 0 where a second EOT was due: the sender took an earlier answer
      // for the ACK of its EOT. That happens when it found our repeated start requests
      // waiting on the line: each one made it send block 0 again, and our ACK of each repeat
      // stood one answer ahead from then on. The data all came, so the file is finished.
      finish_file();
      // finish_file has set WaitingFileInfo, so this second pass takes the first branch and cannot
      // come back here.
      return accept_block(block, out);
    }
    if (block.number == expected_block_) {
      // The ACK waits for the write: once it is sent, the sender will not offer this block again.
      if (auto ok = write_data(block.data); !ok) return ok;
      // Wraps from 255 to 0, as the block numbers on the wire do.
      ++expected_block_;
      retries_ = 0;
      out.push_back(ACK);
      return {};
    }
    // The cast lets 255 count as the block before 0; without it the sum would be 256 and never
    // match. The repeat is acknowledged but not written again.
    if (static_cast<std::uint8_t>(block.number + 1) == expected_block_) {
      out.push_back(ACK);  // the previous block again: its ACK was lost
      return {};
    }
    return std::unexpected(fmt::format("块号不匹配: 期望 {}, 收到 {}", expected_block_, block.number));
  }
  return std::unexpected(std::string("无效状态"));
}

std::expected<void, std::string> YmodemReceiver::start_file(const FileInfoBlock& info, Bytes& out) {
  auto name = clean_received_name(info.name);
  if (!name) return std::unexpected(name.error());
  // Nothing is changed before the name is accepted, so a refusal leaves the receiver waiting for
  // another block 0.
  expected_size_ = info.size;
  size_known_ = info.size_known;
  bytes_written_ = 0;
  eot_seen_ = false;
  expected_block_ = 1;
  held_.clear();
  auto created = files::create_new_file(folder_.get(), *name);
  if (!created) {
    const std::string text = fmt::format("创建文件 '{}' 失败: {}", *name, created.error());
    state_ = {S::Failed, text};
    current_name_ = *name;
    return std::unexpected(text);
  }
  file_ = std::move(created->fd);
  // The name really created, which can differ from the one asked for; drop_incomplete_file deletes
  // by it.
  current_name_ = created->name;
  current_path_ = save_dir_ / created->name;
  state_ = {S::WaitingData, {}};
  retries_ = 0;
  out.push_back(ACK);
  out.push_back(request_byte());
  return {};
}

std::expected<void, std::string> YmodemReceiver::write_data(std::span<const std::uint8_t> data) {
  if (!file_) return std::unexpected(std::string("文件未打开"));
  std::span<const std::uint8_t> part = data;
  // Declared outside the branch because `part` may point into it until the write is done.
  Bytes previous;
  if (size_known_) {
    // The inner minimum keeps the unsigned subtraction from wrapping. For 1000 announced bytes,
    // seven small blocks write 896, so 104 bytes of the eighth are written and its padding is left
    // out.
    const std::uint64_t left = expected_size_ - std::min(expected_size_, bytes_written_);
    part = data.first(static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), left)));
  } else {
    // Without a size the last block's padding cannot be told from data until the end:
    // each block is written once the next one has come.
    previous = std::exchange(held_, Bytes(data.begin(), data.end()));
    // Empty for the first block, so bytes_written_ runs one block behind what has arrived.
    part = previous;
  }
  if (auto ok = files::write_all(file_.get(), part.data(), part.size()); !ok) {
    const std::string text = fmt::format("写入文件 '{}' 失败: {}", current_name_.value_or("unknown"), ok.error());
    state_ = {S::Failed, text};
    return std::unexpected(text);
  }
  bytes_written_ += part.size();
  return {};
}

// Leaves nothing in received_files_: the names are cleared here and finish_file is not called.
void YmodemReceiver::drop_incomplete_file() {
  std::string text = fmt::format("文件不完整: 收到 {} 字节, 应为 {} 字节", bytes_written_, expected_size_);
  log()->warn("[ymodem] {}: {}", current_name_.value_or("unknown"), text);
  file_.reset();
  held_.clear();
  buffer_.clear();
  // Relative to the open folder, and run before current_name_ is cleared, which still names the
  // file.
  if (current_name_ && ::unlinkat(folder_.get(), current_name_->c_str(), 0) != 0) {
    log()->warn("[ymodem] 删除未完成的文件失败: {}: {}", *current_name_, files::os_error_text(errno));
  }
  current_name_.reset();
  current_path_.reset();
  state_ = {S::Failed, std::move(text)};
}

// Closes the current file and makes ready for the next block 0; reached from the second EOT and
// from a block 0 that comes in its place.
void YmodemReceiver::finish_file() {
  // Only a file of unknown size still has a block held back. If it is "ab" and 126 PAD bytes, n is
  // 2.
  if (file_ && !size_known_ && !held_.empty()) {
    auto end = held_.end();
    while (end != held_.begin() && *(end - 1) == PAD) --end;
    const std::size_t n = static_cast<std::size_t>(end - held_.begin());
    if (auto ok = files::write_all(file_.get(), held_.data(), n); ok) {
      bytes_written_ += n;
    } else {
      log()->warn("[ymodem] 写入文件失败: {}", ok.error());
    }
  }
  held_.clear();
  // Needs the open descriptor, so it comes before the reset.
  if (file_ && ::fsync(file_.get()) != 0) log()->warn("[ymodem] 文件同步失败: {}", files::os_error_text(errno));
  file_.reset();
  // Both are empty when EOTs arrive with no file begun, and then nothing is listed. bytes_written_
  // is copied here, before it goes back to zero.
  if (current_name_ && current_path_) received_files_.push_back({*current_name_, *current_path_, bytes_written_});
  current_name_.reset();
  current_path_.reset();
  state_ = {S::WaitingFileInfo, {}};
  bytes_written_ = 0;
  eot_seen_ = false;
  expected_block_ = 1;
}

}  // namespace marvolt::ymodem
