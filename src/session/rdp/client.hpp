#pragma once
// The RDP client processes: FreeRDP's `xfreerdp`, found on PATH and started without a
// shell, and the process-wide table of the launches. Each client is held by a pidfd from
// its start: it is reaped when it exits (its `.rdp` file removed then), its entry says
// whether it still runs, and it is signalled through the pidfd, so a reused process id is
// never hit. No lock is held across a wait.

#include "models/record.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::rdp {

inline constexpr std::string_view kClientName = "xfreerdp";
inline constexpr std::string_view kClientMissing = "xfreerdp not found";
inline constexpr std::string_view kPlatform = "linux";

struct RdpSession {
  std::string session_id;
  std::uint32_t process_id = 0;
  std::string host_id;
  std::string host_name;
  std::uint64_t created_at = 0;  // seconds since the Unix epoch
  friend bool operator==(const RdpSession&, const RdpSession&) = default;
};

struct RdpClientInfo {
  bool available = false;
  std::string client_name{kClientName};
  std::optional<std::string> client_path;
  std::string platform{kPlatform};
};

struct RdpClient {
  std::string name;
  std::string path;
};

// The first executable regular file named xfreerdp in PATH's folders.
std::expected<RdpClient, std::string> find_rdp_client();
RdpClientInfo detect_rdp_client();

struct ClientProcess;

// A started client: its process id and the handle the table keeps.
struct StartedClient {
  std::uint32_t pid = 0;
  std::shared_ptr<ClientProcess> process;
};

// Starts `program` with `args` (each one argument), descriptors above 2 closed, in a
// process group of its own, `input` written to its standard input, which then ends. The
// client is watched from here on: reaped at its exit, `remove_on_exit` removed then.
std::expected<StartedClient, std::string> start_rdp_client(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::string& input,
                                                           std::filesystem::path remove_on_exit);

std::expected<void, std::string> register_rdp_session(const std::string& session_id, const StartedClient& client,
                                                      const std::string& host_id, const std::string& host_name);
std::vector<RdpSession> list_rdp_sessions();
// SIGTERM, and SIGKILL when the client is still there 2 s later; the entry is removed.
boost::asio::awaitable<std::expected<void, std::string>> disconnect_rdp(std::string session_id);
// Forgets the entries whose client has exited.
void cleanup_rdp_sessions();
// Whether the client has not exited yet.
bool is_rdp_process_alive(const ClientProcess& process);

}  // namespace marvolt::session::rdp

namespace marvolt::models {
MARVOLT_RECORD_FIELDS(session::rdp::RdpSession, field("sessionId", &R::session_id),
                      field("processId", &R::process_id), field("hostId", &R::host_id),
                      field("hostName", &R::host_name), field("createdAt", &R::created_at))
MARVOLT_RECORD_FIELDS(session::rdp::RdpClientInfo, field("available", &R::available),
                      field("clientName", &R::client_name), field("clientPath", &R::client_path),
                      field("platform", &R::platform))
}  // namespace marvolt::models
