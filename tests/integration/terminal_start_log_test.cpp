// Session starts and session logs against Debian's sshd: the repeats a start ignores (a
// start under way, a connection ready less than 2 s ago, a live identifier) and the forced
// re-creation whose old session ends while the new one connects; the log files of each mode,
// with and without automatic names, without a folder, and for a label that names a path.

#include "terminal_support.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

using namespace termtest;
namespace C = marvolt::session;
namespace fs = std::filesystem;
using Cmd = C::SshSessionCommand;

namespace {

// The character 中 as the session's encoding sends it.
constexpr std::string_view kGbkZhong = "printf '\\326\\320'";
constexpr std::string_view kBig5Zhong = "printf '\\244\\244'";

// The live session answers an exec and decodes it with its encoding.
bool shows_zhong(const std::string& id, std::string_view printf_zhong) {
  auto out = exec(id, std::string(printf_zhong));
  return out && *out && **out == "中";
}

void close_and_wait_gone(const std::string& id) {
  (void)C::ssh_close(id);
  EXPECT_TRUE(eventually([&] { return !C::session_exists(id) && !ssh::is_session_creating(id); }));
}

}  // namespace

TEST(TerminalStart, RepeatsAreIgnoredAndAForcedReCreationKeepsTheNewSession) {
  use_test_connection();
  Server server(Server::Kind::OpenSsh);
  Page page;
  enum class Before { Creating, ReadyThenClosed, CooledDown, Live };
  const struct {
    const char* name;
    Before before;
    bool force;
    bool second_starts;
  } cases[] = {
      {"a repeat while the first start runs its pre-connect command", Before::Creating, false, false},
      {"a forced repeat while the first start runs its pre-connect command", Before::Creating, true, false},
      {"a repeat within 2 s of ready, the session already closed", Before::ReadyThenClosed, false, false},
      {"a forced repeat within 2 s of ready", Before::ReadyThenClosed, true, true},
      {"a repeat more than 2 s after ready", Before::CooledDown, false, true},
      {"a repeat for a live identifier", Before::Live, false, false},
      {"a forced re-creation whose old session ends while the new one connects", Before::Live, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("guard-{}", ++n);
    auto first = params(server, id);
    first.encoding = "gbk";
    auto second = params(server, id);
    second.encoding = "big5";
    second.force = c.force;

    std::optional<std::uint64_t> first_gen;
    switch (c.before) {
      case Before::Creating: {
        first.local_cmd_pre_connect = "sleep 1";
        auto running = asio::co_spawn(marvolt::runtime::io(), ssh::start_ssh_session(first), asio::use_future);
        ASSERT_TRUE(eventually([&] { return ssh::is_session_creating(id); }));
        ASSERT_TRUE(start(second));
        // Ignored at once: the first start (still in its pre-connect) has registered nothing.
        EXPECT_FALSE(C::session_exists(id));
        EXPECT_TRUE(ssh::is_session_creating(id));
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(running.get());
        ASSERT_TRUE(wait_live(id));
        break;
      }
      case Before::ReadyThenClosed:
      case Before::CooledDown: {
        ASSERT_TRUE(start(first));
        ASSERT_TRUE(wait_live(id));
        close_and_wait_gone(id);
        const auto ready = ssh::recently_created_at(id);
        ASSERT_TRUE(ready);
        if (c.before == Before::CooledDown) std::this_thread::sleep_until(*ready + 2100ms);
        else ASSERT_LT(Clock::now() - *ready, 1500ms);
        ASSERT_TRUE(start(second));
        if (!c.second_starts) {
          // Ignored at once: nothing registered, nothing being created.
          EXPECT_FALSE(C::session_exists(id));
          EXPECT_FALSE(ssh::is_session_creating(id));
          continue;
        }
        ASSERT_TRUE(wait_live(id));
        break;
      }
      case Before::Live: {
        ASSERT_TRUE(start(first));
        ASSERT_TRUE(wait_live(id));
        first_gen = C::session_generation(id);
        if (!c.force) {
          ASSERT_TRUE(start(second));
          EXPECT_EQ(C::session_generation(id), first_gen);
          break;
        }
        // The new start waits before it connects; the old session gets Close and ends.
        Route::hold(id, true);
        ASSERT_TRUE(start(second));
        const auto new_gen = C::session_generation(id);
        ASSERT_TRUE(new_gen && *new_gen > *first_gen);
        ASSERT_TRUE(eventually([&] { return Route::ended_tasks(id) == 1; }));
        const auto exits = page.events("session-exit", id);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].payload.at("status").as_int64(), 0);
        // The old session's end left the new one's entry, creation mark, encoding and capture.
        EXPECT_EQ(C::session_generation(id), new_gen);
        EXPECT_TRUE(ssh::is_session_creating(id));
        EXPECT_EQ(ssh::get_session_encoding(id), "big5");
        const auto report = C::ssh_diagnostic_report(id);
        ASSERT_TRUE(report);
        EXPECT_FALSE(report->outcome.has_value()) << *report->outcome;
        Route::hold(id, false);
        ASSERT_TRUE(wait_live(id));
        break;
      }
    }
    // The session that stands is the one the table names, with that start's encoding.
    EXPECT_EQ(ssh::get_session_encoding(id), c.second_starts ? "big5" : "gbk");
    EXPECT_TRUE(shows_zhong(id, c.second_starts ? kBig5Zhong : kGbkZhong));
    if (first_gen && !c.second_starts) EXPECT_EQ(C::session_generation(id), first_gen);
    close_and_wait_gone(id);
  }
}

namespace {

struct LogFile {
  std::string name;
  std::string content;
  fs::perms perms{};
};

std::vector<LogFile> log_files_in(const fs::path& dir) {
  std::vector<LogFile> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out.push_back({e.path().filename().string(), ss.str(), fs::status(e.path()).permissions() & fs::perms::mask});
  }
  return out;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(TerminalLog, ModesNamesAndFolders) {
  use_test_connection();
  Server server(Server::Kind::OpenSsh);
  Page page;
  char tmpl[] = "/tmp/marvolt-logs-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const std::string user_part = user();
  const std::string stamp = R"(-[0-9]{8}_[0-9]{6}\.log)";
  const struct {
    const char* name;
    const char* mode;
    bool folder;
    bool auto_name;
    int sessions;       // one after another, each with the same settings
    const char* label;  // a clone's host label: the clone writes the log
    std::string file;   // a pattern for the one file made
  } cases[] = {
      {"all, automatic name", "all", true, true, 1, nullptr, "127\\.0\\.0\\.1_" + user_part + stamp},
      {"printable, automatic name", "Printable", true, true, 1, nullptr, "127\\.0\\.0\\.1_" + user_part + stamp},
      {"automatic name off: a second session appends", "ALL", true, false, 2, nullptr,
       "127\\.0\\.0\\.1_" + user_part + "\\.log"},
      {"no folder: the current directory, always stamped", "printable", false, false, 1, nullptr,
       "ssh_127\\.0\\.0\\.1_" + user_part + stamp},
      {"a label naming a path stays in the folder", "all", true, true, 1, "../x", "\\.\\._x_" + user_part + stamp},
  };
  const fs::path cwd = fs::current_path();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / fmt::format("case-{}", ++n);
    const fs::path folder = dir / "logs" / "nested";  // made with its parents
    const fs::path where = c.folder ? folder : dir;
    fs::create_directories(dir);
    const std::string started = c.label ? "] SSH cloned session started: " : "] SSH session started: ";
    const std::string ended = c.label ? "] SSH cloned session ended\n" : "] SSH session ended\n";
    // The end line is written once the session's task has left its loop.
    const auto ends_written = [&](int sessions) {
      return eventually([&] {
        std::size_t count = 0;
        for (const auto& f : log_files_in(where)) count += count_of(f.content, ended);
        return count == static_cast<std::size_t>(sessions);
      });
    };
    if (!c.folder) fs::current_path(dir);
    for (int s = 0; s < c.sessions; ++s) {
      const std::string id = fmt::format("log-{}-{}", n, s);
      auto p = params(server, id);
      if (!c.label) {
        p.session_log_mode = c.mode;
        if (c.folder) p.session_log_dir = folder.string();
        p.session_log_auto_filename = c.auto_name;
      }
      ASSERT_TRUE(start(p));
      ASSERT_TRUE(wait_live(id));
      std::string writer = id;
      if (c.label) {
        Cmd::Clone request;
        request.new_id = id + "-clone";
        request.cols = 100;
        request.rows = 30;
        request.host_label = c.label;
        request.username = user_part;
        request.session_log_mode = c.mode;
        request.session_log_dir = folder.string();
        request.session_log_auto_filename = c.auto_name;
        auto cloned = clone(id, std::move(request));
        ASSERT_TRUE(cloned && *cloned) << (cloned ? cloned->error() : "lost");
        writer = id + "-clone";
        ASSERT_TRUE(wait_live(writer));
      }
      // Colour, a UTF-8 character and a text only the command's output holds.
      type(writer, fmt::format("printf '\\033[31mred\\033[0m \\344\\270\\255 done_%d\\n' {}\r", 40 + s));
      ASSERT_TRUE(page.wait_output(writer, fmt::format("done_{}", 40 + s))) << page.output(writer);
      if (writer != id) close_and_wait_gone(writer);
      close_and_wait_gone(id);
      EXPECT_TRUE(ends_written(s + 1));
    }
    fs::current_path(cwd);
    auto files = log_files_in(where);
    ASSERT_EQ(files.size(), 1u) << where;
    const auto& f = files[0];
    EXPECT_TRUE(std::regex_match(f.name, std::regex(c.file))) << f.name;
    EXPECT_EQ(f.perms, fs::perms::owner_read | fs::perms::owner_write) << f.name;
    // Nothing beside the folder: a label holding "../" made no file outside it.
    if (c.folder) {
      EXPECT_TRUE(log_files_in(folder.parent_path()).empty());
      EXPECT_TRUE(log_files_in(dir).empty());
    }
    EXPECT_EQ(count_of(f.content, started), static_cast<std::size_t>(c.sessions)) << f.content;
    EXPECT_EQ(count_of(f.content, ended), static_cast<std::size_t>(c.sessions)) << f.content;
    EXPECT_TRUE(std::regex_search(f.content, std::regex(R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\] SSH )")));
    for (int s = 0; s < c.sessions; ++s) EXPECT_NE(f.content.find(fmt::format("done_{}", 40 + s)), std::string::npos);
    if (c.sessions == 2) {
      // The second session's lines follow the first session's end.
      EXPECT_LT(f.content.find(ended), f.content.rfind(started));
      EXPECT_LT(f.content.find("done_40"), f.content.find(ended));
      EXPECT_GT(f.content.find("done_41"), f.content.rfind(started));
    }
    const bool printable = std::string_view(c.mode) == "Printable" || std::string_view(c.mode) == "printable";
    if (printable) {
      EXPECT_NE(f.content.find("[31mred[0m"), std::string::npos);
      EXPECT_EQ(f.content.find('\x1b'), std::string::npos);
      EXPECT_EQ(f.content.find("中"), std::string::npos);
    } else {
      EXPECT_NE(f.content.find("\x1b[31mred\x1b[0m 中 done_"), std::string::npos) << f.content;
    }
  }
  fs::remove_all(root);
}
