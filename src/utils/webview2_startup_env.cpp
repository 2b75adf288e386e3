/*
 * Builds the browser argument string for the web view and writes it back to the process
 * environment. apply_to_environment reads both variables; merged_browser_args then adds the
 * feature to the inherited --disable-features list and, if asked, appends the GPU switches.
 * Additions go into a copy of the inherited text instead of a rebuilt list, so existing arguments
 * keep their order and quoting, and only white space at the ends is trimmed.
 */
#include "utils/webview2_startup_env.hpp"

#include "runtime/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace marvolt::startup_env {
namespace {

constexpr std::string_view kFeaturePrefix = "--disable-features=";
constexpr std::string_view kFeature = "HideCursorWhileTyping";

// Decodes the code point at `i` (valid UTF-8 assumed); sets `len` to its byte length.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask keeps the payload bits of the lead byte. For E3 80 80, n is 3 and the mask is 0F,
  // which leaves 3; two shifts by six then give U+3000.
  char32_t cp = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_space(code_point_at(s, begin, len))) break;
    begin += len;
  }
  // Scans forwards because a code point is decoded from its first byte; end stays just behind the
  // last one that is not white space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len;
    const bool space = is_space(code_point_at(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Byte offsets into the tokenized text, with end just past the last byte.
struct Token {
  std::size_t begin;
  std::size_t end;
};

// Tokens: maximal runs without white space outside double quotes. A quote preceded by an
// odd number of backslashes is an ordinary character. A token still inside quotes at the
// end of the text does not count.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  bool in_quotes = false;
  bool in_token = false;
  std::size_t start = 0;
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t c = code_point_at(s, i, len);
    if (!in_quotes && is_space(c)) {
      if (in_token) tokens.push_back({start, i});
      in_token = false;
      backslashes = 0;
      i += len;
      continue;
    }
    if (!in_token) {
      in_token = true;
      start = i;
    }
    // After one backslash the count is odd and the quote is ordinary; after two it is even, so the
    // quote opens or closes a section.
    if (c == '"' && backslashes % 2 == 0) in_quotes = !in_quotes;
    backslashes = c == '\\' ? backslashes + 1 : 0;
    i += len;
  }
  if (in_token && !in_quotes) tokens.push_back({start, s.size()});
  return tokens;
}

}  // namespace

std::string build_webview2_browser_args(std::string_view inherited) {
  const std::string_view s = trim(inherited);
  std::optional<Token> list;
  for (const Token& t : tokenize(s)) {
    const std::string_view unquoted = strip_quotes(s.substr(t.begin, t.end - t.begin));
    // Each match replaces the one before, so the last list in the text is the one that gets
    // extended.
    if (unquoted.size() >= kFeaturePrefix.size() && unquoted.starts_with(kFeaturePrefix)) list = t;
  }
  std::string out(s);
  if (!list) {
    if (!out.empty()) out += ' ';
    out += kFeaturePrefix;
    out += kFeature;
    return out;
  }
  const std::string_view token = s.substr(list->begin, list->end - list->begin);
  // Quotes may enclose the whole token or just the value, hence one pass before the prefix is cut
  // off and one after. Both "--disable-features=A" and --disable-features="A" give A.
  const std::string_view value = strip_quotes(strip_quotes(token).substr(kFeaturePrefix.size()));
  for (std::size_t pos = 0; pos <= value.size();) {
    std::size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    if (trim(value.substr(pos, comma - pos)) == kFeature) return out;
    pos = comma + 1;
  }
  std::string insert = value.empty() ? std::string(kFeature) : "," + std::string(kFeature);
  // A closing quote has to stay last: --disable-features="A" becomes
  // --disable-features="A,HideCursorWhileTyping".
  const std::size_t at = token.back() == '"' ? list->end - 1 : list->end;
  out.insert(at, insert);
  return out;
}

std::string append_gpu_switches(std::string_view args) {
  std::string out(trim(args));
  // Holds whole words, so an inherited --disable-gpu-compositing does not pass for --disable-gpu.
  // The views point into args, not into out, which may reallocate as it grows.
  std::vector<std::string_view> present;
  for (std::size_t i = 0; i < args.size();) {
    while (i < args.size()) {
      std::size_t len;
      if (!is_space(code_point_at(args, i, len))) break;
      i += len;
    }
    std::size_t j = i;
    while (j < args.size()) {
      std::size_t len;
      if (is_space(code_point_at(args, j, len))) break;
      j += len;
    }
    if (j > i) present.push_back(args.substr(i, j - i));
    i = j;
  }
  for (std::string_view sw : {"--disable-gpu", "--disable-gpu-compositing", "--disable-gpu-rasterization",
                              "--disable-zero-copy"}) {
    if (std::find(present.begin(), present.end(), sw) != present.end()) continue;
    if (!out.empty()) out += ' ';
    out += sw;
  }
  return out;
}

// The spellings are matched exactly, so "True" or "yes" leaves the GPU on.
bool gpu_disabled(std::optional<std::string_view> value) {
  return value && (*value == "1" || *value == "true" || *value == "TRUE");
}

std::string merged_browser_args(std::optional<std::string_view> inherited, std::optional<std::string_view> disable_gpu) {
  // Text that is not valid UTF-8 counts as absent, because code_point_at relies on well-formed
  // sequences.
  const std::string_view base = inherited && utf8::is_valid(*inherited) ? *inherited : std::string_view();
  std::string args = build_webview2_browser_args(base);
  if (disable_gpu && utf8::is_valid(*disable_gpu) && gpu_disabled(disable_gpu)) args = append_gpu_switches(args);
  return args;
}

bool apply_to_environment(std::string* error) {
  auto read = [](const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string_view>(v) : std::nullopt;
  };
  // The views returned by read point into the environment itself, so the merged string has to be
  // complete before setenv replaces the variable.
  const std::string merged = merged_browser_args(read(kBrowserArgsVar), read(kDisableGpuVar));
  if (setenv(kBrowserArgsVar, merged.c_str(), 1) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace marvolt::startup_env
