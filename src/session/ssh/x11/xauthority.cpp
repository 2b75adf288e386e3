#include "session/ssh/x11/xauthority.hpp"

#include "session/ssh/x11/x11_auth.hpp"

#include <cstdlib>
#include <fstream>

namespace marvolt::session::ssh::x11 {

std::vector<XauthEntry> parse_xauthority(std::span<const std::uint8_t> bytes) {
  std::vector<XauthEntry> out;
  std::size_t at = 0;
  const auto field = [&](std::string& into) {
    if (bytes.size() - at < 2) return false;
    const std::size_t len = (static_cast<std::size_t>(bytes[at]) << 8) | bytes[at + 1];
    at += 2;
    if (bytes.size() - at < len) return false;
    into.assign(reinterpret_cast<const char*>(bytes.data() + at), len);
    at += len;
    return true;
  };
  while (out.size() < kMaxXauthorityEntries && bytes.size() - at >= 2) {
    XauthEntry e;
    e.family = static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
    at += 2;
    if (!field(e.address) || !field(e.number) || !field(e.name) || !field(e.data)) break;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::filesystem::path> default_xauthority_path() {
  if (const char* x = std::getenv("XAUTHORITY"); x && *x) return std::filesystem::path(x);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".Xauthority";
  return std::nullopt;
}

std::vector<XauthEntry> read_xauthority(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::vector<std::uint8_t> bytes(kMaxXauthorityBytes + 1);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto n = static_cast<std::size_t>(f.gcount());
  if (n > kMaxXauthorityBytes) return {};
  bytes.resize(n);
  return parse_xauthority(bytes);
}

std::optional<XauthEntry> find_cookie(const std::vector<XauthEntry>& entries, std::uint16_t family,
                                      std::string_view address, std::uint32_t number) {
  const std::string display = std::to_string(number);
  for (const auto& e : entries) {
    if (e.name != kMitMagicCookie) continue;
    const bool place = e.family == kFamilyWild || (e.family == family && e.address == address);
    const bool screen = e.number.empty() || e.number == display;
    if (place && screen) return e;
  }
  return std::nullopt;
}

}  // namespace marvolt::session::ssh::x11
