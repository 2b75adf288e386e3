#pragma once
// YMODEM transfers over open serial sessions: the process-wide table of each port's
// transfer (YMODEM_TRANSFERS), the four commands, and the hooks the ports' I/O threads
// call: every chunk read (on_serial_data_received), every pass of the loop (the
// time-outs) and the end of the session (which ends its transfer with an "error" event).
// Progress reaches the page as "ymodem:event".

#include "dispatch/command_table.hpp"
#include "models/transfer.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marvolt::commands {

std::expected<void, std::string> ymodem_send_start(const std::string& serial_id, std::vector<models::FileEntryDto> files,
                                                   const std::optional<models::YmodemConfigDto>& config);
std::expected<void, std::string> ymodem_receive_start(const std::string& serial_id, const std::string& save_dir,
                                                      const std::optional<models::YmodemConfigDto>& config);
std::expected<void, std::string> ymodem_cancel(const std::string& serial_id);
std::string ymodem_get_status(const std::string& serial_id);

void on_serial_data_received(const std::string& serial_id, std::span<const std::uint8_t> bytes);
void on_serial_pass(const std::string& serial_id);
void on_serial_session_end(const std::string& serial_id);

// The four rows; also plugs the hooks into the serial sessions, once.
void register_ymodem_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
