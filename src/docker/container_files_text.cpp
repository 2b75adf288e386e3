// The container file operations' texts: path and name checks, the readers of the listing and
// read scripts' output, the part file's name and the mode text (no I/O here, so they build on
// their own for fuzzing).
#include "docker/container_files.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>

namespace marvolt::docker {

namespace {

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

// Reads an unsigned decimal field, or gives nothing for an empty, signed-negative, non-digit or
// overflowing one. The listing treats nothing as an unknown value and keeps the row.
std::optional<std::uint64_t> read_decimal(std::string_view field) {
  std::string_view t = utf8::trim(field);
  // std::from_chars takes no plus sign, so one is removed first; a second one fails the digit
  // test.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The same rules in base 8, for the mode field: "0755" and "755" both give 493, and "9" gives
// nothing.
std::optional<std::uint32_t> read_octal(std::string_view field) {
  std::string_view t = utf8::trim(field);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '7'; })) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 8);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The sort key for a name. The root locale keeps the order independent of the machine's language
// settings; the name shown is left as it is.
std::string lower_key(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

DockerArgs container_exec_args(std::string_view container_ref, std::string_view script,
                               const std::vector<std::string>& script_args) {
  // The second "sh" fills $0. Without it the first script argument would land there and every
  // parameter would shift by one.
  DockerArgs out = {"exec", trimmed(container_ref), "sh", "-c", std::string(script), "sh"};
  out.insert(out.end(), script_args.begin(), script_args.end());
  return out;
}

// Works on the text alone: ".." removes the part before it without asking whether that part is a
// link. A result that ends in white space goes through again, and this ends because each further
// round starts with a shorter text.
std::expected<std::string, std::string> validate_container_path(std::string_view path) {
  std::string p = trimmed(path);
  if (p.empty()) return std::unexpected(std::string("容器路径不能为空"));
  // Done before the test for a leading slash, so "\srv\data" is accepted as "/srv/data".
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() > kMaxContainerPath) return std::unexpected(std::string("容器路径过长"));
  if (!p.starts_with('/')) return std::unexpected(std::string("容器路径必须是绝对路径"));
  // The length 3 is needed because the set starts with a zero byte, which would otherwise end the
  // text at once.
  if (p.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected(std::string("容器路径包含非法字符"));
  // These are views into `p`, which must not change until the result has been put together.
  std::vector<std::string_view> kept;
  std::string_view rest = p;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root there is nothing to remove, so "/.." stays "/".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return std::string("/");
  // A last part ending in white space ("/a /" gives "/a ") would read differently when checked
  // again; the form handed on is the one that checks to itself.
  if (utf8::trim_end(out).size() != out.size()) return validate_container_path(out);
  return out;
}

// Judges the trimmed name but hands nothing back; the caller still holds the name as given. Only
// "." and ".." are refused for their dots, so ".hidden" passes.
std::expected<void, std::string> validate_file_name(std::string_view name) {
  const std::string_view n = utf8::trim(name);
  if (n.empty()) return std::unexpected(std::string("文件名不能为空"));
  if (n == "." || n == ".." || n.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string("文件名不能包含路径分隔符"));
  if (n.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::unexpected(std::string("文件名包含非法字符"));
  return {};
}

// Expects lines of kind, size, modification time, octal mode and name, separated by tabs. It is
// all or nothing: the first line that does not fit ends the parse with an error, so stray output
// is not shown as files.
std::expected<std::vector<models::ContainerFileEntry>, std::string> parse_container_dir_listing(
    std::string_view dir_text, std::string_view output) {
  auto dir = validate_container_path(dir_text);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::vector<models::ContainerFileEntry> rows;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    // Also takes the "\r" off lines that end in "\r\n".
    line = utf8::trim_end(line);
    if (line.empty()) continue;
    std::string_view fields[5];
    std::size_t count = 0;
    std::string_view rest = line;
    // Stops after four tabs so that the name, the last field, may contain tabs itself.
    while (count < 4) {
      const auto tab = rest.find('\t');
      if (tab == std::string_view::npos) break;
      fields[count++] = rest.substr(0, tab);
      rest.remove_prefix(tab + 1);
    }
    fields[count++] = rest;
    if (count != 5) return std::unexpected("解析容器目录失败: " + std::string(line));
    const std::string_view name = fields[4];
    if (auto ok = validate_file_name(name); !ok) return std::unexpected(std::move(ok.error()));
    models::ContainerFileEntry e;
    e.kind = fields[0] == "file" || fields[0] == "folder" || fields[0] == "other" ? std::string(fields[0]) : "other";
    e.name = std::string(name);
    // The root is handled apart, since joining with a slash would give "//etc".
    if (*dir == "/") {
      e.path = "/" + trimmed(name);
    } else {
      std::string_view d = *dir;
      while (d.ends_with('/')) d.remove_suffix(1);
      e.path = std::string(d) + "/" + trimmed(name);
    }
    e.size = read_decimal(fields[1]);
    e.mtime = read_decimal(fields[2]);
    e.permissions = read_octal(fields[3]);
    rows.push_back(std::move(e));
  }
  // Keys are made once per row, not at each comparison, and the sort moves indices so that rows
  // and keys stay matched.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const auto& r : rows) keys.push_back(lower_key(r.name));
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Folders first, then by key; names that differ only in case, such as "README" and "readme",
  // keep the script's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool fa = rows[a].kind == "folder", fb = rows[b].kind == "folder";
    if (fa != fb) return fa;
    return keys[a] < keys[b];
  });
  std::vector<models::ContainerFileEntry> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once, so no row is moved from twice.
  for (auto i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::expected<models::FileReadResult, std::string> parse_container_file_read(std::string_view output) {
  // Searches from the end, because the script's own marker follows the data.
  const auto at = output.rfind(kTruncationMarker);
  if (at == std::string_view::npos) return std::unexpected(std::string("容器文件读取结果缺少结束标记"));
  std::string_view data = output.substr(0, at);
  while (!data.empty() && (data.front() == '\r' || data.front() == '\n')) data.remove_prefix(1);
  while (!data.empty() && (data.back() == '\r' || data.back() == '\n')) data.remove_suffix(1);
  models::FileReadResult r;
  r.data_base64.reserve(data.size());
  // Unicode white space anywhere goes; the rest is taken as it came.
  for (char32_t cp : utf8::code_points(data))
    if (!utf8::is_white_space(cp)) utf8::append(r.data_base64, cp);
  const std::string_view after = utf8::trim_start(output.substr(at + kTruncationMarker.size()));
  r.truncated = after.starts_with('1');
  return r;
}

// Needs a normalised absolute target. For "/x" the folder part is empty and the result starts with
// "/.x".
std::string part_path_for(std::string_view target, std::string_view random) {
  const auto slash = target.rfind('/');
  const std::string_view dir = target.substr(0, slash);
  std::string_view name = target.substr(slash + 1);
  // "." + name + ".marvolt-" + 6 + ".part" within 255 bytes, cut at a character boundary.
  const std::size_t room = 255 - (1 + 9 + random.size() + 5);
  if (name.size() > room) {
    // Steps back while the byte at the cut continues a UTF-8 character: with room for 234 bytes
    // and a three-byte character at 233 to 235, the cut moves to 233 and drops it whole.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return fmt::format("{}/.{}.marvolt-{}.part", dir, name, random);
}

// The mask removes the set-user-ID, set-group-ID and sticky bits: octal 4755 gives "755".
std::string mode_text(std::uint32_t permissions) { return fmt::format("{:o}", permissions & 0777u); }

}  // namespace marvolt::docker
