/*
 * Ties a plain struct of connection settings to its JSON form. The struct holds the values and
 * their defaults, and a RecordTraits specialization lists each member with its JSON key, so that
 * generic Codec code can be instantiated for the record without a hand-written reader here.
 * Defaults appear both in the struct and in the table and have to agree. Two free functions
 * convert a whole record to text and back.
 */
#pragma once
// The options of an RDP connection: nested in the host records, the `options` of connect_rdp,
// and stored as JSON text in the hosts table.

#include "models/enums.hpp"
#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::models {

// A default-constructed record is what an object with only the six required flags (all
// false here) reads as: every optional setting none. default_rdp_connection_options() gives
// the set a connection uses when it has no options.
struct RdpConnectionOptions {
  // The plain flags whose table entries have no def are the required ones; giving one of them a
  // default in the table would change which stored texts are accepted.
  bool fullscreen = false;
  bool multi_monitor = false;
  // For the optional members, none is a state of its own, different from false, 0 or an empty
  // text. Code that reads them has to decide what none means rather than treat it as false.
  std::optional<std::string> selected_monitors;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool enable_clipboard = false;
  // The one flag that starts out true. Its table entry repeats this with def(true), so a text
  // without the key and a default-constructed record agree; change both together.
  bool enable_file_clipboard = true;
  bool enable_drives = false;
  bool enable_printers = false;
  bool enable_audio = false;
  std::optional<std::uint32_t> color_depth;
  std::optional<bool> display_connection_bar;
  // The type limits this and the other 8-bit settings to 0 to 255: the integer reader refuses 256.
  // Whether a number within that range is meaningful is not checked by the type.
  std::optional<std::uint8_t> connection_type;
  std::optional<bool> persistent_bitmap_cache;
  std::optional<std::uint8_t> audio_mode;
  std::optional<std::uint8_t> keyboard_hook;
  std::optional<std::string> keyboard_hook_schema;
  std::optional<bool> redirect_smartcards;
  // Neither optional nor required: its table entry supplies Auto as well, and the two have to stay
  // equal.
  RdpSecurityType security_type = RdpSecurityType::Auto;
  std::optional<std::uint8_t> authentication_level;
  std::optional<bool> enable_cred_ssp_support;
  std::optional<bool> prompt_for_credentials;
  std::optional<bool> autoreconnect;
  std::optional<std::uint32_t> autoreconnect_max_retries;
  std::optional<bool> disable_wallpaper;
  std::optional<bool> disable_full_window_drag;
  std::optional<bool> disable_menu_anims;
  std::optional<bool> disable_themes;
  std::optional<bool> gateway_enabled;
  std::optional<std::string> gateway_hostname;
  // Sixteen bits cover 0 to 65535, so 65536 or a negative number is refused on reading, while 0
  // passes.
  std::optional<std::uint16_t> gateway_port;
  std::optional<std::string> gateway_username;
  std::optional<std::string> gateway_password;
  std::optional<std::string> gateway_domain;
  std::optional<std::uint8_t> gateway_usage_method;
  std::optional<bool> gateway_use_same_credentials;
  // Compares member by member, so a member added later takes part without further work. None and
  // an explicit false count as different.
  friend bool operator==(const RdpConnectionOptions&, const RdpConnectionOptions&) = default;
};

RdpConnectionOptions default_rdp_connection_options();

// The stored column text, and back (a JSON text reader: errors carry their position).
std::string serialize_rdp_connection_options(const RdpConnectionOptions& options);
// Failure comes back as the error string of the expected, so callers must check it before using
// the options.
std::expected<RdpConnectionOptions, std::string> rdp_connection_options_from_text(std::string_view text);

// Has to be visible before Codec is instantiated for this type, which is why it precedes the
// extern template below.
template <>
struct RecordTraits<RdpConnectionOptions> {
  static constexpr std::string_view name = "RdpConnectionOptions";
  // The return type is deduced from the tuple, so the body must stay in the header.
  static const auto& fields() {
    using R = RdpConnectionOptions;
    // Built once, on the first call, and shared by later ones, so the returned reference stays
    // valid. The entries follow the order of the members. A new member also needs an entry here:
    // leaving it out still compiles, but code that walks the table would not know of it. The key
    // strings are part of the stored format, so renaming one affects texts already saved.
    static const auto table = std::tuple{
        field("fullscreen", &R::fullscreen),
        field("multiMonitor", &R::multi_monitor),
        field("selectedMonitors", &R::selected_monitors),
        field("width", &R::width),
        field("height", &R::height),
        field("enableClipboard", &R::enable_clipboard),
        field("enableFileClipboard", &R::enable_file_clipboard).def(true),
        field("enableDrives", &R::enable_drives),
        field("enablePrinters", &R::enable_printers),
        field("enableAudio", &R::enable_audio),
        field("colorDepth", &R::color_depth),
        field("displayConnectionBar", &R::display_connection_bar),
        field("connectionType", &R::connection_type),
        field("persistentBitmapCache", &R::persistent_bitmap_cache),
        field("audioMode", &R::audio_mode),
        field("keyboardHook", &R::keyboard_hook),
        field("keyboardHookSchema", &R::keyboard_hook_schema),
        field("redirectSmartcards", &R::redirect_smartcards),
        field("securityType", &R::security_type).def(RdpSecurityType::Auto),
        field("authenticationLevel", &R::authentication_level),
        field("enableCredSspSupport", &R::enable_cred_ssp_support),
        field("promptForCredentials", &R::prompt_for_credentials),
        field("autoreconnect", &R::autoreconnect),
        field("autoreconnectMaxRetries", &R::autoreconnect_max_retries),
        field("disableWallpaper", &R::disable_wallpaper),
        field("disableFullWindowDrag", &R::disable_full_window_drag),
        field("disableMenuAnims", &R::disable_menu_anims),
        field("disableThemes", &R::disable_themes),
        field("gatewayEnabled", &R::gateway_enabled),
        field("gatewayHostname", &R::gateway_hostname),
        field("gatewayPort", &R::gateway_port),
        field("gatewayUsername", &R::gateway_username),
        field("gatewayPassword", &R::gateway_password),
        field("gatewayDomain", &R::gateway_domain),
        field("gatewayUsageMethod", &R::gateway_usage_method),
        field("gatewayUseSameCredentials", &R::gateway_use_same_credentials),
    };
    return table;
  }
};

// Keeps each including source from instantiating this large codec itself. Exactly one source file
// must hold the matching explicit instantiation, or linking fails.
extern template struct Codec<RdpConnectionOptions>;

}  // namespace marvolt::models
