// The sync and WebDAV commands through the command table, as the page calls them: their
// arguments (object and array forms, the argument errors), their replies' exact forms, and a
// round trip of a backup through a WebDAV server.

#include "commands/sync_commands.hpp"

#include "commands/table_test_support.hpp"
#include "runtime/runtime.hpp"
#include "sync/webdav_test_support.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace marvolt::commands {
namespace {

dispatch::CommandTable sync_table() {
  dispatch::CommandTable t;
  register_sync_commands(t);
  return t;
}

std::string outcome(const Answer& a) { return (a.ok ? "ok " : "error ") + a.text; }

TEST(SyncCommands, ArgumentsAndReplies) {
  runtime::start();
  auto table = sync_table();
  const struct {
    const char* command;
    std::string payload;
    std::string expect;
  } cases[] = {
      {"sync_get_encryption_version", "{}", "ok 2"},
      {"sync_get_encryption_version", R"({"x":1})", "ok 2"},
      {"sync_parse_summary", R"({"numberContent":"{}"})",
       R"(ok {"isLegacy":true,"legacySummary":{"hosts":0,"commands":0,"certificates":0,"groups":0,"commandGroups":0,"notes":0,"noteGroups":0,"forwards":0,"size":0}})"},
      {"sync_parse_summary", "{}", R"(error "invalid args `numberContent` for command `sync_parse_summary`: command sync_parse_summary missing required key numberContent")"},
      {"sync_encrypt_data", R"({"request":5})",
       R"(error "invalid args `request` for command `sync_encrypt_data`: invalid type: integer `5`, expected struct UploadSyncRequest")"},
      {"sync_encrypt_data", R"({"request":{"password":"p","appVersion":"1","data":"x"}})",
       R"(error "invalid args `request` for command `sync_encrypt_data`: invalid type: string \"x\", expected struct SyncData")"},
      {"sync_encrypt_data", R"({"request":{"password":"","appVersion":"1","data":[[],[],[],[],[],[],[],[]]}})", R"(error "密码不能为空")"},
      {"sync_decrypt_data", R"({"request":["p","c"]})",
       R"(error "invalid args `request` for command `sync_decrypt_data`: invalid length 2, expected struct DecryptSyncRequest with 3 elements")"},
      {"sync_decrypt_raw", R"({"content":"{}","password":"p"})", R"(error "Base64 解码失败: Invalid symbol 123, offset 0.")"},
      {"webdav_test_connection", R"({"config":{"username":"u"}})",
       R"(error "invalid args `config` for command `webdav_test_connection`: missing field `url`")"},
      {"webdav_list_records", R"({"config":[]})",
       R"(error "invalid args `config` for command `webdav_list_records`: invalid length 0, expected struct WebDavConfig with 5 elements")"},
      {"webdav_upload_record", R"({"config":{"url":"ftp://x/"},"request":{"content":"c"}})",
       R"(error "invalid args `request` for command `webdav_upload_record`: missing field `numberContent`")"},
      {"webdav_upload_record", R"({"config":{"url":"ftp://x/"},"request":["c","n"]})",
       R"(error "WebDAV 地址必须使用 http 或 https，当前为: ftp")"},
      {"webdav_download_record", R"({"config":{"url":"  "},"recordId":"r"})", R"(error "请填写 WebDAV 地址")"},
      {"webdav_delete_record", R"({"config":{"url":"dav.example.com"}})",
       R"(error "invalid args `recordId` for command `webdav_delete_record`: command webdav_delete_record missing required key recordId")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.payload));
    EXPECT_EQ(outcome(call_command(table, c.command, c.payload)), c.expect);
  }
}

TEST(SyncCommands, ABackupMadeUploadedListedDownloadedAndOpened) {
  runtime::start();
  auto table = sync_table();
  sync::testing::Apache apache({});
  const std::string config = boost::json::serialize(boost::json::value_from(apache.config()));

  // Made in the array form of the bundle, as the page may send it.
  auto made = call_command(table, "sync_encrypt_data",
                           R"({"request":{"password":"pw","appVersion":"3.1.64","data":[[{"name":"web","ip":"1.2.3.4"}],["h1"],[],[],[],[],[],[],[{"id":"c"}]]}})");
  ASSERT_TRUE(made.ok) << made.text;
  const auto backup = boost::json::parse(made.text).as_object();
  const std::string summary(backup.at("numberContent").as_string());
  EXPECT_TRUE(summary.starts_with(R"({"encVersion":2,"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","hosts":1,"snippets":0,"notes":0,"groups":0,"credentials":1,)"))
      << summary;

  auto uploaded = call_command(table, "webdav_upload_record",
                               fmt::format(R"({{"config":{},"request":{}}})", config, boost::json::serialize(backup)));
  ASSERT_TRUE(uploaded.ok) << uploaded.text;
  const auto entry = boost::json::parse(uploaded.text).as_object();
  EXPECT_EQ(uploaded.text, fmt::format(R"({{"id":"{}","userId":0,"createAt":"{}","numberContent":{}}})",
                                       entry.at("id").as_string().c_str(), entry.at("createAt").as_string().c_str(),
                                       boost::json::serialize(boost::json::value(summary))));

  auto listed = call_command(table, "webdav_list_records", fmt::format(R"({{"config":{}}})", config));
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.text, "[" + uploaded.text + "]");

  auto downloaded = call_command(table, "webdav_download_record",
                                 fmt::format(R"({{"config":{},"recordId":"{}"}})", config, entry.at("id").as_string().c_str()));
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  const auto record = boost::json::parse(downloaded.text).as_object();
  EXPECT_EQ(record.at("content"), backup.at("content"));
  EXPECT_TRUE(downloaded.text.starts_with(R"({"id":")"));

  auto opened = call_command(table, "sync_decrypt_data",
                             fmt::format(R"({{"request":{{"password":"pw","content":{},"numberContent":{}}}}})",
                                         boost::json::serialize(record.at("content")), boost::json::serialize(record.at("numberContent"))));
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_TRUE(opened.text.starts_with(R"({"isLegacy":false,"snapshot":{"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","deviceId":")"))
      << opened.text.substr(0, 120);
  EXPECT_TRUE(opened.text.ends_with(
      R"("data":{"hosts":[{"ip":"1.2.3.4","name":"web"}],"hostOrder":["h1"],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[{"id":"c"}]}}})"))
      << opened.text;
  auto wrong = call_command(table, "sync_decrypt_data",
                            fmt::format(R"({{"request":["nope",{},{}]}})", boost::json::serialize(record.at("content")),
                                        boost::json::serialize(record.at("numberContent"))));
  EXPECT_EQ(outcome(wrong), R"(error "解密失败: 密码错误或数据已损坏")");

  auto deleted = call_command(table, "webdav_delete_record",
                              fmt::format(R"({{"config":{},"recordId":"{}"}})", config, entry.at("id").as_string().c_str()));
  EXPECT_EQ(outcome(deleted), "ok null");
}

}  // namespace
}  // namespace marvolt::commands
