/*
 * Serves two calls from the page: one asks the update servers for a newer release, the other
 * downloads, verifies and installs a release that an earlier check offered. A check stores the
 * manifest in a process-wide table under a number, and an install takes back only that number, so
 * its URL and signature come from the table and not from the page. Network and disk work runs on
 * the blocking pool and answers through the call's responder, while bad arguments are rejected
 * before anything is posted. A mutex guards the table, and an atomic flag admits one install at a
 * time.
 */
#include "shell/updater.hpp"

#include "dispatch/args.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "shell/bridge.hpp"
#include "shell/plugin_support.hpp"
#include "shell/updater_http.hpp"
#include "shell/updater_install.hpp"
#include "shell/updater_manifest.hpp"
#include "shell/updater_signature.hpp"

#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unistd.h>

namespace marvolt::shell::updater {
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Target and architecture fill in the endpoint address and also the comment expected in the
// signature. On an architecture not listed here kArch is undeclared and the build stops.
constexpr std::string_view kTarget = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#endif

auto log() { return logging::get("marvolt_lib::updater"); }

// An empty variable counts as unset, so it cannot blank out a configured value.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The override counts only when the whole text is a positive number: "1500" gives 1500 ms, while
// "1500ms", "0" and "-5" leave the default in place.
HttpLimits limits() {
  HttpLimits l;
  if (auto ms = env("MARVOLT_UPDATE_STALL_MS")) {
    long value = 0;
    auto [end, ec] = std::from_chars(ms->data(), ms->data() + ms->size(), value);
    if (ec == std::errc() && end == ms->data() + ms->size() && value > 0) l.stall = std::chrono::milliseconds(value);
  }
  return l;
}

// The largest package taken; MARVOLT_UPDATE_MAX_PACKAGE_MIB replaces it for the tests, whose
// copy of the program is a sanitizer build larger than any release.
std::uint64_t package_limit() {
  if (auto mib = env("MARVOLT_UPDATE_MAX_PACKAGE_MIB")) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(mib->data(), mib->data() + mib->size(), value);
    // The upper bound also keeps the product small: 4096 MiB is 2^32 bytes, far from overflowing
    // 64 bits. A value outside the range falls back to kMaxPackageBytes.
    if (ec == std::errc() && end == mib->data() + mib->size() && value > 0 && value <= 4096) return value * 1024 * 1024;
  }
  return kMaxPackageBytes;
}

// The override replaces the whole configured list. Without it and without a context the list is
// empty, and check() then rejects with its initial error text.
std::vector<std::string> endpoints(const PluginCall& call) {
  if (auto e = env("MARVOLT_UPDATE_ENDPOINT")) return {*e};
  return call.context ? call.context->config.updater.endpoints : std::vector<std::string>{};
}

std::string pubkey(const PluginCall& call) {
  if (auto k = env("MARVOLT_UPDATE_PUBKEY")) return *k;
  return call.context ? call.context->config.updater.pubkey : std::string();
}

// Updates the page was told about, by resource id; the newest few are kept.
struct Offered {
  std::mutex mutex;
  std::map<std::uint64_t, UpdateManifest> updates;
  std::uint64_t next = 1;
  std::atomic<bool> installing{false};
};

Offered& offered() {
  // Never deleted, so a pool thread still at work while the process ends does not meet a destroyed
  // mutex.
  static auto* o = new Offered();
  return *o;
}

std::uint64_t remember(UpdateManifest manifest) {
  auto& o = offered();
  std::lock_guard lock(o.mutex);
  const std::uint64_t rid = o.next++;
  // Numbers only grow and the map is ordered by them, so begin() is the oldest offer: the ninth
  // one pushes out number 1 and leaves 2 to 9.
  o.updates.emplace(rid, std::move(manifest));
  while (o.updates.size() > 8) o.updates.erase(o.updates.begin());
  return rid;
}

// Returns a copy, so an install keeps its manifest after the lock is released, even if later
// checks push the entry out. The entry stays in the table, so a failed install can be tried again
// with the same number.
std::optional<UpdateManifest> offered_update(std::uint64_t rid) {
  auto& o = offered();
  std::lock_guard lock(o.mutex);
  auto it = o.updates.find(rid);
  if (it == o.updates.end()) return std::nullopt;
  return it->second;
}

// What the check answers: nothing (no update), an offered update, or an error.
std::expected<std::optional<UpdateManifest>, std::string> ask_server(const std::string& endpoint,
                                                                     const context::SemanticVersion& running) {
  const std::string url = context::fill_update_endpoint(endpoint, kTarget, kArch, context::to_string(running));
  if (auto ok = check_fetch_url(url); !ok) return std::unexpected(ok.error());
  auto answer = http_get(url, kMaxManifestBytes, limits());
  if (!answer) return std::unexpected(answer.error());
  // A 204, like a manifest that is not newer, is a successful answer holding an empty optional.
  // Only an error makes check() go on to the next endpoint.
  if (answer->status == 204) return std::optional<UpdateManifest>();
  if (answer->status != 200) return std::unexpected(fmt::format("the update server answered HTTP {}", answer->status));
  auto manifest = parse_manifest(answer->body);
  if (!manifest) return std::unexpected(manifest.error());
  if (!is_newer(manifest->version, running)) return std::optional<UpdateManifest>();
  return std::optional<UpdateManifest>(std::move(*manifest));
}

void check(const PluginCall& call) {
  const auto running = call.context ? call.context->package_info.version : context::SemanticVersion{};
  // The endpoints are tried in order and the first usable answer ends the search, even when it is
  // "no update". If the first endpoint fails and the second answers 204, the page gets null; if
  // all fail, it gets the last error. The list and version are copied in, so the task does not
  // depend on the call object.
  boost::asio::post(runtime::blocking(), [responder = call.responder, list = endpoints(call), running] {
    std::string error = "no update endpoint is configured";
    for (const auto& endpoint : list) {
      auto result = ask_server(endpoint, running);
      if (!result) {
        error = result.error();
        continue;
      }
      if (!*result) {
        log()->info("[updater] 已是最新版本 {}", context::to_string(running));
        responder->resolve("null");
        return;
      }
      const UpdateManifest& m = **result;
      log()->info("[updater] 发现新版本 {}", m.version_text);
      json::object raw{{"version", m.version_text}, {"notes", m.notes}, {"pub_date", m.pub_date}, {"url", m.url}};
      json::object answer{{"currentVersion", context::to_string(running)},
                          {"version", m.version_text},
                          {"date", m.pub_date.empty() ? json::value(nullptr) : json::value(m.pub_date)},
                          {"body", m.notes},
                          {"rawJson", std::move(raw)}};
      answer["rid"] = remember(m);
      responder->resolve(json::serialize(answer));
      return;
    }
    log()->warn("[updater] 检查更新失败: {}", error);
    responder->reject(json::string(error));
  });
}

// Progress for the page, a message at most every 256 KiB or 100 ms.
class ProgressChannel {
 public:
  ProgressChannel(std::weak_ptr<PageConnection> page, std::uint32_t id) : page_(std::move(page)), id_(id) {}

  // The page is held weakly: once it is gone its messages are dropped, while the download goes on.
  void send(json::object message) {
    if (auto p = page_.lock()) p->send(channel_frame(id_, message));
  }
  void started(std::optional<std::uint64_t> length) {
    json::object data;
    data["contentLength"] = length ? json::value(*length) : json::value(nullptr);
    send({{"event", "Started"}, {"data", std::move(data)}});
    last_ = std::chrono::steady_clock::now();
  }
  // Adds up small chunks. Sixteen quick chunks of 16 KiB reach 256 KiB and leave as one message;
  // on a slow link the 100 ms rule sends sooner. Each chunkLength counts the bytes since the
  // previous message, not the total.
  void received(std::size_t n) {
    pending_ += n;
    const auto now = std::chrono::steady_clock::now();
    if (pending_ >= 256 * 1024 || now - last_ >= 100ms) flush(now);
  }
  // The rest is flushed first, so the chunk lengths add up to the bytes received before "Finished"
  // is sent.
  void finished() {
    flush(std::chrono::steady_clock::now());
    send({{"event", "Finished"}});
  }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    if (pending_ == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
    last_ = now;
  }

  std::weak_ptr<PageConnection> page_;
  std::uint32_t id_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

std::expected<void, std::string> download_and_install(const UpdateManifest& update, const std::string& key_text,
                                                      ProgressChannel& progress) {
  // Tested first, so that nothing is fetched for a program file that cannot be replaced.
  const auto& program = program_path();
  if (auto ok = check_replaceable(program); !ok) return ok;

  // Everything that can be checked before the download: the key, the signer and the comment.
  auto key = parse_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = verify_trusted_part(*key, *signature); !ok) return ok;
  // The comment ties the signature to one version, target and architecture. Without this
  // comparison a correctly signed package of another release or architecture would pass.
  const std::string wanted = expected_trusted_comment(update.version_text, kTarget, kArch);
  if (signature->trusted_comment != wanted) {
    return std::unexpected(fmt::format("the update signature is for \"{}\", not for \"{}\"", signature->trusted_comment, wanted));
  }

  auto download = create_download_file(program);
  if (!download) return std::unexpected(download.error());
  // The lambda gathers every early return into one result, so the descriptor is closed on each
  // path and the file is removed after any failure.
  auto result = [&]() -> std::expected<void, std::string> {
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) { progress.started(length); };
    events.received = [&](std::size_t n) { progress.received(n); };
    const std::uint64_t limit = package_limit();
    auto got = http_download(update.url, download->fd, limit, limits(), events);
    if (!got) return std::unexpected(got.error());
    // Tells the page that the bytes have arrived, not that they are good. A later verification or
    // install failure reaches it through the rejected call.
    progress.finished();
    // Must come before install_file: until this passes, the downloaded bytes themselves are
    // unchecked.
    if (auto ok = verify_file(*key, *signature, download->path, limit); !ok) return ok;
    return install_file(*download, program);
  }();
  ::close(download->fd);
  if (!result) {
    // An error from the removal is dropped so that the page hears the one that ended the update.
    std::error_code ignored;
    std::filesystem::remove(download->path, ignored);
  }
  return result;
}

void download_and_install_row(const PluginCall& call) {
  const auto* rid = plugin::member(call, "rid");
  if (!rid) return plugin::reject_invalid(call, "rid", plugin::missing_text(call, "rid"));
  // The JSON parser stores a number that fits as a signed integer, so 3 arrives as int64. Both
  // forms are taken; -1, 1.5 and "3" are refused.
  if (!rid->is_uint64() && !(rid->is_int64() && rid->as_int64() >= 0)) {
    return plugin::reject_invalid(call, "rid", "invalid type: expected a resource id");
  }
  const auto* channel = plugin::member(call, "onEvent");
  if (!channel) return plugin::reject_invalid(call, "onEvent", plugin::missing_text(call, "onEvent"));
  const auto channel_id = channel->is_string() ? dispatch::parse_channel_reference(channel->as_string()) : std::nullopt;
  if (!channel_id) {
    return plugin::reject_invalid(call, "onEvent", dispatch::invalid_channel_text(channel->is_string() ? std::string_view(channel->as_string()) : ""));
  }
  auto update = offered_update(rid->to_number<std::uint64_t>());
  if (!update) return plugin::reject_text(call, "this update is no longer known; check for updates again");
  // exchange() sets the flag and returns its old value in one step, so of two simultaneous calls
  // only one goes on. It is the last check, so no rejection above leaves the flag set.
  if (offered().installing.exchange(true)) return plugin::reject_text(call, "an update is already being installed");
  boost::asio::post(runtime::blocking(), [responder = call.responder, page = std::weak_ptr<PageConnection>(call.page),
                                          id = *channel_id, update = std::move(*update), key = pubkey(call)] {
    ProgressChannel progress(page, id);
    log()->info("[updater] 下载并安装 {}", update.version_text);
    auto result = download_and_install(update, key, progress);
    // Cleared before the answer, so a page that retries as soon as it hears of a failure is not
    // turned away.
    offered().installing = false;
    if (!result) {
      log()->warn("[updater] 更新失败: {}", result.error());
      responder->reject(json::string(result.error()));
      return;
    }
    log()->info("[updater] 已安装 {}，等待重启", update.version_text);
    // Flushed before the answer, because a restart may follow it.
    logging::flush();
    responder->resolve("null");
  });
}

}  // namespace

void add_rows(PluginTable& table) {
  // Noted now, while the program's file is still the one that runs.
  (void)program_path();
  // Either handler can return before its work is done; the page's call stays open until the
  // responder resolves or rejects it.
  table.add("plugin:updater|check", check);
  table.add("plugin:updater|download_and_install", download_and_install_row);
}

}  // namespace marvolt::shell::updater
