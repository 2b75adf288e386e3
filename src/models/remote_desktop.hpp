#pragma once
// The arguments that open RDP and VNC sessions.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::models {

// The `host` of `connect_rdp`.
struct RdpHostInput {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string ip;
  std::int64_t port = 0;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> diagnostic_id;
  friend bool operator==(const RdpHostInput&, const RdpHostInput&) = default;
};

// The `params` of `vnc_session_create`.
struct CreateVncSessionParams {
  std::string host_id;
  std::string host_name;
  std::string vnc_host;
  std::uint16_t vnc_port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> client_request_id;
  friend bool operator==(const CreateVncSessionParams&, const CreateVncSessionParams&) = default;
};

MARVOLT_RECORD_FIELDS(RdpHostInput, field("id", &R::id), field("name", &R::name), field("ip", &R::ip),
                      field("port", &R::port), field("username", &R::username), field("password", &R::password),
                      field("diagnosticId", &R::diagnostic_id))
MARVOLT_RECORD_FIELDS(CreateVncSessionParams, field("hostId", &R::host_id), field("hostName", &R::host_name),
                      field("vncHost", &R::vnc_host), field("vncPort", &R::vnc_port),
                      field("username", &R::username), field("password", &R::password),
                      field("clientRequestId", &R::client_request_id))

}  // namespace marvolt::models
