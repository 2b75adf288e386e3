#pragma once
// The X authority file (the format xauth writes): entries of family, address, display
// number, authorisation name and data, each a 16-bit big-endian length and its bytes.
// Read bounded: at most kMaxXauthorityBytes of file and kMaxXauthorityEntries entries; a
// cut-off entry at the end is ignored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh::x11 {

inline constexpr std::size_t kMaxXauthorityBytes = 1 << 20;
inline constexpr std::size_t kMaxXauthorityEntries = 4096;

enum XauthFamily : std::uint16_t {
  kFamilyInternet = 0,
  kFamilyInternet6 = 6,
  kFamilyLocal = 256,
  kFamilyWild = 65535,
};

struct XauthEntry {
  std::uint16_t family = 0;
  std::string address;  // raw bytes: a host name for FamilyLocal, 4 or 16 address bytes for Internet
  std::string number;   // the display number in decimal, or empty for any
  std::string name;
  std::string data;
  friend bool operator==(const XauthEntry&, const XauthEntry&) = default;
};

std::vector<XauthEntry> parse_xauthority(std::span<const std::uint8_t> bytes);

// The file named by $XAUTHORITY, else ~/.Xauthority.
std::optional<std::filesystem::path> default_xauthority_path();
// The file's entries; none when it is missing, unreadable or larger than the bound.
std::vector<XauthEntry> read_xauthority(const std::filesystem::path& path);

// What an X client of this machine would present to the display: the first
// MIT-MAGIC-COOKIE-1 entry for display `number` at `family`/`address` (a wild family, or
// an entry without a number, matches as well).
std::optional<XauthEntry> find_cookie(const std::vector<XauthEntry>& entries, std::uint16_t family,
                                      std::string_view address, std::uint32_t number);

}  // namespace marvolt::session::ssh::x11
