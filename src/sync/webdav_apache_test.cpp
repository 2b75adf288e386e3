// The WebDAV sync store against Debian's Apache httpd (mod_dav, mod_dav_fs, Basic
// authentication) on loopback, over http and https.

#include "sync/webdav_store.hpp"

#include "sync/snapshot.hpp"
#include "sync/webdav_test_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace marvolt::sync {
namespace {

using namespace testing;
using models::WebDavConfig;
using models::WebDavUploadRequest;

// Folds success and failure into one string, so a test can compare the exact message either way
// and a mismatch prints the error itself.
std::string outcome_of_test(const WebDavConfig& c) {
  auto r = run(webdav_test_connection(c));
  return r ? r->message : r.error();
}

// Returns the entries added after a remembered count: with five lines and from = 3, the last two.
// A count past the end is cut to the size and gives an empty list rather than an invalid range.
std::vector<std::string> since(const std::vector<std::string>& all, std::size_t from) {
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// The connection test also prepares the remote folder. The first run builds what is absent; the
// second must find everything in place and only read.
TEST(WebDavApache, AnEmptyFolderGetsItsLevelsAndIndexAndASecondTestWritesNothing) {
  Apache apache({});
  EXPECT_EQ(outcome_of_test(apache.config()), "WebDAV 连接可用，同步目录已就绪");
  EXPECT_TRUE(fs::is_directory(apache.folder() / "Marvolt/sync/snapshots"));
  const std::string index = read_file(apache.folder() / "Marvolt/sync/index.json");
  // Only the text around updatedAt can be fixed, as the time changes with each run. The two checks
  // together still pin the key order, the two-space indent, the UTC offset and an empty list
  // written as [].
  EXPECT_TRUE(index.starts_with("{\n  \"version\": 1,\n  \"updatedAt\": \"")) << index;
  EXPECT_TRUE(index.ends_with("+00:00\",\n  \"records\": []\n}")) << index;
  const auto first = apache.requests();
  // One MKCOL for each level, Marvolt, sync and snapshots, since WebDAV does not create missing
  // parents.
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const auto& l) { return l.starts_with("MKCOL"); }), 3);

  EXPECT_EQ(outcome_of_test(apache.config()), "WebDAV 连接可用，同步目录已就绪");
  // The exact list proves the absence of MKCOL and PUT: one PROPFIND for each level from the top
  // down, then a single read of the index.
  EXPECT_EQ(since(apache.requests(), first.size()),
            (std::vector<std::string>{"PROPFIND /dav/Marvolt/ 207", "PROPFIND /dav/Marvolt/sync/ 207",
                                      "PROPFIND /dav/Marvolt/sync/snapshots/ 207", "GET /dav/Marvolt/sync/index.json 200"}));
  // Identical bytes mean that updatedAt did not move either.
  EXPECT_EQ(read_file(apache.folder() / "Marvolt/sync/index.json"), index);
}

// Follows two records through their life on one server: upload, list, download, delete. Later
// checks rely on the earlier state, so the order of the steps matters.
TEST(WebDavApache, UploadListDownloadAndDeleteKeepNoSecretOnTheServer) {
  Apache apache({.tls = false, .user = "backup", .password = "dav-secret-pw"});
  const auto config = apache.config();
  models::UploadSyncRequest bundle;
  bundle.password = "sync-secret-pw";
  bundle.app_version = "3.1.64";
  bundle.data.hosts = {boost::json::parse(R"({"name":"web","ip":"10.1.1.1","password":"host-secret-pw"})")};
  bundle.data.credentials = {boost::json::parse(R"({"id":"c","privateKey":"key-secret-material"})")};
  auto backup = encrypt_data(bundle, current_origin());
  ASSERT_TRUE(backup.has_value());

  // The second content is plain text, not an encrypted backup: the store carries contents as they
  // are and does not look for an envelope.
  const WebDavUploadRequest first{backup->content, backup->number_content}, second{"second content", "{\"hosts\":1}"};
  // The uploads run one after the other, so their creation times give the order that the listing
  // below is checked against.
  auto older = run(webdav_upload_record(config, first));
  ASSERT_TRUE(older.has_value()) << older.error();
  auto newer = run(webdav_upload_record(config, second));
  ASSERT_TRUE(newer.has_value()) << newer.error();
  EXPECT_EQ(older->user_id, 0);
  EXPECT_TRUE(older->create_at.ends_with("+00:00"));
  // The record's id is also its file name under snapshots, which is how download and delete find
  // it without reading the index for a path.
  EXPECT_TRUE(fs::exists(apache.folder() / "Marvolt/sync/snapshots" / (older->id + ".json")));

  auto listed = run(webdav_list_records(config));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // Newest first. What an upload returns is equal to the entry the listing later reads back from
  // the index.
  EXPECT_EQ((*listed)[0], *newer);
  EXPECT_EQ((*listed)[1], *older);
  auto index = models::read_text<models::WebDavSyncIndex>(read_file(apache.folder() / "Marvolt/sync/index.json"));
  ASSERT_TRUE(index.has_value());
  // Comparing these times as text works because their fields run from year to second at fixed
  // width, and "+" sorts before "." and the digits, so a shorter fraction comes first.
  EXPECT_GE(index->updated_at, newer->create_at);
  const std::string updated_before = index->updated_at;

  auto record = run(webdav_download_record(config, older->id));
  ASSERT_TRUE(record.has_value()) << record.error();
  // The file holds both the content and its summary unchanged, so a download alone is enough to
  // decrypt the backup.
  EXPECT_EQ(record->content, backup->content);
  EXPECT_EQ(record->number_content, backup->number_content);
  EXPECT_EQ(record->create_at, older->create_at);

  const std::string stored = apache.everything_stored();
  for (const char* secret : {"sync-secret-pw", "dav-secret-pw", "host-secret-pw", "key-secret-material",
                             "ZGW8VDBqZ3AkdU8hpu"}) {  // the last: the start of the WebDAV password in base64
    // The host password and key were inside the encrypted bundle, and the sync password is used
    // only to encrypt; none of them may appear in what the server keeps.
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }

  auto deleted = run(webdav_delete_record(config, newer->id));
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  // A delete has two effects, checked separately: the file is gone, and below, the index no longer
  // lists it.
  EXPECT_FALSE(fs::exists(apache.folder() / "Marvolt/sync/snapshots" / (newer->id + ".json")));
  listed = run(webdav_list_records(config));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, std::vector<models::WebDavSyncRecordListItem>{*older});
  index = models::read_text<models::WebDavSyncIndex>(read_file(apache.folder() / "Marvolt/sync/index.json"));
  // Strictly greater than before: removing an entry writes a new time into the index.
  EXPECT_GT(index->updated_at, updated_before);

  // Gone already: the download says so, a delete still succeeds and rewrites the index.
  auto missing = run(webdav_download_record(config, newer->id));
  ASSERT_FALSE(missing.has_value());
  // A 404 on download gets a message of its own instead of the general one with the HTTP status.
  EXPECT_EQ(missing.error(), "WebDAV 同步记录不存在");
  // Deleting a record that never existed succeeds, so repeating a delete is harmless to the
  // caller.
  EXPECT_TRUE(run(webdav_delete_record(config, "no-such-record")).has_value());
}

TEST(WebDavApache, AWrongPasswordFailsAtTheFirstCheck) {
  Apache apache({});
  auto config = apache.config();
  config.password = "not the password";
  const std::string text = outcome_of_test(config);
  // Only the start is compared, because the body of Apache's error page follows the status.
  EXPECT_TRUE(text.starts_with("检查 WebDAV 目录失败: HTTP 401 Unauthorized ")) << text;
  config.username = "  ";
  EXPECT_TRUE(outcome_of_test(config).starts_with("检查 WebDAV 目录失败: HTTP 401 Unauthorized "));
  // Blanks around the user name are not part of it; those around a password are.
  config = apache.config();
  // The three bytes are U+3000, the ideographic space in UTF-8, so trimming must know Unicode
  // blanks and not just ASCII ones.
  config.username = " \xe3\x80\x80" + config.username + " ";
  EXPECT_EQ(outcome_of_test(config), "WebDAV 连接可用，同步目录已就绪");
  // Blanks can be a real part of a password, so this one is sent with its leading space and
  // refused.
  config.password = " " + config.password;
  EXPECT_TRUE(outcome_of_test(config).starts_with("检查 WebDAV 目录失败: HTTP 401 Unauthorized "));
}

TEST(WebDavApache, CertificatesAreCheckedUnlessInvalidOnesAreAccepted) {
  Apache apache({.tls = true});
  auto config = apache.config();
  config.accept_invalid_certs = false;
  const std::string refused = outcome_of_test(config);
  EXPECT_TRUE(refused.starts_with("检查 WebDAV 目录失败: ")) << refused;
  // A failed handshake carries the same prefix as an HTTP error, because the first folder check is
  // what opens the connection. The word looked for here tells the two apart.
  EXPECT_NE(refused.find("certificate"), std::string::npos) << refused;
  config.accept_invalid_certs = true;
  EXPECT_EQ(outcome_of_test(config), "WebDAV 连接可用，同步目录已就绪");
}

// Both uploads read, change and write the same index. If one wrote over the other's change, a
// record would be stored but not listed.
TEST(WebDavApache, TwoUploadsAtOnceAreBothListed) {
  using namespace boost::asio::experimental::awaitable_operators;
  Apache apache({});
  const auto config = apache.config();
  // Creates the folders and the index beforehand, so the two uploads compete over changing the
  // index and not over making it.
  ASSERT_EQ(outcome_of_test(config), "WebDAV 连接可用，同步目录已就绪");
  std::size_t expected = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The config is a parameter, not a capture: parameters are copied into the coroutine's frame
    // and stay valid across its suspensions.
    auto pair = run([](WebDavConfig c) -> boost::asio::awaitable<std::pair<bool, bool>> {
      const WebDavUploadRequest first{"a", "{}"}, second{"b", "{}"};
      // An awaitable starts only when awaited, so neither upload has begun here. The && below
      // launches them together and resumes when both are done. A failed upload is an ordinary
      // value, so it does not cancel the other.
      auto a = webdav_upload_record(c, first);
      auto b = webdav_upload_record(c, second);
      auto [ra, rb] = co_await (std::move(a) && std::move(b));
      // ASSERT macros contain a plain return, which a coroutine may not use; the failure is
      // recorded here and the outcome handed out as a pair.
      if (!ra) ADD_FAILURE() << ra.error();
      if (!rb) ADD_FAILURE() << rb.error();
      co_return std::pair<bool, bool>(ra.has_value(), rb.has_value());
    }(config));
    ASSERT_TRUE(pair.first && pair.second);
    expected += 2;
    auto listed = run(webdav_list_records(config));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    // The count grows by two each round, to 2, 4 and 6; a lost entry would leave it one short.
    EXPECT_EQ(listed->size(), expected);
  }
}

TEST(WebDavApache, RemotePathsAndRecordIdsStayWhereTheyBelong) {
  Apache apache({});
  // "#", "%" and "?" have a meaning in URLs, so they must be escaped to reach the disk as plain
  // name characters. A ".." segment is dropped, not resolved: "x/../y" becomes x/y, not y. An
  // empty path puts the index directly into the served folder.
  const struct {
    const char* remote;
    const char* folder;  // where index.json lands below the served folder
  } cases[] = {
      {"team folder/my backups", "team folder/my backups"},
      {"a#b/c%d/q?x", "a#b/c%d/q?x"},
      {"x/../y", "x/y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    const auto config = apache.config(c.remote);
    const WebDavUploadRequest request{"c", "{}"};
    auto uploaded = run(webdav_upload_record(config, request));
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
    EXPECT_TRUE(fs::exists(apache.folder() / c.folder / "index.json"));
    EXPECT_TRUE(fs::exists(apache.folder() / c.folder / "snapshots" / (uploaded->id + ".json")));
    auto listed = run(webdav_list_records(config));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->front().id, uploaded->id);
  }
  // Ids that try to climb out of snapshots/ stay in it.
  const auto config = apache.config();
  ASSERT_EQ(outcome_of_test(config), "WebDAV 连接可用，同步目录已就绪");
  // Remembers where the log stands, so the requests of the cases above are left out below.
  const std::size_t before = apache.requests().size();
  EXPECT_EQ(run(webdav_download_record(config, "../x")).error(), "WebDAV 同步记录不存在");
  // Only the last part of the id is used: "../../index" becomes index.json inside snapshots.
  // Followed literally, the path would leave both snapshots and sync. The file is absent there,
  // and deleting an absent record succeeds.
  EXPECT_TRUE(run(webdav_delete_record(config, "../../index")).has_value());
  EXPECT_TRUE(fs::exists(apache.folder() / "Marvolt/sync/index.json"));
  std::vector<std::string> targets;
  // Deleting also reads and rewrites the index, so only requests for record files are kept.
  for (const auto& line : since(apache.requests(), before)) {
    if (line.starts_with("GET /dav/Marvolt/sync/snapshots") || line.starts_with("DELETE")) targets.push_back(line);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /dav/Marvolt/sync/snapshots/x.json 404",
                                               "DELETE /dav/Marvolt/sync/snapshots/index.json 404"}));
}

}  // namespace
}  // namespace marvolt::sync
