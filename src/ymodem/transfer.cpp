/*
 * Runs the YMODEM transfer held in a handler and turns its course into bytes and events. A
 * validate function puts a sender or a receiver into the handler; input and time-outs then go to
 * the one that is set, and check_state compares its byte count and state name with the last ones
 * seen to add events. A finished, cancelled or interrupted transfer goes through end, which makes
 * the handler idle. While mode is not Idle, exactly one of sender and receiver is set, and the
 * dispatch relies on that.
 */
#include "ymodem/transfer.hpp"

#include "runtime/logging.hpp"

namespace marvolt::ymodem {
namespace {

auto log() { return logging::get("marvolt_lib::ymodem::handler"); }

void end(YmodemHandler& h) {
  h.mode = YmodemMode::Idle;
  h.sender.reset();
  h.receiver.reset();
  h.last_state_text.reset();
}

std::uint8_t percentage(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // 128 bits hold done * 100 for any 64-bit done. The cap keeps the result within eight bits when
  // done exceeds total; 9216 of 20000 gives 46.
  const auto p = static_cast<unsigned __int128>(done) * 100 / total;
  return static_cast<std::uint8_t>(p > 100 ? 100 : p);
}

void push(std::vector<YmodemOutput>& out, models::YmodemEvent e) { out.emplace_back(output::Event{std::move(e)}); }

// A sender or receiver at one of its ends: the page's event, and the handler is idle again.
// False while it runs. `direction` is "发送" or "接收".
template <class State>
bool ended(YmodemHandler& h, std::vector<YmodemOutput>& out, const State& state, std::size_t file_count,
           std::string_view direction) {
  using K = typename State::Kind;
  switch (state.kind) {
    case K::Completed:
      log()->info("[ymodem] {}完成，触发 Completed 事件", direction);
      push(out, models::YmodemCompletedEvent{.success = true, .file_count = file_count});
      break;
    case K::Failed:
      log()->error("[ymodem] {}失败: {}", direction, state.text);
      push(out, models::YmodemErrorEvent{.message = state.text});
      break;
    case K::Cancelled:
      log()->info("[ymodem] {}已取消", direction);
      push(out, models::YmodemCancelledEvent{});
      break;
    default: return false;
  }
  // Must come last: state refers into the sender or receiver that end destroys. For the same
  // reason check_state returns at once when this function gives true.
  end(h);
  return true;
}

// Progress, then whatever the state change means, after every input or time-out.
void check_state(YmodemHandler& h, std::vector<YmodemOutput>& out) {
  if (h.sender) {
    auto& s = *h.sender;
    const bool has_file = s.file_index() < s.files().size();
    // The comparison is strict, so with 1024-byte blocks and a step of 8192 the first event comes
    // at 9216, not 8192, and the next at 18432. After the last file file_index() is past the list,
    // hence has_file.
    if (has_file && s.bytes_sent() > h.last_progress + h.progress_step) {
      const auto& f = s.files()[s.file_index()];
      push(out, models::YmodemProgressEvent{.filename = f.name,
                                            .transferred = s.bytes_sent(),
                                            .total = f.size,
                                            .percentage = percentage(s.bytes_sent(), f.size)});
      h.last_progress = s.bytes_sent();
    }
    const std::string text = s.state().name();
    // A block sent or resent leaves the name at WaitingDataAck, so the events below come once per
    // change of state. Only the state after the whole input is seen, not those passed through on
    // the way.
    if (h.last_state_text == text) return;
    using S = YmodemSenderState::Kind;
    switch (s.state().kind) {
      case S::WaitingFileInfoAck: {
        const auto& f = s.files()[s.file_index()];
        push(out, models::YmodemFileStartEvent{
                      .filename = f.name, .size = f.size, .file_index = s.file_index(), .total_files = s.files().size()});
        h.last_progress = 0;
        break;
      }
      case S::WaitingEOTAck: {
        // The state is entered when EOT goes out, and file_index() moves on only with its ACK, so
        // it still names the file just sent.
        const auto& f = s.files()[s.file_index()];
        push(out, models::YmodemProgressEvent{.filename = f.name, .transferred = f.size, .total = f.size, .percentage = 100});
        push(out, models::YmodemFileCompleteEvent{.filename = f.name, .size = f.size});
        break;
      }
      default:
        if (ended(h, out, s.state(), s.files().size(), "发送")) return;
        break;
    }
    h.last_state_text = text;
    return;
  }
  if (!h.receiver) return;
  auto& r = *h.receiver;
  if (r.current_name() && r.bytes_written() > h.last_progress + h.progress_step) {
    push(out, models::YmodemProgressEvent{.filename = *r.current_name(),
                                          .transferred = r.bytes_written(),
                                          .total = r.expected_size(),
                                          .percentage = percentage(r.bytes_written(), r.expected_size())});
    h.last_progress = r.bytes_written();
  }
  const std::string text = r.state().name();
  if (h.last_state_text == text) return;
  using S = YmodemReceiverState::Kind;
  switch (r.state().kind) {
    case S::WaitingData:
      if (r.current_name()) {
        // The receiver does not know how many files will come, so the total is those finished plus
        // this one: the second file has index 1 and total 2.
        push(out, models::YmodemFileStartEvent{.filename = *r.current_name(),
                                               .size = r.expected_size(),
                                               .file_index = r.received_files().size(),
                                               .total_files = r.received_files().size() + 1});
      }
      h.last_progress = 0;
      break;
    default:
      if (ended(h, out, r.state(), r.received_files().size(), "接收")) return;
      break;
  }
  h.last_state_text = text;
}

std::vector<YmodemOutput> with_bytes(Bytes bytes) {
  std::vector<YmodemOutput> out;
  // The bytes go in first, so check_state's events follow them in the output.
  if (!bytes.empty()) out.emplace_back(output::SendData{std::move(bytes)});
  return out;
}

}  // namespace

YmodemSettings resolve_settings(const std::optional<models::YmodemConfigDto>& config) {
  YmodemSettings s;
  if (!config) return s;
  // Any size but 128 becomes 1024, so 512 does too. Only the exact text "checksum" turns CRC off;
  // "CHECKSUM" leaves it on.
  s.block_size = config->block_size == 128 ? 128 : 1024;
  s.use_crc = config->checksum_mode != "checksum";
  s.timeout_ms = config->timeout_ms.value_or(10000);
  // An explicit 0 is kept, and a sender then fails at its first time-out or NAK of a data block.
  s.max_retries = config->max_retries.value_or(10);
  return s;
}

std::expected<void, std::string> validate_ymodem_send(YmodemHandler& h, const YmodemSettings& settings,
                                                      std::vector<YmodemFileEntry> files, Clock::time_point now) {
  // Checked before h is touched, so a refused call leaves the handler as it was. On success
  // nothing is sent yet: the sender waits for the receiver's request.
  if (files.empty()) return std::unexpected(std::string("文件列表为空"));
  h.receiver.reset();
  h.sender.emplace(std::move(files), settings, now);
  h.mode = YmodemMode::Sending;
  h.last_progress = 0;
  h.last_state_text.reset();
  return {};
}

std::expected<Bytes, std::string> validate_ymodem_receive(YmodemHandler& h, const YmodemSettings& settings,
                                                         std::filesystem::path save_dir, Clock::time_point now) {
  auto receiver = YmodemReceiver::create(settings, std::move(save_dir));
  // Returns before h is changed, so a failed create leaves its current state in place.
  if (!receiver) return std::unexpected(std::move(receiver.error()));
  h.sender.reset();
  h.receiver.emplace(std::move(*receiver));
  Bytes request = h.receiver->start(now);
  h.mode = YmodemMode::Receiving;
  h.last_progress = 0;
  h.last_state_text.reset();
  return request;
}

std::vector<YmodemOutput> handle_ymodem_input(YmodemHandler& h, std::span<const std::uint8_t> bytes, Clock::time_point now) {
  if (h.mode == YmodemMode::Idle) return {};
  auto out = with_bytes(h.sender ? h.sender->handle_input(bytes, now) : h.receiver->handle_input(bytes, now));
  check_state(h, out);
  return out;
}

std::vector<YmodemOutput> handle_ymodem_timers(YmodemHandler& h, Clock::time_point now) {
  if (h.mode == YmodemMode::Idle) return {};
  auto out = with_bytes(h.sender ? h.sender->on_tick(now) : h.receiver->on_tick(now));
  check_state(h, out);
  return out;
}

Bytes cancel_ymodem_transfer(YmodemHandler& h) {
  if (h.mode == YmodemMode::Idle) return {};
  if (h.sender) h.sender->cancel();
  if (h.receiver) h.receiver->cancel();
  // No check_state runs here, so this path yields no cancelled event, unlike a CAN from the peer.
  end(h);
  return Bytes(kCancelCount, CAN);
}

std::vector<YmodemOutput> end_ymodem_transfer(YmodemHandler& h, std::string message) {
  std::vector<YmodemOutput> out;
  if (h.mode == YmodemMode::Idle) return out;
  log()->error("[ymodem] 传输中断: {}", message);
  // Moves message away, so the log line has to come before it.
  push(out, models::YmodemErrorEvent{.message = std::move(message)});
  end(h);
  return out;
}

std::string_view ymodem_status(const YmodemHandler& h) {
  switch (h.mode) {
    case YmodemMode::Idle: return "idle";
    case YmodemMode::Sending: return "sending";
    case YmodemMode::Receiving: return "receiving";
  }
  return "idle";
}

}  // namespace marvolt::ymodem
