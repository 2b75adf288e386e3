/*
 * Keeps backups in a WebDAV folder over HTTP, with coroutines that answer either a value or an
 * error text for the user. A command builds a Dav, or hands over to one that does, and runs
 * start() to check the URL and create missing folders before it touches a file. Upload stores the
 * record file and then lists it in index.json; delete removes the file and then unlists it. Both
 * finish in update_index, which repeats read, change and write until the change has settled or its
 * retries run out. Commands share no memory, so concurrent writers meet only in the index on the
 * server.
 */
#include "sync/webdav_store.hpp"

#include "http/client.hpp"
#include "runtime/base64.hpp"
#include "runtime/utf8.hpp"
#include "sync/clock.hpp"
#include "sync/record_file.hpp"
#include "sync/webdav_url.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <random>

namespace marvolt::sync {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using models::WebDavConfig;
using models::WebDavSyncIndex;
using models::WebDavSyncRecord;
using models::WebDavSyncRecordListItem;

constexpr std::size_t kErrorBodyBytes = 64 * 1024;
constexpr std::size_t kIndexBytes = 64 * http::kMiB;
constexpr std::size_t kRecordBytes = 256 * http::kMiB;
// Serves as both the connect limit and the total limit, so a slow connect uses up time from the
// same 30 seconds.
constexpr auto kRequestLimit = 30s;
// A write that keeps failing its precondition is tried this many more times.
constexpr int kIndexRetries = 3;
// A weak ETag (the file changed within the last moment) is read again this many times, a few
// hundred milliseconds apart, for a strong one that can guard the write.
constexpr int kWeakEtagLooks = 6;

// Asks for a single property to keep the answer small; collection_exists judges by the status
// alone.
constexpr std::string_view kPropfindBody =
    R"(<?xml version="1.0" encoding="utf-8"?><propfind xmlns="DAV:"><prop><resourcetype/></prop></propfind>)";
constexpr std::string_view kIndexDamaged = "。请确认远程目录没有被其他程序写入损坏的 index.json";

bool success(long status) { return status >= 200 && status < 300; }

// The whole body as UTF-8 text, ill-formed sequences replaced.
std::string body_text(const http::Response& r) { return utf8::lossy(r.body); }

// The body becomes valid UTF-8 before it is shortened, so the shortening works on well-formed
// text.
std::string status_failure(std::string_view context, const http::Response& r) {
  return fmt::format("{}失败: HTTP {} {}", context, status_text(r.status), truncate_error_body(body_text(r)));
}

// One command call's client and configuration.
class Dav {
 public:
  // The helpers below take a Dav by reference and suspend while using it. That holds because it
  // lives in the frame of the command that awaits them; a helper must not be detached from its
  // command.
  Dav(WebDavConfig config, const asio::any_io_executor& executor) : config_(std::move(config)), client_(executor) {}
  const WebDavConfig& config() const { return config_; }

  // The method and URL, then Basic authentication when a user name is set.
  http::Request request(std::string method, const http::Url& url) const {
    http::Request r;
    r.method = std::move(method);
    r.url = url.href();
    r.user_agent = std::string(kWebDavUserAgent);
    r.verify_tls = !config_.accept_invalid_certs;
    r.limits.connect = kRequestLimit;
    r.limits.total = kRequestLimit;
    r.max_error_body = kErrorBodyBytes;
    // Only the user name is trimmed; the password goes out exactly as configured. " me " with "p w
    // " gives "me:p w ", and a user name of nothing but spaces sends no Authorization header at
    // all.
    const auto user = utf8::trim(config_.username);
    if (!user.empty()) {
      const std::string credentials = std::string(user) + ":" + config_.password;
      r.headers.push_back({"Authorization",
                           "Basic " + base64::encode({reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size()}),
                           true});
    }
    return r;
  }

  // The request is taken by value so that this coroutine's frame owns it while the transfer is
  // suspended.
  asio::awaitable<http::Result> send(http::Request r) { co_return co_await client_.fetch(std::move(r)); }
  asio::awaitable<http::Result> stream(http::Request r, http::Sink sink) {
    co_return co_await client_.stream(std::move(r), std::move(sink));
  }

 private:
  WebDavConfig config_;
  http::Client client_;
};

// Suspends the coroutine, not the thread, so other work on the executor goes on. The timer sits in
// the frame and lives until the wait ends.
asio::awaitable<void> pause(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::use_awaitable);
}

// Both bounds are inclusive. The random spread keeps writers that collided once from retrying in
// step and colliding again; a generator per thread needs no lock.
std::chrono::milliseconds jitter(int low_ms, int high_ms) {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(low_ms, high_ms)(rng));
}

// ---- collections ---------------------------------------------------------------------------

Answer<bool> collection_exists(Dav& dav, const http::Url& url) {
  http::Request r = dav.request("PROPFIND", url);
  // Limits the question to the collection itself; without the header a server takes the depth as
  // infinite and may walk the whole tree or refuse.
  r.headers.push_back({"Depth", "0"});
  r.headers.push_back({"Content-Type", "application/xml; charset=utf-8"});
  r.body = std::string(kPropfindBody);
  r.keep_body = false;
  auto reply = co_await dav.send(std::move(r));
  if (!reply) co_return std::unexpected("检查 WebDAV 目录失败: " + reply.error().text);
  const long status = reply->status;
  // Covers 207 Multi-Status, the usual answer to a PROPFIND.
  if (success(status)) co_return true;
  // 409 counts as absent like 404, which sends ensure_collection on to MKCOL instead of ending the
  // command.
  if (status == 404 || status == 409) co_return false;
  // Some servers refuse PROPFIND on folders they otherwise serve, so HEAD gets a second say. A
  // HEAD status outside 2xx reads as absent, not as an error: the MKCOL that follows then decides,
  // and its failure is the one reported.
  if (status == 403 || status == 405) {
    http::Request h = dav.request("HEAD", url);
    h.keep_body = false;
    auto head = co_await dav.send(std::move(h));
    if (!head) co_return std::unexpected("检查 WebDAV 目录失败: " + head.error().text);
    co_return success(head->status);
  }
  co_return std::unexpected(status_failure("检查 WebDAV 目录", *reply));
}

// For error texts only: {"Marvolt", "sync"} shows as "Marvolt/sync". Request URLs are built from
// the segments themselves.
std::string join_display(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

Answer<void> ensure_collection(Dav& dav, const std::vector<std::string>& segments) {
  const std::string display = join_display(segments);
  auto url = webdav_collection_url(dav.config(), segments);
  if (!url) co_return std::unexpected(url.error());
  auto exists = co_await collection_exists(dav, *url);
  if (!exists) co_return std::unexpected(exists.error());
  if (*exists) co_return std::expected<void, std::string>();

  http::Request make = dav.request("MKCOL", *url);
  make.keep_body = false;
  auto first = co_await dav.send(std::move(make));
  if (!first) co_return std::unexpected("创建 WebDAV 目录失败: " + first.error().text);
  // MKCOL answers 405 when something already exists at the URL, so a folder that another client
  // made after the check above counts as success.
  if (success(first->status) || first->status == 405) co_return std::expected<void, std::string>();
  const auto failed = [&](const http::Response& r) {
    return fmt::format("创建 WebDAV 目录失败（{}）: HTTP {} {}", display, status_text(r.status), truncate_error_body(body_text(r)));
  };
  // 409 normally means that a parent is missing, but ensure_folders has already been through the
  // parents. It is therefore taken as a complaint about the URL's form and gets one more try;
  // other statuses end here.
  if (first->status != 409) co_return std::unexpected(failed(*first));

  // Some servers want the collection without its final "/".
  auto bare = join_webdav_url(dav.config(), segments);
  if (!bare) co_return std::unexpected(bare.error());
  http::Request again = dav.request("MKCOL", *bare);
  again.keep_body = false;
  again.max_error_body = 0;  // its body is not used
  auto second = co_await dav.send(std::move(again));
  if (!second) co_return std::unexpected("创建 WebDAV 目录失败: " + second.error().text);
  if (success(second->status) || second->status == 405) co_return std::expected<void, std::string>();
  // The server may still answer 409 for a folder that is there, so its existence under the bare
  // URL settles the matter.
  if (second->status == 409) {
    auto there = co_await collection_exists(dav, *bare);
    if (!there) co_return std::unexpected(there.error());
    if (*there) co_return std::expected<void, std::string>();
  }
  // Reports the first answer, because the second one's body was not kept.
  co_return std::unexpected(failed(*first));
}

Answer<void> ensure_folders(Dav& dav) {
  // MKCOL creates one level and needs its parent, so the path grows by one segment per step:
  // "Marvolt/sync" ensures Marvolt, then Marvolt/sync, then Marvolt/sync/snapshots. The first
  // failure stops the walk, since deeper levels could not succeed.
  std::vector<std::string> segments;
  for (auto& part : path_parts(utf8::trim(dav.config().remote_path))) {
    segments.push_back(std::move(part));
    auto made = co_await ensure_collection(dav, segments);
    if (!made) co_return made;
  }
  segments.emplace_back("snapshots");
  co_return co_await ensure_collection(dav, segments);
}

// ---- files -----------------------------------------------------------------------------------

struct PutFailure {
  // Only a 412 sets the flag. Callers use it to tell a lost race, which is worth another read and
  // write, from a URL, transport or server failure, which is final.
  std::string text;
  bool precondition_failed = false;
};

// A header that makes the write conditional, or none.
using Precondition = std::optional<http::Header>;

// `text` is the file's bytes in pieces, sent one after another; the bytes a piece views outlive
// the call.
asio::awaitable<std::expected<void, PutFailure>> put_json(Dav& dav, std::vector<std::string> file_segments,
                                                           std::vector<http::BodyPart> text, Precondition precondition) {
  auto url = remote_sync_url(dav.config(), file_segments);
  if (!url) co_return std::unexpected(PutFailure{url.error()});
  http::Request r = dav.request("PUT", *url);
  r.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  if (precondition) r.headers.push_back(*precondition);
  r.body_parts = std::move(text);
  // An empty file still needs a body that is present with zero length, rather than a request
  // without one.
  if (r.body_parts.empty()) r.body.emplace();
  r.keep_body = false;
  auto reply = co_await dav.send(std::move(r));
  if (!reply) co_return std::unexpected(PutFailure{"上传 WebDAV 文件失败: " + reply.error().text});
  if (!success(reply->status)) {
    co_return std::unexpected(PutFailure{status_failure("上传 WebDAV 文件", *reply), reply->status == 412});
  }
  co_return std::expected<void, PutFailure>();
}

WebDavSyncIndex new_index() { return WebDavSyncIndex{1, sync_timestamp_now(), {}}; }

asio::awaitable<std::expected<void, PutFailure>> write_index(Dav& dav, const WebDavSyncIndex& index,
                                                              Precondition precondition) {
  std::vector<std::string> file{"index.json"};
  std::vector<http::BodyPart> text;
  text.emplace_back(index_file_text(index));
  co_return co_await put_json(dav, std::move(file), std::move(text), std::move(precondition));
}

// Both members come from the same response and must stay together: the tag guards a write only if
// it names the version that the change was applied to.
struct IndexRead {
  WebDavSyncIndex index;
  std::optional<std::string> etag;  // strong, when the server gave one
};

// Weak tags start with W/, so W/"a1" gives nothing while "a1" is returned with its quotes, the
// form If-Match expects. If-Match compares strongly, so sending a weak tag would fail every time.
std::optional<std::string> strong_etag(const http::Response& r) {
  auto tag = r.header("etag");
  if (!tag || !tag->starts_with('"')) return std::nullopt;
  return std::string(*tag);
}

// Reads index.json. A missing or blank one is replaced by a new index (a missing one created
// only if nobody did meanwhile). For a read that a write follows, the index comes with a strong
// ETag where the server has one.
Answer<IndexRead> read_index(Dav& dav, bool for_write) {
  std::vector<std::string> file{"index.json"};
  auto url = remote_sync_url(dav.config(), file);
  if (!url) co_return std::unexpected(url.error());
  // Two budgets run side by side: round counts attempts to create or fill the index, weak_looks
  // counts repeated reads for a better ETag.
  int weak_looks = 0;
  for (int round = 0;; ++round) {
    http::Request r = dav.request("GET", *url);
    r.max_body = kIndexBytes;
    auto reply = co_await dav.send(std::move(r));
    if (!reply) {
      if (reply.error().kind == http::ErrorKind::TooLarge) co_return std::unexpected("读取 WebDAV 索引内容失败: " + reply.error().text);
      co_return std::unexpected("读取 WebDAV 索引失败: " + reply.error().text);
    }
    const bool missing = reply->status == 404;
    if (!missing && !success(reply->status)) co_return std::unexpected(status_failure("读取 WebDAV 索引", *reply));
    const std::string text = missing ? std::string() : body_text(*reply);
    std::optional<std::string> etag = missing ? std::nullopt : strong_etag(*reply);
    if (missing || utf8::trim(text).empty()) {
      WebDavSyncIndex fresh = new_index();
      Precondition precondition;
      if (missing) precondition = http::Header{"If-None-Match", "*"};
      else if (etag) precondition = http::Header{"If-Match", *etag};
      auto written = co_await write_index(dav, fresh, precondition);
      // A 412 here means that another client got in first, and its index must be read instead of
      // overwritten. Rounds 0, 1 and 2 go back to the read; a 412 in round 3 is returned as the
      // error. Any other failure is returned at once.
      if (!written && !(written.error().precondition_failed && round < kIndexRetries)) {
        co_return std::unexpected(written.error().text);
      }
      // Someone else made it meanwhile, or a write follows and needs the new file's ETag.
      if (!written || (for_write && round < kIndexRetries)) continue;
      // A plain reader needs no tag. A writer gets here only in round 3, when the file still came
      // back missing or blank after the earlier rounds; its own write then carries no condition.
      co_return IndexRead{std::move(fresh), std::nullopt};
    }
    // Waits only if the server sent a tag that is weak; with no ETag header at all, waiting would
    // bring nothing. Six looks pause for 1.2 to 2.4 seconds in total, after which the index is
    // returned without a tag.
    if (for_write && !etag && reply->header("etag") && weak_looks < kWeakEtagLooks) {
      ++weak_looks;
      co_await pause(jitter(200, 400));
      // Cancels the loop's increment, so that a weak look does not use up a creation round.
      --round;
      continue;
    }
    auto index = models::read_text<WebDavSyncIndex>(text);
    // An index that does not parse ends the command and stays on the server as it is. Replacing it
    // with a new one would drop the whole list of backups.
    if (!index) co_return std::unexpected(fmt::format("解析 WebDAV 索引失败: {}{}", index.error(), kIndexDamaged));
    co_return IndexRead{std::move(*index), std::move(etag)};
  }
}

// Reads the index, changes it and writes it back, again from the read when another writer
// came between. A conditional write is not enough on its own: a server may check two writes'
// conditions before it stores either (Apache's WebDAV does), and a weak ETag leaves nothing to
// check. So once written, the index is read again after a moment, and the change is made again
// while `holds` says the index lacks it.
Answer<void> update_index(Dav& dav, std::function<void(WebDavSyncIndex&)> change,
                          std::function<bool(const WebDavSyncIndex&)> holds) {
  // An example of what the second read catches: A and B both read tag "1", the server passes both
  // conditions, stores A's index and then B's over it. A's check finds its entry gone, and A
  // applies its change again on top of B's index.
  for (int conflicts = 0, redone = 0;;) {
    auto read = co_await read_index(dav, true);
    if (!read) co_return std::unexpected(read.error());
    // Runs once per attempt, each time on a freshly read index, so the change must be repeatable
    // and must not rely on what an earlier attempt saw.
    change(read->index);
    Precondition precondition;
    if (read->etag) precondition = http::Header{"If-Match", *read->etag};
    auto written = co_await write_index(dav, read->index, precondition);
    if (!written) {
      // The first three 412 answers in a row lead to a pause and a new read; the fourth returns
      // the error. Other failures are not retried, as a new read would not cure them.
      if (!written.error().precondition_failed || conflicts++ >= kIndexRetries)
        co_return std::unexpected(written.error().text);
      co_await pause(jitter(20, 120));
      continue;
    }
    // Gives a competing write that passed its condition at the same moment time to land before the
    // check.
    co_await pause(jitter(5, 25));
    // Nothing is written from this read, so it does not wait for a strong ETag.
    auto check = co_await read_index(dav, false);
    // The write was answered as stored; a read that fails now does not undo it.
    if (!check || holds(check->index) || redone++ >= kIndexRetries) co_return std::expected<void, std::string>();
    // Each redo gets a full set of conflict retries. The redo counter is not reset, which bounds
    // the loop at four stored writes.
    conflicts = 0;
    co_await pause(jitter(20, 120));
  }
}

// Validation, the client and the folders: what every command does first.
Answer<void> start(Dav& dav) {
  // Comes first so that a bad URL fails before a request is sent.
  if (auto ok = validate_webdav_url(dav.config()); !ok) co_return ok;
  co_return co_await ensure_folders(dav);
}

// Upload, download and delete all build the path here and so agree on it: "abc" becomes snapshots
// and abc.json.
std::vector<std::string> record_file(std::string_view id) { return {"snapshots", std::string(id) + ".json"}; }

}  // namespace

Answer<models::WebDavTestResult> webdav_test_connection(WebDavConfig config) {
  Dav dav(std::move(config), co_await asio::this_coro::executor);
  auto started = co_await start(dav);
  if (!started) co_return std::unexpected(started.error());
  // Also creates index.json if it is missing or blank, so a first test proves that the folder can
  // be written; with an index in place it only reads.
  auto index = co_await read_index(dav, false);
  if (!index) co_return std::unexpected(index.error());
  co_return models::WebDavTestResult{true, std::string(kWebDavTestMessage)};
}

Answer<std::vector<WebDavSyncRecordListItem>> webdav_list_records(WebDavConfig config) {
  Dav dav(std::move(config), co_await asio::this_coro::executor);
  auto started = co_await start(dav);
  if (!started) co_return std::unexpected(started.error());
  auto read = co_await read_index(dav, false);
  if (!read) co_return std::unexpected(read.error());
  auto records = std::move(read->index.records);
  // Stable, so entries with the same time keep their index order, in which uploads put the newer
  // one in front.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.create_at > b.create_at; });
  co_return records;
}

Answer<WebDavSyncRecordListItem> webdav_upload_record(WebDavConfig config, models::WebDavUploadRequestView request) {
  Dav dav(std::move(config), co_await asio::this_coro::executor);
  auto started = co_await start(dav);
  if (!started) co_return std::unexpected(started.error());
  const std::string id = new_record_id();
  // An empty id is how a failure to get random bytes shows. Going on would store the record under
  // the bare name ".json".
  if (id.empty()) co_return std::unexpected("上传 WebDAV 文件失败: no random bytes from the system");
  // The record without its content, which is sent from where the request holds it.
  WebDavSyncRecord record{id, 0, {}, sync_timestamp_now(), std::move(request.number_content)};
  // Taken from the record itself, so the index entry and the file carry the same id and time.
  WebDavSyncRecordListItem entry{record.id, record.user_id, record.create_at, record.number_content};
  std::vector<std::string> file = record_file(id);
  std::vector<http::BodyPart> text = record_file_parts(record, request.content);
  Precondition none;
  // The file goes first: if the command fails between the two writes, a file is left that no entry
  // names, rather than an entry that leads nowhere.
  auto stored = co_await put_json(dav, std::move(file), std::move(text), std::move(none));
  if (!stored) co_return std::unexpected(stored.error().text);
  // Erasing its own id before inserting makes a repeated run harmless. Holding entry by reference
  // works because update_index is awaited within this frame.
  std::function<void(WebDavSyncIndex&)> add = [&entry](WebDavSyncIndex& index) {
    std::erase_if(index.records, [&](const auto& e) { return e.id == entry.id; });
    // The front position keeps the stored list newest first.
    index.records.insert(index.records.begin(), entry);
    index.updated_at = sync_timestamp_now();
  };
  std::function<bool(const WebDavSyncIndex&)> listed_there = [&entry](const WebDavSyncIndex& index) {
    return std::ranges::any_of(index.records, [&](const auto& e) { return e.id == entry.id; });
  };
  auto listed = co_await update_index(dav, std::move(add), std::move(listed_there));
  if (!listed) co_return std::unexpected(listed.error());
  co_return entry;
}

Answer<WebDavSyncRecordListItem> webdav_upload_record(WebDavConfig config, models::WebDavUploadRequest request) {
  // The content is not moved, because the view refers to it inside this coroutine's parameter.
  // That is also why the inner upload is awaited here: returning its awaitable would let the
  // content die first.
  models::WebDavUploadRequestView view{request.content, std::move(request.number_content)};
  co_return co_await webdav_upload_record(std::move(config), std::move(view));
}

Answer<std::string> webdav_download_record_text(WebDavConfig config, std::string record_id) {
  Dav dav(std::move(config), co_await asio::this_coro::executor);
  auto started = co_await start(dav);
  if (!started) co_return std::unexpected(started.error());
  const std::vector<std::string> file = record_file(record_id);
  auto url = remote_sync_url(dav.config(), file);
  if (!url) co_return std::unexpected(url.error());
  http::Request r = dav.request("GET", *url);
  r.max_body = kRecordBytes;
  // The answer is built as the file arrives (the client bounds a 2xx body by max_body and keeps
  // another status's body for its error text).
  RecordAnswer answer;
  http::Sink sink;
  sink.on_head = [&answer](const http::ResponseHead& head) -> std::expected<void, std::string> {
    // The length of an error page says nothing about a record, so it is not announced to the
    // answer.
    if (!success(head.status)) return {};
    if (const auto n = head.content_length(kRecordBytes)) answer.expect(*n);
    return {};
  };
  // A piece can end anywhere, even inside a character or a JSON token, so it is passed on without
  // being looked at.
  sink.on_body = [&answer](std::string_view bytes) -> std::expected<void, std::string> {
    answer.append(bytes);
    return {};
  };
  auto reply = co_await dav.stream(std::move(r), std::move(sink));
  if (!reply) {
    // An oversized record was reached but cannot be taken in, so it is reported as unreadable;
    // other errors count as a failed download.
    if (reply.error().kind == http::ErrorKind::TooLarge) co_return std::unexpected("解析 WebDAV 同步记录失败: " + reply.error().text);
    co_return std::unexpected("下载 WebDAV 同步记录失败: " + reply.error().text);
  }
  // Has its own text because it can happen in normal use: another client may have deleted the
  // backup after this one listed it.
  if (reply->status == 404) co_return std::unexpected("WebDAV 同步记录不存在");
  if (!success(reply->status)) co_return std::unexpected(status_failure("下载 WebDAV 同步记录", *reply));
  // Only after the stream has ended and the status is known to be 2xx is there a whole record to
  // finish.
  auto text = std::move(answer).finish();
  if (!text) co_return std::unexpected("解析 WebDAV 同步记录失败: " + text.error());
  co_return std::move(*text);
}

Answer<WebDavSyncRecord> webdav_download_record(WebDavConfig config, std::string record_id) {
  // Goes through the text form, so both downloads share the same limits, checks and error texts;
  // this one then parses the text once more into a record.
  auto text = co_await webdav_download_record_text(std::move(config), std::move(record_id));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto record = models::read_text<WebDavSyncRecord>(*text);
  if (!record) co_return std::unexpected("解析 WebDAV 同步记录失败: " + record.error());
  co_return std::move(*record);
}

Answer<void> webdav_delete_record(WebDavConfig config, std::string record_id) {
  Dav dav(std::move(config), co_await asio::this_coro::executor);
  auto started = co_await start(dav);
  if (!started) co_return std::unexpected(started.error());
  const std::vector<std::string> file = record_file(record_id);
  auto url = remote_sync_url(dav.config(), file);
  if (!url) co_return std::unexpected(url.error());
  http::Request r = dav.request("DELETE", *url);
  r.keep_body = false;
  auto reply = co_await dav.send(std::move(r));
  if (!reply) co_return std::unexpected("删除 WebDAV 同步记录失败: " + reply.error().text);
  // A missing file counts as deleted. If an earlier delete removed the file but failed on the
  // index, running it again gets past this point and takes the entry out.
  if (reply->status != 404 && !success(reply->status)) {
    co_return std::unexpected(status_failure("删除 WebDAV 同步记录", *reply));
  }
  std::function<void(WebDavSyncIndex&)> remove = [&record_id](WebDavSyncIndex& index) {
    std::erase_if(index.records, [&](const auto& e) { return e.id == record_id; });
    index.updated_at = sync_timestamp_now();
  };
  // Confirms by absence, the mirror image of upload's check: if a competing write brings the entry
  // back, update_index removes it again.
  std::function<bool(const WebDavSyncIndex&)> gone = [&record_id](const WebDavSyncIndex& index) {
    return std::ranges::none_of(index.records, [&](const auto& e) { return e.id == record_id; });
  };
  co_return co_await update_index(dav, std::move(remove), std::move(gone));
}

}  // namespace marvolt::sync
