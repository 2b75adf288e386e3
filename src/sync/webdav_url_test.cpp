// The WebDAV configuration's URL check and the request URLs joined from it.

#include "sync/webdav_url.hpp"

#include <gtest/gtest.h>

namespace marvolt::sync {
namespace {

models::WebDavConfig config(std::string url, std::string remote = "Marvolt/sync") {
  models::WebDavConfig c;
  c.url = std::move(url);
  c.remote_path = std::move(remote);
  return c;
}

TEST(WebDavUrl, Validation) {
  const struct {
    const char* url;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"https://dav.example.com/remote.php/dav/files/me/", nullptr},
      {"  http://127.0.0.1:8080/dav  ", nullptr},
      {"\xe3\x80\x80https://dav.example.com", nullptr},  // an ideographic space before it
      {"HTTPS://DAV.example.com", nullptr},
      {"", "请填写 WebDAV 地址"},
      {" \t\xe3\x80\x80 ", "请填写 WebDAV 地址"},
      {"ftp://dav.example.com/", "WebDAV 地址必须使用 http 或 https，当前为: ftp"},
      {"mailto:me@example.com", "WebDAV 地址必须使用 http 或 https，当前为: mailto"},
      {"dav.example.com/dav", "WebDAV 地址无效: relative URL without a base"},
      {"https://", "WebDAV 地址无效: empty host"},
      {"https://dav example.com/", "WebDAV 地址无效: invalid domain character"},
      {"https://dav.example.com:99999/", "WebDAV 地址无效: invalid port number"},
      {"https://300.1.1.1/", "WebDAV 地址无效: invalid IPv4 address"},
      {"https://[::1/", "WebDAV 地址无效: invalid IPv6 address"},
      {"https://%ff.example/", "WebDAV 地址无效: invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = validate_webdav_url(config(c.url));
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(WebDavUrl, FileAndCollectionUrls) {
  const std::vector<std::string> index{"index.json"};
  const struct {
    const char* base;
    const char* remote;
    std::vector<std::string> file;
    const char* url;
  } cases[] = {
      {"https://h/remote/", "Marvolt/sync", index, "https://h/remote/Marvolt/sync/index.json"},
      {"https://h/remote", "/team folder/backup/", index, "https://h/remote/team%20folder/backup/index.json"},
      {"https://h/dav", "/a//b/", index, "https://h/dav/a/b/index.json"},
      {"https://h/dav/", "a/b", index, "https://h/dav/a/b/index.json"},
      {"https://h/dav", "a/ /b", index, "https://h/dav/a/b/index.json"},
      {"https://h/dav", "a/../b", index, "https://h/dav/a/b/index.json"},
      {"https://h/dav", "a/./b", index, "https://h/dav/a/b/index.json"},
      {"https://h/dav", "", index, "https://h/dav/index.json"},
      {"https://h/dav", "   ", index, "https://h/dav/index.json"},
      {"https://h/dav", "  a  /b", index, "https://h/dav/a%20%20/b/index.json"},
      {"https://h/dav", "x#y/p?q/100%/a\\b/中", index, "https://h/dav/x%23y/p%3Fq/100%25/a%5Cb/%E4%B8%AD/index.json"},
      {"https://h/dav", "tab\there", index, "https://h/dav/tabhere/index.json"},
      {"https://h/dav?x=1", "s", index, "https://h/dav/s/index.json?x=1"},
      {"https://h//dav//x//", "s", index, "https://h/dav/x/s/index.json"},
      {"https://h/my%20files/", "s", index, "https://h/my%20files/s/index.json"},
      {"https://user:secret@h/dav", "s", index, "https://h/dav/s/index.json"},
      {"https://h", "Marvolt/sync", {"snapshots", "abc.json"}, "https://h/Marvolt/sync/snapshots/abc.json"},
      {"https://h", "Marvolt/sync", {"snapshots", "../x.json"}, "https://h/Marvolt/sync/snapshots/x.json"},
      {"https://h", "Marvolt/sync", {"snapshots", "../../../etc/passwd.json"}, "https://h/Marvolt/sync/snapshots/etc/passwd.json"},
      {"https://h", "Marvolt/sync", {"snapshots", "a/b.json"}, "https://h/Marvolt/sync/snapshots/a/b.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.remote);
    auto url = remote_sync_url(config(c.base, c.remote), c.file);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.url);
  }

  const struct {
    const char* base;
    std::vector<std::string> segments;
    const char* collection;
  } collections[] = {
      {"https://h/dav", {"Marvolt"}, "https://h/dav/Marvolt/"},
      {"https://h/dav/", {"Marvolt", "sync", "snapshots"}, "https://h/dav/Marvolt/sync/snapshots/"},
      {"https://h", {}, "https://h/"},
      {"https://h/dav", {"a", ".."}, "https://h/dav/a/"},
  };
  for (const auto& c : collections) {
    auto url = webdav_collection_url(config(c.base), c.segments);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.collection);
  }
  auto bad = join_webdav_url(config("not a url"), index);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "WebDAV 地址无效: relative URL without a base");
}

TEST(WebDavUrl, ErrorBodiesAndStatusTexts) {
  EXPECT_EQ(truncate_error_body(std::string(10000, 'x')), std::string(500, 'x') + "...");
  EXPECT_EQ(truncate_error_body(std::string(500, 'y')), std::string(500, 'y'));
  EXPECT_EQ(truncate_error_body("  \n" + std::string(500, 'z') + " \xe3\x80\x80"), std::string(500, 'z'));
  std::string chinese;
  for (int i = 0; i < 501; ++i) chinese += "错";
  std::string first500;
  for (int i = 0; i < 500; ++i) first500 += "错";
  EXPECT_EQ(truncate_error_body(chinese), first500 + "...");
  EXPECT_EQ(truncate_error_body("   "), "");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(507), "507 Insufficient Storage");
  EXPECT_EQ(status_text(207), "207 Multi-Status");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace marvolt::sync
