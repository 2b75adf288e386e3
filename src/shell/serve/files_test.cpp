// The page's file transfers beside the bridge: uploads streamed into the upload staging
// folder, downloads offered once from the download staging folder, and who may do which.

#include "shell/serve/files.hpp"
#include "shell/serve/server.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::shell::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Gives the server a window that does nothing; the empty results of show and hide count as
// success.
class NoWindow final : public dispatch::Window {
 public:
  std::string label() const override { return "main"; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }
};

// Ignores exit, so a call to it cannot end the test process.
class NoApp final : public dispatch::App {
 public:
  void exit(int) override {}
};

// Yields an empty string when the file cannot be opened, so a missing file shows up as a mismatch
// only against a body that is not empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixed seed gives the same bytes on every run, so a mismatch can be reproduced; each number
// drawn is cut to its low byte.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// As it stands this describes an authorised request; a test overrides one member to get a refusal.
struct Headers {
  bool token = true;
  std::optional<std::string> origin;  // none: the server's own
};

// Each test gets its own server over empty staging folders and talks to it through real loopback
// connections. The client calls block the test's thread, so the server has to make progress on the
// runtime's threads.
class ServeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runtime::start(); }

  void SetUp() override {
    // Process ids are reused, so a run that was cut short may have left a folder of this name.
    fs::remove_all(root_);
    fs::create_directories(up_);
    fs::create_directories(down_);
    ServerConfig config;
    config.assets = [](std::string_view) { return context::AssetResponse{200, "text/html", "page"}; };
    // The bridge is handed a pointer to this context, so it is static and outlives each test's
    // server.
    static const context::ApplicationContext app_context = context::generated_context();
    config.bridge = std::make_shared<Bridge>(std::make_shared<NoApp>(), true, &app_context);
    config.window = std::make_shared<NoWindow>();
    config.upload_root = up_;
    config.download_root = down_;
    auto started = Server::start(runtime::io(), std::move(config));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  // The server stops before its folders go, so no transfer is meant to be using them during the
  // removal.
  void TearDown() override {
    server_->stop();
    server_.reset();
    fs::remove_all(root_);
  }

  // Sends one request on a connection of its own and returns the answer. The calls are
  // synchronous, so the local io_context is never run.
  http::response<http::string_body> send(http::verb verb, const std::string& target, std::string body = {},
                                         Headers h = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", server_->port()));
    if (h.token) req.set(kTokenHeader, server_->token());
    req.set(http::field::origin, h.origin.value_or(server_->origin()));
    req.body() = std::move(body);
    // Sets Content-Length from the body, which has to be in place by now; the server refuses
    // bodies sent in chunks.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    beast::error_code ec;
    // With an error code a broken exchange is reported together with its target instead of being
    // thrown.
    http::read(stream, buffer, parser, ec);
    EXPECT_FALSE(ec) << target << ": " << ec.message();
    return parser.release();
  }

  http::response<http::string_body> upload(const std::string& path, std::string body, Headers h = {}) {
    // Everything but unreserved characters is escaped, a slash becoming %2F and a space %20, so no
    // character of the path can end the query value early.
    return send(http::verb::put, "/__files/upload?path=" + std::string(boost::urls::encode(path, boost::urls::unreserved_chars)),
                std::move(body), h);
  }

  http::response<http::string_body> offer(const json::object& body, Headers h = {}) {
    return send(http::verb::post, "/__files/offer", json::serialize(body), h);
  }

  // The process id keeps parallel runs apart. This member must stay declared before the next two,
  // whose initialisers read it.
  fs::path root_ = fs::temp_directory_path() / fmt::format("marvolt-serve-files-{}", ::getpid());
  fs::path up_ = root_ / "up";
  fs::path down_ = root_ / "down";
  std::unique_ptr<Server> server_;
};

TEST_F(ServeFiles, AnUploadIsStreamedIntoANewPrivateFileBelowTheStagingFolder) {
  // Larger than one read of the socket, so the body comes in many pieces.
  const std::string body = random_bytes(3 * 1024 * 1024 + 17);
  // Neither folder below the staging folder exists yet, so the upload has to create both; the
  // space and the Chinese characters test the decoding of the path.
  const fs::path dest = up_ / "pick-1" / "sub folder" / "数据.bin";
  auto res = upload(dest.string(), body);
  ASSERT_EQ(res.result(), http::status::created) << res.body();
  EXPECT_EQ(json::parse(res.body()).at("path"), json::value(dest.string()));
  EXPECT_EQ(read_file(dest), body);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 lets only the owner read
  // and write, and 0700 below keeps the folder to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dest.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An empty file is a file too.
  EXPECT_EQ(upload((up_ / "pick-1" / "empty").string(), "").result(), http::status::created);
  EXPECT_TRUE(fs::exists(up_ / "pick-1" / "empty"));

  // Refusals: nothing is written, and what was there stays.
  fs::create_directories(root_ / "elsewhere");
  // Each row spoils one thing in an otherwise acceptable upload, so the status points to the check
  // that refused it. Joining paths does not resolve "..", so that part reaches the server as
  // written.
  const struct {
    std::string name, path;
    Headers headers;
    http::status status;
  } refused[] = {
      {"no token", (up_ / "a").string(), {false, std::nullopt}, http::status::forbidden},
      {"a foreign origin", (up_ / "a").string(), {true, "http://evil.example"}, http::status::forbidden},
      {"outside the folder", (root_ / "elsewhere/a").string(), {}, http::status::bad_request},
      {"out through ..", (up_ / "../elsewhere/a").string(), {}, http::status::bad_request},
      {"a relative path", "pick/a", {}, http::status::bad_request},
      {"the folder itself", up_.string(), {}, http::status::bad_request},
      {"an existing file", dest.string(), {}, http::status::conflict},
  };
  // The body differs from the uploaded bytes, so a replaced file would be caught by the comparison
  // after the loop.
  for (const auto& c : refused) {
    auto r = upload(c.path, "overwritten", c.headers);
    EXPECT_EQ(r.result(), c.status) << c.name << ": " << r.body();
  }
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/a"));
  EXPECT_FALSE(fs::exists(up_ / "a"));
  EXPECT_EQ(read_file(dest), body);
  // A link planted in the staging folder is not followed.
  fs::create_directory_symlink(root_ / "elsewhere", up_ / "link");
  // By its text this path lies below the upload folder, so the answer is a conflict and not the
  // bad request given for paths outside it.
  EXPECT_EQ(upload((up_ / "link" / "b").string(), "x").result(), http::status::conflict);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/b"));
}

TEST_F(ServeFiles, AnOfferedFileIsServedOnceAsAnAttachmentAndThenRemoved) {
  const fs::path folder = down_ / "dl-1";
  fs::create_directories(folder);
  const std::string body = random_bytes(1024 * 1024 + 3);
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // offered.
  std::ofstream(folder / "report.bin", std::ios::binary) << body;

  // A refusal must leave the file alone, because the same file is offered successfully after the
  // loop. Accepting the whole staging folder as clean-up would delete the files of other offers
  // too.
  for (const auto& [name, req, headers] : std::vector<std::tuple<std::string, json::object, Headers>>{
           {"no token", {{"path", (folder / "report.bin").string()}}, {false, std::nullopt}},
           {"a foreign origin", {{"path", (folder / "report.bin").string()}}, {true, "http://evil.example"}},
           {"a file elsewhere", {{"path", "/etc/passwd"}}, {}},
           {"a folder", {{"path", folder.string()}}, {}},
           {"a clean-up folder that does not hold the file", {{"path", (folder / "report.bin").string()}, {"cleanup", (down_ / "other").string()}}, {}},
           {"the whole staging folder as clean-up", {{"path", (folder / "report.bin").string()}, {"cleanup", down_.string()}}, {}},
       }) {
    auto r = offer(req, headers);
    EXPECT_TRUE(r.result() == http::status::forbidden || r.result() == http::status::bad_request) << name << ": " << r.result_int();
  }

  auto offered = offer({{"path", (folder / "report.bin").string()}, {"name", "Q3 \"final\"/报告.bin"}, {"cleanup", folder.string()}});
  ASSERT_EQ(offered.result(), http::status::ok) << offered.body();
  const std::string url(json::parse(offered.body()).at("url").as_string());
  ASSERT_TRUE(url.starts_with("/__files/get/")) << url;

  // The download needs no token (a browser download cannot send one), only the address.
  // Its head is read first: by then the file and its folder are off the disk already, so a
  // download broken off after it leaves nothing behind.
  asio::io_context ioc;
  // The exchange is written out here because send reads head and body in one go, leaving no moment
  // to look at the disk between them.
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
  http::request<http::empty_body> get{http::verb::get, url, 11};
  get.set(http::field::host, fmt::format("127.0.0.1:{}", server_->port()));
  get.set(http::field::origin, server_->origin());
  http::write(stream, get);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read_header(stream, buffer, parser);
  EXPECT_FALSE(fs::exists(folder)) << "the offer's folder is removed before the file is sent";
  beast::error_code ec;
  // The same buffer and parser continue from the head: reading it may already have taken in the
  // first bytes of the body.
  http::read(stream, buffer, parser, ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto got = parser.release();
  ASSERT_EQ(got.result(), http::status::ok);
  EXPECT_EQ(got.body(), body) << "the removed file is still served whole";
  // Quotes and the slash are dropped. In the fallback each of the two Chinese characters becomes
  // three underscores, one per UTF-8 byte, hence six; the second form keeps them percent-encoded.
  EXPECT_EQ(got[http::field::content_disposition],
            "attachment; filename=\"Q3 final______.bin\"; filename*=UTF-8''Q3%20final%E6%8A%A5%E5%91%8A.bin")
      << "the name loses its quotes and separators";
  EXPECT_EQ(got["X-Content-Type-Options"], "nosniff");
  // This request carries the token as well, which does not bring a used offer back.
  EXPECT_EQ(send(http::verb::get, url).result(), http::status::not_found) << "an address serves once";
  EXPECT_EQ(send(http::verb::get, "/__files/get/0000").result(), http::status::not_found);
}

// Drives the desk directly, without a server. A lifetime of zero lets the offer expire at once, so
// the test needs no waiting.
TEST(FileDeskOffers, AnOfferNotFetchedInTimeIsDroppedWithItsFiles) {
  const fs::path root = fs::temp_directory_path() / fmt::format("marvolt-desk-{}", ::getpid());
  fs::remove_all(root);
  fs::create_directories(root / "down" / "stale");
  std::ofstream(root / "down" / "stale" / "left.txt") << "from an earlier run";
  FileDeskConfig config;
  config.download_root = root / "down";
  config.offer_lifetime = 0s;
  FileDesk desk(config);
  EXPECT_FALSE(fs::exists(root / "down" / "stale")) << "what an earlier run offered is removed at start";
  // Made only after the desk exists, since its constructor clears what it finds in the download
  // folder.
  fs::create_directories(root / "down" / "x");
  std::ofstream(root / "down" / "x" / "f.txt") << "f";
  auto id = desk.offer(root / "down" / "x" / "f.txt", "f.txt", root / "down" / "x");
  ASSERT_TRUE(id);
  // The offer was registered, yet taking it yields nothing, and its folder must be gone by the
  // time the call returns.
  EXPECT_FALSE(desk.take(*id));
  EXPECT_FALSE(fs::exists(root / "down" / "x"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace marvolt::shell::serve
