/*
 * Pairs enumerations with the JSON spellings that the generic record code finds through
 * EnumTraits. The enumerators have no explicit values, so they count from 0 in declaration order,
 * and position is the only link between an enumerator and its text in `names`. Inserting, removing
 * or moving an enumerator therefore needs the same change in its array. The functions at the end
 * fix the type argument of read_value, first for a required code and then for an optional one.
 */
#pragma once
// The shared enumerations. Each is written as the JSON string of its spelling and read from
// that string or from a one-key object {"<spelling>": null}; spellings are exact and
// case-sensitive, and their order here is the order the reader's error lists them in.

#include "models/record.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace marvolt::models {

enum class HostProtocol { Ssh, Rdp, Vnc, Telnet, Serial };
// None is a stated choice with its own spelling "NONE"; it is not the same as a missing or null
// method.
enum class AuthMethod { Password, Key, Interactive, KeyMfa, PasswordMfa, PasswordMfaCombined, None };
enum class OsType { Linux, Windows, Macos, Network, Other };
// Key is 0 and Password 1 here, while AuthMethod has Password 0 and Key 1. A cast between the two
// would swap them, so convert by name.
enum class CredentialType { Key, Password };
enum class ProxyType { Socks5, Http, Https };
enum class LogMode { Disabled, Printable, All };
enum class TunnelType { Local, Remote, Dynamic, Http };
// Rdp is a security layer here and a protocol in HostProtocol. The spellings differ as well: "rdp"
// here, "RDP" there.
enum class RdpSecurityType { Auto, Rdp, Tls, Nla };
// Written only.
enum class TunnelStatus { Starting, Running, Stopped, Error };
enum class TransferDirection { Upload, Download };
enum class DockerErrorKind { Available, PermissionDenied, DaemonUnavailable, DockerNotFound, Unknown };
enum class HostKeyStatus { NewHost, Changed, Revoked };

template <>
struct EnumTraits<HostProtocol> {
  // The length is written out by hand. One spelling too many does not compile, but one too few
  // leaves an empty text at the end without an error, so change the count together with the list.
  static constexpr std::array<std::string_view, 5> names{"SSH", "RDP", "VNC", "TELNET", "SERIAL"};
};
template <>
struct EnumTraits<AuthMethod> {
  // KeyMfa is the fourth enumerator, value 3, and names[3] is "KEY_MFA".
  static constexpr std::array<std::string_view, 7> names{
      "PASSWORD", "KEY", "INTERACTIVE", "KEY_MFA", "PASSWORD_MFA", "PASSWORD_MFA_COMBINED", "NONE"};
};
template <>
struct EnumTraits<OsType> {
  static constexpr std::array<std::string_view, 5> names{"linux", "windows", "macos", "network", "other"};
};
template <>
struct EnumTraits<CredentialType> {
  static constexpr std::array<std::string_view, 2> names{"KEY", "PASSWORD"};
};
template <>
struct EnumTraits<ProxyType> {
  // Upper case, whereas TunnelType spells its own http in lower case; the two texts are not
  // interchangeable.
  static constexpr std::array<std::string_view, 3> names{"SOCKS5", "HTTP", "HTTPS"};
};
template <>
struct EnumTraits<LogMode> {
  static constexpr std::array<std::string_view, 3> names{"disabled", "printable", "all"};
};
template <>
struct EnumTraits<TunnelType> {
  static constexpr std::array<std::string_view, 4> names{"local", "remote", "dynamic", "http"};
};
template <>
struct EnumTraits<RdpSecurityType> {
  static constexpr std::array<std::string_view, 4> names{"auto", "rdp", "tls", "nla"};
};
template <>
struct EnumTraits<TunnelStatus> {
  static constexpr std::array<std::string_view, 4> names{"starting", "running", "stopped", "error"};
};
template <>
struct EnumTraits<TransferDirection> {
  static constexpr std::array<std::string_view, 2> names{"upload", "download"};
};
template <>
struct EnumTraits<DockerErrorKind> {
  // The camelCase order follows the enumerators: DockerNotFound has value 3, and names[3] is
  // "dockerNotFound".
  static constexpr std::array<std::string_view, 5> names{"available", "permissionDenied", "daemonUnavailable",
                                                         "dockerNotFound", "unknown"};
};
template <>
struct EnumTraits<HostKeyStatus> {
  static constexpr std::array<std::string_view, 3> names{"new_host", "changed", "revoked"};
};

// Code readers by name, for callers that hold a JSON value of one code field.
inline std::expected<HostProtocol, std::string> host_protocol_from_value(const json::value& v) {
  // A failed read comes back as error text and not as a default protocol, so any fallback is the
  // caller's choice.
  return read_value<HostProtocol>(v);
}
inline std::expected<AuthMethod, std::string> auth_method_from_value(const json::value& v) {
  return read_value<AuthMethod>(v);
}
inline std::expected<OsType, std::string> os_type_from_value(const json::value& v) { return read_value<OsType>(v); }
inline std::expected<CredentialType, std::string> credential_type_from_value(const json::value& v) {
  return read_value<CredentialType>(v);
}
inline std::expected<ProxyType, std::string> proxy_type_from_value(const json::value& v) {
  return read_value<ProxyType>(v);
}
inline std::expected<LogMode, std::string> log_mode_from_value(const json::value& v) { return read_value<LogMode>(v); }
inline std::expected<TunnelType, std::string> tunnel_type_from_value(const json::value& v) {
  return read_value<TunnelType>(v);
}
inline std::expected<RdpSecurityType, std::string> rdp_security_type_from_value(const json::value& v) {
  return read_value<RdpSecurityType>(v);
}
inline std::expected<std::optional<HostProtocol>, std::string> optional_host_protocol_from_value(const json::value& v) {
  // The result has two layers. The outer one tells whether the value could be read, the inner one
  // whether it names a protocol. Check the outer first, and do not take a successful read as proof
  // that a protocol is present.
  return read_value<std::optional<HostProtocol>>(v);
}
inline std::expected<std::optional<OsType>, std::string> optional_os_type_from_value(const json::value& v) {
  return read_value<std::optional<OsType>>(v);
}
inline std::expected<std::optional<AuthMethod>, std::string> optional_auth_method_from_value(const json::value& v) {
  return read_value<std::optional<AuthMethod>>(v);
}
inline std::expected<std::optional<CredentialType>, std::string> optional_credential_type_from_value(
    const json::value& v) {
  return read_value<std::optional<CredentialType>>(v);
}

}  // namespace marvolt::models
