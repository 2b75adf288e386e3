/*
 * Describes a saved host in three shapes: the input that creates it, the partial update, and the
 * full record sent to the page. All three share the nested settings records, so a change to one of
 * those tables affects each shape. A new host setting usually needs a member in the three structs
 * and an entry in their three tables. JumpHostInfo stands apart: it carries the address and log-on
 * data of a hop, where JumpHostConfig holds just host ids. The text conversions and large codecs
 * are defined in host.cpp.
 */
#pragma once
// Saved hosts: the settings records nested in a host, the host as the page receives it, the
// create and update inputs the page sends, and the jump-host list of a connection.

#include "models/enums.hpp"
#include "models/json.hpp"
#include "models/rdp_options.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::models {

// Defaults of text columns a new host takes when its input leaves them out.
std::string default_encoding();            // "UTF-8"
// The name of the key code as three letters, not the control character itself. The line ending
// below is a name in the same way.
std::string default_backspace_sequence();  // "DEL"
std::string default_telnet_line_ending();  // "CRLF"
// Text although it looks like a number, to match the `data_bits` member; the stop bits are handled
// alike.
std::string default_data_bits();           // "8"
std::string default_stop_bits();           // "1"
// Changing this for parity changes flow control too, because the serial table calls it for both.
std::string default_parity();              // "None", also the flow-control default

// Keys are snake_case wherever this record stands.
struct ProxyConfig {
  bool enabled = false;
  ProxyType proxy_type = ProxyType::Socks5;
  // `enabled` does not promise an address: this and `port` can be unset even when it is true, so
  // code that connects has to test them.
  std::optional<std::string> ip;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// Default-constructed settings records hold the values a new host takes.
struct KeepAliveConfig {
  // These initialisers serve code that builds the record itself, and CreateHostInput when the
  // whole `keepalive` key is missing.
  bool enabled = true;
  std::uint32_t interval_secs = 30;
  std::uint32_t max_count = 3;
  friend bool operator==(const KeepAliveConfig&, const KeepAliveConfig&) = default;
};

struct TimeoutConfig {
  // Whole seconds in 32 bits. Convert to a wider type before multiplying by 1000, since anything
  // above 4294967 seconds would overflow as 32-bit milliseconds.
  std::uint32_t connect_timeout_secs = 15;
  std::uint32_t auth_timeout_secs = 30;
  friend bool operator==(const TimeoutConfig&, const TimeoutConfig&) = default;
};

struct SessionLogConfig {
  LogMode mode = LogMode::Disabled;
  // Unset means no directory was given, whatever the mode; the type does not require one when
  // logging is on.
  std::optional<std::string> log_dir;
  bool auto_filename = true;
  friend bool operator==(const SessionLogConfig&, const SessionLogConfig&) = default;
};

// Each command is optional on its own. An unset one differs from empty text, which is still a
// value, so test for both before running anything.
struct LocalCommandConfig {
  std::optional<std::string> pre_connect;
  std::optional<std::string> post_connect;
  std::optional<std::string> pre_disconnect;
  friend bool operator==(const LocalCommandConfig&, const LocalCommandConfig&) = default;
};

struct X11ForwardConfig {
  bool enabled = false;
  bool trusted = false;
  friend bool operator==(const X11ForwardConfig&, const X11ForwardConfig&) = default;
};

struct JumpHostConfig {
  bool enabled = false;
  // Keeps the order in which the ids were sent, and duplicates too. The list can stay filled while
  // `enabled` is false, so test the flag and not the length.
  std::vector<std::string> host_ids;
  friend bool operator==(const JumpHostConfig&, const JumpHostConfig&) = default;
};

// The initialisers repeat the fallbacks of the table further down. They have to stay equal, so
// that a record built in code matches one read from JSON that names just the port.
struct SerialConfigForHost {
  std::string port_name;
  std::uint32_t baud_rate = 115200;
  std::string data_bits = "8";
  std::string stop_bits = "1";
  std::string parity = "None";
  std::string flow_control = "None";
  bool dtr = false;
  bool rts = false;
  friend bool operator==(const SerialConfigForHost&, const SerialConfigForHost&) = default;
};

// A saved host as the page receives it (never read).
struct Host {
  std::string id;
  std::string name;
  HostProtocol protocol = HostProtocol::Ssh;
  std::string ip;
  // Signed and 64 bits wide, unlike the 16-bit port of JumpHostInfo. Check the range before
  // narrowing: 65558 would turn into 22.
  std::int64_t port = 22;
  std::string username;
  AuthMethod auth_method = AuthMethod::Password;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<ProxyConfig> proxy;
  std::string group;
  std::vector<std::string> tags;
  std::optional<std::string> description;
  OsType os_type = OsType::Linux;
  std::optional<std::string> os_distribution;
  // Not tied to `protocol` by the type: a Serial host may lack it and another host may have it.
  // The same holds for `rdp_options`.
  std::optional<SerialConfigForHost> serial_config;
  KeepAliveConfig keepalive;
  TimeoutConfig timeout;
  SessionLogConfig session_log;
  LocalCommandConfig local_commands;
  X11ForwardConfig x11_forward;
  JumpHostConfig jump_host;
  std::optional<RdpConnectionOptions> rdp_options;
  std::optional<std::string> credential_id;
  bool disable_monitoring = false;
  std::string encoding = "UTF-8";
  std::string backspace_sequence = "DEL";
  std::string telnet_line_ending = "CRLF";
  // The five fields from here on are not part of CreateHostInput, and of them an update can carry
  // just `last_connect_timestamp`.
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> status;
  std::optional<std::int64_t> last_connect_timestamp;
  // Unset stands for no reading, which 0 could not express because it is a possible value.
  std::optional<std::int64_t> latency;
  // Takes in `status` and `latency` as well, so two copies of a host with the same settings can
  // still compare unequal.
  friend bool operator==(const Host&, const Host&) = default;
};

// The `input` of `create_host`.
struct CreateHostInput {
  // The page may bring its own id. When it does not, whoever creates the host has to supply one,
  // because Host::id is not optional.
  std::optional<std::string> id;
  std::string name;
  HostProtocol protocol = HostProtocol::Ssh;
  std::string ip;
  // The same fallback stands in the table and does not depend on `protocol`: input for an RDP host
  // that leaves the port out is read as 22.
  std::int64_t port = 22;
  std::string username;
  AuthMethod auth_method = AuthMethod::Password;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  std::optional<ProxyConfig> proxy;
  std::string group;
  std::vector<std::string> tags;
  std::optional<std::string> description;
  OsType os_type = OsType::Linux;
  std::optional<std::string> os_distribution;
  std::optional<SerialConfigForHost> serial_config;
  KeepAliveConfig keepalive;
  TimeoutConfig timeout;
  SessionLogConfig session_log;
  LocalCommandConfig local_commands;
  X11ForwardConfig x11_forward;
  JumpHostConfig jump_host;
  std::optional<RdpConnectionOptions> rdp_options;
  std::optional<std::string> credential_id;
  bool disable_monitoring = false;
  // This text and the two below match the default_ functions that the table uses for missing keys.
  std::string encoding = "UTF-8";
  std::string backspace_sequence = "DEL";
  std::string telnet_line_ending = "CRLF";
  friend bool operator==(const CreateHostInput&, const CreateHostInput&) = default;
};

// The `updates` of `update_host`: every field may be left out. A std::optional field is left
// alone when absent or null; a Patch field is left alone when absent and cleared by null.
struct UpdateHostInput {
  std::optional<std::string> name;
  std::optional<HostProtocol> protocol;
  std::optional<std::string> ip;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<AuthMethod> auth_method;
  // The difference between the two kinds of field by example: {"password": null} removes the
  // stored password, {"name": null} changes nothing, and {} leaves both alone.
  Patch<std::string> password;
  Patch<std::string> private_key;
  Patch<std::string> passphrase;
  Patch<std::string> certificate;
  // A std::optional, so null does not remove a proxy; sending one with `enabled` false turns it
  // off.
  std::optional<ProxyConfig> proxy;
  std::optional<std::string> group;
  // An empty list is a value: [] asks for no tags, while a missing key keeps the present ones.
  std::optional<std::vector<std::string>> tags;
  Patch<std::string> description;
  std::optional<OsType> os_type;
  Patch<std::string> os_distribution;
  // A nested record does not tell which of its own keys were sent. {"serial_config": {"portName":
  // "COM3"}} arrives with `baud_rate` 115200, whatever rate is stored, so the page has to send the
  // settings it wants to keep.
  Patch<SerialConfigForHost> serial_config;
  std::optional<KeepAliveConfig> keepalive;
  std::optional<TimeoutConfig> timeout;
  std::optional<SessionLogConfig> session_log;
  std::optional<LocalCommandConfig> local_commands;
  std::optional<X11ForwardConfig> x11_forward;
  std::optional<JumpHostConfig> jump_host;
  Patch<RdpConnectionOptions> rdp_options;
  // Follows the std::optional rule, unlike the secrets above: null leaves the credential as it is.
  std::optional<std::string> credential_id;
  std::optional<bool> disable_monitoring;
  std::optional<std::string> encoding;
  std::optional<std::string> backspace_sequence;
  std::optional<std::string> telnet_line_ending;
  std::optional<std::int64_t> last_connect_timestamp;
  friend bool operator==(const UpdateHostInput&, const UpdateHostInput&) = default;
};

// One hop of a jump-host chain; the chain travels as JSON text (`jumpHostsJson`).
struct JumpHostInfo {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  // Held as text and not as AuthMethod, so a spelling the enumeration lacks does not make the
  // whole chain fail to read.
  std::string auth_method;  // any text; the jump-host log-on interprets it
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::optional<std::string> certificate;
  friend bool operator==(const JumpHostInfo&, const JumpHostInfo&) = default;
};

// The chain from its JSON text: repeated keys refused, errors with their position.
std::expected<std::vector<JumpHostInfo>, std::string> jump_host_list_from_text(std::string_view text);

// The serial settings as the store keeps them in a host's row, and back.
std::string serialize_serial_config(const SerialConfigForHost& config);
// Missing keys take the fallbacks of the serial table, so a stored text that lacks, say,
// `flowControl` reads as "None". `portName` has no fallback there.
std::expected<SerialConfigForHost, std::string> serial_config_from_text(std::string_view text);

// ---- tables --------------------------------------------------------------------------------

template <>
struct RecordTraits<ProxyConfig> {
  static constexpr std::string_view name = "ProxyConfig";
  static const auto& fields() {
    using R = ProxyConfig;
    // A function-local static is built on the first call, once even if several threads arrive
    // together, and lives until the program ends. The returned reference therefore stays valid.
    // The other tables below work the same way.
    static const auto table = std::tuple{
        field("enabled", &R::enabled),
        field("proxy_type", &R::proxy_type).def(ProxyType::Socks5),
        field("ip", &R::ip),
        field("port", &R::port),
        field("username", &R::username),
        field("password", &R::password),
    };
    return table;
  }
};

// No entry names a fallback, so the initial 30 and 3 do not fill gaps in a partly sent record.
// They come in when the record as a whole is missing and CreateHostInput supplies
// KeepAliveConfig{}.
template <>
struct RecordTraits<KeepAliveConfig> {
  static constexpr std::string_view name = "KeepAliveConfig";
  static const auto& fields() {
    using R = KeepAliveConfig;
    static const auto table = std::tuple{
        field("enabled", &R::enabled),
        field("intervalSecs", &R::interval_secs),
        field("maxCount", &R::max_count),
    };
    return table;
  }
};

// The fallback for a missing record again sits with its holder, in the `timeout` entry of
// CreateHostInput, and not with the two entries here.
template <>
struct RecordTraits<TimeoutConfig> {
  static constexpr std::string_view name = "TimeoutConfig";
  static const auto& fields() {
    using R = TimeoutConfig;
    static const auto table = std::tuple{
        field("connectTimeoutSecs", &R::connect_timeout_secs),
        field("authTimeoutSecs", &R::auth_timeout_secs),
    };
    return table;
  }
};

// `mode` alone names a fallback. The initial true of `auto_filename` is for records built in code
// and is not repeated as a fallback here.
template <>
struct RecordTraits<SessionLogConfig> {
  static constexpr std::string_view name = "SessionLogConfig";
  static const auto& fields() {
    using R = SessionLogConfig;
    static const auto table = std::tuple{
        field("mode", &R::mode).def(LogMode::Disabled),
        field("logDir", &R::log_dir),
        field("autoFilename", &R::auto_filename),
    };
    return table;
  }
};

template <>
struct RecordTraits<LocalCommandConfig> {
  static constexpr std::string_view name = "LocalCommandConfig";
  static const auto& fields() {
    using R = LocalCommandConfig;
    // The order of entries is also the order of elements in the array form: preConnect is element
    // 0 and preDisconnect element 2. Moving an entry changes how such arrays are read, even though
    // objects are unaffected.
    static const auto table = std::tuple{
        field("preConnect", &R::pre_connect),
        field("postConnect", &R::post_connect),
        field("preDisconnect", &R::pre_disconnect),
    };
    return table;
  }
};

// Trusted X11 forwarding gives remote programs full access to the local display, so a missing
// `trusted` key is read as false and has to be asked for by name.
template <>
struct RecordTraits<X11ForwardConfig> {
  static constexpr std::string_view name = "X11ForwardConfig";
  static const auto& fields() {
    using R = X11ForwardConfig;
    static const auto table = std::tuple{
        field("enabled", &R::enabled),
        field("trusted", &R::trusted).def(false),
    };
    return table;
  }
};

// {"enabled": false} is enough: the missing `hostIds` becomes an empty list.
template <>
struct RecordTraits<JumpHostConfig> {
  static constexpr std::string_view name = "JumpHostConfig";
  static const auto& fields() {
    using R = JumpHostConfig;
    static const auto table = std::tuple{
        field("enabled", &R::enabled),
        field("hostIds", &R::host_ids).def({}),
    };
    return table;
  }
};

template <>
struct RecordTraits<SerialConfigForHost> {
  static constexpr std::string_view name = "SerialConfigForHost";
  static const auto& fields() {
    using R = SerialConfigForHost;
    // The text fallbacks come from functions in host.cpp, called once while the table is built.
    // With these, {"portName": "COM3"} reads as 115200 baud, "8" data bits, "1" stop bit, "None"
    // for parity and flow control, and both `dtr` and `rts` false.
    static const auto table = std::tuple{
        field("portName", &R::port_name),
        field("baudRate", &R::baud_rate).def(115200u),
        field("dataBits", &R::data_bits).def(default_data_bits()),
        field("stopBits", &R::stop_bits).def(default_stop_bits()),
        field("parity", &R::parity).def(default_parity()),
        field("flowControl", &R::flow_control).def(default_parity()),
        field("dtr", &R::dtr).def(false),
        field("rts", &R::rts).def(false),
    };
    return table;
  }
};

// The entries carry no fallbacks because this record is written and not read. Keys are camelCase
// at this level, but the nested proxy keeps its snake_case keys.
template <>
struct RecordTraits<Host> {
  static constexpr std::string_view name = "Host";
  static const auto& fields() {
    using R = Host;
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("protocol", &R::protocol),
        field("ip", &R::ip),
        field("port", &R::port),
        field("username", &R::username),
        field("authMethod", &R::auth_method),
        field("password", &R::password),
        field("privateKey", &R::private_key),
        field("passphrase", &R::passphrase),
        field("certificate", &R::certificate),
        field("proxy", &R::proxy),
        field("group", &R::group),
        field("tags", &R::tags),
        field("description", &R::description),
        field("osType", &R::os_type),
        field("osDistribution", &R::os_distribution),
        field("serialConfig", &R::serial_config),
        field("keepalive", &R::keepalive),
        field("timeout", &R::timeout),
        field("sessionLog", &R::session_log),
        field("localCommands", &R::local_commands),
        field("x11Forward", &R::x11_forward),
        field("jumpHost", &R::jump_host),
        field("rdpOptions", &R::rdp_options),
        field("credentialId", &R::credential_id),
        field("disableMonitoring", &R::disable_monitoring),
        field("encoding", &R::encoding),
        field("backspaceSequence", &R::backspace_sequence),
        field("telnetLineEnding", &R::telnet_line_ending),
        field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at),
        field("status", &R::status),
        field("lastConnectTimestamp", &R::last_connect_timestamp),
        field("latency", &R::latency),
    };
    return table;
  }
};

// `def` names the value for a missing key, `array_def` the one for an element left off the array
// form. `protocol`, `group`, `tags` and `osType` name neither, even though the struct initialises
// its members. The RDP options are accepted under two spellings, `rdpOptions` and `rdp_options`.
template <>
struct RecordTraits<CreateHostInput> {
  static constexpr std::string_view name = "CreateHostInput";
  static const auto& fields() {
    using R = CreateHostInput;
    // In the array form the address and login defaults stand before the required secrets, so
    // only the settings from `keepalive` on can really be left off.
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("protocol", &R::protocol),
        field("ip", &R::ip).def(std::string()),
        field("port", &R::port).def(22),
        field("username", &R::username).def(std::string()),
        field("authMethod", &R::auth_method).def(AuthMethod::Password),
        field("password", &R::password),
        field("privateKey", &R::private_key),
        field("passphrase", &R::passphrase),
        field("certificate", &R::certificate),
        field("proxy", &R::proxy),
        field("group", &R::group),
        field("tags", &R::tags),
        field("description", &R::description),
        field("osType", &R::os_type),
        field("osDistribution", &R::os_distribution),
        field("serialConfig", &R::serial_config),
        field("keepalive", &R::keepalive).def(KeepAliveConfig{}),
        field("timeout", &R::timeout).def(TimeoutConfig{}),
        field("sessionLog", &R::session_log).def(SessionLogConfig{}),
        field("localCommands", &R::local_commands).def(LocalCommandConfig{}),
        field("x11Forward", &R::x11_forward).def(X11ForwardConfig{}),
        field("jumpHost", &R::jump_host).def(JumpHostConfig{}),
        field("rdpOptions", &R::rdp_options).also("rdp_options").array_def(std::nullopt),
        field("credentialId", &R::credential_id).array_def(std::nullopt),
        field("disableMonitoring", &R::disable_monitoring).def(false),
        field("encoding", &R::encoding).def(default_encoding()),
        field("backspaceSequence", &R::backspace_sequence).def(default_backspace_sequence()),
        field("telnetLineEnding", &R::telnet_line_ending).def(default_telnet_line_ending()),
    };
    return table;
  }
};

// Keys are snake_case here, except `lastConnectTimestamp`, while Host and CreateHostInput use
// camelCase. A page that edits a host it received has to rename keys such as `authMethod` to
// `auth_method` before sending them back.
template <>
struct RecordTraits<UpdateHostInput> {
  static constexpr std::string_view name = "UpdateHostInput";
  // The entries use array_def({}) and no `def` with a real value: such a fallback would make a
  // setting the page did not mention look like a change and overwrite what is stored.
  static const auto& fields() {
    using R = UpdateHostInput;
    // Every element may be left off the array form; missing means absent.
    static const auto table = std::tuple{
        field("name", &R::name).array_def({}),
        field("protocol", &R::protocol).array_def({}),
        field("ip", &R::ip).array_def({}),
        field("port", &R::port).array_def({}),
        field("username", &R::username).array_def({}),
        field("auth_method", &R::auth_method).array_def({}),
        field("password", &R::password).array_def({}),
        field("private_key", &R::private_key).array_def({}),
        field("passphrase", &R::passphrase).array_def({}),
        field("certificate", &R::certificate).array_def({}),
        field("proxy", &R::proxy).array_def({}),
        field("group", &R::group).array_def({}),
        field("tags", &R::tags).array_def({}),
        field("description", &R::description).array_def({}),
        field("os_type", &R::os_type).array_def({}),
        field("os_distribution", &R::os_distribution).array_def({}),
        field("serial_config", &R::serial_config).array_def({}),
        field("keepalive", &R::keepalive).array_def({}),
        field("timeout", &R::timeout).array_def({}),
        field("session_log", &R::session_log).array_def({}),
        field("local_commands", &R::local_commands).array_def({}),
        field("x11_forward", &R::x11_forward).array_def({}),
        field("jump_host", &R::jump_host).array_def({}),
        field("rdp_options", &R::rdp_options).array_def({}),
        field("credential_id", &R::credential_id).array_def({}),
        field("disable_monitoring", &R::disable_monitoring).array_def({}),
        field("encoding", &R::encoding).array_def({}),
        field("backspace_sequence", &R::backspace_sequence).array_def({}),
        field("telnet_line_ending", &R::telnet_line_ending).array_def({}),
        field("lastConnectTimestamp", &R::last_connect_timestamp).array_def({}),
    };
    return table;
  }
};

// No entry names a fallback, so the initial port 0 is not offered as one to a hop sent without a
// port. Unlike the update input, the keys are camelCase.
template <>
struct RecordTraits<JumpHostInfo> {
  static constexpr std::string_view name = "JumpHostInfo";
  static const auto& fields() {
    using R = JumpHostInfo;
    static const auto table = std::tuple{
        field("id", &R::id),
        field("name", &R::name),
        field("host", &R::host),
        field("port", &R::port),
        field("username", &R::username),
        field("authMethod", &R::auth_method),
        field("password", &R::password),
        field("privateKey", &R::private_key),
        field("passphrase", &R::passphrase),
        field("certificate", &R::certificate),
    };
    return table;
  }
};

// The large records are instantiated once, in host.cpp.
extern template struct Codec<Host>;
// These declarations keep including files from instantiating the codecs again; each needs its
// matching definition in host.cpp. They stand after the tables because a specialisation has to be
// declared before the first use that would instantiate it.
extern template struct Codec<CreateHostInput>;
extern template struct Codec<UpdateHostInput>;

}  // namespace marvolt::models
