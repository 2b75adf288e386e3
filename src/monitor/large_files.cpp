#include "monitor/large_files.hpp"

#include "monitor/tool_text.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "runtime/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace marvolt::monitor {

namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get(kSystemLogTarget); }

constexpr std::array<std::string_view, 4> kVirtualRoots = {"/dev", "/proc", "/sys", "/run"};
constexpr std::array<std::string_view, 19> kProtectedFragments = {
    "/boot/",      "/bin/",       "/sbin/",     "/lib/",        "/lib64/",        "/usr/bin/",  "/usr/sbin/",
    "/usr/lib/",   "/usr/lib64/", "/etc/passwd", "/etc/shadow", "/etc/group",     "/etc/sudoers", "/etc/fstab",
    "/etc/hostname", "/etc/hosts", "/vmlinuz",  "/initrd",      "/swap"};

constexpr std::string_view kNulInPath = "命令参数包含 NUL 字符";

// Callers have refused texts holding a NUL, the one thing a shell word cannot carry.
std::string shell_quote(std::string_view text) { return text::single_quoted(text).value_or("''"); }

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> out;
  std::u32string piece;
  for (char32_t c : utf8::code_points(text)) {
    if (utf8::is_white_space(c)) {
      if (!piece.empty()) out.push_back(utf8::from_code_points(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(utf8::from_code_points(piece));
  return out;
}

bool under_virtual_root(std::string_view path) {
  for (std::string_view root : kVirtualRoots) {
    if (path == root) return true;
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') return true;
  }
  return false;
}

std::string search_command(const std::string& path, std::uint64_t limit_secs, std::uint32_t min_size_mb) {
  const std::string q = shell_quote(path);
  const std::string prune =
      path == "/" ? R"( -maxdepth 4 \( -path /dev -o -path /proc -o -path /sys -o -path /run \) -prune -o)" : "";
  const std::string find = fmt::format("find {}{} -type f -size +{}M -exec du -h {{}} + 2>/dev/null", q, prune,
                                       min_size_mb);
  return fmt::format("if command -v timeout >/dev/null 2>&1; then timeout {}s {}; else {}; fi", limit_secs, find, find);
}

// One match of the terminal escape pattern at `i` (an ESC): its length.
std::size_t escape_length(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  if (i + 1 < n && s[i + 1] == '[') {
    std::size_t j = i + 2;
    while (j < n && in(static_cast<unsigned char>(s[j]), 0x30, 0x3F)) ++j;
    while (j < n && in(static_cast<unsigned char>(s[j]), 0x20, 0x2F)) ++j;
    if (j < n && in(static_cast<unsigned char>(s[j]), 0x40, 0x7E)) return j + 1 - i;
    return 1;  // not a whole sequence: the ESC alone
  }
  if (i + 1 < n && s[i + 1] == ']') {
    std::size_t j = i + 2;
    while (j < n && s[j] != '\x07' && s[j] != '\x1b') ++j;
    if (j < n && s[j] == '\x07') return j + 1 - i;
    if (j + 1 < n && s[j] == '\x1b' && s[j + 1] == '\\') return j + 2 - i;
    return 1;
  }
  if (i + 1 >= n) return 1;
  const auto lead = static_cast<unsigned char>(s[i + 1]);
  const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n - i, 1 + len);
}

std::string remove_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      i += escape_length(s, i);
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The size pattern: digits and points, then at most one of K, M, G, T.
bool is_size_token(std::string_view token) {
  if (!token.empty() && std::string_view("KMGT").find(token.back()) != std::string_view::npos) token.remove_suffix(1);
  if (token.empty()) return false;
  for (char c : token)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The first white-space character of `line` (a code point): where it starts and its length.
std::optional<std::pair<std::size_t, std::size_t>> first_white(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const auto piece = line.substr(i, len);
    const auto points = utf8::code_points(piece);
    if (!points.empty() && utf8::is_white_space(points.front())) return std::pair{i, piece.size()};
    i += len;
  }
  return std::nullopt;
}

// The first line of the text that holds anything, for an error.
std::string first_line(std::string_view text) {
  for (std::string_view raw : split_lines(text)) {
    const std::string cleaned = remove_escapes(trim(raw));
    const std::string_view line = trim(cleaned);
    if (!line.empty()) return std::string(line);
  }
  return {};
}

}  // namespace

std::uint64_t size_text_bytes(std::string_view size) {
  if (!is_size_token(size)) return 0;
  double factor = 1;
  switch (size.back()) {
    case 'K': factor = 1024.0; break;
    case 'M': factor = 1048576.0; break;
    case 'G': factor = 1073741824.0; break;
    case 'T': factor = 1099511627776.0; break;
    default: break;
  }
  if (factor != 1) size.remove_suffix(1);
  const auto number = parse_decimal(size);
  if (!number) return 0;
  const double bytes = *number * factor;
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::vector<LargeFileEntry> parse_large_files(std::string_view text, std::size_t limit) {
  std::vector<LargeFileEntry> out;
  std::set<std::string> seen;
  for (std::string_view raw : split_lines(trim(text))) {
    if (out.size() >= limit) break;
    const std::string cleaned = remove_escapes(trim(raw));
    const std::string_view line = trim(cleaned);
    if (line.empty()) continue;
    const auto space = first_white(line);
    if (!space) continue;
    const std::string_view token = line.substr(0, space->first);
    const std::string_view path = trim(line.substr(space->first + space->second));
    // Only what du prints: a size, then an absolute path.
    if (!is_size_token(token) || !path.starts_with('/')) continue;
    if (!seen.insert(std::string(path)).second) continue;
    out.push_back({std::string(path), std::string(token), size_text_bytes(token)});
  }
  return out;
}

std::expected<ScanPlan, std::string> plan_large_file_scan(std::string_view search_paths, std::uint32_t min_size_mb,
                                                          std::uint32_t top_n) {
  if (min_size_mb < 1 || min_size_mb > 10240) {
    log()->warn("文件大小参数超出范围: {}", min_size_mb);
    return std::unexpected(std::string("文件大小范围必须在 1MB - 10GB 之间"));
  }
  if (top_n < 1 || top_n > 1000) {
    log()->warn("返回数量参数超出范围: {}", top_n);
    return std::unexpected(std::string("返回数量必须在 1 - 1000 之间"));
  }
  const auto paths = split_white(trim(search_paths));
  if (paths.empty()) {
    log()->warn("搜索路径为空");
    return std::unexpected(std::string("搜索路径不能为空"));
  }
  for (const auto& p : paths) {
    if (p.find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
    if (!p.starts_with('/')) {
      log()->warn("拒绝扫描相对路径: {}", p);
      return std::unexpected("必须使用绝对路径: " + p);
    }
    if (under_virtual_root(p)) {
      log()->warn("拒绝扫描危险路径: {}", p);
      return std::unexpected("不允许扫描虚拟文件系统路径: " + p);
    }
  }
  bool short_path = false;
  for (const auto& p : paths) short_path = short_path || p.size() <= 4;
  const std::uint64_t limit = short_path ? 300 : 120;
  std::string joined;
  for (const auto& p : paths) {
    if (!joined.empty()) joined += "; ";
    joined += search_command(p, limit, min_size_mb);
  }
  return ScanPlan{fmt::format("{{ {}; }} | sort -u | sort -hr | head -n {}", joined, top_n), limit + 30};
}

std::expected<std::string, std::string> plan_clean_file(std::string_view file_path, std::string_view action) {
  if (action != "truncate" && action != "delete") {
    log()->warn("无效的操作类型: {}", action);
    return std::unexpected(std::string("操作类型必须是 truncate 或 delete"));
  }
  if (!file_path.starts_with('/')) {
    log()->warn("非绝对路径: {}", file_path);
    return std::unexpected(std::string("必须使用绝对路径"));
  }
  for (std::string_view fragment : kProtectedFragments) {
    if (file_path.find(fragment) != std::string_view::npos) {
      log()->warn("拒绝操作系统关键文件: {}", file_path);
      return std::unexpected(fmt::format("不允许操作系统关键文件: {}", file_path));
    }
  }
  if (file_path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNulInPath));
  const std::string q = shell_quote(file_path);
  if (action == "truncate") return fmt::format("(truncate -s 0 {0} 2>/dev/null || : > {0}) && echo 'OK'", q);
  return fmt::format("rm -f {0} && {{ [ ! -e {0} ] && echo 'OK' || echo 'FAIL: file still exists'; }}", q);
}

std::expected<std::vector<LargeFileEntry>, std::string> scan_outcome(std::string_view output, std::uint32_t top_n) {
  auto files = parse_large_files(output, top_n);
  // Text but no du line: the search itself failed (a sort without -h, a shell that refused
  // the line); an empty list would hide that.
  if (files.empty()) {
    if (std::string line = first_line(output); !line.empty()) {
      log()->error("扫描文件失败: {}", line);
      return std::unexpected("扫描文件失败: " + line);
    }
  }
  log()->info("扫描完成: 找到 {} 个大文件", files.size());
  return files;
}

std::expected<void, std::string> clean_outcome(std::string_view file_path, std::string_view action,
                                               std::string_view output) {
  const std::string_view printed = trim(output);
  // Done only when the last line is the OK printed after the work: an immutable file's
  // errors carry neither OK nor FAIL.
  const auto lines = split_lines(printed);
  const bool ok = !lines.empty() && trim(lines.back()) == "OK";
  if (printed.find("FAIL") != std::string_view::npos || !ok) {
    log()->error("清理操作未完成: path={}, output={}", file_path, printed);
    return std::unexpected(fmt::format("操作未成功完成: {}", printed));
  }
  log()->info("成功清理文件: path={}, action={}, output={}", file_path, action, printed);
  return {};
}

}  // namespace marvolt::monitor
