#pragma once
// One RDP launch: the port check, the client lookup, the `.rdp` file and the launch
// credentials, the TCP preflight, the client's start (`xfreerdp <file> /from-stdin:force`
// and the certificate mode: an unknown certificate trusted on first use, a changed one
// refused, and every unverifiable one refused when the options say not to connect on a
// failed server authentication) and its registration. The passwords reach the client only
// on its standard input. With a capture id each step goes into a connection capture.

#include "models/rdp_options.hpp"
#include "models/remote_desktop.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::rdp {

// The client's arguments after the file: standard input read before connecting, and the
// certificate mode of the options.
std::vector<std::string> client_switches(const models::RdpConnectionOptions& options);

// What the client reads on its standard input: the host password line, then the gateway's.
std::string client_input(const std::optional<std::string>& host_password,
                         const std::optional<std::string>& gateway_password);

boost::asio::awaitable<std::expected<std::string, std::string>> connect_rdp(
    models::RdpHostInput host, std::optional<models::RdpConnectionOptions> options);

}  // namespace marvolt::session::rdp
