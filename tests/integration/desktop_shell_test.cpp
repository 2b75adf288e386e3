// The real program as the page and the desktop see it, through the serve back-end: the
// permission check, a close request, the single-instance hand-over of later launches, and
// quitting with status 0.

#include "serve_client.hpp"

#include <gtest/gtest.h>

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

  // Later launches: each ends with 0 at once, and reaches the first copy in order (a
  // connection's --port is not the program's own switch).
  const fs::path elsewhere = home.root / "home";
  // An unknown switch of the program is refused before anything is handed over.
  auto unknown = start(home, {"--connect", "two words"}, elsewhere);
  ASSERT_TRUE(unknown && unknown->pid > 0);
  EXPECT_EQ(unknown->wait(20s), std::optional<int>(2));
  for (std::vector<std::string> args : {std::vector<std::string>{"ssh://root@127.0.0.1:2222"},
                                        std::vector<std::string>{"connect", "--name", "two words"},
                                        std::vector<std::string>{"connect", "--port", "70000", "--name", "web1"}}) {
    auto later = start(home, args, elsewhere);
    ASSERT_TRUE(later && later->pid > 0);
    EXPECT_EQ(later->wait(20s), std::optional<int>(0));
    EXPECT_EQ(later->read_line(100ms), "") << "a later launch must not serve";
  }
  auto announced = page.event("single-instance");
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->at("argv"), (json::array{MARVOLT_BIN_PATH, "ssh://root@127.0.0.1:2222"}));
  EXPECT_EQ(announced->at("cwd"), json::value(json::string(elsewhere.string())));
  // A launch whose only argument is a link of the program's schemes is a deep link too.
  auto link = page.event("deep-link://new-url");
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, (json::array{"ssh://root@127.0.0.1:2222"}));
  ASSERT_TRUE(page.event("single-instance"));
  ASSERT_TRUE(page.event("single-instance"));

  auto queued = page.invoke("take_pending_single_instance_args");
  ASSERT_EQ(queued["ok"], true) << json::serialize(queued);
  const auto& list = queued["value"].as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("argv").as_array().back(), "ssh://root@127.0.0.1:2222");
  EXPECT_EQ(list[1].at("argv"), (json::array{MARVOLT_BIN_PATH, "connect", "--name", "two words"}));
  EXPECT_EQ(list[2].at("argv"), (json::array{MARVOLT_BIN_PATH, "connect", "--port", "70000", "--name", "web1"}));
  EXPECT_EQ(page.invoke("take_pending_single_instance_args")["value"], json::array{});
  EXPECT_EQ(page.invoke("plugin:deep-link|get_current")["value"], (json::array{"ssh://root@127.0.0.1:2222"}));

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
