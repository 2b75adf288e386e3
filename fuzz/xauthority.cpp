// parse_xauthority: any file gives at most its bound of entries, each exactly as long as
// its bytes say; writing the entries back gives the file's leading bytes; a cookie found
// is one of the entries.
#include "session/ssh/x11/x11_auth.hpp"
#include "session/ssh/x11/xauthority.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

using namespace marvolt::session::ssh::x11;

namespace {

void put(std::vector<std::uint8_t>& out, std::string_view field) {
  out.push_back(static_cast<std::uint8_t>(field.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(field.size()));
  out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = parse_xauthority(std::span(data, size));
  if (entries.size() > kMaxXauthorityEntries) std::abort();
  std::vector<std::uint8_t> back;
  for (const auto& e : entries) {
    back.push_back(static_cast<std::uint8_t>(e.family >> 8));
    back.push_back(static_cast<std::uint8_t>(e.family));
    for (const auto* f : {&e.address, &e.number, &e.name, &e.data}) put(back, *f);
  }
  if (back.size() > size || !std::equal(back.begin(), back.end(), data)) std::abort();
  for (std::uint32_t display : {0u, 1u, 10u}) {
    const auto c = find_cookie(entries, kFamilyLocal, "host", display);
    if (c && std::find(entries.begin(), entries.end(), *c) == entries.end()) std::abort();
    if (c && c->name != kMitMagicCookie) std::abort();
  }
  return 0;
}
