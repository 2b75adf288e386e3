/*
 * Checks the WSL listing at three levels: the line parser and decoder on literal input,
 * wsl_list_distributions against fixture tools, and the registered command row from invocation to
 * JSON answer. The run tests choose a tool by putting its fixture directory at the front of the
 * search path, so they need no installed WSL. The time-limit test reads process states from /proc
 * and lasts as long as the real limit, about five seconds. Temporary paths carry the process id,
 * so test processes running side by side do not share them.
 */
#include "commands/wsl_commands.hpp"

#include "commands/store_test_support.hpp"
#include "models/json.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::WslDistribution;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// Each subdirectory named by a test stands for one behaviour of the tool; the program in it is
// looked up under the name wsl.exe.
const fs::path kFixtures = fs::path(MARVOLT_SOURCE_DIR) / "tests/fixtures/wsl";

// Writes the low byte of each unit first, so U+4E2D becomes 2D 4E. An ASCII character gets a zero
// high byte, and the decoder recognises UTF-16 by counting such zeros.
Bytes utf16le(std::u16string_view s) {
  Bytes out;
  for (char16_t u : s) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}
// Takes a string_view because a plain literal converted to one stops at its first NUL; cases with
// NULs inside pass an explicit length.
Bytes raw(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Puts a NUL after every byte, which is how ASCII text in UTF-16LE looks when its bytes are taken
// for UTF-8.
std::string with_nuls(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    out += '\0';
  }
  return out;
}

// Pins the column rule from the right: the last word is the version, the one before it the state,
// and whatever is left is the name. That is why "Ubuntu Shutting Down 2" yields the name "Ubuntu
// Shutting" and "Ubuntu 2" yields nothing.
TEST(WslLines, Parser) {
  using D = std::optional<WslDistribution>;
  const auto rec = [](std::string name, bool def, std::string state, std::uint8_t v) {
    return D(WslDistribution{std::move(name), def, std::move(state), v});
  };
  struct Case {
    std::string line;
    D expected;
  };
  // The mark counts only at the front of the trimmed line: the first run of stars is dropped, and
  // later stars stay in the name, as in "** ** Alpine". The version cases walk the edges of an
  // unsigned byte: 255 passes, 256 fails, one plus sign is allowed and a minus sign is not.
  const Case cases[] = {
      {"* Ubuntu-22.04    Running    2", rec("Ubuntu-22.04", true, "Running", 2)},
      {"  Debian          Stopped    1", rec("Debian", false, "Stopped", 1)},
      {"  NAME            STATE      VERSION", std::nullopt},  // the heading
      {"", std::nullopt},
      {" \t  ", std::nullopt},
      {std::string("\0\0\0", 3), std::nullopt},
      {"*", std::nullopt},
      {"  **  ", std::nullopt},
      {"   * Alpine Running 2", rec("Alpine", true, "Running", 2)},  // blank before the mark
      {"**Alpine Running 2", rec("Alpine", true, "Running", 2)},
      {"** ** Alpine Running 2", rec("** Alpine", true, "Running", 2)},
      {"Al*pine Running 2", rec("Al*pine", false, "Running", 2)},
      {"Alpine* Running 2", rec("Alpine*", false, "Running", 2)},
      {"My   Distro\tName Stopped 2", rec("My Distro Name", false, "Stopped", 2)},
      {"Ubuntu Shutting Down 2", rec("Ubuntu Shutting", false, "Down", 2)},  // only the last two are columns
      {"Ubuntu 2", std::nullopt},
      {"Ubuntu Running 0", rec("Ubuntu", false, "Running", 0)},
      {"Ubuntu Running 255", rec("Ubuntu", false, "Running", 255)},
      {"Ubuntu Running 256", std::nullopt},
      {"Ubuntu Running -1", std::nullopt},
      {"Ubuntu Running +2", rec("Ubuntu", false, "Running", 2)},
      {"Ubuntu Running 007", rec("Ubuntu", false, "Running", 7)},
      {"Ubuntu Running +", std::nullopt},
      {"Ubuntu Running ++2", std::nullopt},
      {"Ubuntu Running 2.0", std::nullopt},
      {"Ubuntu Running two", std::nullopt},
      {"Ubuntu Running \xd9\xa2", std::nullopt},  // ARABIC-INDIC DIGIT TWO
      {with_nuls("* Ubuntu  Running  2"), rec("Ubuntu", true, "Running", 2)},  // UTF-16 read as UTF-8
      {"Ubuntu Running 2\r", rec("Ubuntu", false, "Running", 2)},
      {"Ubuntu\xc2\xa0Running\xe3\x80\x80" "2", rec("Ubuntu", false, "Running", 2)},  // U+00A0, U+3000
      {"\xef\xbb\xbf* Ubuntu Running 2", rec("\xef\xbb\xbf* Ubuntu", false, "Running", 2)},  // U+FEFF is no space
      {"Ubuntu \xff Running 2", rec("Ubuntu \xef\xbf\xbd", false, "Running", 2)},
  };
  // PrintToString escapes NULs and other unprintable bytes, so a failing line can be told apart in
  // the output.
  for (const auto& c : cases) EXPECT_EQ(parse_wsl_line(c.line), c.expected) << ::testing::PrintToString(c.line);
}

// The encoding is chosen by the share of zero bytes, so several cases sit right at the threshold.
// The lone emoji encodes as 3D D8 00 DE: one zero in four bytes is not more than a quarter, so it
// is read as UTF-8 and both D8 and DE turn into U+FFFD.
TEST(WslLines, Decoder) {
  struct Case {
    const char* name;
    Bytes input;
    std::string text;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"utf-16le", utf16le(u"a\u00e9\u4e2d"), "a\xc3\xa9\xe4\xb8\xad"},
      {"a, 0, b, 0: two zeros of four is utf-16", raw(std::string_view("a\0b\0", 4)), "ab"},
      {"three letters and a zero is utf-8, the NUL kept", raw(std::string_view("abc\0", 4)),
       std::string("abc\0", 4)},
      {"odd length: the last byte dropped", raw(std::string_view("a\0b\0c", 5)), "ab"},
      {"a surrogate pair", utf16le(u"ab\U0001F600"), "ab\xf0\x9f\x98\x80"},
      {"an unpaired surrogate", utf16le(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx"},
      {"a low surrogate alone", utf16le(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd"},
      {"invalid utf-8", raw("a\xff" "b"), "a\xef\xbf\xbd" "b"},
      {"no byte-order mark removed", utf16le(u"\ufeffxy"), "\xef\xbb\xbfxy"},
      {"a quarter of zeros is not utf-16", utf16le(u"\U0001F600"), "=\xef\xbf\xbd\0\xef\xbf\xbd"s},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_wsl_output(c.input), c.text) << c.name;
}

TEST(WslLines, Listing) {
  // One text covers the heading, CRLF and LF endings, an empty line and a last line without a line
  // feed; three records must remain, in their order.
  const auto listing = parse_wsl_listing("  NAME STATE VERSION\r\n* A Running 2\r\n\nB Stopped 1\nC Running 2");
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0], (WslDistribution{"A", true, "Running", 2}));
  EXPECT_EQ(listing[2].name, "C");
  EXPECT_EQ(models::write_text(listing[0]), R"({"name":"A","default":true,"state":"Running","version":2})");
}

// Running or stopped; a zombie waiting for whoever adopted it counts as gone.
bool process_alive(int pid) {
  // A missing stat file means that the process has been reaped, or never existed.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain one, so the last ")" is searched
  // for. The state letter follows after one space, hence close + 2.
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Setting the bare program name replaces the default from find_wsl_exe, so a SystemRoot in the
// environment cannot bypass the fixture's search path.
WslListRun fixture(const std::string& name) {
  WslListRun run;
  run.program = "wsl.exe";
  run.search_path = (kFixtures / name).string() + ":/usr/bin:/bin";
  return run;
}

TEST(WslRun, FixtureTools) {
  const std::vector<WslDistribution> table{{"Ubuntu-22.04", true, "Running", 2}, {"Debian Linux", false, "Stopped", 1}};
  struct Case {
    const char* fixture;
    std::expected<std::vector<WslDistribution>, std::string> answer;
  };
  // A failing tool is reported with its stderr text when it gives one; "fails_stdout" and the
  // death by signal get the general message instead. The directory "none-such" adds nothing to the
  // search, so this case expects /usr/bin and /bin to hold no wsl.exe.
  const Case cases[] = {
      {"utf16", table},
      {"utf8", table},
      {"empty", std::vector<WslDistribution>{}},
      {"fails_stderr", std::unexpected(std::string("Windows Subsystem for Linux has no installed distributions."))},
      {"fails_stdout", std::unexpected(std::string("WSL 发行版列表获取失败"))},
      {"exit_by_signal", std::unexpected(std::string("WSL 发行版列表获取失败"))},
      {"none-such", std::unexpected(std::string("未找到 wsl.exe，请确认已安装 WSL"))},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl_list_distributions(fixture(c.fixture)), c.answer) << c.fixture;

  // Without SystemRoot the bare name goes through the search; normally nothing is there.
  WslListRun nowhere;
  // Only the search path is replaced here; the program keeps the value its default initializer
  // computed, so the expectation below holds only while SystemRoot does not lead to a wsl.exe.
  nowhere.search_path = "/nonexistent";
  EXPECT_EQ(nowhere.program, "wsl.exe");
  EXPECT_EQ(wsl_list_distributions(nowhere).error(), "未找到 wsl.exe，请确认已安装 WSL");
}

// The slow fixture reports process ids through the file named in WSL_FIXTURE_PIDS. The test then
// checks that these processes are gone, not merely that the call returned.
TEST(WslRun, TheTimeLimitKillsTheToolsProcessGroup) {
  const fs::path pids = fs::temp_directory_path() / ("wsl-pids-" + std::to_string(::getpid()));
  testing::ScopedEnv env("WSL_FIXTURE_PIDS", pids.string());
  const auto t0 = std::chrono::steady_clock::now();
  const auto answer = wsl_list_distributions(fixture("slow"));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(answer.error(), "WSL 发行版列表获取超时");
  // The lower bound proves that the answer came from the limit and not from an early failure, with
  // 50 ms of slack; the upper bound leaves two seconds for the kill and clean-up.
  EXPECT_GE(took, kWslListTimeLimit - 50ms);
  EXPECT_LT(took, kWslListTimeLimit + 2s);
  std::ifstream in(pids);
  int pid = 0, count = 0;
  while (in >> pid) {
    ++count;
    bool gone = false;
    // A killed process may stay visible for a moment, so each one gets up to 100 polls of 10 ms,
    // about a second, to disappear.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = !process_alive(pid);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "process " << pid << " outlived the time limit";
  }
  // Without this count an empty or missing file would let the loop above pass without checking a
  // single process.
  EXPECT_EQ(count, 2);
  fs::remove(pids);
}

TEST(WslRun, CommandRowUsesTheSystemCopyUnderSystemRoot) {
  const fs::path root = fs::temp_directory_path() / ("wsl-root-" + std::to_string(::getpid()));
  fs::create_directories(root / "System32");
  fs::copy_file(kFixtures / "utf8/wsl.exe", root / "System32/wsl.exe", fs::copy_options::overwrite_existing);
  // Must be set before the command runs, because the default WslListRun looks up the program at
  // the time it is built.
  testing::ScopedEnv env("SystemRoot", root.string());
  EXPECT_EQ(find_wsl_exe(), (root / "System32/wsl.exe").string());

  dispatch::CommandTable table;
  register_wsl_commands(table);
  const auto* row = table.find("wsl_list_distributions");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, dispatch::CommandKind::Async);
  // The row is asynchronous, so its answer is handed over through a promise. The responder may
  // fulfil it once only: a second set_value would throw.
  std::promise<std::pair<bool, std::string>> answer;
  dispatch::InvokeMessage m;
  m.command = "wsl_list_distributions";
  m.payload = boost::json::object();
  m.responder = std::make_shared<dispatch::Responder>(
      [&answer](bool ok, std::string text) { answer.set_value({ok, std::move(text)}); });
  ASSERT_TRUE(table.invoke(std::move(m)));
  auto future = answer.get_future();
  // Ten seconds is longer than the tool's own limit, so even a timed-out run would still answer
  // before this wait gives up.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto [ok, text] = future.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, R"([{"name":"Ubuntu-22.04","default":true,"state":"Running","version":2},)"
                  R"({"name":"Debian Linux","default":false,"state":"Stopped","version":1}])");
  fs::remove_all(root);
}

}  // namespace
}  // namespace marvolt::commands
