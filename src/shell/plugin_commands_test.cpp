// The page's plugin commands through the bridge, as the page calls them: the permission
// check in front of every "plugin:" key, and the commands against a temporary XDG home.

#include "shell/bridge.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace marvolt::shell {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Sends invoke messages through a real Bridge and checks the JSON that comes back. A fake page,
// carrying a window label and an origin for the permission check, records each reply, and the
// helpers around it split replies into accepted values and refusal texts. Before each test the
// fixture points the home and XDG variables at a temporary folder, and afterwards it restores
// them, so file commands act on real files there. Window commands look their target up among
// registered windows, so the fake window has to be registered before they succeed.
class LabelledWindow final : public ShellWindow {
 public:
  explicit LabelledWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }
  // Counts the request instead of closing, so a test can tell that the command reached this very
  // object.
  Result request_close() override {
    ++close_requests;
    return {};
  }
  std::expected<bool, std::string> is_maximized() override { return true; }
  int close_requests = 0;

 private:
  std::string label_;
};

// Parses each frame back into JSON, so tests compare values rather than text; a frame that is not
// valid JSON throws out of the parse and fails the test.
class Page final : public PageConnection {
 public:
  Page(std::string label, context::PageOrigin origin)
      : window_(std::make_shared<LabelledWindow>(std::move(label))), origin_(origin) {}
  void send_frame(FramePtr frame) override { sent.push_back(json::parse(frame->text)); }
  std::shared_ptr<dispatch::Window> window() const override { return window_; }
  context::PageOrigin origin() const override { return origin_; }
  std::shared_ptr<LabelledWindow> window_;
  context::PageOrigin origin_;
  std::vector<json::value> sent;
};

// Built on first use and kept until the process ends, because each bridge receives a pointer to
// it.
const context::ApplicationContext& app_context() {
  static const context::ApplicationContext ctx = context::generated_context();
  return ctx;
}

// A throw-away home: every base folder of the file-system scopes lies below it.
class PluginCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, which is why it is emptied before use and again in TearDown.
    root_ = fs::temp_directory_path() / ("marvolt-plugins-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    // The folders are made here because the output streams the tests write with do not create
    // missing parents.
    fs::create_directories(home_ / ".ssh");
    fs::create_directories(home_ / "Pictures");
    fs::create_directories(root_ / "data/marvolt");
    // The old values are read before anything is overridden. An unset variable is kept as nullopt,
    // which differs from one set to an empty text. The dialog variable is on the list because a
    // test sets it later.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "MARVOLT_DIALOG_RESPONSES"}) {
      const char* v = std::getenv(var);
      saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::unsetenv("MARVOLT_DIALOG_RESPONSES");
  }
  void TearDown() override {
    // A variable that was unset goes back to unset, not to empty. This also runs when an assertion
    // ends a test early, so a changed environment does not reach the next one.
    for (const auto& [var, value] : saved_) {
      if (value) ::setenv(var.c_str(), value->c_str(), 1);
      else ::unsetenv(var.c_str());
    }
    fs::remove_all(root_);
  }

  // Uses a new page and bridge for each call, so neither carries state from one command to the
  // next. The reply has to be in the page's list by the time on_message returns; nothing here
  // waits for it.
  json::object call(std::string_view cmd, json::value args, const std::string& label = "main",
                    context::PageOrigin origin = context::PageOrigin::Local) {
    auto page = std::make_shared<Page>(label, origin);
    Bridge bridge(nullptr, /*deliver_on_ui=*/false, &app_context());
    bridge.on_message(page, json::serialize(json::object{{"kind", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", args}}));
    EXPECT_EQ(page->sent.size(), 1u) << cmd;
    // With no reply the caller gets an empty object, whose "ok" reads as null and fails the
    // caller's check too, instead of front() being called on an empty vector.
    return page->sent.empty() ? json::object{} : page->sent.front().as_object();
  }
  json::value ok(std::string_view cmd, json::value args) {
    auto reply = call(cmd, args);
    EXPECT_EQ(reply["ok"], true) << cmd << " " << json::serialize(args) << " -> " << json::serialize(reply);
    // Indexing adds a missing key as null, so a comparison with nullptr also matches a reply that
    // has no value; success itself is checked by the flag above.
    return reply["value"];
  }
  std::string refused(std::string_view cmd, json::value args) {
    auto reply = call(cmd, args);
    EXPECT_EQ(reply["ok"], false) << cmd << " " << json::serialize(args);
    // An error that is not a string is returned as its JSON text, so callers can compare text in
    // either case.
    return reply["error"].is_string() ? std::string(reply["error"].as_string()) : json::serialize(reply["error"]);
  }
  // Joins without normalising: ".." parts stay in the text, which the forbidden path cases depend
  // on.
  std::string app(std::string_view rest) const { return (root_ / "data/marvolt" / rest).string(); }

  fs::path root_, home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PluginCommands, ThePermissionCheckStandsBeforeEveryPluginKey) {
  struct Case {
    std::string cmd;
    std::string label;
    context::PageOrigin origin;
    bool allowed;
  } cases[] = {
      {"plugin:app|version", "main", context::PageOrigin::Local, true},
      {"plugin:app|version", "settings", context::PageOrigin::Local, false},  // another window
      {"plugin:app|version", "main", context::PageOrigin::Remote, false},     // a page from elsewhere
      {"plugin:window|set_fullscreen", "main", context::PageOrigin::Local, false},
      {"plugin:window|create", "main", context::PageOrigin::Local, false},
      {"plugin:fs|size", "main", context::PageOrigin::Local, false},
      {"plugin:fs|scope-app-index", "main", context::PageOrigin::Local, false},  // granted, names no command
      {"plugin:updater|nothing", "main", context::PageOrigin::Local, false},
      {"plugin:log|log", "settings", context::PageOrigin::Local, false},
  };
  for (const auto& c : cases) {
    auto reply = call(c.cmd, json::object{{"level", 3}, {"message", "x"}}, c.label, c.origin);
    if (c.allowed) {
      EXPECT_EQ(reply["ok"], true) << c.cmd << " from " << c.label;
    } else {
      // The whole text is compared because a command can also fail by itself, with "window not
      // found" or "forbidden path"; this wording shows that the permission check did the refusing.
      EXPECT_EQ(reply["error"], json::value(json::string("Command " + c.cmd + " not allowed by ACL")))
          << c.cmd << " from " << c.label;
    }
  }
  EXPECT_EQ(ok("plugin:app|version", json::object{}), "3.1.63");
  // A bare name is the program's own command: the command table answers, not the ACL.
  EXPECT_EQ(refused("no_such_command", json::object{}), "Command no_such_command not found");
}

// The steps form a chain: later ones read, list or remove what earlier ones wrote, so their order
// matters.
TEST_F(PluginCommands, FileSystemCommandsWorkInsideTheirScopes) {
  const std::string notes = app("notes.txt");
  EXPECT_EQ(ok("plugin:fs|write_text_file", json::object{{"path", notes}, {"data", "第一行\n"}}), nullptr);
  EXPECT_EQ(ok("plugin:fs|write_text_file",
               json::object{{"path", notes}, {"data", "second"}, {"options", json::object{{"append", true}}}}),
            nullptr);
  EXPECT_EQ(ok("plugin:fs|read_text_file", json::object{{"path", notes}}), "第一行\nsecond");
  EXPECT_EQ(ok("plugin:fs|exists", json::object{{"path", notes}}), true);
  EXPECT_EQ(ok("plugin:fs|exists", json::object{{"path", app("missing")}}), false);

  // Relative to a base folder: 14 is the application data folder.
  EXPECT_EQ(ok("plugin:fs|write_file", json::object{{"path", "bytes.bin"},
                                                    {"data", json::array{0, 255, 10}},
                                                    {"options", json::object{{"baseDir", 14}}}}),
            nullptr);
  // Written relative to the base folder and read by absolute path, which shows both name the same
  // file. Zero, 255 and a line feed must come back unchanged, so the bytes cannot be treated as
  // text on the way.
  EXPECT_EQ(ok("plugin:fs|read_file", json::object{{"path", app("bytes.bin")}}), (json::array{0, 255, 10}));
  auto info = ok("plugin:fs|stat", json::object{{"path", app("bytes.bin")}});
  EXPECT_EQ(info.at("size"), 3u);
  EXPECT_EQ(info.at("isFile"), true);

  // The terminal background's road: a picture copied into backgrounds/, the old one removed.
  { std::ofstream(home_ / "Pictures/sky.png") << "png"; }
  EXPECT_EQ(ok("plugin:fs|mkdir", json::object{{"path", app("backgrounds")}, {"options", json::object{{"recursive", true}}}}),
            nullptr);
  EXPECT_EQ(ok("plugin:fs|copy_file", json::object{{"fromPath", (home_ / "Pictures/sky.png").string()},
                                                   {"toPath", app("backgrounds/sky.png")}}),
            nullptr);
  auto entries = ok("plugin:fs|read_dir", json::object{{"path", app("backgrounds")}});
  ASSERT_EQ(entries.as_array().size(), 1u);
  EXPECT_EQ(entries.as_array()[0].at("name"), "sky.png");
  EXPECT_EQ(ok("plugin:fs|remove", json::object{{"path", app("backgrounds/sky.png")}}), nullptr);
  EXPECT_FALSE(fs::exists(app("backgrounds/sky.png")));

  // The SSH folder is hidden, and only the commands that name it reach it.
  { std::ofstream(home_ / ".ssh/config") << "Host a\n"; }
  // The stream that wrote the file is a temporary that ends with its statement, so the content is
  // flushed and closed before this read.
  EXPECT_EQ(ok("plugin:fs|read_text_file", json::object{{"path", (home_ / ".ssh/config").string()}}), "Host a\n");
  EXPECT_EQ(ok("plugin:fs|exists", json::object{{"path", (home_ / ".ssh").string()}}), true);
}

// A page that asks for a special mode gets only permission bits, less the umask (as any
// program creating a file); a read that would take the process's memory is refused.
TEST_F(PluginCommands, FileModesAndReadSizesAreBounded) {
  // Fixes the umask so the expected modes do not depend on the caller's: 04777 loses setuid, and
  // 0777 less 022 gives 0755. The umask belongs to the whole process and TearDown does not restore
  // it, so the loop uses checks that carry on after a failure.
  const mode_t old_umask = ::umask(022);
  const struct {
    const char* name;
    std::int64_t mode;
    fs::perms expected;
  } cases[] = {
      {"setuid and all bits", 04777, fs::perms(0755)},
      {"sticky, setgid, private", 03600, fs::perms(0600)},
      {"plain", 0640, fs::perms(0640)},
  };
  for (const auto& c : cases) {
    const std::string path = app(std::string("mode-") + c.name);
    EXPECT_EQ(ok("plugin:fs|write_file", json::object{{"path", path}, {"data", json::array{1}},
                                                      {"options", json::object{{"mode", c.mode}}}}),
              nullptr)
        << c.name;
    // The permissions read here include setuid, setgid and sticky, so equality also proves those
    // bits were dropped.
    EXPECT_EQ(fs::status(path).permissions(), c.expected) << c.name;
  }
  ::umask(old_umask);
  // An existing file keeps its mode.
  fs::permissions(app("mode-plain"), fs::perms(0600));
  // The file was just set to 0600, which is neither its creation mode of 0640 nor the mode asked
  // for here, so an unchanged 0600 can only mean the option was ignored.
  ok("plugin:fs|write_file", json::object{{"path", app("mode-plain")}, {"data", json::array{2}},
                                          {"options", json::object{{"mode", 0777}}}});
  EXPECT_EQ(fs::status(app("mode-plain")).permissions(), fs::perms(0600));

  { std::ofstream(app("big.bin"), std::ios::binary) << std::string(8 * 1024 * 1024 + 1, 'x'); }
  // The file holds 8388609 bytes, one more than the limit named in the error.
  for (const char* cmd : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
    auto reply = call(cmd, json::object{{"path", app("big.bin")}});
    EXPECT_EQ(reply.at("ok"), false) << cmd;
    EXPECT_NE(json::serialize(reply.at("error")).find("larger than 8388608 bytes"), std::string::npos) << cmd;
  }
}

// One page message takes bounded memory: too long a text, or a list of numbers whose JSON
// would take more than the cap, is answered with an error and never written.
TEST_F(PluginCommands, OversizedMessagesAreAnsweredNotTaken) {
  auto send_raw = [&](const std::string& text) {
    auto page = std::make_shared<Page>("main", context::PageOrigin::Local);
    Bridge bridge(nullptr, /*deliver_on_ui=*/false, &app_context());
    bridge.on_message(page, text);
    return page->sent;
  };
  // Builds the text by hand. A list of n ones takes 2n - 1 characters, which the reserve covers,
  // so the text does not grow step by step.
  auto write_of = [&](std::size_t bytes) {
    std::string text = R"({"kind":"invoke","id":7,"cmd":"plugin:fs|write_file","args":{"path":")" + app("huge.bin") +
                       R"(","data":[)";
    text.reserve(text.size() + 2 * bytes + 8);
    for (std::size_t i = 0; i < bytes; ++i) text += i ? ",1" : "1";
    return text + "]}}";
  };
  // The lists alone are 18,874,367 and 15,199,999 characters long, and both sizes must get the
  // same error.
  for (std::size_t bytes : {std::size_t{9} * 1024 * 1024, std::size_t{7'600'000}}) {
    const auto sent = send_raw(write_of(bytes));
    ASSERT_EQ(sent.size(), 1u) << bytes;
    // The refusal still carries the call's id, so a page can match it to the request it made.
    EXPECT_EQ(sent[0].at("id"), 7) << bytes;
    EXPECT_EQ(sent[0].at("ok"), false) << bytes;
    EXPECT_NE(json::serialize(sent[0].at("error")).find("message too large"), std::string::npos) << bytes;
    EXPECT_FALSE(fs::exists(app("huge.bin"))) << bytes;
  }
  // Within the bounds the same road works.
  const auto sent = send_raw(write_of(1024 * 1024));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("ok"), true);
  // Each number in the list becomes one byte of the file: 1048576 numbers, 1048576 bytes.
  EXPECT_EQ(fs::file_size(app("huge.bin")), 1024u * 1024u);
}

TEST_F(PluginCommands, PathsOutsideTheScopesAreForbidden) {
  // The link itself lies inside an allowed folder, so comparing the path's text alone would accept
  // it; the check has to follow the link. The clean-up removes the link, not its target.
  fs::create_symlink("/etc", root_ / "data/marvolt/etc-link");
  const std::string cases[] = {
      "/etc/hostname",
      app("../../../../etc/hostname"),  // a ".." part never matches
      app("etc-link/hostname"),         // a link out of the folder
      (root_ / "elsewhere.txt").string(),
  };
  for (const auto& path : cases) {
    // The error repeats the path as the page gave it, with its ".." parts and links unresolved.
    EXPECT_EQ(refused("plugin:fs|read_text_file", json::object{{"path", path}}), "forbidden path: " + path);
    EXPECT_EQ(refused("plugin:fs|write_text_file", json::object{{"path", path}, {"data", "x"}}), "forbidden path: " + path);
  }
  // The write to this path was refused above, and it must not have left even an empty file.
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.txt"));
  // The missing argument is the dispatcher's text.
  EXPECT_EQ(refused("plugin:fs|exists", json::object{}),
            "invalid args `path` for command `exists`: command exists missing required key path");
}

TEST_F(PluginCommands, LinksOpenOnlyForWebMailAndTelephone) {
  for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "smb://host/share"}) {
    // Each target goes through both commands, since a scheme refused by one must not get through
    // by the other. Their wording differs: here the beginning is checked, below the whole text.
    EXPECT_TRUE(refused("plugin:shell|open", json::object{{"path", target}}).starts_with("Not allowed to open "))
        << target;
    EXPECT_EQ(refused("plugin:opener|open_url", json::object{{"url", target}}),
              std::string("Not allowed to open url ") + target);
  }
}

TEST_F(PluginCommands, PathsDialogsDeepLinksAndWindows) {
  // The parts join to /a/b/../c, and the ".." then cancels b.
  EXPECT_EQ(ok("plugin:path|join", json::object{{"paths", json::array{"/a", "b/", "../c"}}}), "/a/c");
  EXPECT_EQ(ok("plugin:path|resolve_directory", json::object{{"directory", 21}}), json::string(home_.string()));
  EXPECT_EQ(ok("plugin:path|resolve_directory", json::object{{"directory", 14}, {"path", "x"}}), json::string(app("x")));
  EXPECT_EQ(refused("plugin:path|resolve_directory", json::object{{"directory", 99}}), "unknown path");

  // Without a display the dialogs say so, unless the test names their answers.
  EXPECT_TRUE(refused("plugin:dialog|open", json::object{{"options", json::object{}}}).starts_with("file dialogs need"));
  const fs::path answers = root_ / "answers.json";
  { std::ofstream(answers) << R"({"open": ["/tmp/a", "/tmp/b"], "save": "/tmp/out.txt"})"; }
  ::setenv("MARVOLT_DIALOG_RESPONSES", answers.c_str(), 1);
  // The same command was refused before the variable was set, so the variable has to be looked up
  // after that first call, not remembered from it.
  EXPECT_EQ(ok("plugin:dialog|open", json::object{}), (json::array{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(ok("plugin:dialog|save", json::object{}), "/tmp/out.txt");
  EXPECT_TRUE(refused("plugin:clipboard-manager|read_text", json::object{}).starts_with("the clipboard needs"));

  // Having no link is a successful null, not an error.
  EXPECT_EQ(ok("plugin:deep-link|get_current", json::object{}), nullptr);

  // The calling page already has a window labelled main, yet the command fails: the lookup uses
  // the registered windows, not the page's connection.
  EXPECT_EQ(refused("plugin:window|is_maximized", json::object{}), "window not found");
  auto window = std::make_shared<LabelledWindow>("main");
  register_window(window);
  EXPECT_EQ(ok("plugin:window|is_maximized", json::object{}), true);
  EXPECT_EQ(ok("plugin:window|close", json::object{}), nullptr);
  EXPECT_EQ(window->close_requests, 1);
  EXPECT_EQ(ok("plugin:window|set_background_color", json::object{{"value", json::array{9, 9, 11, 255}}}), nullptr);
  // 300 does not fit in a colour byte, and the error names the argument.
  EXPECT_TRUE(refused("plugin:window|set_background_color", json::object{{"value", json::array{300, 0, 0}}})
                  .starts_with("invalid args `value`"));
  EXPECT_EQ(ok("plugin:window|current_monitor", json::object{}), nullptr);
  // The registration outlives the fixture; left in place, it would make a later "window not found"
  // check in this process fail.
  unregister_window("main");
}

}  // namespace
}  // namespace marvolt::shell
