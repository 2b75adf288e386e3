#pragma once
// Working-directory announcements in terminal output: the OSC 7 sequence
// ESC ] 7 ; file://host/path (ended by BEL or ESC \) that shells print from their prompt
// hooks. Each chunk is looked at by itself; nothing is carried from one chunk to the next.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

struct Osc7Location {
  std::string host;  // empty when the URI names none
  std::string path;  // decoded; always begins with "/"
};

// The first OSC 7 sequence of the chunk, when it is complete in the chunk and holds a file
// URI with a path. A later sequence in the same chunk is never looked at.
std::optional<Osc7Location> parse_osc7_cwd(std::span<const std::uint8_t> chunk);
std::optional<Osc7Location> parse_osc7_cwd(std::string_view chunk);

// Undoes %XX escapes (two hexadecimal digits); any other "%" stays as it is. The octets are
// read as UTF-8, ill-formed sequences becoming U+FFFD.
std::string percent_decode_path(std::string_view path);

}  // namespace marvolt::session::ssh
