// The real program as the page and the desktop see it, through the serve back-end: the
// permission check, a close request, the single-instance hand-over of later launches, and
// quitting with status 0.

#include "serve_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

using namespace marvolt::testing;
using namespace std::chrono_literals;

TEST(DesktopShell, ServeBackendHandsOverLaunchesHoldsClosesAndQuitsWithZero) {
  Home home;
  auto first = start(home, {"--serve"}, home.root);
  ASSERT_TRUE(first && first->pid > 0);
  const std::string address = first->read_line(20s);
  ASSERT_TRUE(address.starts_with("Marvolt serving at http://127.0.0.1:")) << address;
  PageClient page(address);

  // Only what the page's capability grants runs.
  auto refused = page.invoke("plugin:window|set_fullscreen", json::object{{"fullscreen", true}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Command plugin:window|set_fullscreen not allowed by ACL");
  EXPECT_EQ(page.invoke("plugin:app|version")["value"], "3.1.63");

  // A close request is held and handed to the page; the program goes on.
  EXPECT_EQ(page.invoke("plugin:window|close")["ok"], true);
  auto close = page.event("app:close-request");
  ASSERT_TRUE(close);
  EXPECT_TRUE(close->is_null());
  EXPECT_FALSE(first->wait(300ms)) << "the close request ended the program";

  // Later launches reach the first copy in order and end with the page's answer: 0 when it
  // took the launch, 1 and its reason on standard error when it refused it (a connection's
  // --port is not the program's own switch).
  const fs::path elsewhere = home.root / "home";
  // An unknown switch of the program is refused before anything is handed over.
  auto unknown = start(home, {"--connect", "two words"}, elsewhere);
  ASSERT_TRUE(unknown && unknown->pid > 0);
  EXPECT_EQ(unknown->wait(20s), std::optional<int>(2));
  struct Later {
    std::vector<std::string> args;
    std::optional<std::string> refusal;
  };
  const Later laters[] = {
      {{"ssh://root@127.0.0.1:2222"}, std::nullopt},
      {{"connect", "--name", "two words"}, "CLI: 未找到匹配的已保存主机"},
      {{"connect", "--port", "70000", "--name", "web1"}, "CLI: 端口无效（应为 1-65535）\nsecond line"},
  };
  std::optional<std::uint64_t> last_id;
  for (const auto& [args, refusal] : laters) {
    const fs::path err = home.root / "later.err";
    fs::remove(err);
    auto later = start(home, args, elsewhere, {}, MARVOLT_BIN_PATH, err);
    ASSERT_TRUE(later && later->pid > 0);
    if (args[0].starts_with("ssh://")) {
      // A launch whose only argument is a link of the program's schemes is a deep link too.
      auto link = page.event("deep-link://new-url", 20s);
      ASSERT_TRUE(link);
      EXPECT_EQ(*link, (json::array{args[0]}));
    }
    auto announced = page.event("single-instance", 20s);
    ASSERT_TRUE(announced);
    json::array argv{MARVOLT_BIN_PATH};
    for (const auto& a : args) argv.emplace_back(a);
    EXPECT_EQ(announced->at("argv"), argv);
    EXPECT_EQ(announced->at("cwd"), json::value(json::string(elsewhere.string())));
    const std::uint64_t id = announced->at("launchId").to_number<std::uint64_t>();
    EXPECT_TRUE(!last_id || id > *last_id);
    last_id = id;
    // The launcher waits while the page decides.
    auto queued = page.invoke("take_pending_single_instance_args");
    ASSERT_EQ(queued["ok"], true) << json::serialize(queued);
    ASSERT_EQ(queued["value"].as_array().size(), 1u);
    EXPECT_EQ(queued["value"].as_array()[0].at("launchId"), id);
    EXPECT_FALSE(later->wait(200ms)) << "the launch ended before the page answered";
    json::object answer{{"launchId", id}};
    if (refusal) answer["refusal"] = *refusal;
    EXPECT_EQ(page.invoke("single_instance_answer", answer)["ok"], true);
    // A second answer to the same launch changes nothing.
    EXPECT_EQ(page.invoke("single_instance_answer", json::object{{"launchId", id}, {"refusal", "late"}})["ok"], true);
    EXPECT_EQ(later->wait(20s), std::optional<int>(refusal ? 1 : 0));
    EXPECT_EQ(later->read_line(100ms), "") << "a later launch must not serve";
    std::string text;
    if (std::FILE* f = std::fopen(err.c_str(), "r")) {
      char buf[4096];
      text.assign(buf, std::fread(buf, 1, sizeof buf, f));
      std::fclose(f);
    }
    if (refusal) {
      // One line: the reason as the page gave it, its line breaks made spaces.
      std::string reason = *refusal;
      std::replace(reason.begin(), reason.end(), '\n', ' ');
      EXPECT_NE(text.find("marvolt: " + reason + "\n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("marvolt:"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(page.invoke("take_pending_single_instance_args")["value"], json::array{});
  EXPECT_EQ(page.invoke("plugin:deep-link|get_current")["value"], (json::array{"ssh://root@127.0.0.1:2222"}));

  // A launch no page takes (a page whose bridge is switched off) ends with 0 once the wait
  // for a page is over; the launch stays queued for a page to come.
  {
    auto unanswered = start(home, {"connect", "--name", "web1"}, elsewhere);
    ASSERT_TRUE(unanswered && unanswered->pid > 0);
    EXPECT_EQ(unanswered->wait(30s), std::optional<int>(0));
    auto queued = page.invoke("take_pending_single_instance_args");
    ASSERT_EQ(queued["value"].as_array().size(), 1u);
    EXPECT_EQ(queued["value"].as_array()[0].at("argv").as_array().back(), "web1");
  }

  // The instance socket is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat((home.root / "run").c_str(), &st), 0);
  bool found = false;
  for (const auto& entry : fs::directory_iterator(home.root / "run")) {
    if (entry.is_socket()) {
      found = true;
      EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  EXPECT_TRUE(found);

  // The serve back-end opens no links of its own: it registers no link handler (its setup
  // has run: the page's commands above were answered after it).
  EXPECT_FALSE(fs::exists(home.root / "data/applications/marvolt.desktop"));
  EXPECT_FALSE(fs::exists(home.root / "config/mimeapps.list"));

  page.invoke("app_quit");
  EXPECT_EQ(first->wait(10s), std::optional<int>(0));
}

}  // namespace
