/*
 * Carries out one browser command against an SFTP client the caller supplies and turns the reply
 * into a response or a failure. run_sftp_command picks the branch by the command's type; listing
 * and reading have helpers of their own, while the commands that change something go through
 * done_or. Protocol errors pass through failure, which keeps whether the request was sent, so the
 * caller can judge a repeat. Nothing is kept between calls: the helpers work only on the client
 * and on values the coroutine owns.
 */
#include "session/ssh/sftp/interactive.hpp"

#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace marvolt::session::sftp {

namespace {

namespace vs = vaska::sftp;

CommandFailure failure(const vs::SftpError& e) { return {e.text(), e.sent}; }

// Lower-cases through ICU, so letters outside ASCII fold too. The root locale keeps the order the
// same whatever the machine's language setting.
std::string lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

models::SftpEntry entry_of(std::string name, std::string path, std::string_view kind, const vs::SftpAttrs& a,
                           bool lossy) {
  models::SftpEntry e;
  e.name = std::move(name);
  e.path = std::move(path);
  e.kind = std::string(kind);
  e.size = a.size;
  if (a.mtime) e.mtime = *a.mtime;
  e.permissions = a.permissions;
  e.encoding_lossy = lossy;
  return e;
}

// Any failure of the directory read fails the whole listing, but a failed lookup of a single
// link's target does not.
boost::asio::awaitable<CommandOutcome> list(vs::SftpClient& client, std::string path) {
  auto listing = co_await client.list_dir(path);
  if (!listing) co_return CommandOutcome(std::unexpected(failure(listing.error())));
  std::vector<models::SftpEntry> out;
  out.reserve(listing->entries.size());
  for (auto& n : listing->entries) {
    std::string entry_path = join_remote_path(path, n.name);
    // The long name's first letter wins when it is "-" or "d"; otherwise the attributes decide. An
    // entry starting with "l" whose attributes give "other" needs the extra stat below, at the
    // cost of one more round trip for each such link.
    std::string_view kind = kind_from_longname(n.longname).value_or(vs::kind_from_attrs(n.attrs));
    if (kind == "other" && n.longname.starts_with('l')) {
      // A link: its target's kind, when the target can be seen; a dangling one stays "other".
      auto target = co_await client.stat(entry_path);
      if (target) {
        const auto target_kind = vs::kind_from_attrs(*target);
        if (target_kind == "folder" || target_kind == "file") kind = target_kind;
      }
    }
    // Only the kind comes from a link's target; size, time and permissions stay those the listing
    // gave. The name is moved here, so the path had to be built from it earlier.
    out.push_back(entry_of(std::move(n.name), std::move(entry_path), kind, n.attrs, n.lossy));
  }
  sort_listing(out);
  co_return CommandOutcome(Entries{std::move(out)});
}

// Reads one chunk after another until the end of the file, an error or the size limit. The limit
// is passed before it counts: with a limit of 65536, a file of 65536 bytes is returned whole once
// the next read reports the end, while one of 65537 is cut to 65536 and marked truncated.
boost::asio::awaitable<CommandOutcome> read_file(vs::SftpClient& client, std::string path, std::uint64_t max_bytes) {
  max_bytes = std::min(max_bytes, kMaxReadBytes);
  auto handle = co_await client.open(path, vs::open_flags::kRead);
  if (!handle) co_return CommandOutcome(std::unexpected(failure(handle.error())));
  FileData data;
  // Kept aside instead of returned from inside the loop, so that the handle is closed on the
  // failure paths as well.
  std::optional<CommandFailure> failed;
  std::uint64_t offset = 0;
  for (;;) {
    auto got = co_await client.read(*handle, offset, kReadChunk);
    if (!got) {
      failed = failure(got.error());
      break;
    }
    if (!*got) break;  // end of file
    const auto bytes = (*got)->data();
    // Advances by what arrived, not by what was asked for, so a short reply leaves no gap.
    offset += bytes.size();
    data.bytes.insert(data.bytes.end(), bytes.begin(), bytes.end());
    if (data.bytes.size() > max_bytes) {
      data.bytes.resize(max_bytes);
      data.truncated = true;
      break;
    }
    // An empty reply that is not an end of file would leave the offset where it was and repeat the
    // same read forever.
    if (bytes.empty()) {
      failed = CommandFailure{"[PROTOCOL_ERROR] SFTP DATA 响应为空", true};
      break;
    }
  }
  // The result of closing is ignored: the bytes, or the error, are already in hand.
  auto closed = co_await client.close(*handle);
  (void)closed;
  if (failed) co_return CommandOutcome(std::unexpected(std::move(*failed)));
  co_return CommandOutcome(std::move(data));
}

CommandOutcome done_or(std::expected<void, vs::SftpError> r) {
  if (!r) return std::unexpected(failure(r.error()));
  return Done{};
}

}  // namespace

std::string join_remote_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  // The folder "/" with "etc" gives "/etc" rather than "//etc"; "/home" with "a" gives "/home/a".
  if (!folder.ends_with('/')) out += '/';
  out += name;
  return out;
}

// "/var/log/" gives "log", and "log" without any slash is returned as it is.
std::string remote_basename(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Links, devices and an empty long name give nothing, which sends the caller to the attributes.
std::optional<std::string_view> kind_from_longname(std::string_view longname) {
  if (longname.starts_with('-')) return "file";
  if (longname.starts_with('d')) return "folder";
  return std::nullopt;
}

void sort_listing(std::vector<models::SftpEntry>& entries) {
  if (entries.size() < 2) return;
  // The key is computed once per entry, so the comparisons do not repeat the Unicode conversion.
  // Entries are moved out and back, in place of the old order.
  struct Keyed {
    bool folder;
    std::string key;
    models::SftpEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    const bool folder = e.kind == "folder";
    std::string key = lower(e.name);
    keyed.push_back({folder, std::move(key), std::move(e)});
  }
  // The files "b.txt" and "A.txt" with the folder "Zeta" come out as Zeta, A.txt, b.txt. "README"
  // and "readme" have equal keys and keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    return a.key < b.key;  // std::string compares as unsigned bytes
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

boost::asio::awaitable<CommandOutcome> run_sftp_command(vs::SftpClient& client, SftpCommand command) {
  if (auto* c = std::get_if<ListDir>(&command)) co_return co_await list(client, std::move(c->path));
  if (auto* c = std::get_if<Stat>(&command)) {
    // lstat describes a link itself, so the kind here can differ from the one a listing shows,
    // where the target is looked up.
    auto attrs = co_await client.lstat(c->path);
    if (!attrs) co_return CommandOutcome(std::unexpected(failure(attrs.error())));
    auto e = entry_of(remote_basename(c->path), c->path, vs::kind_from_attrs(*attrs), *attrs, false);
    co_return CommandOutcome(Entry{std::move(e)});
  }
  if (auto* c = std::get_if<Mkdir>(&command)) {
    auto r = co_await client.mkdir(c->path);
    co_return done_or(std::move(r));
  }
  if (auto* c = std::get_if<RemoveFile>(&command)) {
    auto r = co_await client.remove(c->path);
    co_return done_or(std::move(r));
  }
  if (auto* c = std::get_if<Rename>(&command)) {
    auto r = co_await client.rename(c->from, c->to);
    co_return done_or(std::move(r));
  }
  if (auto* c = std::get_if<SetPermissions>(&command)) {
    auto r = co_await client.set_permissions(c->path, c->permissions);
    co_return done_or(std::move(r));
  }
  if (auto* c = std::get_if<ReadFile>(&command)) co_return co_await read_file(client, std::move(c->path), c->max_bytes);
  // Reached by the command types not handled above; sent is false because no request was made.
  co_return CommandOutcome(std::unexpected(CommandFailure{"[INTERNAL_ERROR] 传输命令不应走交互持久通道", false}));
}

}  // namespace marvolt::session::sftp
