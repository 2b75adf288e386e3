/*
 * Turns the text of a dropped URI list into decoded local paths. paths_from_uri_list cuts the text
 * to its size limit, walks it line by line and hands each trimmed line to local_path, which strips
 * the scheme and host, undoes the percent escapes and checks the result. A line that local_path
 * turns down only raises the refused count, so one bad entry does not lose the others.
 */
#include "shell/drop_paths.hpp"

#include "runtime/utf8.hpp"

#include <optional>
#include <unordered_set>

namespace marvolt::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only the ASCII letters of the text, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The local path of one URI, or nothing when it names anything else.
std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view scheme = "file:";
  if (!starts_with_nocase(uri, scheme)) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // The length test keeps a host that merely begins with localhost, such as localhost.example,
    // from passing as local.
    const bool local = host.empty() || (host.size() == 9 && starts_with_nocase(host, "localhost"));
    if (!local) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or a fragment has no place in a dropped file's URI.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]);
    const int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each escape is decoded once and not scanned again: %2520 gives %20, not a space.
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // These checks need the decoded bytes: %00 and %FF are plain ASCII text until then.
  if (path.size() > kMaxDroppedPathBytes) return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (!utf8::is_valid(path)) return std::nullopt;
  return path;
}

}  // namespace

DroppedPaths paths_from_uri_list(std::string_view text) {
  DroppedPaths out;
  if (text.size() > kMaxUriListBytes) text = text.substr(0, kMaxUriListBytes);
  std::unordered_set<std::string> seen;
  while (!text.empty() && out.paths.size() < kMaxDroppedPaths) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto path = local_path(line);
    if (!path) {
      ++out.refused;
      continue;
    }
    // A repeat is dropped without counting as refused. The set takes its own copy, so the path can
    // then be moved out.
    if (seen.insert(*path).second) out.paths.push_back(std::move(*path));
  }
  return out;
}

}  // namespace marvolt::shell
