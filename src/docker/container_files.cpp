#include "docker/container_files.hpp"

#include "runtime/base64.hpp"
#include "runtime/blocking.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace marvolt::docker {

const std::string_view CONTAINER_LIST_SCRIPT = R"(
dir=$1
if [ ! -d "$dir" ]; then
  printf '不是目录: %s\n' "$dir" >&2
  exit 2
fi
if ! command -v find >/dev/null 2>&1 || ! command -v stat >/dev/null 2>&1; then
  printf '容器内缺少 find/stat，无法浏览文件系统\n' >&2
  exit 127
fi
find "$dir" -mindepth 1 -maxdepth 1 -exec sh -c '
for p do
  name=${p##*/}
  if [ -d "$p" ]; then
    kind=folder
  elif [ -f "$p" ]; then
    kind=file
  else
    kind=other
  fi
  size=$(stat -c %s "$p" 2>/dev/null || stat -f %z "$p" 2>/dev/null || echo 0)
  mtime=$(stat -c %Y "$p" 2>/dev/null || stat -f %m "$p" 2>/dev/null || echo 0)
  perm=$(stat -c %a "$p" 2>/dev/null || stat -f %Lp "$p" 2>/dev/null || echo 0)
  printf "%s\t%s\t%s\t%s\t%s\n" "$kind" "$size" "$mtime" "$perm" "$name"
done
' sh {} +
)";

const std::string_view CONTAINER_READ_SCRIPT = R"(
path=$1
max_bytes=$2
if [ ! -f "$path" ]; then
  printf '不是普通文件: %s\n' "$path" >&2
  exit 2
fi
if ! command -v base64 >/dev/null 2>&1; then
  printf '容器内缺少 base64，无法读取文件\n' >&2
  exit 127
fi
size=$(stat -c %s "$path" 2>/dev/null || stat -f %z "$path" 2>/dev/null || echo 0)
truncated=0
if [ "$size" -gt "$max_bytes" ] 2>/dev/null; then
  if command -v head >/dev/null 2>&1; then
    head -c "$max_bytes" "$path" | base64 | tr -d '\n'
    truncated=1
  else
    printf '文件超过读取上限，且容器内缺少 head\n' >&2
    exit 2
  fi
else
  base64 "$path" | tr -d '\n'
fi
printf '\n__CALVEX_DOCKER_FILE_TRUNCATED__:%s\n' "$truncated"
)";

// Creates the missing parents and the target, or empties it: new files and empty saves.
const std::string_view CONTAINER_WRITE_INIT_SCRIPT = R"(
target=$1
dir=${target%/*}
if [ "$dir" != "$target" ] && [ -n "$dir" ]; then
  mkdir -p "$dir"
fi
: > "$target"
)";

// Creates the missing parents of the target ($1) and the part file beside it ($2), which
// must not exist yet (a name planted there is refused, never followed).
const std::string_view CONTAINER_WRITE_PART_SCRIPT = R"(
target=$1
part=$2
dir=${target%/*}
if [ "$dir" != "$target" ] && [ -n "$dir" ]; then
  mkdir -p "$dir"
fi
set -C
: > "$part"
)";

// Appends one chunk of base64 text ($2) to the part file ($1).
const std::string_view CONTAINER_WRITE_CHUNK_SCRIPT = R"(
target=$1
chunk=$2
if ! command -v base64 >/dev/null 2>&1; then
  printf '容器内缺少 base64，无法写入文件\n' >&2
  exit 127
fi
printf %s "$chunk" | base64 -d >> "$target"
)";

// Copies the finished part ($1) over the target ($2), which keeps its mode and owner, and
// removes the part whatever the copy did. A part shorter or longer than the data sent ($3
// bytes) is refused first: some base64 tools ignore a failed write (a full disk) and exit 0.
const std::string_view CONTAINER_WRITE_COMMIT_SCRIPT = R"(
if size=$(wc -c < "$1" 2>/dev/null) && ! [ "$size" -eq "$3" ] 2>/dev/null; then
  rm -f "$1"
  printf '容器文件写入不完整: 已写入 %s 字节，应为 %s 字节\n' "$size" "$3" >&2
  exit 1
fi
if cat "$1" > "$2"; then
  rm -f "$1"
else
  status=$?
  rm -f "$1"
  exit "$status"
fi
)";

const std::string_view CONTAINER_REMOVE_PART_SCRIPT = R"(rm -f "$1")";

namespace {

constexpr std::string_view kMkdirScript = R"(mkdir -p "$1")";
constexpr std::string_view kRemoveScript = R"(rm -rf "$1")";
constexpr std::string_view kRenameScript = R"(mv "$1" "$2")";
constexpr std::string_view kChmodScript = R"(chmod "$1" "$2")";

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

std::optional<std::uint64_t> read_decimal(std::string_view field) {
  std::string_view t = utf8::trim(field);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> read_octal(std::string_view field) {
  std::string_view t = utf8::trim(field);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '7'; })) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 8);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The full Unicode lower-case form, compared byte by byte.
std::string lower_key(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string random_token() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

std::string io_error_text(int e) { return std::strerror(e); }

// Runs the script and keeps only success or failure.
Outcome<void> run_for_null(std::string session_id, std::string container_ref, std::string_view script,
                           std::vector<std::string> args, std::uint64_t timeout_secs) {
  auto out = co_await run_container_script(std::move(session_id), std::move(container_ref), std::string(script),
                                           std::move(args), timeout_secs);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return std::expected<void, std::string>();
}

struct LocalFile {
  std::vector<std::uint8_t> bytes;
};

std::expected<LocalFile, std::string> read_local_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("读取本地文件信息失败: " + io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("只能上传普通文件"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTransferBytes)
    return std::unexpected(fmt::format("文件超过容器上传上限（{} MB）", 64));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("读取本地文件失败: " + io_error_text(errno));
  LocalFile f;
  // A file that grows while it is read is taken up to the ceiling, and refused beyond it.
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected("读取本地文件失败: " + io_error_text(e));
    }
    if (n == 0) break;
    f.bytes.insert(f.bytes.end(), buffer.data(), buffer.data() + n);
    if (f.bytes.size() > kMaxTransferBytes) {
      ::close(fd);
      return std::unexpected(fmt::format("文件超过容器上传上限（{} MB）", 64));
    }
  }
  ::close(fd);
  return f;
}

std::expected<void, std::string> write_local_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("写入本地文件失败: " + io_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected("写入本地文件失败: " + io_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected("写入本地文件失败: " + io_error_text(errno));
  return {};
}

}  // namespace

DockerArgs container_exec_args(std::string_view container_ref, std::string_view script,
                               const std::vector<std::string>& script_args) {
  DockerArgs out = {"exec", trimmed(container_ref), "sh", "-c", std::string(script), "sh"};
  out.insert(out.end(), script_args.begin(), script_args.end());
  return out;
}

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_container_script(
    std::string session_id, std::string container_ref, std::string script, std::vector<std::string> script_args,
    std::uint64_t timeout_secs) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  DockerArgs args = container_exec_args(container_ref, script, script_args);
  co_return co_await run_remote_docker_command(std::move(session_id), std::move(args), timeout_secs);
}

std::expected<std::string, std::string> validate_container_path(std::string_view path) {
  std::string p = trimmed(path);
  if (p.empty()) return std::unexpected(std::string("容器路径不能为空"));
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() > kMaxContainerPath) return std::unexpected(std::string("容器路径过长"));
  if (!p.starts_with('/')) return std::unexpected(std::string("容器路径必须是绝对路径"));
  if (p.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected(std::string("容器路径包含非法字符"));
  std::vector<std::string_view> kept;
  std::string_view rest = p;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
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
  return out.empty() ? std::string("/") : out;
}

std::expected<void, std::string> validate_file_name(std::string_view name) {
  const std::string_view n = utf8::trim(name);
  if (n.empty()) return std::unexpected(std::string("文件名不能为空"));
  if (n == "." || n == ".." || n.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string("文件名不能包含路径分隔符"));
  if (n.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::unexpected(std::string("文件名包含非法字符"));
  return {};
}

std::expected<std::vector<models::ContainerFileEntry>, std::string> parse_container_dir_listing(
    std::string_view dir_text, std::string_view output) {
  auto dir = validate_container_path(dir_text);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::vector<models::ContainerFileEntry> rows;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    line = utf8::trim_end(line);
    if (line.empty()) continue;
    std::string_view fields[5];
    std::size_t count = 0;
    std::string_view rest = line;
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
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const auto& r : rows) keys.push_back(lower_key(r.name));
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool fa = rows[a].kind == "folder", fb = rows[b].kind == "folder";
    if (fa != fb) return fa;
    return keys[a] < keys[b];
  });
  std::vector<models::ContainerFileEntry> sorted;
  sorted.reserve(rows.size());
  for (auto i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::expected<models::FileReadResult, std::string> parse_container_file_read(std::string_view output) {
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

std::string part_path_for(std::string_view target, std::string_view random) {
  const auto slash = target.rfind('/');
  const std::string_view dir = target.substr(0, slash);
  std::string_view name = target.substr(slash + 1);
  // "." + name + ".marvolt-" + 6 + ".part" within 255 bytes, cut at a character boundary.
  const std::size_t room = 255 - (1 + 9 + random.size() + 5);
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return fmt::format("{}/.{}.marvolt-{}.part", dir, name, random);
}

Outcome<models::FileReadResult> read_container_file(std::string session_id, std::string container_ref,
                                                    std::string path, std::uint64_t max_bytes) {
  auto normalised = validate_container_path(path);
  if (!normalised) co_return std::unexpected(std::move(normalised.error()));
  std::vector<std::string> args = {*normalised, std::to_string(max_bytes)};
  auto out = co_await run_container_script(std::move(session_id), std::move(container_ref),
                                           std::string(CONTAINER_READ_SCRIPT), std::move(args), 60);
  if (!out) co_return std::unexpected(std::move(out.error()));
  // A tool that complained (an unreadable file) would otherwise read as empty data, which a
  // save would then write back.
  if (auto complaint = utf8::trim(out->stderr_text); !complaint.empty()) co_return std::unexpected(std::string(complaint));
  co_return parse_container_file_read(out->stdout_text);
}

Outcome<void> write_container_file(std::string session_id, std::string container_ref, std::string path,
                                   std::vector<std::uint8_t> data) {
  auto normalised = validate_container_path(path);
  if (!normalised) co_return std::unexpected(std::move(normalised.error()));
  if (data.empty()) {
    std::vector<std::string> args = {*normalised};
    co_return co_await run_for_null(std::move(session_id), std::move(container_ref), CONTAINER_WRITE_INIT_SCRIPT,
                                    std::move(args), 20);
  }
  // The data goes to a part file beside the target; the target changes only once all of it
  // has arrived, so a failed chunk (a full disk, a missing tool) leaves the old content.
  const std::string part = part_path_for(*normalised, random_token());
  {
    std::vector<std::string> args = {*normalised, part};
    auto made = co_await run_for_null(session_id, container_ref, CONTAINER_WRITE_PART_SCRIPT, std::move(args), 20);
    if (!made) co_return made;
  }
  std::expected<void, std::string> status;
  for (std::size_t at = 0; at < data.size() && status; at += kWriteChunkBytes) {
    const std::size_t n = std::min(kWriteChunkBytes, data.size() - at);
    std::vector<std::string> args = {part, base64::encode(std::span(data).subspan(at, n))};
    auto sent = co_await run_for_null(session_id, container_ref, CONTAINER_WRITE_CHUNK_SCRIPT, std::move(args), 30);
    if (!sent) status = std::unexpected(std::move(sent.error()));
  }
  if (!status) {
    std::vector<std::string> args = {part};
    (void)co_await run_for_null(std::move(session_id), std::move(container_ref), CONTAINER_REMOVE_PART_SCRIPT,
                                std::move(args), 20);
    co_return status;
  }
  std::vector<std::string> args = {part, *normalised, std::to_string(data.size())};
  co_return co_await run_for_null(std::move(session_id), std::move(container_ref), CONTAINER_WRITE_COMMIT_SCRIPT,
                                  std::move(args), 30);
}

Outcome<std::vector<models::ContainerFileEntry>> container_list_dir(std::string session_id, std::string container_ref,
                                                                    std::string path) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto normalised = validate_container_path(path);
  if (!normalised) co_return std::unexpected(std::move(normalised.error()));
  std::vector<std::string> args = {*normalised};
  auto out = co_await run_container_script(std::move(session_id), std::move(container_ref),
                                           std::string(CONTAINER_LIST_SCRIPT), std::move(args), 30);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return parse_container_dir_listing(*normalised, out->stdout_text);
}

Outcome<models::FileReadResult> container_read_file(std::string session_id, std::string container_ref,
                                                    std::string path, std::optional<std::uint64_t> max_bytes) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  const std::uint64_t limit = std::clamp<std::uint64_t>(max_bytes.value_or(kDefaultReadBytes), 1, kMaxTransferBytes);
  co_return co_await read_container_file(std::move(session_id), std::move(container_ref), std::move(path), limit);
}

Outcome<void> container_write_file(std::string session_id, std::string container_ref, std::string path,
                                   std::string data_base64) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto data = base64::decode_reporting_offsets(utf8::trim(data_base64));
  if (!data) co_return std::unexpected("文件内容 Base64 解码失败: " + data.error());
  if (data->size() > kMaxTransferBytes)
    co_return std::unexpected(fmt::format("文件超过容器文件写入上限（{} MB）", 64));
  co_return co_await write_container_file(std::move(session_id), std::move(container_ref), std::move(path),
                                          std::move(*data));
}

Outcome<void> container_upload_file(std::string session_id, std::string container_ref, std::string local_path,
                                    std::string container_path) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto reader = [local_path] { return read_local_file(local_path); };
  auto read = co_await runtime::run_blocking(std::move(reader));
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!*read) co_return std::unexpected(std::move(read->error()));
  co_return co_await write_container_file(std::move(session_id), std::move(container_ref), std::move(container_path),
                                          std::move((*read)->bytes));
}

Outcome<void> container_download_file(std::string session_id, std::string container_ref, std::string container_path,
                                      std::string local_path) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto read = co_await read_container_file(std::move(session_id), std::move(container_ref), std::move(container_path),
                                           kMaxTransferBytes);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (read->truncated) co_return std::unexpected(fmt::format("文件超过容器下载上限（{} MB）", 64));
  auto bytes = base64::decode_reporting_offsets(read->data_base64);
  if (!bytes) co_return std::unexpected("容器文件 Base64 解码失败: " + bytes.error());
  auto writer = [local_path, bytes = std::move(*bytes)] { return write_local_file(local_path, bytes); };
  auto written = co_await runtime::run_blocking(std::move(writer));
  if (!written) co_return std::unexpected("写入本地文件失败: " + written.error());
  co_return std::move(*written);
}

Outcome<void> container_create_file(std::string session_id, std::string container_ref, std::string path) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  std::vector<std::uint8_t> nothing;
  co_return co_await write_container_file(std::move(session_id), std::move(container_ref), std::move(path),
                                          std::move(nothing));
}

Outcome<void> container_mkdir(std::string session_id, std::string container_ref, std::string path) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto p = validate_container_path(path);
  if (!p) co_return std::unexpected(std::move(p.error()));
  std::vector<std::string> args = {*p};
  co_return co_await run_for_null(std::move(session_id), std::move(container_ref), kMkdirScript, std::move(args), 20);
}

Outcome<void> container_remove_path(std::string session_id, std::string container_ref, std::string path) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto p = validate_container_path(path);
  if (!p) co_return std::unexpected(std::move(p.error()));
  if (*p == "/") co_return std::unexpected(std::string("不允许删除容器根目录"));
  std::vector<std::string> args = {*p};
  co_return co_await run_for_null(std::move(session_id), std::move(container_ref), kRemoveScript, std::move(args), 30);
}

Outcome<void> container_rename_path(std::string session_id, std::string container_ref, std::string from,
                                    std::string to) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto f = validate_container_path(from);
  if (!f) co_return std::unexpected(std::move(f.error()));
  auto t = validate_container_path(to);
  if (!t) co_return std::unexpected(std::move(t.error()));
  if (*f == "/" || *t == "/") co_return std::unexpected(std::string("不允许重命名容器根目录"));
  std::vector<std::string> args = {*f, *t};
  co_return co_await run_for_null(std::move(session_id), std::move(container_ref), kRenameScript, std::move(args), 30);
}

std::string mode_text(std::uint32_t permissions) { return fmt::format("{:o}", permissions & 0777u); }

Outcome<void> container_set_permissions(std::string session_id, std::string container_ref, std::string path,
                                        std::uint32_t permissions) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto p = validate_container_path(path);
  if (!p) co_return std::unexpected(std::move(p.error()));
  std::vector<std::string> args = {mode_text(permissions), *p};
  co_return co_await run_for_null(std::move(session_id), std::move(container_ref), kChmodScript, std::move(args), 20);
}

}  // namespace marvolt::docker
