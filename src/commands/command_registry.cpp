#include "commands/command_registry.hpp"

#include "commands/ai_commands.hpp"
#include "commands/app_commands.hpp"
#include "commands/archive_commands.hpp"
#include "commands/content_commands.hpp"
#include "commands/docker_commands.hpp"
#include "commands/inventory_commands.hpp"
#include "commands/monitor_commands.hpp"
#include "commands/rdp_commands.hpp"
#include "commands/serial_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/sftp_commands.hpp"
#include "commands/sql_commands.hpp"
#include "commands/ssh_auth_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/system_commands.hpp"
#include "commands/tunnel_commands.hpp"
#include "commands/vnc_commands.hpp"
#include "commands/window_commands.hpp"
#include "commands/work_folder_commands.hpp"
#include "commands/wsl_commands.hpp"
#include "commands/x11_commands.hpp"
#include "commands/ymodem_commands.hpp"
#include "commands/zmodem_commands.hpp"
#include "session/pty/local_terminals.hpp"
#include "session/telnet/session.hpp"

namespace marvolt::commands {

dispatch::CommandTable build_command_table() {
  dispatch::CommandTable table;
  register_app_commands(table);
  register_inventory_commands(table);
  register_content_commands(table);
  register_session_commands(table);
  register_serial_commands(table);
  // The session commands reach local terminals and Telnet sessions through these.
  session::pty::provide_local_terminals();
  session::telnet::provide_telnet_sessions();
  register_system_commands(table);
  register_window_commands(table);
  register_archive_commands(table);
  register_work_folder_commands(table);
  register_wsl_commands(table);
  register_ssh_auth_commands(table);
  register_sftp_commands(table);
  register_tunnel_commands(table);
  register_x11_commands(table);
  register_ymodem_commands(table);
  register_zmodem_commands(table);
  register_docker_commands(table);
  register_monitor_commands(table);
  register_sync_commands(table);
  register_sql_commands(table);
  register_ai_commands(table);
  register_vnc_commands(table);
  register_rdp_commands(table);
  return table;
}

}  // namespace marvolt::commands
