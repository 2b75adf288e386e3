/*
 * Provides the one instantiation of the large record codecs, the text defaults of a host, the
 * starting RDP options and the conversions between records and JSON text. The conversions go
 * straight to read_text and write_text, so the field tables decide what is accepted and written,
 * and a failed read returns its error text.
 */
#include "models/host.hpp"

namespace marvolt::models {

// host.hpp declares the first three of these extern, so files including it count on finding them
// here at link time.
template struct Codec<Host>;
template struct Codec<CreateHostInput>;
template struct Codec<UpdateHostInput>;
template struct Codec<RdpConnectionOptions>;

// The member initialisers in host.hpp repeat these texts as literals; change both together, or a
// default-constructed record and one read from JSON will differ.
std::string default_encoding() { return "UTF-8"; }
std::string default_backspace_sequence() { return "DEL"; }
std::string default_telnet_line_ending() { return "CRLF"; }
std::string default_data_bits() { return "8"; }
std::string default_stop_bits() { return "1"; }
std::string default_parity() { return "None"; }

std::expected<std::vector<JumpHostInfo>, std::string> jump_host_list_from_text(std::string_view text) {
  return read_text<std::vector<JumpHostInfo>>(text);
}

std::string serialize_serial_config(const SerialConfigForHost& config) { return write_text(config); }

std::expected<SerialConfigForHost, std::string> serial_config_from_text(std::string_view text) {
  return read_text<SerialConfigForHost>(text);
}

// Members not assigned here keep what default construction gives them.
RdpConnectionOptions default_rdp_connection_options() {
  RdpConnectionOptions o;
  o.fullscreen = true;
  o.multi_monitor = true;
  o.width = 1920;
  o.height = 1080;
  o.enable_clipboard = true;
  o.enable_file_clipboard = true;
  o.enable_drives = false;
  o.enable_printers = false;
  o.enable_audio = true;
  o.color_depth = 32;
  o.display_connection_bar = true;
  o.connection_type = 7;
  o.persistent_bitmap_cache = true;
  o.keyboard_hook = 2;
  o.keyboard_hook_schema = "mstsc";
  o.redirect_smartcards = false;
  o.security_type = RdpSecurityType::Auto;
  o.authentication_level = 2;
  o.enable_cred_ssp_support = true;
  o.prompt_for_credentials = true;
  o.autoreconnect = true;
  o.autoreconnect_max_retries = 20;
  o.disable_wallpaper = true;
  o.disable_full_window_drag = true;
  o.disable_menu_anims = true;
  o.disable_themes = true;
  // The gateway starts off, yet its other settings are filled, so turning it on later finds them
  // set.
  o.gateway_enabled = false;
  o.gateway_port = 443;
  o.gateway_usage_method = 1;
  o.gateway_use_same_credentials = true;
  return o;
}

std::string serialize_rdp_connection_options(const RdpConnectionOptions& options) { return write_text(options); }

std::expected<RdpConnectionOptions, std::string> rdp_connection_options_from_text(std::string_view text) {
  return read_text<RdpConnectionOptions>(text);
}

}  // namespace marvolt::models
