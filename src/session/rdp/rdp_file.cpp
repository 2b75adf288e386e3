/*
 * Turns a host and its options into the settings of a connection file and stores them for one
 * launch. write_rdp_file drives the work: it obtains the host credential, writes the lines built
 * by rdp_file_lines, and then tries for the gateway credential. The passwords travel in the
 * returned credentials, while the lines reflect the host password only through a flag that turns
 * prompting off. That order matters, because a refused host credential must leave no file behind.
 */
#include "session/rdp/rdp_file.hpp"

#include "runtime/text.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace marvolt::session::rdp {

namespace {

// Every setting stays on its own line.
std::string one_line(std::string_view text) {
  // Without this, a user name holding a line feed would start a setting of its own. "ad\r\nmin"
  // becomes "admin": the breaks are dropped, not replaced by blanks.
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

int flag(bool b) { return b ? 1 : 0; }

// Takes the error as an argument, so callers can keep errno before cleaning up. Error 2 gives "No
// such file or directory (os error 2)".
std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

// " 2 , 0 " becomes "2,0", while " , ," leaves nothing and gives none.
std::optional<std::string> normalize_selected_monitors(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out;
  std::string_view rest = *text;
  for (;;) {
    const auto comma = rest.find(',');
    // Without a further comma the count is npos, so the piece is the whole rest.
    const std::string_view piece = utf8::trim(rest.substr(0, comma));
    if (!piece.empty()) {
      if (!out.empty()) out.push_back(',');
      out.append(piece);
    }
    // Checked after the piece is used, so the text behind the last comma is not lost.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // None and not an empty text, because the mere presence of a list turns on several monitors.
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> rdp_file_lines(const models::RdpHostInput& host, const models::RdpConnectionOptions& o,
                                        bool host_has_password) {
  // With full screen, no monitor list and no gateway there are 27 lines. Unset options are written
  // with a default, not left out, apart from the size, the monitor list and the gateway lines.
  std::vector<std::string> l;
  auto add = [&](std::string line) { l.push_back(std::move(line)); };
  add(fmt::format("full address:s:{}:{}", one_line(host.ip), host.port));
  add("username:s:" + one_line(host.username));
  add(o.fullscreen ? "screen mode id:i:2" : "screen mode id:i:1");
  // Width and height are independent: a window with only a height gets only that line.
  if (!o.fullscreen && o.width) add(fmt::format("desktopwidth:i:{}", *o.width));
  if (!o.fullscreen && o.height) add(fmt::format("desktopheight:i:{}", *o.height));
  const auto monitors = normalize_selected_monitors(o.selected_monitors);
  // Reads as (multi_monitor or a list) ? 1 : 0, so a list alone is enough.
  add(o.multi_monitor || monitors ? "use multimon:i:1" : "use multimon:i:0");
  // Trimming cleans only the ends of a piece, so a line break inside one is removed here.
  if (monitors) add("selectedmonitors:s:" + one_line(*monitors));
  add("compression:i:1");
  add(fmt::format("bitmapcachepersistenable:i:{}", flag(o.persistent_bitmap_cache.value_or(true))));
  add(fmt::format("connection type:i:{}", o.connection_type.value_or(7)));
  add(fmt::format("redirectclipboard:i:{}", flag(o.enable_clipboard)));
  // Copying files through the clipboard needs drive redirection, so it is switched on even when no
  // drives are shared. The next line then keeps the list of drives empty.
  add(fmt::format("redirectdrives:i:{}", flag(o.enable_drives || (o.enable_clipboard && o.enable_file_clipboard))));
  add(o.enable_drives ? "drivestoredirect:s:*" : "drivestoredirect:s:");
  add(fmt::format("redirectprinters:i:{}", flag(o.enable_printers)));
  add(fmt::format("redirectsmartcards:i:{}", flag(o.redirect_smartcards.value_or(false))));
  // A given mode wins over the flag: enable_audio false with mode 1 writes 1, and without a mode
  // it writes 2.
  add(fmt::format("audiomode:i:{}", o.audio_mode ? *o.audio_mode : (o.enable_audio ? 0 : 2)));
  add(fmt::format("keyboardhook:i:{}", o.keyboard_hook.value_or(2)));
  // The client reads this line as Remote Desktop files define it, where 0 means "connect
  // without checking the server" and 1 "do not connect". Our 0 is "do not connect": written
  // as 0 it would turn every certificate check off, so it is written as 1. With 1 and 2 the
  // client checks the server either way.
  const std::uint8_t level = o.authentication_level.value_or(2);
  // Levels 0, 1 and 2 become 1, 1 and 2. The file no longer tells 0 from 1, so the difference has
  // to reach the client through its certificate switch.
  add(fmt::format("authentication level:i:{}", level == 0 ? 1 : level));
  add(fmt::format("enablecredsspsupport:i:{}", flag(o.enable_cred_ssp_support.value_or(true))));
  add(fmt::format("autoreconnection enabled:i:{}", flag(o.autoreconnect.value_or(true))));
  add(fmt::format("autoreconnect max retries:i:{}", o.autoreconnect_max_retries.value_or(20)));
  // A known password overrules the option, even when prompting was asked for.
  add(fmt::format("prompt for credentials:i:{}",
                  host_has_password ? 0 : flag(o.prompt_for_credentials.value_or(true))));
  add("negotiate security layer:i:1");
  add("enableworkspacereconnect:i:0");
  add(fmt::format("session bpp:i:{}", o.color_depth.value_or(32)));
  add(fmt::format("displayconnectionbar:i:{}", flag(o.display_connection_bar.value_or(true))));
  add(fmt::format("disable wallpaper:i:{}", flag(o.disable_wallpaper.value_or(true))));
  add(fmt::format("disable full window drag:i:{}", flag(o.disable_full_window_drag.value_or(true))));
  add(fmt::format("disable menu anims:i:{}", flag(o.disable_menu_anims.value_or(true))));
  add(fmt::format("disable themes:i:{}", flag(o.disable_themes.value_or(true))));
  // Only the presence of the host name counts, so an empty one still produces the gateway lines.
  if (o.gateway_enabled.value_or(false) && o.gateway_hostname) {
    add("gatewayhostname:s:" + one_line(*o.gateway_hostname));
    add(fmt::format("gatewayusagemethod:i:{}", o.gateway_usage_method.value_or(1)));
    add("gatewayprofileusagemethod:i:1");
    // An unset port and 443 both leave the line out.
    if (o.gateway_port && *o.gateway_port != 443) add(fmt::format("gatewayport:i:{}", *o.gateway_port));
    const bool same = o.gateway_use_same_credentials.value_or(true);
    // With the same credentials (5), a user name or domain left in the options is not written.
    add(fmt::format("gatewaycredentialssource:i:{}", same ? 5 : 4));
    if (!same && o.gateway_username) add("gatewayusername:s:" + one_line(*o.gateway_username));
    if (!same && o.gateway_domain) add("gatewaydomain:s:" + one_line(*o.gateway_domain));
  }
  return l;
}

std::filesystem::path rdp_file_folder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  return "/tmp";
}

std::expected<RdpFile, std::string> write_rdp_file(const models::RdpHostInput& host,
                                                   const models::RdpConnectionOptions& options) {
  RdpFile out;
  // An empty password counts as none, but one made of blanks is a password.
  const bool has_password = host.password && !host.password->empty();
  if (has_password) {
    auto credential = save_rdp_host_credentials(host.ip, host.port, host.username, *host.password);
    if (!credential) return std::unexpected(credential.error());
    out.host_credential = std::move(*credential);
  }

  out.path = rdp_file_folder() / ("marvolt_" + text::new_uuid_v4() + ".rdp");
  // O_EXCL turns an existing name into an error. Nothing is removed on that path, because the file
  // would not be ours. Close-on-exec keeps the descriptor out of processes started meanwhile.
  const int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  for (const auto& line : rdp_file_lines(host, options, has_password)) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A write may take only part of the text, so the loop goes on from what is done. An
    // interrupted call is repeated from the same place.
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Kept before close and unlink, which may change errno. A write of 0 bytes sets no error,
        // so EIO is reported for it.
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(out.path.c_str());
        return std::unexpected(os_error_text(error));
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Some file systems report a failed write only on closing, so the file counts as written only
  // after this succeeds.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(out.path.c_str());
    return std::unexpected(os_error_text(error));
  }

  const auto& o = options;
  // Repeats the conditions under which the file names a separate gateway log-on, and adds that a
  // password is there. Unset "same credentials" means yes, so nothing is prepared then.
  if (o.gateway_enabled.value_or(false) && o.gateway_hostname && !o.gateway_use_same_credentials.value_or(true) &&
      o.gateway_username && o.gateway_password && !o.gateway_password->empty()) {
    // A refusal leaves the launch to go on without it.
    auto credential = save_rdp_gateway_credentials(*o.gateway_hostname, o.gateway_port.value_or(443),
                                                   *o.gateway_username, *o.gateway_password);
    if (credential) out.gateway_credential = std::move(*credential);
  }
  out.args = {out.path.string()};
  return out;
}

}  // namespace marvolt::session::rdp
