// The WebDAV sync store against a scripted WebDAV server (python3, loopback) that answers what
// real servers rarely do: hostile PROPFIND bodies, refusals, conflicts, damaged indexes,
// changes by a second writer, redirects, trickling and oversized bodies.

#include "sync/webdav_store.hpp"

#include "sync/webdav_test_support.hpp"

#include <sys/resource.h>

namespace marvolt::sync {
namespace {

using namespace testing;
using models::WebDavConfig;
using models::WebDavUploadRequest;

std::string test_text(const WebDavConfig& c) {
  auto r = run(webdav_test_connection(c));
  return r ? r->message : r.error();
}

// Returns "ok" or the error text. The summary is always "{}", since these tests look at how the
// index and the files are written, not at what a summary says.
std::string upload_text(const WebDavConfig& c, const std::string& content = "c") {
  const WebDavUploadRequest request{content, "{}"};
  auto r = run(webdav_upload_record(c, request));
  return r ? "ok" : r.error();
}

// Adds the number of records to "ok", so one comparison checks both that the listing succeeded and
// how long it is.
std::string list_text(const WebDavConfig& c) {
  auto r = run(webdav_list_records(c));
  return r ? fmt::format("ok {}", r->size()) : r.error();
}

// Linux reports ru_maxrss in KiB. It is the process's highest value so far and does not fall
// again, so only the difference between two readings says something about the work in between.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts whole lines, so "MKCOL /dav/Marvolt" does not match the request with a final slash; the
// conflict test depends on that difference.
int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

constexpr const char* kOk = "WebDAV 连接可用，同步目录已就绪";

// The status 207 alone must decide that a folder exists. Each rule sends a body that would be
// costly or impossible to parse, and the connection test still has to succeed.
TEST(WebDavScripted, HostilePropfindBodiesAreNeverRead) {
  ScriptedDav dav;
  ASSERT_EQ(test_text(dav.config()), kOk);  // the folders exist; every check below answers 207
  const std::size_t made = dav.requests().size();
  // Read after the first run, so memory taken by the setup itself is not counted as growth.
  const long before = peak_rss_kib();
  // The first body is 100 MiB, the second 20 million bytes of entities, the third not XML at all.
  for (const char* rule : {R"([{"method":"PROPFIND","status":207,"bodyBytes":104857600}])",
                           R"([{"method":"PROPFIND","status":207,"bodyBytes":20000000,"bodyKind":"entities"}])",
                           R"([{"method":"PROPFIND","status":207,"body":"<<<not xml at all &&&"}])"}) {
    SCOPED_TRACE(rule);
    dav.rules(rule);
    EXPECT_EQ(test_text(dav.config()), kOk);
  }
  // The limit of 48 MiB is less than half of the largest body, so holding that body in memory
  // would break it.
  EXPECT_LT(peak_rss_kib() - before, 48 * 1024) << "memory grew with the bodies";
  auto requests = dav.requests();
  // Cuts off the setup's requests, which contain the MKCOLs that made the folders.
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(made));
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.starts_with("MKCOL"); }), 0);
}

// When PROPFIND is refused with 403 or 405, its status does not tell whether the folder exists, so
// HEAD is asked instead. The two halves cover both of its answers.
TEST(WebDavScripted, ForbiddenOrNotAllowedPropfindAsksWithHead) {
  ScriptedDav dav;
  ASSERT_EQ(test_text(dav.config()), kOk);
  const std::size_t made = dav.requests().size();
  dav.rules(R"([{"method":"PROPFIND","status":405},{"method":"HEAD","status":200}])");
  EXPECT_EQ(test_text(dav.config()), kOk);
  auto requests = dav.requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(made));
  // HEAD answers 200, which counts as present: asked once for this level, with no MKCOL after it.
  EXPECT_EQ(count(requests, "HEAD /dav/Marvolt/"), 1);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.starts_with("MKCOL"); }), 0);

  ScriptedDav other;
  // Here HEAD answers 404, so the folder counts as missing and is made, as the MKCOL lines below
  // show.
  other.rules(R"([{"method":"PROPFIND","status":403},{"method":"HEAD","status":404}])");
  EXPECT_EQ(test_text(other.config()), kOk);
  requests = other.requests();
  EXPECT_EQ(count(requests, "MKCOL /dav/Marvolt/"), 1);
  EXPECT_EQ(count(requests, "MKCOL /dav/Marvolt/sync/snapshots/"), 1);
}

// Follows the way MKCOL falls back: first the form with a final slash, on 409 the form without it,
// and if that fails too, a last look whether the folder is there after all.
TEST(WebDavScripted, CollectionConflicts) {
  {
    // 409 on the collection form, 201 without the final slash: made.
    ScriptedDav dav;
    // The rule matches only the path with the final slash and only once, so the second attempt
    // gets the server's normal answer.
    dav.rules(R"([{"method":"MKCOL","path":"^/dav/Marvolt/$","status":409,"times":1}])");
    EXPECT_EQ(test_text(dav.config()), kOk);
    EXPECT_EQ(count(dav.requests(), "MKCOL /dav/Marvolt"), 1);
  }
  {
    // 409 twice and nothing there: the first answer's status and body.
    ScriptedDav dav;
    // The two rules give different bodies so that the message shows which answer was kept: the
    // first one, with the blanks around its text removed.
    dav.rules(R"([{"method":"MKCOL","path":"^/dav/Marvolt/sync/$","status":409,"body":"  no parent  "},
                  {"method":"MKCOL","path":"^/dav/Marvolt/sync$","status":409,"body":"second"}])");
    EXPECT_EQ(test_text(dav.config()), "创建 WebDAV 目录失败（Marvolt/sync）: HTTP 409 Conflict no parent");
    // The last request looks for the folder under the path without the slash. It is not there, so
    // the error stands and no deeper level is tried.
    EXPECT_EQ(dav.requests().back(), "PROPFIND /dav/Marvolt/sync");
  }
  {
    // Another status of the first attempt, with an error body past its bound.
    ScriptedDav dav;
    dav.rules(R"([{"method":"MKCOL","status":500,"bodyBytes":300000}])");
    const std::string text = test_text(dav.config());
    // Of the 300000 bytes only the first 500 reach the message, and the dots mark the cut, so a
    // server cannot flood it.
    EXPECT_EQ(text, "创建 WebDAV 目录失败（Marvolt）: HTTP 500 Internal Server Error " + std::string(500, 'x') + "...");
  }
  {
    // An error on the check ends everything before any MKCOL.
    ScriptedDav dav;
    // The server now wants other credentials than the configuration has, so the very first request
    // is answered with 401.
    dav.options(R"({"auth":"me:other"})");
    EXPECT_EQ(test_text(dav.config()), "检查 WebDAV 目录失败: HTTP 401 Unauthorized ");
    // A 401 must not be taken for a missing folder; otherwise MKCOL requests would follow this
    // one.
    EXPECT_EQ(dav.requests(), std::vector<std::string>{"PROPFIND /dav/Marvolt/"});
  }
}

TEST(WebDavScripted, RefusedWritesAndDamagedIndexes) {
  ScriptedDav dav;
  const auto config = dav.config();
  // Only the record's own file is refused. The missing index afterwards shows that the file is
  // written first, so no entry is listed for a record that could not be stored.
  dav.rules(R"([{"method":"PUT","path":"/snapshots/","status":507,"body":"quota reached"}])");
  EXPECT_EQ(upload_text(config), "上传 WebDAV 文件失败: HTTP 507 Insufficient Storage quota reached");
  EXPECT_EQ(dav.files().count("/dav/Marvolt/sync/index.json"), 0u) << "nothing listed";

  dav.rules("[]");
  // Each damaged index is listed first, then uploaded to. Only a blank one counts as absent and is
  // replaced. For the entry without userId, column 85 is that entry's closing brace, where the
  // reader knows the field is missing.
  const struct {
    const char* name;
    std::string index;
    std::string list;  // what listing answers
    bool replaced;
  } cases[] = {
      {"blank", " \n\t ", "ok 0", true},
      {"a byte-order mark", "\xef\xbb\xbf{\"version\":1,\"updatedAt\":\"u\",\"records\":[]}",
       "解析 WebDAV 索引失败: expected value at line 1 column 1。请确认远程目录没有被其他程序写入损坏的 index.json", false},
      {"cut off", "{", "解析 WebDAV 索引失败: EOF while parsing an object at line 1 column 1。请确认远程目录没有被其他程序写入损坏的 index.json",
       false},
      {"an entry without userId", R"({"version":1,"updatedAt":"u","records":[{"id":"a","createAt":"t","numberContent":"n"}]})",
       "解析 WebDAV 索引失败: missing field `userId` at line 1 column 85。请确认远程目录没有被其他程序写入损坏的 index.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dav.put_file("/dav/Marvolt/sync/index.json", c.index);
    EXPECT_EQ(list_text(config), c.list);
    // Read after the listing but before any upload, so a replaced index was written by the listing
    // itself.
    const std::string now = std::string(dav.files().at("/dav/Marvolt/sync/index.json").as_string());
    if (c.replaced) {
      EXPECT_TRUE(now.starts_with("{\n  \"version\": 1,")) << now;
    } else {
      EXPECT_EQ(now, c.index);
      // An upload must not write over an index it cannot read, because the entries in it would be
      // lost.
      EXPECT_EQ(upload_text(config), c.list) << "an upload fails the same way and leaves it";
      EXPECT_EQ(std::string(dav.files().at("/dav/Marvolt/sync/index.json").as_string()), c.index);
    }
  }
  // An index from another tool: its version is kept, other keys go with the next write.
  dav.put_file("/dav/Marvolt/sync/index.json",
               R"({"version":7,"updatedAt":"u","tool":"x","records":[{"id":"old","userId":5,"createAt":"2000-01-01T00:00:00+00:00","numberContent":"n","extra":1}]})");
  // The upload reads the foreign index into the known fields and writes it out again. Known values
  // survive, such as version 7 and user id 5, while "tool" and "extra" have no field to go to and
  // disappear.
  EXPECT_EQ(upload_text(config), "ok");
  const std::string after = std::string(dav.files().at("/dav/Marvolt/sync/index.json").as_string());
  EXPECT_TRUE(after.starts_with("{\n  \"version\": 7,")) << after;
  EXPECT_EQ(after.find("tool"), std::string::npos);
  EXPECT_EQ(after.find("extra"), std::string::npos);
  EXPECT_NE(after.find("\"userId\": 5"), std::string::npos);
}

// The index is written with If-Match, carrying the ETag it was read with. A 412 then means that
// someone else wrote in between, and the whole step starts over from a new read.
TEST(WebDavScripted, ASecondWriterBetweenReadAndWriteIsNotOverwritten) {
  {
    // Once: the index is read again and the change made again.
    ScriptedDav dav;
    ASSERT_EQ(test_text(dav.config()), kOk);
    dav.rules(R"([{"method":"PUT","path":"index.json$","status":412,"times":1}])");
    EXPECT_EQ(upload_text(dav.config()), "ok");
    int conditional = 0;
    for (const auto& e : dav.log()) {
      if (e.at("method") == "PUT" && std::string(e.at("path").as_string()).ends_with("index.json") && e.at("ifMatch").is_string()) {
        ++conditional;
      }
    }
    // The refused write and the repeated one. Setup made the index before there was an ETag to
    // match, so its write is not among them.
    EXPECT_EQ(conditional, 2);
    // One entry, not two: the retry applies the change to a newly read index and does not add the
    // record twice.
    EXPECT_EQ(list_text(dav.config()), "ok 1");
  }
  {
    // Always: four tries, then the status.
    ScriptedDav dav;
    ASSERT_EQ(test_text(dav.config()), kOk);
    // Setup has already written the index, so its request is subtracted from the count below.
    const int before = count(dav.requests(), "PUT /dav/Marvolt/sync/index.json");
    dav.rules(R"([{"method":"PUT","path":"index.json$","status":412,"body":"changed"}])");
    EXPECT_EQ(upload_text(dav.config()), "上传 WebDAV 文件失败: HTTP 412 Precondition Failed changed");
    // The first try and three more; the limit keeps an upload from going on forever against a
    // server that refuses each time.
    EXPECT_EQ(count(dav.requests(), "PUT /dav/Marvolt/sync/index.json") - before, 4);
  }
  {
    // A new index is created only where none is; without ETags, a plain write.
    ScriptedDav dav;
    dav.options(R"({"etags":false})");
    EXPECT_EQ(upload_text(dav.config()), "ok");
    std::vector<std::string> index_puts;
    for (const auto& e : dav.log()) {
      if (e.at("method") == "PUT" && std::string(e.at("path").as_string()).ends_with("index.json")) {
        index_puts.push_back(fmt::format("{} {}", e.at("ifMatch").is_null() ? "-" : "if-match",
                                         e.at("ifNoneMatch").is_null() ? "-" : e.at("ifNoneMatch").as_string().c_str()));
      }
    }
    // One upload writes a missing index twice. The first write creates it with If-None-Match "*",
    // which fails if another client was faster. The second adds the record and has no condition,
    // because the server gave no ETag to name.
    EXPECT_EQ(index_puts, (std::vector<std::string>{"- *", "- -"}));
  }
}

TEST(WebDavScripted, ARedirectIsAFailureAndCarriesNoPassword) {
  ScriptedDav dav, elsewhere;
  // The Location points at a second server, whose log would show any request that followed the
  // redirect.
  dav.rules(fmt::format(R"([{{"method":"PROPFIND","status":301,"headers":{{"Location":"{}"}}}}])", elsewhere.url("/dav/Marvolt/")));
  EXPECT_EQ(test_text(dav.config()), "检查 WebDAV 目录失败: HTTP 301 Moved Permanently ");
  // An empty log proves that neither the request nor its Authorization header went there.
  EXPECT_TRUE(elsewhere.log().empty());
  // The one Authorization header comes from the configuration, never from the URL.
  auto config = dav.config();
  config.url = dav.url("/dav").insert(7, "urluser:urlpass@");
  dav.rules("[]");
  EXPECT_EQ(test_text(config), kOk);
  for (const auto& e : dav.log()) EXPECT_EQ(e.at("auth"), "Basic bWU6cHc=");  // me:pw
}

TEST(WebDavScripted, OversizedBodiesAndDownloads) {
  ScriptedDav dav;
  const auto config = dav.config();
  ASSERT_EQ(test_text(config), kOk);
  // One byte more than 64 MiB, the smallest body that must be refused for an index.
  dav.rules(R"([{"method":"GET","path":"index.json$","status":200,"bodyBytes":67108865}])");
  EXPECT_EQ(list_text(config), "读取 WebDAV 索引内容失败: reply larger than 64 MiB");
  // One byte more than 256 MiB, the larger limit that holds for a record. The other two rules give
  // a record whose id is a number and a server error.
  dav.rules(R"([{"method":"GET","path":"/snapshots/big.json$","status":200,"bodyBytes":268435457},
                {"method":"GET","path":"/snapshots/broken.json$","status":200,"body":"{\"id\":1}"},
                {"method":"GET","path":"/snapshots/fail.json$","status":500,"body":"disk on fire"}])");
  // Each way a download can fail has its own text. An oversized body is reported as a parse
  // failure, and "nothing" matches no rule, so the server's own 404 leads to the last message.
  const struct {
    const char* id;
    const char* error;
  } downloads[] = {
      {"big", "解析 WebDAV 同步记录失败: reply larger than 256 MiB"},
      {"broken", "解析 WebDAV 同步记录失败: invalid type: integer `1`, expected a string at line 1 column 7"},
      {"fail", "下载 WebDAV 同步记录失败: HTTP 500 Internal Server Error disk on fire"},
      {"nothing", "WebDAV 同步记录不存在"},
  };
  for (const auto& d : downloads) {
    auto r = run(webdav_download_record(config, d.id));
    ASSERT_FALSE(r.has_value()) << d.id;
    EXPECT_EQ(r.error(), d.error);
  }
  // Equal times keep their order in the index; the rest sort by their bytes, newest first.
  dav.rules("[]");
  // The times are compared as bytes and not parsed: "n" is above any digit, so "not a time" comes
  // first, then 2026. The equal times of b and a stay in index order, which gives x, c, b, a.
  dav.put_file("/dav/Marvolt/sync/index.json", R"({"version":1,"updatedAt":"u","records":[
    {"id":"b","userId":0,"createAt":"2025-01-01T00:00:00+00:00","numberContent":""},
    {"id":"x","userId":0,"createAt":"not a time","numberContent":""},
    {"id":"a","userId":0,"createAt":"2025-01-01T00:00:00+00:00","numberContent":""},
    {"id":"c","userId":0,"createAt":"2026-01-01T00:00:00+00:00","numberContent":""}]})");
  auto listed = run(webdav_list_records(config));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::string order;
  for (const auto& e : *listed) order += e.id;
  EXPECT_EQ(order, "xcba");
}

// Needs about half a minute of real time. Bytes keep arriving, so a limit on silence alone would
// not end the request; the limit has to cover its whole duration.
TEST(WebDavScripted, ABodyTricklingPastThirtySecondsFails) {
  ScriptedDav dav;
  const auto config = dav.config();
  ASSERT_EQ(test_text(config), kOk);
  dav.rules(R"([{"method":"GET","path":"index.json$","status":200,"bodyBytes":60,"trickleMs":1000}])");
  // The steady clock is not moved by changes to the system time, which could otherwise falsify the
  // measured span.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(list_text(config), "读取 WebDAV 索引失败: the request took longer than 30 s");
  const auto took = std::chrono::steady_clock::now() - t0;
  // One second below the limit leaves room for timer differences and still rules out an early
  // failure for another reason; the upper bound shows that the request was cut off and not left to
  // run on.
  EXPECT_GE(took, 29s);
  EXPECT_LT(took, 45s);
}

}  // namespace
}  // namespace marvolt::sync
