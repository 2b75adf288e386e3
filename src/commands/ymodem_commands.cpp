/*
 * Runs YMODEM transfers on serial ports by joining a protocol handler to a port. A start command
 * checks its input, prepares a handler and stores it in the shared table; from then on the serial
 * hooks feed it received bytes and clock ticks. The handler touches neither port nor page itself:
 * it returns outputs, which apply turns into port writes and events. One mutex guards the table,
 * and the hooks release it before they apply outputs, while starting and cancelling write and emit
 * with it held.
 */
#include "commands/ymodem_commands.hpp"

#include "runtime/base64.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "session/serial/serial_sessions.hpp"
#include "ymodem/transfer.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
namespace serial = session::serial;
using ymodem::Clock;

auto log() { return logging::get("marvolt_lib::commands::ymodem"); }

struct YmodemTransfer {
  ymodem::YmodemHandler handler;
};

// The mutex covers the map and the handlers inside it. A handler is worked on either under the
// lock or after it has been moved out of the map.
struct Transfers {
  std::mutex mutex;
  std::map<std::string, YmodemTransfer> by_port;  // YMODEM_TRANSFERS
};

Transfers& transfers() {
  static Transfers* t = new Transfers();  // the ports' I/O threads may use it until the process ends
  return *t;
}

// Fills in the port's id for whichever event type the variant holds, so callers and the protocol
// code can leave it empty.
void emit_event(const std::string& serial_id, models::YmodemEvent event) {
  std::visit([&](auto& e) { e.serial_id = serial_id; }, event);
  runtime::emit("ymodem:event", models::write_ymodem_event(event));
}

// The serial layer's binary write takes base64 text, hence the encoding here.
std::expected<void, std::string> write_port(const std::string& serial_id, std::span<const std::uint8_t> bytes) {
  return serial::serial_write_binary(serial_id, base64::encode(bytes));
}

// Writes and emits the outputs in order; called without the table's lock.
void apply(const std::string& serial_id, std::vector<ymodem::YmodemOutput> outputs) {
  for (auto& o : outputs) {
    if (auto* send = std::get_if<ymodem::output::SendData>(&o)) {
      // A failed write is logged and the remaining outputs are still carried out; the transfer is
      // not ended here.
      if (auto ok = write_port(serial_id, send->bytes); !ok) log()->error("[ymodem] 发送数据到串口失败: {}", ok.error());
    } else {
      emit_event(serial_id, std::move(std::get<ymodem::output::Event>(o).event));
    }
  }
}

std::expected<void, std::string> require_session(const std::string& serial_id) {
  const auto ids = serial::serial_list_sessions();
  if (std::find(ids.begin(), ids.end(), serial_id) == ids.end()) {
    return std::unexpected("串口会话 " + serial_id + " 不存在");
  }
  return {};
}

// Checks every file before anything starts: the first one that is missing or whose size cannot be
// read refuses the whole batch, and the message names its path.
std::expected<std::vector<ymodem::YmodemFileEntry>, std::string> prepare_files(std::vector<models::FileEntryDto> files) {
  std::vector<ymodem::YmodemFileEntry> out;
  out.reserve(files.size());
  for (auto& f : files) {
    const fs::path path(f.path);
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return std::unexpected("文件不存在: " + f.path);
    std::string name;
    if (f.name) {
      name = std::move(*f.name);
    } else {
      name = path.filename().string();
      // A path ending in a slash has no file name, and a Linux file name need not be valid UTF-8;
      // both go out as "unknown". A name given by the caller is used as it is.
      if (name.empty() || !utf8::is_valid(name)) name = "unknown";
    }
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected("获取文件 '" + f.path + "' 大小失败: " + ec.message());
    out.push_back({path, std::move(name), size});
  }
  return out;
}

// Stores the transfer unless the port's transfer runs, then runs `started` (the start
// request's write and the "started" event) under the table's lock, so that nothing the
// port reads meanwhile is handled before it; a failure of `started` takes the entry out.
std::expected<void, std::string> store_transfer(const std::string& serial_id, ymodem::YmodemHandler handler,
                                                const std::function<std::expected<void, std::string>()>& started) {
  auto& t = transfers();
  // The mutex is not recursive, so `started` must not call anything that locks the table again,
  // such as ymodem_get_status.
  std::lock_guard lock(t.mutex);
  // An Idle entry is a transfer that has ended but was left in the table; it does not block a new
  // one and is replaced below.
  if (auto it = t.by_port.find(serial_id); it != t.by_port.end() && it->second.handler.mode != ymodem::YmodemMode::Idle) {
    return std::unexpected(std::string("该串口已有正在进行的传输"));
  }
  t.by_port.insert_or_assign(serial_id, YmodemTransfer{std::move(handler)});
  auto ok = started();
  if (!ok) t.by_port.erase(serial_id);
  return ok;
}

}  // namespace

std::expected<void, std::string> ymodem_send_start(const std::string& serial_id, std::vector<models::FileEntryDto> files,
                                                   const std::optional<models::YmodemConfigDto>& config) {
  log()->info("[ymodem] 开始发送: serial_id={}, 文件数={}", serial_id, files.size());
  if (auto ok = require_session(serial_id); !ok) return ok;
  auto entries = prepare_files(std::move(files));
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Taken now because the entries are moved into the validation below, while the "started" event
  // still needs their number.
  const std::size_t count = entries->size();
  ymodem::YmodemHandler handler;
  // Works on a local handler, so a refused request leaves the table and any earlier entry of the
  // port untouched.
  if (auto ok = ymodem::validate_ymodem_send(handler, ymodem::resolve_settings(config), std::move(*entries), Clock::now());
      !ok) {
    return ok;
  }
  // Nothing is written to the port here, unlike in a receive: a send's data leaves later, through
  // the outputs of the hooks.
  auto stored = store_transfer(serial_id, std::move(handler), [&]() -> std::expected<void, std::string> {
    emit_event(serial_id, models::YmodemStartedEvent{.is_sending = true, .file_count = count});
    return {};
  });
  if (!stored) return stored;
  log()->info("[ymodem] 发送会话已启动: {}", serial_id);
  return {};
}

std::expected<void, std::string> ymodem_receive_start(const std::string& serial_id, const std::string& save_dir,
                                                      const std::optional<models::YmodemConfigDto>& config) {
  log()->info("[ymodem] 开始接收: serial_id={}, save_dir={}", serial_id, save_dir);
  if (auto ok = require_session(serial_id); !ok) return ok;
  std::error_code ec;
  // A directory that already exists is no error.
  fs::create_directories(save_dir, ec);
  if (ec) return std::unexpected("创建保存目录 '" + save_dir + "' 失败: " + ec.message());
  ymodem::YmodemHandler handler;
  // Besides setting up the handler, this returns the bytes of the first request to the sender,
  // which are written once the transfer is stored.
  auto request = ymodem::validate_ymodem_receive(handler, ymodem::resolve_settings(config), save_dir, Clock::now());
  if (!request) return std::unexpected(std::move(request.error()));
  // A running transfer is refused before anything reaches the port.
  auto stored = store_transfer(serial_id, std::move(handler), [&]() -> std::expected<void, std::string> {
    // If this write fails, no "started" event goes out and store_transfer removes the entry again,
    // so the port is free for another attempt.
    if (auto ok = write_port(serial_id, *request); !ok) return ok;
    emit_event(serial_id, models::YmodemStartedEvent{.is_sending = false, .file_count = 0});
    return {};
  });
  if (!stored) return stored;
  log()->info("[ymodem] 接收会话已启动: {}", serial_id);
  return {};
}

std::expected<void, std::string> ymodem_cancel(const std::string& serial_id) {
  log()->info("[ymodem] 取消传输: serial_id={}", serial_id);
  auto& t = transfers();
  std::lock_guard lock(t.mutex);
  auto it = t.by_port.find(serial_id);
  if (it == t.by_port.end()) return std::unexpected(std::string("传输会话不存在"));
  // The bytes are what the other side must receive to learn of the cancellation; they may be
  // empty, and then nothing is written.
  const ymodem::Bytes bytes = ymodem::cancel_ymodem_transfer(it->second.handler);
  // Removed before the write, so the port is free even if the write fails. In that case the caller
  // gets the error and no "cancelled" event is emitted.
  t.by_port.erase(it);
  if (!bytes.empty()) {
    if (auto ok = write_port(serial_id, bytes); !ok) return ok;
  }
  emit_event(serial_id, models::YmodemCancelledEvent{});
  log()->info("[ymodem] 传输已取消: {}", serial_id);
  return {};
}

std::string ymodem_get_status(const std::string& serial_id) {
  auto& t = transfers();
  std::lock_guard lock(t.mutex);
  auto it = t.by_port.find(serial_id);
  // A port without an entry reads as "idle", including one that never had a transfer or whose
  // session does not exist.
  return std::string(it == t.by_port.end() ? "idle" : ymodem::ymodem_status(it->second.handler));
}

void on_serial_data_received(const std::string& serial_id, std::span<const std::uint8_t> bytes) {
  log()->debug("[ymodem] on_serial_data_received: {} bytes for session {}", bytes.size(), serial_id);
  // Filled under the lock and applied after it, so a slow port write or an event handler does not
  // hold up the transfers of other ports.
  std::vector<ymodem::YmodemOutput> outputs;
  {
    auto& t = transfers();
    std::lock_guard lock(t.mutex);
    auto it = t.by_port.find(serial_id);
    if (it == t.by_port.end()) {
      log()->debug("[ymodem] No active ymodem session for serial_id: {}", serial_id);
      return;
    }
    // The handler gets the bytes even when it is Idle; only the timer hook filters by mode.
    outputs = ymodem::handle_ymodem_input(it->second.handler, bytes, Clock::now());
  }
  log()->debug("[ymodem] Got {} outputs from handler", outputs.size());
  apply(serial_id, std::move(outputs));
}

void on_serial_pass(const std::string& serial_id) {
  std::vector<ymodem::YmodemOutput> outputs;
  {
    auto& t = transfers();
    std::lock_guard lock(t.mutex);
    auto it = t.by_port.find(serial_id);
    // Runs on every pass of a port's loop, so ports with nothing to time leave early.
    if (it == t.by_port.end() || it->second.handler.mode == ymodem::YmodemMode::Idle) return;
    outputs = ymodem::handle_ymodem_timers(it->second.handler, Clock::now());
  }
  apply(serial_id, std::move(outputs));
}

void on_serial_session_end(const std::string& serial_id) {
  std::optional<YmodemTransfer> ended;
  {
    auto& t = transfers();
    std::lock_guard lock(t.mutex);
    auto it = t.by_port.find(serial_id);
    if (it == t.by_port.end()) return;
    // Moving the transfer out gives this call sole ownership: later hooks and commands find no
    // entry, and the handler can be ended below without the lock.
    ended = std::move(it->second);
    t.by_port.erase(it);
  }
  log()->info("[ymodem] 串口会话结束，移除传输: {}", serial_id);
  apply(serial_id, ymodem::end_ymodem_transfer(ended->handler, "串口会话已断开"));
}

void register_ymodem_commands(dispatch::CommandTable& table) {
  static std::once_flag hooks;
  // The observers belong to the process while rows belong to a table, so registering a second
  // table adds rows but does not set the observers again.
  std::call_once(hooks, [] {
    serial::set_serial_data_observer(on_serial_data_received);
    serial::set_serial_pass_observer(on_serial_pass);
    serial::set_serial_end_observer(on_serial_session_end);
  });
  using dispatch::arg;
  using dispatch::opt;
  // The strings passed to arg and opt are the keys of the page's payload and must match it; their
  // order must match the lambda's parameters. The configuration is optional, and resolve_settings
  // receives the empty value when it is left out.
  table.sync(
      "ymodem_send_start",
      [](std::shared_ptr<dispatch::App>, std::string serial_id, std::vector<models::FileEntryDto> files,
         std::optional<models::YmodemConfigDto> config) { return ymodem_send_start(serial_id, std::move(files), config); },
      dispatch::app_handle(), arg<std::string>("serialId"), arg<std::vector<models::FileEntryDto>>("files"),
      opt<models::YmodemConfigDto>("config"));
  table.sync(
      "ymodem_receive_start",
      [](std::shared_ptr<dispatch::App>, std::string serial_id, std::string save_dir,
         std::optional<models::YmodemConfigDto> config) { return ymodem_receive_start(serial_id, save_dir, config); },
      dispatch::app_handle(), arg<std::string>("serialId"), arg<std::string>("saveDir"),
      opt<models::YmodemConfigDto>("config"));
  table.sync("ymodem_cancel", [](std::string serial_id) { return ymodem_cancel(serial_id); }, arg<std::string>("serialId"));
  table.sync(
      "ymodem_get_status", [](std::string serial_id) { return ymodem_get_status(serial_id); },
      arg<std::string>("serialId"));
}

}  // namespace marvolt::commands
