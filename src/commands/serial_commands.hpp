#pragma once
// The page's serial port commands: listing ports, opening a port as a session with the
// page's text settings, writing, modem lines, break, status, closing.

#include "dispatch/command_table.hpp"
#include "session/serial/serial_sessions.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace marvolt::commands {

// The page's texts as line settings; an unknown text takes the default, never an error
// (115200 baud, eight data bits, one stop bit, no parity, no flow control, DTR and RTS on).
session::serial::SerialLineSettings serial_settings_from(std::string port_name, std::optional<std::uint32_t> baud_rate,
                                                         const std::optional<std::string>& data_bits,
                                                         const std::optional<std::string>& stop_bits,
                                                         const std::optional<std::string>& parity,
                                                         const std::optional<std::string>& flow_control,
                                                         std::optional<bool> dtr, std::optional<bool> rts);

// Records the kind, then opens; a failed open (other than an identifier already open)
// drops the kind entry again.
std::expected<void, std::string> serial_create(const std::string& id, const session::serial::SerialLineSettings& settings);

void register_serial_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
