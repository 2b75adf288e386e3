#pragma once
// The RDP credential store. Two families of entries:
//
// - launch credentials, "TERMSRV/" and the target (the host, with ":port" unless 3389; the
//   gateway, with ":port" unless 443): built for each launch within the store's limits and
//   handed to the RDP client on its standard input, never written anywhere;
// - saved passwords under the service "com.marvolt.rdp", the entry user "rdp_<host id>" or
//   "gateway_<host id>": rows of the local store's RDP password table, encrypted with the
//   local-storage key.
//
// Limits, counted before anything is stored: entry user 513 bytes, target name 32,767 (not
// empty), comment 256, password 2,560 bytes as UTF-16 (1,280 code units).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace marvolt::session::rdp {

inline constexpr std::string_view kServiceId = "com.marvolt.rdp";
inline constexpr std::size_t kMaxUserBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxPasswordUtf16Bytes = 2560;

enum class RdpPasswordType { RdpPassword, GatewayPassword };

// One launch's credential for the client.
struct LaunchCredential {
  std::string target;  // "TERMSRV/..."
  std::string username;
  std::string password;
};

// "TERMSRV/" + host (+ ":" + port unless 3389), and the gateway's (unless 443).
std::string host_credential_target(std::string_view host, std::int64_t port);
std::string gateway_credential_target(std::string_view host, std::uint16_t port);

// The checks of the store, then the credential; the error text is the store's ("保存 RDP 凭据失败: "
// or "保存网关凭据失败: " and the reason).
std::expected<LaunchCredential, std::string> save_rdp_host_credentials(std::string_view host, std::int64_t port,
                                                                      std::string_view username,
                                                                      std::string_view password);
std::expected<LaunchCredential, std::string> save_rdp_gateway_credentials(std::string_view host, std::uint16_t port,
                                                                         std::string_view username,
                                                                         std::string_view password);

// The saved passwords.
std::expected<std::string, std::string> read_rdp_password(std::string_view host_id, RdpPasswordType kind);
bool has_rdp_password(std::string_view host_id, RdpPasswordType kind);
std::expected<void, std::string> store_rdp_password(std::string_view host_id, RdpPasswordType kind,
                                                    std::string_view password);
std::expected<void, std::string> delete_rdp_password(std::string_view host_id, RdpPasswordType kind);

// The entry user: "rdp_" or "gateway_" and the host id.
std::string entry_user(std::string_view host_id, RdpPasswordType kind);
// UTF-16 code units of a UTF-8 text (a character outside the BMP takes two).
std::size_t utf16_units(std::string_view utf8);

}  // namespace marvolt::session::rdp
