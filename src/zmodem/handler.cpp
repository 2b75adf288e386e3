/*
 * Runs ZMODEM uploads and downloads that start inside a terminal session, as a state machine that
 * returns outputs (bytes to send, terminal text, events) instead of touching the connection
 * itself. Idle input is scanned for a ZMODEM header; a hit asks for files or a folder, and
 * provide_files or provide_save_dir then starts the session whose steps continue_sending or
 * receive_steps carry out, including the disk reads and writes. A transfer ends either straight in
 * idle or through a cancelling state that swallows input until the remote falls quiet. No timer
 * runs here, so the caller has to call check_cancel_timeout and check_peer_timeouts.
 */
#include "zmodem/handler.hpp"

#include "zmodem/trace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::zmodem {
namespace {

using K = SessionOutput::Kind;
using ms = std::chrono::milliseconds;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr std::size_t kCanRunForCancel = 5;

// Gathers small blocks into one buffer before writing to disk. The buffer holds no more than
// kWriteBufferBytes, so the space reserved at construction is enough for every insert.
class FileWriter {
 public:
  explicit FileWriter(files::UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kWriteBufferBytes); }
  FileWriter(FileWriter&&) noexcept = default;
  FileWriter& operator=(FileWriter&&) noexcept = default;
  // A destructor cannot report a failed write, so code that needs the result calls flush itself
  // first, as the FileComplete step does.
  ~FileWriter() { (void)flush(); }

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) {
    // Flushing before the large-block shortcut below keeps the bytes in order. With 10 bytes
    // buffered and a block of exactly kWriteBufferBytes, the sum is over the limit, so the 10
    // bytes go out first and the block then bypasses the buffer.
    if (buffer_.size() + bytes.size() > kWriteBufferBytes) {
      if (auto ok = flush(); !ok) return ok;
    }
    if (bytes.size() >= kWriteBufferBytes) return files::write_all(fd_.get(), bytes.data(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::expected<void, std::string> flush() {
    if (!fd_ || buffer_.empty()) return {};
    auto ok = files::write_all(fd_.get(), buffer_.data(), buffer_.size());
    // Cleared after a failure too, so the destructor does not try the same bytes again.
    buffer_.clear();
    return ok;
  }

 private:
  files::UniqueFd fd_;
  Bytes buffer_;
};

// The file a download is writing, until its end arrives: a transfer that stops before
// (cancelled, failed, the session gone) takes the file away, so no part of a file is
// ever left under its name as if it were whole.
class PartialFile {
 public:
  PartialFile() = default;
  // The folder descriptor is borrowed, not owned: it has to stay open for as long as this object
  // may still delete the file.
  PartialFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  // Setting the source to -1 disarms it, so only one object is left that will delete the file.
  PartialFile(PartialFile&& o) noexcept : folder_(std::exchange(o.folder_, -1)), name_(std::move(o.name_)) {}
  PartialFile& operator=(PartialFile&& o) noexcept {
    if (this != &o) {
      // A file still pending here is deleted before the new one is taken over; overwriting the
      // fields would leave it on disk.
      discard();
      folder_ = std::exchange(o.folder_, -1);
      name_ = std::move(o.name_);
    }
    return *this;
  }
  ~PartialFile() { discard(); }

  bool pending() const { return folder_ >= 0; }
  // Disarms the deletion, so the file stays under its name.
  void keep() { folder_ = -1; }
  void discard() {
    if (folder_ < 0) return;
    if (::unlinkat(folder_, name_.c_str(), 0) == 0) debug("删除未完成的文件: {}", name_);
    else warn("删除未完成的文件失败: {}: {}", name_, std::strerror(errno));
    // Disarmed whether or not the unlink worked, so deletion is tried once.
    folder_ = -1;
  }

 private:
  int folder_ = -1;
  std::string name_;
};

struct ReceiveTarget {
  std::filesystem::path save_dir;
  files::UniqueFd folder;
  std::string current_name;  // the name written
  std::optional<FileWriter> writer;
  PartialFile partial;  // after `folder` and `writer`: removed while the folder is open
  std::uint64_t current_size = 0;
  std::uint64_t received = 0;
  // Advances for refused files as well as received ones, so it numbers the files as the sender
  // offers them.
  std::uint64_t file_index = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_failed = 0;
  // The value of `received` at the last Progress event, from which the next reporting step is
  // measured.
  std::uint64_t last_progress = 0;
};

struct StIdle {};
struct StWaitingForFiles {
  // The header found by the scan, encoded again as hex. The bytes it came from are already used
  // up, so provide_files feeds this copy to the send session.
  Bytes remote_zrinit;
};
struct StWaitingForSaveDir {};
struct StSending {
  ZmodemSendSession session;
};
struct StReceiving {
  ZmodemRecvSession session;
  ReceiveTarget target;
};
struct StCancelling {
  // When the cancel began or, if later, when the last non-empty chunk arrived.
  std::chrono::steady_clock::time_point since;
};

void push_event(ZmodemOutputs& out, ZmodemEvent e) { out.emplace_back(output::Event{std::move(e)}); }
void push_send(ZmodemOutputs& out, Bytes b) { out.emplace_back(output::SendData{std::move(b)}); }

// Counts 0x18 bytes in a row across chunks: a valid stream never holds two, the remote's
// abort holds five or more.
bool saw_cancel_run(unsigned& run, std::span<const std::uint8_t> chunk) {
  for (std::uint8_t b : chunk) {
    // The caller keeps `run` between chunks: three 0x18 at the end of one chunk and two at the
    // start of the next make five and count as a cancel, while any other byte sets it back to 0.
    run = b == ZDLE ? run + 1 : 0;
    if (run >= kCanRunForCancel) return true;
  }
  return false;
}

}  // namespace

// Eight CAN bytes, more than the five that kCanRunForCancel takes as an abort, followed by as many
// backspaces to rub them out if they land on a shell's input line.
const Bytes kCancelSequence = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
const Bytes kCancelText = text_bytes("\r\n\x1b[33m[ZMODEM]\x1b[0m Transfer cancelled. Cleaning up...\r\n");
const Bytes kRestoreText = text_bytes("\r\n\x1b[32m[ZMODEM]\x1b[0m Cleanup complete.\r\n");

struct ZmodemHandler::Impl {
  // The order of the alternatives has to match ZmodemHandlerState, because state() casts the
  // variant index straight to that enum.
  std::variant<StIdle, StWaitingForFiles, StWaitingForSaveDir, StSending, StReceiving, StCancelling> state;

  // A download stopping: the file it was writing is reported failed (and goes with the
  // receive state).
  void fail_file_in_progress(ZmodemOutputs& out, const std::string& why) {
    // Reads the name and size out of the receive state, so it has to run before that state is
    // replaced or reset. Without a pending file it adds nothing, which lets callers use it in any
    // state.
    auto* r = std::get_if<StReceiving>(&state);
    if (!r || !r->target.partial.pending()) return;
    const auto& t = r->target;
    push_event(out, event::Complete{t.current_name, why, t.current_size, false});
  }
};

ZmodemHandler::ZmodemHandler(Now now, ZmodemTimeouts timeouts)
    : now_(std::move(now)), timeouts_(timeouts), impl_(std::make_unique<Impl>()) {}
ZmodemHandler::~ZmodemHandler() = default;
ZmodemHandler::ZmodemHandler(ZmodemHandler&&) noexcept = default;
ZmodemHandler& ZmodemHandler::operator=(ZmodemHandler&&) noexcept = default;

// A supplied now_ drives every timeout in this class; an empty one falls back to the steady clock.
ZmodemHandler::Clock::time_point ZmodemHandler::now() const { return now_ ? now_() : Clock::now(); }

ZmodemHandlerState ZmodemHandler::state() const { return static_cast<ZmodemHandlerState>(impl_->state.index()); }

const ZmodemSendSession* ZmodemHandler::send_session() const {
  const auto* s = std::get_if<StSending>(&impl_->state);
  return s ? &s->session : nullptr;
}

std::size_t ZmodemHandler::buffered_bytes() const {
  if (const auto* r = std::get_if<StReceiving>(&impl_->state)) return r->session.recv_buffer().size();
  if (const auto* s = std::get_if<StSending>(&impl_->state)) return s->session.recv_buffer().size();
  return 0;
}

bool ZmodemHandler::awaiting_final_answer() const {
  const auto* s = send_session();
  return s && s->awaiting_final_answer();
}

// Clears the scan and upload bookkeeping but leaves the state variant and cancel_requested_ alone,
// because callers set those differently.
void ZmodemHandler::forget_transfer() {
  sentry_.reset();
  upload_files_.clear();
  upload_index_ = 0;
  upload_sent_ = 0;
  upload_last_progress_ = 0;
  can_run_ = 0;
}

void ZmodemHandler::reset_handler() {
  // Replacing the state destroys the session and receive target, which also deletes a pending
  // partial file. Pointers and references into the old state are dead from here on, so callers
  // return soon after and copy what they still need beforehand.
  impl_->state = StIdle{};
  forget_transfer();
  cancel_requested_ = false;
  debug("处理器已重置");
}

ZmodemOutputs ZmodemHandler::abort_transfer(std::string message) {
  warn("ZMODEM 错误: {}", message);
  ZmodemOutputs out;
  // Has to come before the state change below, which destroys the target holding the file's name.
  impl_->fail_file_in_progress(out, message);
  forget_transfer();
  cancel_requested_ = true;
  impl_->state = StCancelling{now()};
  push_send(out, kCancelSequence);
  out.emplace_back(output::TerminalData{kCancelText});
  push_event(out, event::Error{std::move(message)});
  return out;
}

ZmodemOutputs ZmodemHandler::handle_incoming_data(std::span<const std::uint8_t> chunk) {
  return take_incoming(chunk, nullptr);
}

ZmodemOutputs ZmodemHandler::handle_incoming_data(Bytes&& chunk) { return take_incoming(chunk, &chunk); }

ZmodemOutputs ZmodemHandler::take_incoming(std::span<const std::uint8_t> chunk, Bytes* owned) {
  // With an owned buffer the text is moved out rather than copied. That empties the caller's
  // buffer, so each path through this function may call it at most once.
  const auto as_text = [&] { return output::TerminalData{owned ? std::move(*owned) : Bytes(chunk.begin(), chunk.end())}; };
  ZmodemOutputs out;
  auto& st = impl_->state;
  if (std::holds_alternative<StIdle>(st)) {
    const auto match = scan_for_zmodem(sentry_, chunk);
    if (!match) {
      out.emplace_back(as_text());
      return out;
    }
    debug("检测到 ZMODEM 信号: {}", detection_name(match->kind));
    push_event(out, event::Detected{match->kind});
    // The remote is ready to receive, so this side uploads and needs files; any other detection is
    // a download and needs a folder.
    if (match->kind == ZmodemDetection::RzReceive) {
      Bytes zrinit = encode_hex_header(match->header);
      debug("保存远程 ZRINIT 数据: {} 字节, flags={}", zrinit.size(), hex_list(match->header.flags));
      st = StWaitingForFiles{std::move(zrinit)};
      push_event(out, event::RequestFiles{});
    } else {
      st = StWaitingForSaveDir{};
      push_event(out, event::RequestSaveDir{});
    }
    return out;
  }
  // While the user is still choosing, the remote's bytes are dropped and not shown as text.
  if (std::holds_alternative<StWaitingForFiles>(st) || std::holds_alternative<StWaitingForSaveDir>(st)) {
    out.emplace_back(output::Consumed{});
    return out;
  }
  if (auto* c = std::get_if<StCancelling>(&st)) {
    const auto t = now();
    // Tested before `since` is moved, so the first chunk after a quiet spell counts as shell
    // output and is shown. With cancel_quiet at 500 ms, a chunk after 500 ms is swallowed and
    // restarts the wait, while one after 501 ms ends the cancel and follows the restore text.
    if (std::chrono::duration_cast<ms>(t - c->since) > timeouts_.cancel_quiet) {
      st = StIdle{};
      cancel_requested_ = false;
      out.emplace_back(output::TerminalData{kRestoreText});
      push_send(out, Bytes{0x0D});
      if (!chunk.empty()) out.emplace_back(as_text());
      return out;
    }
    // An empty chunk does not extend the wait, so it can be passed in just to test the time.
    if (!chunk.empty()) c->since = t;
    out.emplace_back(output::Consumed{});
    return out;
  }
  if (!chunk.empty()) peer_seen_ = now();
  const bool sending = std::holds_alternative<StSending>(st);
  // Checked before the session gets the bytes. The remote has already stopped, so no cancel
  // sequence is sent back and the handler goes straight to idle.
  if (saw_cancel_run(can_run_, chunk)) {
    warn("ZMODEM 错误: 会话被远程取消");
    if (sending) push_send(out, Bytes{0x0D});
    impl_->fail_file_in_progress(out, "会话被远程取消");
    push_event(out, event::Error{"会话被远程取消"});
    reset_handler();
    return out;
  }
  if (auto* s = std::get_if<StSending>(&st)) {
    s->session.append(chunk);
    continue_sending(s->session.process_send(), out);
    return out;
  }
  std::get<StReceiving>(st).session.append(chunk);
  receive_steps(out);
  return out;
}

void ZmodemHandler::receive_steps(ZmodemOutputs& out) {
  // Runs steps until the session has nothing more to do with the bytes it holds, since one chunk
  // can complete several steps.
  for (;;) {
    auto* r = std::get_if<StReceiving>(&impl_->state);
    if (!r) return;
    auto& t = r->target;
    auto step = r->session.process_receive();
    switch (step.kind) {
      case K::SendBytes: push_send(out, std::move(step.bytes)); break;
      case K::FileData:
      case K::FileDataWithReply: {
        if (t.writer) {
          if (auto ok = t.writer->write(step.bytes); !ok) {
            warn("写入文件失败: {}", ok.error());
            // abort_transfer replaces the state, so `r` and `t` dangle after this call and the
            // function has to return.
            auto aborted = abort_transfer("写入文件失败: " + ok.error());
            out.insert(out.end(), std::make_move_iterator(aborted.begin()), std::make_move_iterator(aborted.end()));
            return;
          }
        }
        t.received += step.bytes.size();
        // Reports when the announced size is reached and after every kProgressEveryBytes in
        // between; a gap of exactly that many bytes is enough. An announced size of 0 leaves only
        // the interval.
        if ((t.current_size >= 1 && t.received >= t.current_size) || t.received - t.last_progress > kProgressEveryBytes - 1) {
          t.last_progress = t.received;
          push_event(out, event::Progress{t.current_name, t.received, t.current_size});
        }
        // Queued only after the write succeeded. On a failed write the remote gets the cancel
        // sequence instead of this reply.
        if (step.kind == K::FileDataWithReply) push_send(out, std::move(step.reply));
        break;
      }
      case K::FileStart: {
        debug("开始接收文件: {} ({} 字节), 文件索引={}", step.name, step.size, t.file_index);
        t.current_size = step.size;
        t.received = 0;
        t.last_progress = 0;
        t.writer.reset();
        const std::string cleaned = sanitize_file_name(step.name);
        const std::string cut = files::cut_utf8(cleaned, files::kMaxNameBytes);
        // Filled with the error beforehand, so a name that ends up empty, "." or ".." takes the
        // failure path below without touching the disk.
        std::expected<files::NewFile, std::string> created = std::unexpected(std::string("文件名不合法: ") + cleaned);
        if (!cut.empty() && cut != "." && cut != "..") created = files::create_new_file(t.folder.get(), cut);
        if (!created) {
          warn("创建文件失败: {}", created.error());
          // Only this file is refused and the batch goes on. Start and completion are both
          // reported, and the file is counted here.
          push_send(out, r->session.skip_file());
          push_event(out, event::FileStart{cut, step.size, t.file_index, 0, false});
          push_event(out, event::Complete{cut, "创建文件失败: " + created.error(), step.size, false});
          ++t.file_index;
          ++t.files_failed;
          t.current_name.clear();
          t.current_size = 0;
          break;
        }
        // The name actually created is used from here on, not the one requested.
        t.current_name = created->name;
        t.writer.emplace(std::move(created->fd));
        // Armed only after creation succeeded, so a failed create does not lead to deleting
        // anything.
        t.partial = PartialFile(t.folder.get(), t.current_name);
        debug("创建文件成功: {}", (t.save_dir / t.current_name).string());
        push_event(out, event::FileStart{t.current_name, step.size, t.file_index, 0, false});
        break;
      }
      case K::FileComplete: {
        debug("文件接收完成: {} (第 {} 个文件)", t.current_name, t.file_index + 1);
        std::optional<std::string> error;
        if (t.writer) {
          // Flushed explicitly because buffered bytes may still fail to reach the disk, and the
          // destructor would hide that error.
          if (auto ok = t.writer->flush(); !ok) error = "写入文件失败: " + ok.error();
          t.writer.reset();
        }
        // With 1000 bytes announced and 900 received, the file is reported as failed. A size of 0
        // turns the check off.
        if (!error && t.current_size > 0 && t.received < t.current_size) {
          error = fmt::format("文件不完整: 收到 {} 字节, 应为 {} 字节", t.received, t.current_size);
        }
        if (error) warn("{}: {}", t.current_name, *error);
        t.partial.keep();  // ended by its sender, short or not: what came stays
        const bool success = !error;
        push_event(out, event::Complete{t.current_name, error, t.current_size, success});
        ++t.file_index;
        if (success) ++t.files_done;
        else ++t.files_failed;
        t.current_size = 0;
        t.received = 0;
        break;
      }
      case K::SessionComplete: {
        debug("ZMODEM 接收会话完成, 共 {} 个文件", t.files_done);
        // The count covers successes only, and a single failure clears the flag: three files with
        // one refused give 2 and false. It is read before reset_handler destroys the target.
        push_event(out, event::Finished{t.files_done, t.files_failed == 0});
        reset_handler();
        return;
      }
      case K::Error:
        // For an error step, the session's message travels in step.name.
        end_in_error(out, std::move(step.name), step.remote_cancelled, false);
        return;
      case K::NeedFileData:
      case K::Nothing: return;
    }
  }
}

ZmodemOutputs ZmodemHandler::provide_save_dir(std::filesystem::path dir) {
  ZmodemOutputs out;
  if (!std::holds_alternative<StWaitingForSaveDir>(impl_->state)) {
    warn("provide_save_dir: 当前状态不是 WaitingForSaveDir");
    return out;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Failure to create the folder and failure to open it end up in the same result, so one branch
  // below handles both.
  auto folder = ec ? std::expected<files::UniqueFd, std::string>(std::unexpected(ec.message())) : files::open_folder(dir.string());
  if (!folder) {
    warn("创建目录失败: {}", folder.error());
    reset_handler();
    push_event(out, event::Error{"创建目录失败: " + folder.error()});
    push_send(out, kCancelSequence);
    return out;
  }
  debug("开始接收文件到: {}", dir.string());
  StReceiving r{ZmodemRecvSession{}, ReceiveTarget{}};
  r.target.save_dir = std::move(dir);
  r.target.folder = std::move(*folder);
  // Takes one step without any input, to get the opening bytes for the remote. Later steps run
  // from receive_steps as chunks arrive.
  auto first = r.session.process_receive();
  if (first.kind == K::SendBytes) push_send(out, std::move(first.bytes));
  impl_->state = std::move(r);
  can_run_ = 0;
  // Both timers start now, so the time spent choosing a folder does not count as silence from the
  // remote.
  peer_seen_ = last_nudge_ = now();
  return out;
}

ZmodemOutputs ZmodemHandler::provide_files(std::vector<ZmodemFileInfo> files) {
  ZmodemOutputs out;
  auto* w = std::get_if<StWaitingForFiles>(&impl_->state);
  if (!w) {
    warn("provide_files: 当前状态不是 WaitingForFiles");
    return out;
  }
  // Copied because `w` points into the state, which is replaced before the function ends.
  const Bytes zrinit = w->remote_zrinit;
  debug("使用远程真实 ZRINIT 数据: {} 字节", zrinit.size());
  // An empty list means the user backed out: the remote is cancelled, but no Error event is
  // raised.
  if (files.empty()) {
    debug("用户取消文件选择，发送取消序列");
    reset_handler();
    push_send(out, kCancelSequence);
    return out;
  }
  // Every file is checked before anything is sent, so one unreadable file calls off the whole
  // batch. The size read here is the one announced to the remote.
  for (auto& f : files) {
    struct stat st{};
    // Only regular files: a FIFO or a device would block the terminal or never end.
    if (::stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      warn("无法读取文件元数据: {}", f.path.string());
      reset_handler();
      push_event(out, event::Error{"无法读取文件: " + f.path.string()});
      push_send(out, kCancelSequence);
      return out;
    }
    f.size = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 does not fit the unsigned field, so the caller's value is left as it is.
    if (st.st_mtim.tv_sec >= 0) f.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    debug("文件: {} 大小: {} 字节", f.name, f.size);
  }
  debug("开始发送 {} 个文件", files.size());
  std::vector<SendFileEntry> entries;
  entries.reserve(files.size());
  // Entries keep the order of upload_files_, because the index the session reports is used to look
  // up the path there.
  for (const auto& f : files) entries.push_back({f.name, f.size, f.mtime});
  upload_files_ = std::move(files);
  upload_index_ = 0;
  ZmodemSendSession session(std::move(entries));
  session.append(zrinit);
  // Taken before the session is moved into the state, then handed on, so that continue_sending
  // acts on this step instead of asking for another.
  auto step = session.process_send();
  impl_->state = StSending{std::move(session)};
  can_run_ = 0;
  peer_seen_ = last_nudge_ = now();
  continue_sending(std::move(step), out);
  return out;
}

SessionOutput ZmodemHandler::process_send() {
  auto* s = std::get_if<StSending>(&impl_->state);
  return s ? s->session.process_send() : SessionOutput::nothing();
}

void ZmodemHandler::continue_sending(SessionOutput step, ZmodemOutputs& out) {
  // The receiver has ended the batch: a CR for the shell's prompt, then the page is told.
  const auto finished = [&](std::string_view why) {
    debug("{}", why);
    push_send(out, Bytes{0x0D});
    // The count has to be read before reset_handler empties upload_files_.
    push_event(out, event::Finished{upload_files_.size(), true});
    reset_handler();
  };
  std::uint64_t pass = 0;
  for (;;) {
    auto* s = std::get_if<StSending>(&impl_->state);
    if (!s) return;
    if (cancel_requested_) {
      debug("传输已取消，停止发送");
      break;
    }
    // Limits the file bytes read in one call and asks to be resumed through ContinueSending. With
    // a limit of 100 and reads of 40, it stops after the third read, at 120. A SendBytes step is
    // still let through, so bytes the session has already handed over are not lost.
    if (pass >= kSendPassBytes && step.kind != K::SendBytes) {
      out.emplace_back(output::ContinueSending{});
      break;
    }
    bool stop = false;
    switch (step.kind) {
      case K::SendBytes:
        push_send(out, std::move(step.bytes));
        step = s->session.process_send();
        break;
      case K::FileStart:
        upload_index_ = s->session.index();
        debug("开始发送文件: {} (索引={})", step.name, upload_index_);
        upload_sent_ = 0;
        upload_last_progress_ = 0;
        push_event(out, event::FileStart{step.name, step.size, upload_index_, upload_files_.size(), true});
        step = s->session.process_send();
        break;
      case K::NeedFileData: {
        if (upload_index_ >= upload_files_.size()) return;
        const auto& e = upload_files_[upload_index_];
        std::expected<Bytes, std::string> read = std::unexpected(std::string());
        {
          // Opened anew for each block, so no descriptor stays open between calls. O_NONBLOCK
          // keeps the open from hanging if the path has become a FIFO since it was checked.
          files::UniqueFd fd(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
          if (!fd) {
            read = std::unexpected(files::os_error_text(errno));
          } else {
            Bytes buf(step.length);
            ssize_t n;
            do {
              // Reads at the offset the session asks for, so moving back in the file needs no seek
              // state here.
              n = ::pread(fd.get(), buf.data(), buf.size(), static_cast<off_t>(step.offset));
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
              read = std::unexpected(files::os_error_text(errno));
            } else if (n == 0) {
              // The file ended before the size announced to the remote.
              read = std::unexpected(std::string(kFileShrank));
            } else {
              // A read may return less than was asked; the session is given only the bytes that
              // arrived.
              buf.resize(static_cast<std::size_t>(n));
              read = std::move(buf);
            }
          }
        }
        if (!read) {
          warn("读取文件失败: {}", read.error());
          push_event(out, event::Error{read.error()});
          push_send(out, kCancelSequence);
          // Clears upload_files_, which `e` refers to, so nothing after this may use it.
          reset_handler();
          return;
        }
        const std::uint64_t n = read->size();
        s->session.set_pending_data(std::move(*read));
        upload_sent_ += n;
        peer_seen_ = now();  // a stream in progress: the remote has no reason to speak
        if (upload_sent_ >= e.size || upload_sent_ - upload_last_progress_ > kProgressEveryBytes - 1) {
          upload_last_progress_ = upload_sent_;
          push_event(out, event::Progress{e.name, upload_sent_, e.size});
        }
        pass += n;
        step = s->session.process_send();
        break;
      }
      case K::FileComplete: {
        debug("文件发送完成: {}", step.name);
        const std::uint64_t size = upload_index_ < upload_files_.size() ? upload_files_[upload_index_].size : 0;
        push_event(out, event::Complete{step.name, std::nullopt, size, true});
        // Ends this pass; the session is stepped again when the remote's next chunk arrives.
        stop = true;
        break;
      }
      case K::SessionComplete: finished("ZMODEM 发送会话完成"); return;
      case K::Error:
        end_in_error(out, std::move(step.name), step.remote_cancelled, true);
        return;
      case K::FileData:
      case K::FileDataWithReply:
      case K::Nothing: stop = true; break;
    }
    if (stop) break;
  }
  const auto* s = send_session();
  if (s && (s->state() == SendState::Done || s->state() == SendState::Cancelled)) {
    finished("ZMODEM 发送会话完成（检测到 Done 状态）");
  }
}

std::optional<ZmodemOutputs> ZmodemHandler::check_cancel_timeout() {
  auto* c = std::get_if<StCancelling>(&impl_->state);
  // The same test as in take_incoming, for a remote that sends nothing more: without it, the
  // restore text would wait for the next input. Whichever runs first leaves the cancelling state,
  // so the text appears once.
  if (!c || std::chrono::duration_cast<ms>(now() - c->since) <= timeouts_.cancel_quiet) return std::nullopt;
  debug("取消超时，主动恢复终端");
  impl_->state = StIdle{};
  cancel_requested_ = false;
  ZmodemOutputs out;
  out.emplace_back(output::TerminalData{kRestoreText});
  push_send(out, Bytes{0x0D});
  return out;
}

std::optional<ZmodemHandler::Clock::time_point> ZmodemHandler::peer_deadline() const {
  const auto s = state();
  if (s != ZmodemHandlerState::Sending && s != ZmodemHandlerState::Receiving) return std::nullopt;
  // The earlier of the silence limit and the next nudge. With peer_silence 60 s, rerequest 15 s,
  // the remote last seen at 0 and a nudge at 50, the next nudge would fall at 65, so the deadline
  // is 60.
  return std::min(peer_seen_ + timeouts_.peer_silence, std::max(peer_seen_, last_nudge_) + timeouts_.rerequest);
}

ZmodemOutputs ZmodemHandler::check_peer_timeouts() {
  ZmodemOutputs out;
  const auto t = now();
  const auto s = state();
  if (s != ZmodemHandlerState::Sending && s != ZmodemHandlerState::Receiving) return out;
  // Tested before the nudge, so when both are due the transfer is aborted and nothing is asked for
  // again.
  if (t - peer_seen_ >= timeouts_.peer_silence) return abort_transfer(std::string(kPeerSilent));
  if (t - std::max(peer_seen_, last_nudge_) < timeouts_.rerequest) return out;
  // Moving last_nudge_ and not peer_seen_ spaces out the nudges without restarting the silence
  // limit.
  last_nudge_ = t;
  if (auto* r = std::get_if<StReceiving>(&impl_->state)) {
    auto step = r->session.rerequest();
    if (step.kind == K::SendBytes) {
      push_send(out, std::move(step.bytes));
    } else if (step.kind == K::Error) {
      return abort_transfer(std::move(step.name));
    }
    return out;
  }
  auto& session = std::get<StSending>(impl_->state).session;
  auto step = session.resend();
  if (step.kind != K::Nothing) continue_sending(std::move(step), out);
  return out;
}

ZmodemOutputs ZmodemHandler::finish_unconfirmed_upload() {
  ZmodemOutputs out;
  const auto* s = send_session();
  // Acts only when the session lacks nothing but the remote's final answer; at any other point of
  // an upload the result is empty and the transfer is left alone.
  if (!s || !s->awaiting_final_answer()) return out;
  warn("远端未发送最终 ZRINIT/ZFIN/OO，上传未获远端确认 ({} 个文件)", upload_files_.size());
  // `s` points into the state, so the header and the count are taken before reset_handler.
  const Bytes zfin = encode_bin16_header(ZmodemHeader::at(ZmodemFrameType::Zfin, 0), s->escape_ctrl());
  const std::uint64_t count = upload_files_.size();
  reset_handler();
  push_send(out, zfin);
  // "OO" is ZMODEM's closing mark after ZFIN. The exchange is finished from this side alone, hence
  // the false in the Finished event.
  push_send(out, Bytes{'O', 'O'});
  push_send(out, Bytes{0x0D});
  push_event(out, event::Finished{count, false});
  return out;
}

// A failed session: our own failure ends with the cancel sequence (abort_transfer); after
// the remote's cancel there is nothing to send but, for an upload, the CR that ends rz's line.
void ZmodemHandler::end_in_error(ZmodemOutputs& out, std::string message, bool remote_cancelled, bool carriage_return) {
  if (!remote_cancelled) {
    auto aborted = abort_transfer(std::move(message));
    out.insert(out.end(), std::make_move_iterator(aborted.begin()), std::make_move_iterator(aborted.end()));
    return;
  }
  warn("ZMODEM 错误: {}", message);
  if (carriage_return) push_send(out, Bytes{0x0D});
  // Uses the message before the next line moves it away, and the receive state before
  // reset_handler destroys it.
  impl_->fail_file_in_progress(out, message);
  push_event(out, event::Error{std::move(message)});
  reset_handler();
}

ZmodemOutputs ZmodemHandler::cancel_zmodem_transfer() {
  debug("取消 ZMODEM 传输, 当前状态: Discriminant({})", impl_->state.index());
  ZmodemOutputs out;
  impl_->fail_file_in_progress(out, "传输已取消");
  // Leaves the state variant untouched, so state() below still tells which transfer was running.
  forget_transfer();
  const auto s = state();
  if (s == ZmodemHandlerState::Sending || s == ZmodemHandlerState::Receiving) {
    cancel_requested_ = true;
    // Only a running transfer goes through the quiet wait. Replacing the state also deletes the
    // partial file of a download.
    impl_->state = StCancelling{now()};
    push_send(out, kCancelSequence);
    out.emplace_back(output::TerminalData{kCancelText});
    push_event(out, event::Error{"传输已取消"});
    return out;
  }
  // Idle, waiting or already cancelling: the handler goes straight to idle, so the next input is
  // scanned and shown again, with a CR but no notice in the terminal.
  cancel_requested_ = false;
  impl_->state = StIdle{};
  push_send(out, kCancelSequence);
  push_send(out, Bytes{0x0D});
  push_event(out, event::Error{"传输已取消"});
  return out;
}

}  // namespace marvolt::zmodem
