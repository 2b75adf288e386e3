#pragma once
// Serial port sessions: the process-wide registry of open ports (SERIAL_SESSIONS), one I/O
// thread per open port, and the operations behind the serial commands. Received bytes
// reach the page as "serial:data" (Base64), gathered for up to 8 ms or 16,384 bytes and
// flushed once the line is quiet for one 10 ms read; a session ends with one
// "serial:closed" ("serial:error" first when the port failed), unless the identifier
// belongs to a newer session by then: that one's pane hears nothing of the old end.
//
// The I/O thread is never joined: closing a session removes its entry and sets its stop
// flag, and the thread ends within one pass, letting go of the port. A thread removes
// only its own entry (it knows it by its stop flag), so a session opened again under the
// same identifier meanwhile keeps its entry.
//
// Writes are queued (1,024 buffers, never waiting) and written by the I/O thread in order;
// the thread keeps reading while a write waits for the port to take it.

#include "models/terminals.hpp"
#include "session/serial/serial_port.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marvolt::session::serial {

inline constexpr std::size_t kWriteQueueBuffers = 1024;
inline constexpr std::size_t kReadBufferSize = 4096;
inline constexpr std::size_t kEmitThreshold = 16384;
inline constexpr std::chrono::milliseconds kReadTimeout{10};
inline constexpr std::chrono::milliseconds kEmitAge{8};
inline constexpr std::chrono::milliseconds kBreakDuration{250};

struct OpenError {
  enum class Kind { AlreadyOpen, OpenFailed } kind;
  std::string text;
};

// Called on the port's I/O thread with every chunk as it is read (before it is gathered
// for "serial:data"), no lock held: the YMODEM transfers plug their
// `on_serial_data_received` in here, and answer through serial_write_binary. One observer
// for all ports; none by default.
using SerialDataObserver = std::function<void(const std::string& id, std::span<const std::uint8_t> bytes)>;
void set_serial_data_observer(SerialDataObserver observer);
// Called on the port's I/O thread after every pass of its loop (about every 10 ms, data
// or not), no lock held: the YMODEM time-outs run here.
using SerialPassObserver = std::function<void(const std::string& id)>;
void set_serial_pass_observer(SerialPassObserver observer);
// Called on the port's I/O thread once its session has ended (closed, shut down or
// failed), before "serial:closed", unless the identifier already belongs to a newer
// session; no lock held.
using SerialEndObserver = std::function<void(const std::string& id)>;
void set_serial_end_observer(SerialEndObserver observer);

std::expected<void, OpenError> open_serial_session(const std::string& id, const SerialLineSettings& settings);
std::expected<void, std::string> serial_write(const std::string& id, std::string_view text);
std::expected<void, std::string> serial_write_binary(const std::string& id, std::string_view data_base64);
std::expected<void, std::string> serial_close(const std::string& id);
std::expected<void, std::string> serial_set_dtr(const std::string& id, bool level);
std::expected<void, std::string> serial_set_rts(const std::string& id, bool level);
std::expected<models::SerialLineStatus, std::string> serial_get_status(const std::string& id);
std::expected<void, std::string> serial_send_break(const std::string& id);
std::vector<std::string> serial_list_sessions();
void shutdown_all();

// Adds shutdown_all to the quit hooks, once.
void install_serial_quit_hook();

// The ports below `root` standing for "/": its sys/class/tty, with device paths under its
// dev/. USB (with vendor and product ids and texts), PCI, Bluetooth (rfcomm) or Unknown;
// entries without a device (consoles, pseudo terminals) and unprobed 8250 ports (ttyS with
// type 0) are left out. In name order.
std::expected<std::vector<models::SerialPortListing>, std::string> list_serial_ports(const std::filesystem::path& root);
// The same for "/", or for the folder that MARVOLT_SERIAL_ROOT names (tests).
std::expected<std::vector<models::SerialPortListing>, std::string> serial_list_ports();

}  // namespace marvolt::session::serial
