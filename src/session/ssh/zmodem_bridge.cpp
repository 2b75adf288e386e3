#include "session/ssh/zmodem_bridge.hpp"

#include "models/events.hpp"
#include "runtime/logging.hpp"
#include "session/ssh/osc7.hpp"
#include "session/ssh/session.hpp"

#include <mutex>
#include <unordered_map>

namespace marvolt::session::ssh {

namespace {

using Clock = std::chrono::steady_clock;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Decoders {
  std::mutex mutex;
  std::unordered_map<std::string, TerminalOutputState, StringHash, std::equal_to<>> map;
};
Decoders& decoders() {
  static Decoders* d = new Decoders();  // used by every session task until the process ends
  return *d;
}

std::shared_ptr<spdlog::logger> log() { return logging::get(kBridgeLogTarget); }

// A record for a session that has none: its encoding's decoder (UTF-8 when that encoding
// has none), nothing pending. Called under the map's lock; reads the encoding map under its
// own lock (the only nesting, always in this order).
TerminalOutputState new_state(std::string_view session_id) {
  const std::string encoding = get_session_encoding(session_id);
  auto decoder = TerminalDecoder::create(encoding);
  if (!decoder) {
    log()->error("[ssh] invalid session encoding '{}' for {}, falling back to UTF-8: {}", encoding, session_id,
                 decoder.error());
    decoder = TerminalDecoder::create("UTF-8");
  }
  TerminalOutputState s{std::string(session_id), {}, std::move(*decoder), Clock::now(),
                        session_encoding_generation(session_id).value_or(0),
                        std::make_shared<runtime::EventStream>("session-data:" + std::string(session_id))};
  s.pending.reserve(kOutputPendingReserve);
  return s;
}

// Sends the pending bytes, in events of at most kOutputBatchBytes (after a wait for the page
// the channel hands over hundreds of kilobytes at once; one event of that size would hold
// up every other session's next event while the page takes it): the stamp moves to now, the
// buffer is handed to the decoder and replaced by an empty one.
void emit_pending(TerminalOutputState& s) {
  s.last_emit = Clock::now();
  std::vector<std::uint8_t> bytes;
  bytes.swap(s.pending);
  s.pending.reserve(kOutputPendingReserve);
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t at = 0; at < all.size(); at += kOutputBatchBytes) {
    // The decoder holds a character cut at the end of a piece until the next one.
    emit_ssh_output(*s.stream, s.session_id, s.decoder.decode(all.substr(at, kOutputBatchBytes), false));
  }
}

void apply_terminal_data(const std::string& session_id, zmodem::Bytes bytes) {
  if (auto found = parse_osc7_cwd(std::span<const std::uint8_t>(bytes.data(), bytes.size())))
    runtime::emit("terminal-cwd", models::write_value(models::TerminalCwdPayload{session_id, found->path}));
  TerminalOutputState s = take_terminal_decoder(session_id);
  if (s.pending.empty()) s.pending = std::move(bytes);  // the usual case: no copy
  else s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
  if (s.pending.size() >= kOutputBatchBytes || (!s.pending.empty() && Clock::now() - s.last_emit >= kOutputBatchAge))
    emit_pending(s);
  store_terminal_decoder(std::move(s));
}

}  // namespace

TerminalOutputState take_terminal_decoder(std::string_view session_id) {
  auto& d = decoders();
  std::lock_guard lock(d.mutex);
  if (auto it = d.map.find(session_id); it != d.map.end()) {
    TerminalOutputState s = std::move(it->second);
    d.map.erase(it);
    return s;
  }
  return new_state(session_id);
}

void store_terminal_decoder(TerminalOutputState state) {
  auto& d = decoders();
  std::lock_guard lock(d.mutex);
  std::string key = state.session_id;
  d.map.insert_or_assign(std::move(key), std::move(state));
}

void remove_terminal_decoder(std::string_view session_id, std::uint64_t generation) {
  std::optional<TerminalOutputState> dropped;  // released outside the lock
  auto& d = decoders();
  std::lock_guard lock(d.mutex);
  if (auto it = d.map.find(session_id); it != d.map.end() && it->second.generation <= generation) {
    dropped.emplace(std::move(it->second));
    d.map.erase(it);
  }
}

std::shared_ptr<runtime::EventStream> session_output_stream(std::string_view session_id) {
  TerminalOutputState s = take_terminal_decoder(session_id);
  auto stream = s.stream;
  store_terminal_decoder(std::move(s));
  return stream;
}

void emit_ssh_output(runtime::EventStream& stream, const std::string& session_id, std::string_view text) {
  if (text.empty()) return;
  stream.emit("session-data", models::write_value(models::SessionDataPayload{session_id, std::string(text), "stdout"}));
}

void emit_zmodem_event(const std::string& id, const zmodem::ZmodemEvent& event) {
  namespace ev = zmodem::event;
  using models::write_value;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Detected>) {
          const char* type = e.kind == zmodem::ZmodemDetection::RzReceive ? "rz_upload" : "sz_download";
          runtime::emit("zmodem-detected", write_value(models::ZmodemDetectedPayload{id, type}));
        } else if constexpr (std::is_same_v<E, ev::RequestFiles>) {
          runtime::emit("zmodem-request", write_value(models::ZmodemRequestPayload{id, "select_files"}));
        } else if constexpr (std::is_same_v<E, ev::RequestSaveDir>) {
          runtime::emit("zmodem-request", write_value(models::ZmodemRequestPayload{id, "select_dir"}));
        } else if constexpr (std::is_same_v<E, ev::FileStart>) {
          log()->debug("[zmodem] 文件开始: {} ({} 字节, upload={}, index={}, total={})", e.name, e.size, e.is_upload,
                       e.file_index, e.total_files);
          runtime::emit("zmodem-file-start", write_value(models::ZmodemFileStartPayload{
                                                 id, e.name, e.size, e.is_upload, e.file_index, e.total_files}));
          runtime::emit("zmodem-progress", write_value(models::make_zmodem_progress(id, e.name, 0, e.size)));
        } else if constexpr (std::is_same_v<E, ev::Progress>) {
          runtime::emit("zmodem-progress",
                        write_value(models::make_zmodem_progress(id, e.name, e.transferred, e.total)));
        } else if constexpr (std::is_same_v<E, ev::Complete>) {
          runtime::emit("zmodem-complete",
                        write_value(models::ZmodemCompletePayload{id, e.name, e.size, e.success, e.error}));
        } else if constexpr (std::is_same_v<E, ev::Finished>) {
          runtime::emit("zmodem-finished", write_value(models::ZmodemFinishedPayload{id, e.files_count, e.success}));
        } else if constexpr (std::is_same_v<E, ev::Error>) {
          log()->error("[zmodem] 错误: {}", e.message);
          runtime::emit("zmodem-finished", write_value(models::ZmodemFinishedPayload{id, 0, false}));
        }
      },
      event);
}

boost::asio::awaitable<bool> handle_zmodem_outputs(zmodem::ZmodemOutputs outputs, SharedChannel channel,
                                                   std::string session_id) {
  bool continue_sending = false;
  for (auto& out : outputs) {
    if (auto* t = std::get_if<zmodem::output::TerminalData>(&out)) {
      apply_terminal_data(session_id, std::move(t->bytes));
    } else if (auto* d = std::get_if<zmodem::output::SendData>(&out)) {
      const std::span<const std::uint8_t> bytes(d->bytes);
      auto guard = co_await channel->mutex().lock();
      auto written = co_await channel->value().data(bytes);
      guard.unlock();
      if (!written) log()->error("[zmodem] 发送数据失败: {}", written.error().text());
    } else if (auto* e = std::get_if<zmodem::output::Event>(&out)) {
      emit_zmodem_event(session_id, e->event);
    } else if (std::holds_alternative<zmodem::output::ContinueSending>(out)) {
      continue_sending = true;
    }
  }
  co_return continue_sending;
}

void flush_terminal_decoder(const std::string& session_id) {
  TerminalOutputState s = take_terminal_decoder(session_id);
  if (!s.pending.empty()) emit_pending(s);
  store_terminal_decoder(std::move(s));
}

std::expected<std::string, std::string> decode_terminal_output(const std::string& session_id,
                                                               std::string_view encoding) {
  TerminalOutputState s = take_terminal_decoder(session_id);
  if (!s.pending.empty()) emit_pending(s);
  auto held = s.decoder.set_encoding(encoding);
  if (!held) {
    store_terminal_decoder(std::move(s));
    return std::unexpected(held.error());
  }
  emit_ssh_output(*s.stream, s.session_id, *held);
  std::string name = s.decoder.encoding();
  store_terminal_decoder(std::move(s));
  return name;
}

}  // namespace marvolt::session::ssh
