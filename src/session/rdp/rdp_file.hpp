#pragma once
// The `.rdp` connection file of one launch: the host and its options as "name:type:value"
// lines (UTF-8, every line ended by one line feed, no password ever), in a new file
// "marvolt_<uuid>.rdp" of $TMPDIR (else /tmp), created exclusively, not through a link,
// readable by the user alone. On the way the host's and the gateway's launch credentials
// are prepared for the client's standard input.

#include "models/rdp_options.hpp"
#include "models/remote_desktop.hpp"
#include "session/rdp/keychain.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::session::rdp {

struct RdpFile {
  std::filesystem::path path;
  // The client's arguments from the file: its full path, alone.
  std::vector<std::string> args;
  std::optional<LaunchCredential> host_credential;
  std::optional<LaunchCredential> gateway_credential;
};

// Split at commas, pieces trimmed, empty ones dropped, joined by single commas; none when
// nothing is left.
std::optional<std::string> normalize_selected_monitors(const std::optional<std::string>& text);

// The file's lines, in order, without their line feeds.
std::vector<std::string> rdp_file_lines(const models::RdpHostInput& host, const models::RdpConnectionOptions& options,
                                        bool host_has_password);

// The folder the file goes to: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path rdp_file_folder();

// Prepares the host credential (a refusal stops here: no file), writes the file, then
// prepares the gateway credential when the options ask for one (a refusal is dropped). A
// file that cannot be written in full is removed; the error is the system's text.
std::expected<RdpFile, std::string> write_rdp_file(const models::RdpHostInput& host,
                                                   const models::RdpConnectionOptions& options);

}  // namespace marvolt::session::rdp
