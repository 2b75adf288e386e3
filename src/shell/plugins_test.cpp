// The page logger: "plugin:log|log" calls reach the log file under the target "webview".

#include "shell/bridge.hpp"
#include "shell/plugins.hpp"

#include "runtime/logging.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace marvolt::shell {
namespace {

namespace json = boost::json;

class MainWindow final : public dispatch::Window {
 public:
  std::string label() const override { return "main"; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }
};

class FakePage final : public PageConnection {
 public:
  void send_frame(FramePtr frame) override {
    std::lock_guard lock(mutex);
    sent.push_back(json::parse(frame->text));
  }
  std::shared_ptr<dispatch::Window> window() const override { return window_; }
  std::shared_ptr<dispatch::Window> window_ = std::make_shared<MainWindow>();
  std::mutex mutex;
  std::vector<json::value> sent;
};

TEST(PageLogger, WritesTheLineAtItsLevelAndRefusesBadArguments) {
  // The log opens once per process: one folder for the process, one mark per run.
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("marvolt-shell-log-" + std::to_string(::getpid()));
    ~Folder() { std::filesystem::remove_all(path); }
  };
  static const Folder folder;
  const auto& dir = folder.path;
  logging::init(dir);
  static int run = 0;
  const std::string mark = " #" + std::to_string(++run);

  auto page = std::make_shared<FakePage>();
  static const context::ApplicationContext app_context = context::generated_context();
  Bridge bridge(nullptr, /*deliver_on_ui=*/false, &app_context);
  struct Case {
    json::value args;
    bool ok;
    std::string error_start;
  } cases[] = {
      {{{"level", 4}, {"message", "[frontend +12ms] disk almost full" + mark}}, true, ""},
      {{{"level", 5}, {"message", "boom" + mark}}, true, ""},
      {{{"level", 2}, {"message", "debug detail" + mark}}, true, ""},  // below the file's level
      {{{"level", 9}, {"message", "x"}}, false, "invalid args `level` for command `log`"},
      {{{"level", "warn"}, {"message", "x"}}, false, "invalid args `level` for command `log`"},
      {{{"message", "x"}}, false, "invalid args `level` for command `log`: command log missing required key level"},
      {{{"level", 3}}, false, "invalid args `message` for command `log`: command log missing required key message"},
      {{{"level", 3}, {"message", 42}}, false, "invalid args `message` for command `log`"},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    bridge.on_message(page, json::serialize(json::object{
                                {"kind", "invoke"}, {"id", id}, {"cmd", "plugin:log|log"}, {"args", c.args}}));
    ASSERT_EQ(page->sent.size(), id);
    const auto& reply = page->sent.back().as_object();
    EXPECT_EQ(reply.at("ok"), c.ok) << json::serialize(c.args);
    if (c.ok) {
      EXPECT_TRUE(reply.at("value").is_null());
    } else {
      EXPECT_TRUE(std::string_view(reply.at("error").as_string()).starts_with(c.error_start))
          << reply.at("error");
    }
    ++id;
  }

  logging::flush();
  std::ifstream in(dir / "marvolt.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("[WARN][webview] [frontend +12ms] disk almost full" + mark + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR][webview] boom" + mark + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("debug detail"), std::string::npos) << log;
}

}  // namespace
}  // namespace marvolt::shell
