#pragma once
// The ZMODEM commands of SSH terminals. The three transfer commands answer the session's
// ZMODEM handler (upload files, a download folder, a cancel) by putting a request into the
// session's queue without waiting; the shell loop hands it to the handler. The fourth
// switches the engine's debug trace.

#include "dispatch/command_table.hpp"
#include "models/transfer.hpp"

#include <expected>
#include <string>
#include <vector>

namespace marvolt::commands {

// "会话不存在" without a live SSH session of that identifier; "发送失败: no available
// capacity" with its queue full, "发送失败: channel closed" once its loop has ended.
std::expected<void, std::string> ssh_zmodem_send(const std::string& id, std::vector<models::ZmodemFileInfo> files);
std::expected<void, std::string> ssh_zmodem_receive(const std::string& id, std::string dir);
std::expected<void, std::string> ssh_zmodem_cancel(const std::string& id);
void ssh_zmodem_debug(bool enabled);

void register_zmodem_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
