#include "session/serial/serial_sessions.hpp"

#include "models/json.hpp"
#include "runtime/base64.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/quit_hooks.hpp"
#include "session/connection_diagnostics.hpp"
#include "ssh_protocol/async/queue.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace marvolt::session::serial {
namespace {

using Clock = std::chrono::steady_clock;
using Buffer = std::vector<std::uint8_t>;

spdlog::logger& serial_log() {
  static auto logger = logging::get("marvolt_lib::session::serial::port");
  return *logger;
}

// The open port, shared by the registry entry and the I/O thread; closed when both let go.
struct SharedPort {
  std::mutex mutex;
  SerialPort port;
};

struct SerialSession {
  SerialLineSettings settings;
  vaska::async::Sender<Buffer> writes;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedPort> port;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, SerialSession> sessions;
  // Held by an open while it enters its session, and by an ending thread while it decides
  // whether its end may still be told under the identifier and tells it: a session opened
  // again under the identifier comes either before (and the end is not told) or after it.
  std::mutex endings;
};

Registry& registry() {
  static Registry* r = new Registry();  // I/O threads may use it until the process ends
  return *r;
}

struct Hooks {
  std::mutex mutex;
  std::shared_ptr<const SerialDataObserver> observer;
  std::shared_ptr<const SerialPassObserver> pass_observer;
  std::shared_ptr<const SerialEndObserver> end_observer;
};

Hooks& hooks() {
  static Hooks* h = new Hooks();
  return *h;
}

template <class Observer>
std::shared_ptr<const Observer> observer_of(std::shared_ptr<const Observer> Hooks::*member) {
  std::lock_guard lock(hooks().mutex);
  return hooks().*member;
}

template <class Observer>
void set_observer(std::shared_ptr<const Observer> Hooks::*member, Observer observer) {
  auto next = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
  std::lock_guard lock(hooks().mutex);
  hooks().*member = std::move(next);
}

std::string not_found(const std::string& id) { return "串口会话 " + id + " 不存在"; }

std::shared_ptr<SharedPort> find_port(const std::string& id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  return it == r.sessions.end() ? nullptr : it->second.port;
}

// Removes the identifier's entry when it is this session's (known by its stop flag): a
// session opened again under the identifier meanwhile keeps its entry. The entry is
// released by the caller, after the lock.
std::optional<SerialSession> take_own_entry(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end() || it->second.stop != stop) return std::nullopt;
  std::optional<SerialSession> own = std::move(it->second);
  r.sessions.erase(it);
  return own;
}

std::expected<void, std::string> set_modem_line(const std::string& id, bool level,
                                               std::expected<void, std::string> (SerialPort::*set)(bool),
                                               std::string_view failure) {
  auto port = find_port(id);
  if (!port) return std::unexpected(not_found(id));
  std::lock_guard lock(port->mutex);
  if (auto ok = (port->port.*set)(level); !ok) return std::unexpected(std::string(failure) + ok.error());
  return {};
}

void emit_serial_data(const std::string& id, Buffer& pending) {
  if (pending.empty()) return;
  serial_log().debug("[serial] emit_serial_data: {} bytes for session {}", pending.size(), id);
  models::SerialDataPayload payload{id, base64::encode(pending)};
  pending.clear();
  runtime::emit("serial:data", models::write_value(payload));
}

// Whether the identifier now names a session other than the one of `stop`.
bool newer_session_exists(const std::string& id, const std::shared_ptr<std::atomic<bool>>& stop) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  return it != r.sessions.end() && it->second.stop != stop;
}

void serial_io_loop(std::string id, vaska::async::Receiver<Buffer> writes, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<SharedPort> port) {
  std::array<std::uint8_t, kReadBufferSize> buf;
  Buffer pending;
  pending.reserve(kEmitThreshold);
  std::optional<Clock::time_point> oldest;
  std::optional<Buffer> current;  // the buffer being written, taken from the queue
  std::size_t offset = 0;
  const auto flush = [&] {
    emit_serial_data(id, pending);
    oldest.reset();
  };

  for (;;) {
    if (stop->load()) {
      flush();
      break;
    }
    // Write what the port takes now, buffer by buffer, in queue order.
    for (;;) {
      if (!current) {
        current = writes.try_recv();
        offset = 0;
        if (!current) break;
      }
      std::expected<std::size_t, PortError> written;
      {
        std::lock_guard lock(port->mutex);
        written = port->port.write_some(std::span(*current).subspan(offset));
      }
      if (!written) {
        serial_log().error("[serial] 写入错误 ({}): {}", id, written.error().text);
        current.reset();
        continue;
      }
      offset += *written;
      if (offset < current->size()) break;  // the rest when the port takes more
      current.reset();
    }

    const auto ready = port->port.wait(current.has_value(), kReadTimeout);
    if (ready.readable || ready.hung_up) {
      std::expected<std::size_t, PortError> got;
      {
        std::lock_guard lock(port->mutex);
        got = port->port.read(buf, std::chrono::milliseconds(0));
      }
      if (got) {
        // The observer (a YMODEM transfer) hears every chunk as it is read: a block's answer
        // does not wait for the page's batching.
        if (auto observer = observer_of(&Hooks::observer); observer && *observer && *got > 0 && !stop->load()) {
          (*observer)(id, std::span<const std::uint8_t>(buf.data(), *got));
        }
        if (pending.empty()) oldest = Clock::now();
        pending.insert(pending.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
        if (pending.size() >= kEmitThreshold) flush();
      } else {
        using K = PortError::Kind;
        const auto& e = got.error();
        if (e.kind == K::TimedOut) {
          flush();
        } else if (e.kind == K::WouldBlock) {
          flush();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (e.kind != K::Interrupted) {
          flush();
          serial_log().error("[serial] 读取错误 ({}): {}", id, e.text);
          std::lock_guard told(registry().endings);
          if (!newer_session_exists(id, stop)) {
            runtime::emit("serial:error", models::write_value(models::SerialErrorPayload{id, e.text}));
          }
          break;
        }
      }
    } else if (!ready.writable) {
      flush();  // the line has been quiet for a whole read time-out
    }
    if (oldest && Clock::now() - *oldest >= kEmitAge) flush();
    // A closed session's thread says nothing more under its identifier, which a new session
    // may already carry.
    if (auto pass = observer_of(&Hooks::pass_observer); pass && *pass && !stop->load()) (*pass)(id);
  }

  auto own = take_own_entry(id, stop);
  // The port closes before the page hears of the end, so that it can be opened again at once.
  own.reset();
  port.reset();
  {
    // A newer session under the identifier (the page reopened the port meanwhile) is not told
    // of this one's end: its pane would take it for its own.
    std::lock_guard told(registry().endings);
    if (newer_session_exists(id, stop)) {
      serial_log().info("[serial] IO 线程退出 ({} 已由新的会话使用): 不发送 serial:closed", id);
      return;
    }
    if (auto ended = observer_of(&Hooks::end_observer); ended && *ended) (*ended)(id);
    runtime::emit("serial:closed", models::write_value(models::SerialClosedPayload{id, "disconnected"}));
  }
  serial_log().info("[serial] IO 线程退出: {}", id);
}

std::expected<void, std::string> queue_write(const std::string& id, Buffer bytes) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return std::unexpected(not_found(id));
  switch (it->second.writes.try_send(std::move(bytes))) {
    case vaska::async::TrySend::Sent: return {};
    case vaska::async::TrySend::Full:
      serial_log().warn("[serial] 写入缓冲区已满: {}", id);
      return std::unexpected(std::string("写入缓冲区已满"));
    case vaska::async::TrySend::Closed: break;
  }
  return std::unexpected(std::string("串口会话已断开"));
}

}  // namespace

void set_serial_data_observer(SerialDataObserver observer) { set_observer(&Hooks::observer, std::move(observer)); }
void set_serial_pass_observer(SerialPassObserver observer) { set_observer(&Hooks::pass_observer, std::move(observer)); }
void set_serial_end_observer(SerialEndObserver observer) { set_observer(&Hooks::end_observer, std::move(observer)); }

std::expected<void, OpenError> open_serial_session(const std::string& id, const SerialLineSettings& s) {
  const boost::json::object summary{{"portName", s.port_name},
                                    {"baudRate", s.baud_rate},
                                    {"dataBits", name_of(s.data_bits)},
                                    {"stopBits", name_of(s.stop_bits)},
                                    {"parity", name_of(s.parity)},
                                    {"flowControl", name_of(s.flow_control)},
                                    {"dtr", s.dtr},
                                    {"rts", s.rts}};
  start_connection_diagnostic(id, "serial", s.port_name, s.port_name, summary);
  record_connection_diagnostic(id, "info", "session", "serial_create invoked", std::nullopt);

  const auto exists = [&id] {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.sessions.contains(id);
  };
  const auto already_open = [&id] { return OpenError{OpenError::Kind::AlreadyOpen, "串口会话 " + id + " 已存在"}; };
  if (exists()) return std::unexpected(already_open());

  auto port = SerialPort::open(s);
  if (!port) return std::unexpected(OpenError{OpenError::Kind::OpenFailed, "打开串口 " + s.port_name + " 失败: " + port.error()});
  if (auto ok = port->set_dtr(s.dtr); !ok) serial_log().warn("设置 DTR 失败: {}", ok.error());
  if (auto ok = port->set_rts(s.rts); !ok) serial_log().warn("设置 RTS 失败: {}", ok.error());

  auto [writes, receiver] = vaska::async::bounded<Buffer>(kWriteQueueBuffers);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<SharedPort>();
  shared->port = std::move(*port);
  {
    auto& r = registry();
    std::lock_guard told(r.endings);
    std::lock_guard lock(r.mutex);
    // Opens are served one at a time, but nothing here relies on it.
    if (!r.sessions.try_emplace(id, SerialSession{s, std::move(writes), stop, shared}).second) {
      return std::unexpected(already_open());
    }
  }
  try {
    std::thread(serial_io_loop, id, std::move(receiver), stop, shared).detach();
  } catch (const std::system_error& e) {
    take_own_entry(id, stop);
    return std::unexpected(OpenError{OpenError::Kind::OpenFailed,
                                     "打开串口 " + s.port_name + " 失败: cannot start the I/O thread: " + e.what()});
  }
  serial_log().info("[serial] 串口会话 {} 创建成功", id);
  return {};
}

std::expected<void, std::string> serial_write(const std::string& id, std::string_view text) {
  return queue_write(id, Buffer(text.begin(), text.end()));
}

std::expected<void, std::string> serial_write_binary(const std::string& id, std::string_view data_base64) {
  auto bytes = base64::decode(data_base64);
  if (!bytes) return std::unexpected("Base64 解码失败: " + bytes.error());
  return queue_write(id, std::move(*bytes));
}

std::expected<void, std::string> serial_close(const std::string& id) {
  std::optional<SerialSession> entry;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(id);
    if (it == r.sessions.end()) return std::unexpected(not_found(id));
    entry = std::move(it->second);
    r.sessions.erase(it);
  }
  entry->stop->store(true);
  serial_log().info("[serial] 串口会话 {} 已关闭", id);
  return {};
}

std::expected<void, std::string> serial_set_dtr(const std::string& id, bool level) {
  return set_modem_line(id, level, &SerialPort::set_dtr, "设置 DTR 失败: ");
}

std::expected<void, std::string> serial_set_rts(const std::string& id, bool level) {
  return set_modem_line(id, level, &SerialPort::set_rts, "设置 RTS 失败: ");
}

std::expected<models::SerialLineStatus, std::string> serial_get_status(const std::string& id) {
  auto port = find_port(id);
  if (!port) return std::unexpected(not_found(id));
  std::lock_guard lock(port->mutex);
  const auto lines = port->port.modem_lines().value_or(ModemLines{});  // unreadable lines read false
  return models::SerialLineStatus{lines.cts, lines.dsr, lines.dcd, lines.ri};
}

std::expected<void, std::string> serial_send_break(const std::string& id) {
  // The registry is not held through the pause: other ports and writers go on meanwhile.
  auto port = find_port(id);
  if (!port) return std::unexpected(not_found(id));
  {
    std::lock_guard lock(port->mutex);
    if (auto ok = port->port.set_break(); !ok) return std::unexpected("发送 Break 失败: " + ok.error());
  }
  std::this_thread::sleep_for(kBreakDuration);
  std::lock_guard lock(port->mutex);
  if (auto ok = port->port.clear_break(); !ok) return std::unexpected("清除 Break 失败: " + ok.error());
  return {};
}

std::vector<std::string> serial_list_sessions() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> ids;
  ids.reserve(r.sessions.size());
  for (const auto& [id, _] : r.sessions) ids.push_back(id);
  return ids;
}

void shutdown_all() {
  std::unordered_map<std::string, SerialSession> all;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    all.swap(r.sessions);
  }
  for (auto& [id, session] : all) {
    session.stop->store(true);
    serial_log().info("[serial] 串口会话 {} 已关闭 (shutdown_all)", id);
  }
}

void install_serial_quit_hook() {
  static std::once_flag once;
  std::call_once(once, [] { runtime::add_quit_hook("serial ports", shutdown_all); });
}

}  // namespace marvolt::session::serial
