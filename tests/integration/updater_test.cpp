// The updater of the real program against an update server on loopback (python3): a copy
// of marvolt --serve in a folder of its own checks, downloads, verifies and installs a
// package signed by Debian's minisign, and restarts into it; badly signed or wrong packages
// change nothing and restart nothing.

#include "serve_client.hpp"
#include "shell/updater_http.hpp"
#include "shell/updater_test_support.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace {

using namespace marvolt::testing;
using marvolt::shell::updater::testing::MinisignKey;
using marvolt::shell::updater::testing::manifest_json;
using marvolt::shell::updater::testing::read_file;
using marvolt::shell::updater::testing::write_file;
using namespace std::chrono_literals;

// The 32-byte buffer fits because a SHA-256 digest is exactly 32 bytes. Each byte becomes two
// lower-case hex digits, zero-padded (0x0a gives "0a"), so the result has 64 characters.
std::string sha256_of(const fs::path& file) {
  const std::string bytes = read_file(file);
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Linux keeps this link pointing at the file the process was started from and appends " (deleted)"
// to its text once that file is unlinked or replaced. The error code overload keeps a vanished
// process from throwing; the result is then an empty string.
std::string exe_link(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).string();
}

// The update server: python3 serving a folder on 127.0.0.1.
struct UpdateServer {
  std::unique_ptr<Process> process;
  std::string port;

  // The first line the script prints is taken as its port, with a wait of up to 10 seconds. Tests
  // must check that the port is not empty before they build a URL from it.
  UpdateServer(const Home& home, const fs::path& root) {
    process = start(home, {MARVOLT_FIXTURES_DIR "/update/server.py", root.string()}, home.root, {}, "/usr/bin/python3");
    port = process->read_line(10s);
  }
  // The pid must be positive, since kill() with 0 or a negative number signals a whole group of
  // processes instead of one.
  ~UpdateServer() {
    if (process && process->pid > 0) ::kill(process->pid, SIGTERM);
  }
};

// The package download's bounds, straight against the loopback server: the limit holds with
// and without an announced length, and a body cut short never counts as a package.
TEST(UpdaterDownload, APackageOverTheLimitOrCutShortFails) {
  namespace up = marvolt::shell::updater;
  Home home;
  const fs::path site = home.root / "site";
  fs::create_directories(site);
  const std::string bytes(64 * 1024, 'x');
  write_file(site / "pkg", bytes);
  UpdateServer server(home, site);
  ASSERT_FALSE(server.port.empty());
  const std::string base = "http://127.0.0.1:" + server.port;

  // The first path segment picks how the server behaves, while the package bytes stay the same.
  // The error is a fragment looked for in the message: 65536 bytes less one gives the limit 65535,
  // and 32768 is half the file.
  const struct {
    const char* name;
    std::string path;
    std::uint64_t max;
    const char* error;  // nullptr: the whole file arrives
  } cases[] = {
      {"within the limit", "/pkg", bytes.size(), nullptr},
      {"unannounced, within the limit", "/unsized/pkg", bytes.size(), nullptr},
      {"announced over the limit", "/pkg", bytes.size() - 1, "more than the limit of 65535"},
      {"unannounced, over the limit", "/unsized/pkg", 1000, "longer than the limit of 1000 bytes"},
      {"cut short", "/short/pkg", bytes.size(), "32768"},
      {"not there", "/nothing", bytes.size(), "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = home.root / "download";
    // The cases share one output file, so it has to be truncated each time. Otherwise the 65536
    // bytes of a successful case would still be there when a later case checks its size against a
    // limit of 1000.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::optional<std::uint64_t> announced;
    up::DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) { announced = length; };
    auto got = up::http_download(base + c.path, fd, c.max, up::HttpLimits{}, events);
    ::close(fd);
    if (!c.error) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, bytes.size());
      EXPECT_EQ(read_file(out), bytes);
      // A length is expected just for "/pkg"; for the unsized path the callback must not report
      // one.
      EXPECT_EQ(announced, c.path == "/pkg" ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
      // A failed download may leave some bytes behind, but the limit must hold on disk too, not
      // just in the returned error.
      EXPECT_LE(fs::file_size(out), c.max);
    }
  }
}

TEST(Updater, ASignedUpdateReplacesTheProgramAndRestartsIntoItABadOneChangesNothing) {
  Home home;
  const fs::path apps = home.root / "home/apps";
  const fs::path site = home.root / "site";
  fs::create_directories(apps);
  fs::create_directories(site / "current/linux/x86_64");
  fs::create_directories(site / "pkg");

  // The installed copy, and the new version: the same program with a few bytes more.
  const fs::path program = apps / "marvolt";
  ASSERT_EQ(std::system(fmt::format("objcopy --strip-all '{}' '{}'", MARVOLT_BIN_PATH, program.string()).c_str()), 0);
  const std::string old_hash = sha256_of(program);
  const fs::path package = site / "pkg/marvolt-3.1.64";
  // The ELF loader maps what the program headers describe, so text appended to the end changes
  // size and hash but not how the program runs. The new file therefore still reports version
  // 3.1.63.
  write_file(package, read_file(program) + "\nmarvolt 3.1.64 for the update test\n");
  std::string altered_bytes = read_file(package);
  // Flipping one bit in the middle keeps the size equal, so a length check alone cannot catch this
  // package.
  altered_bytes[altered_bytes.size() / 2] ^= 0x20;
  write_file(site / "pkg/altered", altered_bytes);
  const std::string new_hash = sha256_of(package);
  ASSERT_NE(new_hash, old_hash);

  MinisignKey release(home.root, "release"), stranger(home.root, "stranger");
  const std::string comment = "marvolt 3.1.64 linux x86_64";
  const std::string good = release.sign(package, home.root / "good.minisig", comment);
  const std::string by_stranger = stranger.sign(package, home.root / "stranger.minisig", comment);
  // The signature over the package bytes is valid here; what is wrong is the version named in the
  // signed comment.
  const std::string as_older = release.sign(package, home.root / "older.minisig", "marvolt 3.1.62 linux x86_64");
  // Minisign signs the trusted comment separately, together with the package signature. Editing
  // the comment leaves the package signature valid and breaks just that second one.
  std::string edited = good;
  edited.replace(edited.find(comment), comment.size(), "marvolt 3.1.64 linux x86_64 (final)");

  UpdateServer server(home, site);
  ASSERT_FALSE(server.port.empty());
  const std::string base = "http://127.0.0.1:" + server.port;
  // This path is what the endpoint template below expands to for version 3.1.63 on linux x86_64.
  // The template is joined with +, not formatted, so its double braces reach the program as
  // written.
  const fs::path answer = site / "current/linux/x86_64/3.1.63";

  auto core = start(home, {"--serve"}, home.root,
                    {"MARVOLT_UPDATE_ENDPOINT=" + base + "/current/{{target}}/{{arch}}/{{current_version}}",
                     "MARVOLT_UPDATE_PUBKEY=" + release.config_text(), "MARVOLT_UPDATE_STALL_MS=1500",
                     "MARVOLT_UPDATE_MAX_PACKAGE_MIB=1024"},
                    program);
  const std::string address = core->read_line(30s);
  ASSERT_TRUE(address.starts_with("Marvolt serving at http://127.0.0.1:")) << address;
  PageClient page(address);

  // 204: no update.
  write_file(answer.string() + ".status", "204");
  auto none = page.invoke("plugin:updater|check");
  ASSERT_EQ(none["ok"], true) << json::serialize(none);
  EXPECT_TRUE(none["value"].is_null());
  // With the status file gone and no manifest written yet, the next check has nothing to find.
  fs::remove(answer.string() + ".status");

  // No answer published: the error names the status.
  auto missing = page.invoke("plugin:updater|check");
  ASSERT_EQ(missing["ok"], false);
  EXPECT_NE(std::string(missing["error"].as_string()).find("404"), std::string::npos) << json::serialize(missing);

  // An older version is no update, however well signed.
  write_file(answer, manifest_json("3.1.62", base + "/pkg/marvolt-3.1.64", as_older));
  EXPECT_TRUE(page.invoke("plugin:updater|check")["value"].is_null());

  // Every row is offered as 3.1.64, so the check accepts it and the refusal has to come from the
  // install step.
  const struct {
    const char* name;
    std::string url;
    std::string signature;
    const char* error;
  } refused[] = {
      {"another key", base + "/pkg/marvolt-3.1.64", by_stranger, "not with the update key"},
      {"an altered package", base + "/pkg/altered", good, "does not match its signature"},
      {"an edited trusted comment", base + "/pkg/marvolt-3.1.64", edited, "trusted comment does not match"},
      {"an older package offered as new", base + "/pkg/marvolt-3.1.64", as_older, "marvolt 3.1.62 linux x86_64"},
      {"a package that is not there", base + "/pkg/nothing", good, "HTTP 404"},
      {"a server that stalls", base + "/stall/marvolt", good, "sent nothing"},
  };
  // Rows use channels 1 to 6 and the good install uses 99, so progress from a refused package
  // cannot be counted as progress of the good one.
  std::uint32_t channel = 1;
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    write_file(answer, manifest_json("3.1.64", r.url, r.signature));
    auto offer = page.invoke("plugin:updater|check");
    ASSERT_EQ(offer["ok"], true) << json::serialize(offer);
    ASSERT_EQ(offer["value"].at("version"), "3.1.64");
    EXPECT_EQ(offer["value"].at("currentVersion"), "3.1.63");
    EXPECT_EQ(offer["value"].at("body"), "Fixes\nand more");
    const auto started = std::chrono::steady_clock::now();
    auto install = page.invoke("plugin:updater|download_and_install",
                               json::object{{"rid", offer["value"].at("rid")}, {"onEvent", fmt::format("__CHANNEL__:{}", channel++)}});
    ASSERT_EQ(install["ok"], false) << json::serialize(install);
    EXPECT_NE(std::string(install["error"].as_string()).find(r.error), std::string::npos) << json::serialize(install);
    // The stall limit was set to 1500 ms, so even the silent server must be given up well within
    // this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(sha256_of(program), old_hash);
    // Comparing the whole folder listing also catches a temporary or backup file left beside the
    // program.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(apps), fs::directory_iterator()), std::vector<fs::path>{program});
    EXPECT_FALSE(core->wait(0ms)) << "the program ended";
  }

  // The signed update: progress on the channel, then the file is the new version.
  write_file(answer, manifest_json("3.1.64", base + "/pkg/marvolt-3.1.64", good));
  auto offer = page.invoke("plugin:updater|check");
  ASSERT_EQ(offer["ok"], true) << json::serialize(offer);
  const std::uint32_t progress_channel = 99;
  auto install = page.invoke("plugin:updater|download_and_install",
                             json::object{{"rid", offer["value"].at("rid")}, {"onEvent", fmt::format("__CHANNEL__:{}", progress_channel)}});
  ASSERT_EQ(install["ok"], true) << json::serialize(install);
  std::vector<std::string> order;
  std::uint64_t announced = 0, received = 0;
  for (const auto& m : page.others()) {
    if (m.at("kind") != "channel" || m.at("channel") != progress_channel) continue;
    const auto& message = m.at("message").as_object();
    order.emplace_back(message.at("event").as_string());
    if (order.back() == "Started") announced = message.at("data").at("contentLength").to_number<std::uint64_t>();
    if (order.back() == "Progress") received += message.at("data").at("chunkLength").to_number<std::uint64_t>();
  }
  // Started, at least one Progress and Finished make three. Stopping here also keeps front() and
  // back() off an empty vector.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.front(), "Started");
  EXPECT_EQ(order.back(), "Finished");
  EXPECT_EQ(announced, fs::file_size(package));
  // The chunk lengths must add up to the file size, so a chunk left out or reported twice fails.
  EXPECT_EQ(received, fs::file_size(package));
  EXPECT_EQ(sha256_of(program), new_hash);
  // The file must be executable, or the restart could not run it.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(apps), fs::directory_iterator()), std::vector<fs::path>{program});
  // The process still runs the old image, whose file was replaced under the same name rather than
  // overwritten.
  EXPECT_TRUE(exe_link(core->pid).ends_with(" (deleted)")) << exe_link(core->pid);

  // The restart runs the new file: a new serve line, and the running image is the file.
  page.send_only("plugin:process|restart");
  const std::string again = core->read_line(60s);
  ASSERT_TRUE(again.starts_with("Marvolt serving at http://127.0.0.1:")) << again;
  EXPECT_NE(again, address);
  // The pid is the one from before the restart, so the program must replace its own image in
  // place; an exact match also rules out the " (deleted)" suffix.
  EXPECT_EQ(exe_link(core->pid), program.string());
  PageClient restarted(again);
  EXPECT_EQ(restarted.invoke("plugin:app|version")["value"], "3.1.63");
  restarted.invoke("app_quit");
  // A timeout and a non-zero exit code both differ from this value, so either one fails.
  EXPECT_EQ(core->wait(20s), std::optional<int>(0));
}

}  // namespace
