#include "docker/container_files.hpp"

#include "runtime/base64.hpp"
#include "runtime/blocking.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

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

// Puts the finished part ($1) in place of the target ($2). A part shorter or longer than the
// data sent ($3 bytes) is refused first: some base64 tools ignore a failed write (a full disk)
// and exit 0.
//
// A plain file (one name, no link) or a new one is replaced by renaming the part over it, once
// the part carries the target's owner and mode: the old content stays whole until the new one
// is complete, whatever the disk does. Otherwise (a symbolic link, more names for the same
// file, an owner this user cannot give, a file mounted over) the content is copied into the
// target, which keeps what it is. That copy empties the target first, so it is refused while
// the file system holding the target cannot take the new content beyond the old; a copy that
// still fails keeps the part and names it, since the target may be cut by then.
const std::string_view CONTAINER_WRITE_COMMIT_SCRIPT = R"sh(
part=$1
target=$2
size=$3
if have=$(wc -c < "$part" 2>/dev/null) && ! [ "$have" -eq "$size" ] 2>/dev/null; then
  rm -f "$part"
  printf '容器文件写入不完整: 已写入 %s 字节，应为 %s 字节\n' "$have" "$size" >&2
  exit 1
fi
if [ -d "$target" ]; then
  rm -f "$part"
  printf '不是普通文件: %s\n' "$target" >&2
  exit 2
fi
if [ -L "$target" ]; then
  :
elif [ ! -e "$target" ]; then
  mv -f "$part" "$target" 2>/dev/null && exit 0
elif [ -f "$target" ] && [ "$(stat -c %h "$target" 2>/dev/null)" = 1 ] &&
  mode=$(stat -c %a "$target" 2>/dev/null) && owner=$(stat -c %u:%g "$target" 2>/dev/null) &&
  mine=$(stat -c %u:%g "$part" 2>/dev/null) &&
  { [ "$owner" = "$mine" ] || chown "$owner" "$part" 2>/dev/null; } &&
  chmod "$mode" "$part" 2>/dev/null && [ "$(stat -c %a "$part" 2>/dev/null)" = "$mode" ] &&
  mv -f "$part" "$target" 2>/dev/null; then
  exit 0
fi
old=$(stat -L -c %s "$target" 2>/dev/null)
case $old in ''|*[!0-9]*) old=0 ;; esac
free=$( { df -P "$target" 2>/dev/null || df -P "${part%/*}/" 2>/dev/null; } |
  { read -r header; read -r fs blocks used avail rest; printf %s "$avail"; } )
case $free in
  ''|*[!0-9]*) ;;
  *)
    need=$(( (size + 4095) / 4096 * 4 - old / 4096 * 4 ))
    if [ "$need" -gt "$free" ]; then
      rm -f "$part"
      printf '容器内空间不足，原文件未改动: 还需 %s KB，可用 %s KB\n' "$need" "$free" >&2
      exit 1
    fi
    ;;
esac
if err=$( { cat "$part" > "$target"; } 2>&1 ); then
  rm -f "$part"
  exit 0
fi
printf '写入容器文件失败: %s；新内容已保存在 %s\n' "${err:-cat}" "$part" >&2
exit 1
)sh";

const std::string_view CONTAINER_REMOVE_PART_SCRIPT = R"(rm -f "$1")";

namespace {

constexpr std::string_view kMkdirScript = R"(mkdir -p "$1")";
constexpr std::string_view kRemoveScript = R"(rm -rf "$1")";
constexpr std::string_view kRenameScript = R"(mv "$1" "$2")";
constexpr std::string_view kChmodScript = R"(chmod "$1" "$2")";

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

boost::asio::awaitable<std::expected<DockerCommandOutput, std::string>> run_container_script(
    std::string session_id, std::string container_ref, std::string script, std::vector<std::string> script_args,
    std::uint64_t timeout_secs) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  DockerArgs args = container_exec_args(container_ref, script, script_args);
  co_return co_await run_remote_docker_command(std::move(session_id), std::move(args), timeout_secs);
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

Outcome<void> container_set_permissions(std::string session_id, std::string container_ref, std::string path,
                                        std::uint32_t permissions) {
  if (auto ok = validate_docker_object_ref(container_ref); !ok) co_return std::unexpected(std::move(ok.error()));
  auto p = validate_container_path(path);
  if (!p) co_return std::unexpected(std::move(p.error()));
  std::vector<std::string> args = {mode_text(permissions), *p};
  co_return co_await run_for_null(std::move(session_id), std::move(container_ref), kChmodScript, std::move(args), 20);
}

}  // namespace marvolt::docker
