/*
 * Tests the commands through the dispatch table, so argument decoding, the handlers and the JSON
 * answers are exercised together. A suite-wide temporary home replaces HOME and the XDG folders,
 * and a marker script registered there as a default application records which path it was asked to
 * open. Tests poll for that marker, because the script runs detached from the call. The
 * environment must be redirected before GLib first reads it; tests that need the redirected home
 * skip their remaining part when that came too late. Each test gets a fresh table and its own
 * working folder.
 */
#include "commands/system_commands.hpp"

#include "runtime/runtime.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dispatch::Json;

// What the page would receive: ok tells a result from an error, and value is the parsed JSON of
// either.
struct Answer {
  bool ok = false;
  Json value;
};

// One page call through the table, as the shell delivers it.
Answer call(const dispatch::CommandTable& table, std::string command, Json payload = boost::json::object()) {
  // The answer may arrive on another thread, so it crosses over through the promise. The responder
  // refers to this local promise, which is why the function stays here until the answer has been
  // taken.
  std::promise<Answer> promise;
  auto future = promise.get_future();
  dispatch::InvokeMessage m;
  m.command = std::move(command);
  m.payload = std::move(payload);
  m.responder = std::make_shared<dispatch::Responder>(
      [&promise](bool ok, std::string text) { promise.set_value({ok, boost::json::parse(text)}); });
  EXPECT_TRUE(table.invoke(std::move(m)));
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

Json obj(std::string_view text) { return boost::json::parse(text); }
// Builds a payload from values, so paths with quotes or blanks need no JSON escaping by hand, as
// they would in a literal passed to obj.
Json args(std::initializer_list<std::pair<std::string_view, Json>> members) {
  boost::json::object o;
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}
// A string comes back without JSON quotes, ready to compare with a message; other values are
// serialized so that a failed check can still print them.
std::string text_of(const Answer& a) { return a.value.is_string() ? std::string(a.value.as_string()) : serialize(a.value); }

// Binary mode and iterators keep every byte, including NUL. A file that cannot be opened reads as
// an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Waits for a file that a detached program writes.
std::optional<std::string> wait_for_file(const fs::path& p, std::chrono::milliseconds limit = 5s) {
  // An absent file costs the whole limit, so tests that expect no marker pass a short one such as
  // 300ms. An empty optional compares unequal to any string, so a timeout fails an equality check
  // by itself.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) {
      std::this_thread::sleep_for(50ms);  // let the writer finish its line
      return slurp(p);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void write_script(const fs::path& p, std::string_view body) {
  // spit has closed the file by the time it returns. That matters because Linux refuses to execute
  // a file that is still open for writing.
  spit(p, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  fs::permissions(p, fs::perms::owner_all);
}

// A temporary home for the whole suite: HOME and the XDG folders point into it, and a
// desktop entry there is the default application for folders and text files, so that the
// opening commands start our marker script and never a real program of this machine.
class SystemCommands : public ::testing::Test {
 protected:
  // Static, because the environment is process-wide and GLib keeps the folders it first read: one
  // home has to serve the whole suite.
  static inline fs::path root;
  static inline fs::path marker_dir;
  // Holds the earlier value of each replaced variable, or nullopt where it was unset, since
  // restoring an unset variable as empty would not be the same.
  static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;

  static void set_env(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    saved_env.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  static void SetUpTestSuite() {
    runtime::start();
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/marvolt-system-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The opener script writes opened.tmp here and then renames it to opened. A test that sees
    // opened therefore sees the complete path, not a half-written one.
    marker_dir = root / "markers";
    fs::create_directories(marker_dir);
    fs::create_directories(root / "share" / "applications");
    fs::create_directories(root / "config");
    set_env("HOME", root.string());
    set_env("XDG_DATA_HOME", (root / "share").string());
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    // This folder and system-config below are never created, so the machine's own applications and
    // defaults stay out of the lookup.
    set_env("XDG_DATA_DIRS", (root / "system-share").string());
    set_env("XDG_CONFIG_DIRS", (root / "system-config").string());
    set_env("XDG_CACHE_HOME", (root / "cache").string());
    // The handler writes the path it was given into the marker folder.
    write_script(root / "opener.sh", "printf '%s' \"$1\" > \"" + (marker_dir / "opened.tmp").string() + "\" && mv \"" +
                                         (marker_dir / "opened.tmp").string() + "\" \"" +
                                         (marker_dir / "opened").string() + "\"");
    // In the Exec line, %f stands for a single file path, which reaches the script as its first
    // argument. The two MIME types cover the folders and the plain text files that the tests open.
    spit(root / "share" / "applications" / "marvolt-test-opener.desktop",
         "[Desktop Entry]\nType=Application\nName=Marker\nExec=" + (root / "opener.sh").string() +
             " %f\nMimeType=inode/directory;text/plain;\nNoDisplay=true\n");
    // Names the entry as the default for both types, so the choice does not rest on the MimeType
    // line alone.
    spit(root / "config" / "mimeapps.list",
         "[Default Applications]\ninode/directory=marvolt-test-opener.desktop\ntext/plain=marvolt-test-opener.desktop\n");
  }

  static void TearDownTestSuite() {
    // Going backwards lets the earliest saved value win should a variable ever be set twice.
    for (auto it = saved_env.rbegin(); it != saved_env.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    saved_env.clear();
    // With an error code, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void SetUp() override {
    register_system_commands(table);
    std::error_code ec;
    // The marker is shared by the suite, so one left by an earlier test would look like an opening
    // made by this one.
    fs::remove(marker_dir / "opened", ec);
    // The test's name makes the folder unique, so tests can reuse file names without meeting each
    // other's files.
    work = root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work);
  }

  // GLib reads the XDG folders once per process; when something earlier in this process
  // read them, our handler is unknown to GIO and these tests cannot run here.
  static bool gio_sees_our_home() { return fs::path(g_get_user_config_dir()) == root / "config"; }

  dispatch::CommandTable table;
  fs::path work;
};

TEST_F(SystemCommands, GetEnvVarTrimsTheNameAndAnswersNullForUnset) {
  ::setenv("MARVOLT_TEST_VALUE", "a b  c", 1);
  ::setenv("MARVOLT_TEST_BAD_UTF8", "\xff\xfe", 1);
  ::unsetenv("MARVOLT_TEST_UNSET");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Three outcomes are kept apart: a string for a set variable, a successful null for one that is
  // unset or unreadable, and an error for a name that is empty after trimming. The Unicode blanks
  // show that trimming goes beyond ASCII.
  const struct {
    const char* name;
    bool ok;
    Json value;
  } cases[] = {
      {"  PATH  ", true, Json(path)},
      {"MARVOLT_TEST_VALUE", true, Json("a b  c")},  // the value is not trimmed
      {"\t\u3000MARVOLT_TEST_VALUE\u00a0\n", true, Json("a b  c")},
      {"MARVOLT_TEST_UNSET", true, Json(nullptr)},
      {"MARVOLT_TEST_BAD_UTF8", true, Json(nullptr)},
      {"MARVOLT_TEST_VALUE=x", true, Json(nullptr)},
      {"   ", false, Json("环境变量名不能为空")},
      {"", false, Json("环境变量名不能为空")},
      {"\u3000\u2003", false, Json("环境变量名不能为空")},
  };
  for (const auto& c : cases) {
    const Answer a = call(table, "get_env_var", args({{"name", Json(c.name)}}));
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.value, c.value) << c.name;
  }
  ::unsetenv("MARVOLT_TEST_VALUE");
  ::unsetenv("MARVOLT_TEST_BAD_UTF8");
}

TEST_F(SystemCommands, ReadTextFileChecksInOrderAndKeepsTheText) {
  // Exactly 1048576 bytes must be accepted, while one byte more, in over.txt, must be refused.
  const std::string limit(kTextFileLimit, 'a');
  spit(work / "limit.txt", limit);
  spit(work / "over.txt", limit + "b");
  spit(work / "bom.txt", "\xEF\xBB\xBFline1\r\nline2\n  ");
  // The explicit length of 3 keeps the NUL and the "b"; without it the string would end after "a".
  spit(work / "nul.txt", std::string("a\0b", 3));
  // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it, so the text is
  // invalid.
  spit(work / "latin1.txt", "caf\xE9");
  // A folder exists and can be opened for reading, but reading from it fails, so it reaches the
  // read error and not the missing-file message.
  fs::create_directories(work / "folder");
  const std::string over = (work / "over.txt").string();
  const struct {
    std::string path;
    bool ok;
    std::string text;  // the whole text, or the start of the error
    bool exact;
  } cases[] = {
      {(work / "limit.txt").string(), true, limit, true},
      {over, false, "文件过大(>1048576 bytes): " + over, true},
      {(work / "bom.txt").string(), true, "\xEF\xBB\xBFline1\r\nline2\n  ", true},
      {(work / "nul.txt").string(), true, std::string("a\0b", 3), true},
      {(work / "missing.txt").string(), false, "文件不存在: " + (work / "missing.txt").string(), true},
      // The path is shown as the caller wrote it.
      {"no/such/../file.txt", false, "文件不存在: no/such/../file.txt", true},
      {(work / "latin1.txt").string(), false, "读取文本文件失败: ", false},
      {(work / "folder").string(), false, "读取文本文件失败: ", false},
  };
  for (const auto& c : cases) {
    const Answer a = call(table, "read_text_file", args({{"path", Json(c.path)}}));
    EXPECT_EQ(a.ok, c.ok) << c.path;
    ASSERT_TRUE(a.value.is_string()) << c.path;
    const std::string got(a.value.as_string());
    if (c.exact) {
      // A plain comparison with a cut-off message: EXPECT_EQ would print both texts in full, a
      // mebibyte each for limit.txt.
      EXPECT_TRUE(got == c.text) << c.path << ": " << got.substr(0, 80);
    } else {
      // The detail after the prefix comes from further down, so the test asks only that there is
      // some.
      EXPECT_TRUE(got.starts_with(c.text) && got.size() > c.text.size()) << c.path << ": " << got;
    }
  }
}

TEST_F(SystemCommands, ReadTextFileNeverReadsPastTheLimit) {
  // A device reports size 0 and never ends; the read stops one byte past the limit.
  const Answer a = call(table, "read_text_file", obj(R"({"path":"/dev/zero"})"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text_of(a), "文件过大(>1048576 bytes): /dev/zero");
}

TEST_F(SystemCommands, WriteFileWritesExactlyTheBytes) {
  const fs::path target = work / "out.bin";
  std::string all;
  boost::json::array contents;
  // All 256 byte values go through, so a conversion to text, a stop at NUL or a changed line end
  // on the way would show.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    contents.push_back(b);
  }
  Answer a = call(table, "write_file", args({{"path", Json(target.string())}, {"contents", contents}}));
  EXPECT_TRUE(a.ok) << text_of(a);
  // A command that returns nothing answers with null, not with an empty string or object.
  EXPECT_EQ(a.value, Json(nullptr));
  EXPECT_TRUE(slurp(target) == all);

  // An empty array truncates the existing file.
  a = call(table, "write_file", args({{"path", Json(target.string())}, {"contents", boost::json::array()}}));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(fs::file_size(target), 0u);

  // A missing parent folder is an error and nothing is created.
  const fs::path orphan = work / "absent" / "out.bin";
  a = call(table, "write_file", args({{"path", Json(orphan.string())}, {"contents", obj("[1]")}}));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(text_of(a).starts_with("写入文件失败: ")) << text_of(a);
  EXPECT_GT(text_of(a).size(), std::string("写入文件失败: ").size());
  EXPECT_FALSE(fs::exists(work / "absent"));
}

TEST_F(SystemCommands, WriteFileContentsMustBeAnArrayOfBytes) {
  const fs::path target = work / "never.bin";
  // One case for each way to miss a byte array: a string, a number above 255, a negative one, a
  // fraction, and no array at all. The error names the argument and the command.
  for (const char* contents : {R"("abc")", "[1,256]", "[-1]", "[1.5]", "null"}) {
    const Answer a =
        call(table, "write_file", args({{"path", Json(target.string())}, {"contents", boost::json::parse(contents)}}));
    EXPECT_FALSE(a.ok) << contents;
    EXPECT_TRUE(text_of(a).starts_with("invalid args `contents` for command `write_file`: ")) << text_of(a);
  }
  // Decoding fails before the handler runs, so the target is not even created or truncated.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SystemCommands, GetTempDirFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied into a string, since the loop changes the variable and the pointer from getenv would
  // not survive that.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // An empty TMPDIR counts as unset and gives /tmp. The last value holds a byte that UTF-8 never
  // uses, so it is refused and not replaced by the fallback.
  const struct {
    std::optional<std::string> tmpdir;
    bool ok;
    std::string text;
  } cases[] = {
      {work.string(), true, work.string()},
      {std::nullopt, true, "/tmp"},
      {"", true, "/tmp"},
      {"/tmp/\xff", false, "临时目录路径包含非法字符"},
  };
  for (const auto& c : cases) {
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    const Answer a = call(table, "get_temp_dir");
    // EXPECT, not ASSERT, so a failed case still goes on to the code below that restores the
    // variable.
    EXPECT_EQ(a.ok, c.ok) << c.text;
    EXPECT_EQ(text_of(a), c.text);
  }
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(SystemCommands, GetProcessArgsNamesThisProgramAndItsFolder) {
  // The working folder belongs to the whole process. It is changed for this one call and put back
  // before the first ASSERT, which could leave the test early.
  const fs::path before = fs::current_path();
  fs::current_path(work);
  const Answer a = call(table, "get_process_args");
  fs::current_path(before);
  ASSERT_TRUE(a.ok) << text_of(a);
  const auto& o = a.value.as_object();
  // The variables and files a later launch read for its options travel with its hand-over,
  // and so does the number its launcher waits on; this process's own launch has none (the
  // page reads its own environment and folder, and answers nobody).
  ASSERT_EQ(o.size(), 5u);
  EXPECT_EQ(o.at("env"), Json(boost::json::object{}));
  EXPECT_EQ(o.at("files"), Json(boost::json::object{}));
  EXPECT_EQ(o.at("launchId"), Json(nullptr));
  const auto& argv = o.at("argv").as_array();
  ASSERT_GE(argv.size(), 1u);
  // Only the file names are compared, since the program may have been started by a relative path
  // while /proc/self/exe gives the full one.
  EXPECT_EQ(fs::path(std::string(argv[0].as_string())).filename(), fs::read_symlink("/proc/self/exe").filename());
  EXPECT_EQ(o.at("cwd"), Json(work.string()));
  // The arguments as the kernel holds them, in order (gtest's own switches included).
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kernel ends every argument with NUL, so the number of NUL bytes is the number of
  // arguments, empty ones included.
  EXPECT_EQ(static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\0')), argv.size());
}

TEST_F(SystemCommands, LoadSystemFontAlwaysRefusesAfterReadingItsArguments) {
  // Well-formed arguments get the platform's refusal, even an empty family or weight 0. A missing
  // key is reported first, which shows that the arguments are decoded before the handler answers.
  const struct {
    const char* payload;
    std::string text;
  } cases[] = {
      {R"({"family":"DejaVu Sans","weight":400,"italic":false})", "此平台不需要导出系统字体"},
      {R"({"family":"","weight":0,"italic":true})", "此平台不需要导出系统字体"},
      {R"({"family":"DejaVu Sans","italic":false})",
       "invalid args `weight` for command `load_system_font`: command load_system_font missing required key weight"},
      {R"({"weight":400,"italic":false})",
       "invalid args `family` for command `load_system_font`: command load_system_font missing required key family"},
  };
  for (const auto& c : cases) {
    const Answer a = call(table, "load_system_font", obj(c.payload));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(text_of(a), c.text) << c.payload;
  }
  // The weight is a 16-bit unsigned number, so 70000 lies above its maximum of 65535 and must be
  // rejected, not wrapped to 4464.
  const Answer range = call(table, "load_system_font", obj(R"({"family":"x","weight":70000,"italic":false})"));
  EXPECT_TRUE(text_of(range).starts_with("invalid args `weight` for command `load_system_font`: ")) << text_of(range);
}

TEST_F(SystemCommands, ListSystemFontsIsSortedAndUnique) {
  const Answer a = call(table, "list_system_fonts", obj("[1]"));  // no arguments: the payload is not read
  ASSERT_TRUE(a.ok) << text_of(a);
  const auto& names = a.value.as_array();
  // The machine running the tests needs at least one installed font; an empty list would also make
  // the checks below pass without testing anything.
  ASSERT_FALSE(names.empty());
  for (std::size_t i = 1; i < names.size(); ++i) {
    // Strictly less, not less or equal: one comparison of neighbours proves both the order and
    // that no name appears twice.
    EXPECT_LT(std::string_view(names[i - 1].as_string()), std::string_view(names[i].as_string()));
  }
  for (const auto& n : names) EXPECT_FALSE(n.as_string().empty());
}

TEST_F(SystemCommands, ClipboardWithoutADisplayCannotBeOpened) {
  // Unit tests, like the serve back-end, have no display and so no clipboard.
  const Answer a = call(table, "read_clipboard_file_paths");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text_of(a), "无法打开系统剪贴板");
}

TEST_F(SystemCommands, OpenPathWithAppChecksTheFileFirstThenTheProgram) {
  spit(work / "doc.txt", "x");
  spit(work / "not-executable", "x");
  const std::string file = (work / "doc.txt").string();
  const std::string missing_file = (work / "gone.txt").string();
  const std::string missing_app = (work / "no-such-program").string();
  // In the first case both paths are missing and the file's message must win, which fixes the
  // order of the checks. The last program exists but lacks execute permission, so it passes the
  // existence check and fails at launch.
  const struct {
    std::string path;
    std::string app;
    std::string text;
    bool exact;
  } cases[] = {
      {missing_file, missing_app, "文件不存在: " + missing_file, true},
      {file, missing_app, "程序不存在: " + missing_app, true},
      {file, (work / "not-executable").string(), "打开文件失败: ", false},
  };
  for (const auto& c : cases) {
    const Answer a = call(table, "open_path_with_app", args({{"path", Json(c.path)}, {"appPath", Json(c.app)}}));
    EXPECT_FALSE(a.ok);
    if (c.exact) {
      EXPECT_EQ(text_of(a), c.text);
    } else {
      EXPECT_TRUE(text_of(a).starts_with(c.text) && text_of(a).size() > c.text.size()) << text_of(a);
    }
  }
}

TEST_F(SystemCommands, OpenPathWithAppStartsTheProgramWithoutWaiting) {
  // Blanks and quotes in both paths: the file arrives as one argument, untouched.
  const fs::path dir = work / "my \"docs\" folder";
  fs::create_directories(dir);
  spit(dir / "a b.txt", "x");
  const fs::path app = dir / "my editor.sh";
  const fs::path marker = work / "argv";
  // The script records its argument count and first argument, so a path split at its blank would
  // show a count above 1. It publishes the marker by renaming and only then sleeps, so the marker
  // appears long before the script ends.
  write_script(app, "printf '%s|%s' \"$#\" \"$1\" > \"" + marker.string() + ".tmp\"; mv \"" + marker.string() +
                        ".tmp\" \"" + marker.string() + "\"; sleep 3");
  const auto start = std::chrono::steady_clock::now();
  const Answer a = call(table, "open_path_with_app",
                        args({{"path", Json((dir / "a b.txt").string())}, {"appPath", Json(app.string())}}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(a.ok) << text_of(a);
  EXPECT_EQ(a.value, Json(nullptr));
  // Had the command waited for the program, it would have taken at least 3 s; the limit of 2 s
  // leaves room for a slow machine.
  EXPECT_LT(took, 2s);  // the program sleeps 3 s after starting
  EXPECT_EQ(wait_for_file(marker), "1|" + (dir / "a b.txt").string());
}

TEST_F(SystemCommands, OpenPathWithDefaultAppUsesTheAssociatedProgram) {
  // This part needs no desktop entry, so it comes before the skip and runs in every environment.
  const std::string missing = (work / "missing.txt").string();
  Answer a = call(table, "open_path_with_default_app", args({{"path", Json(missing)}}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text_of(a), "文件不存在: " + missing);
  // The message alone would not show that nothing was started, so the marker gets 300ms in which
  // to appear.
  EXPECT_FALSE(wait_for_file(marker_dir / "opened", 300ms));

  if (!gio_sees_our_home()) GTEST_SKIP() << "GLib read the XDG folders before this suite set them";
  spit(work / "notes.txt", "plain text\n");
  a = call(table, "open_path_with_default_app", args({{"path", Json((work / "notes.txt").string())}}));
  EXPECT_TRUE(a.ok) << text_of(a);
  EXPECT_EQ(wait_for_file(marker_dir / "opened"), (work / "notes.txt").string());

  // No program handles raw binary data here, and without a display there is no chooser.
  fs::remove(marker_dir / "opened");
  spit(work / "blob.bin", std::string("\x00\x01\x02\xff\xfe", 5));
  // The direct opening fails, then the chooser fails too, so the answer carries the prefix for a
  // failed opening and not the one for a missing file.
  a = call(table, "open_path_with_default_app", args({{"path", Json((work / "blob.bin").string())}}));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(text_of(a).starts_with("打开文件失败: ")) << text_of(a);
  EXPECT_FALSE(fs::exists(marker_dir / "opened"));
}

TEST_F(SystemCommands, OpenPathOpensFoldersInTheFileManager) {
  // The error comes from the file manager helper and has its own prefix, unlike the missing-file
  // message of the other opening commands.
  Answer a = call(table, "open_path", args({{"path", Json((work / "nowhere").string())}}));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(text_of(a).starts_with("打开路径失败: ")) << text_of(a);

  if (!gio_sees_our_home()) GTEST_SKIP() << "GLib read the XDG folders before this suite set them";
  a = call(table, "open_path", args({{"path", Json(work.string())}}));
  EXPECT_TRUE(a.ok) << text_of(a);
  // Folders are mapped to the marker script, so it stands in for the file manager and records the
  // folder it was given.
  EXPECT_EQ(wait_for_file(marker_dir / "opened"), work.string());
}

TEST_F(SystemCommands, OpenLogDirCreatesTheFolderAndOpensIt) {
  const fs::path logs = root / "share" / "marvolt" / "logs";
  // The data folder is shared by the suite, so the test starts by removing whatever is already
  // there.
  fs::remove_all(root / "share" / "marvolt");
  // A file where the folder should be: the system's error, and nothing is opened.
  fs::create_directories(logs.parent_path());
  spit(logs, "not a folder");
  Answer a = call(table, "open_log_dir");
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(text_of(a).empty());
  // Creating the folder failed, so the command must stop before it reaches the file manager.
  EXPECT_FALSE(wait_for_file(marker_dir / "opened", 300ms));
  // Removes the blocking file together with the parent, so the next call has to create the whole
  // path itself.
  fs::remove_all(root / "share" / "marvolt");

  if (!gio_sees_our_home()) GTEST_SKIP() << "GLib read the XDG folders before this suite set them";
  // The payload's "app" is not what the handler receives: its parameter comes from the dispatcher,
  // so this value changes nothing.
  a = call(table, "open_log_dir", obj(R"({"app":"ignored"})"));
  EXPECT_TRUE(a.ok) << text_of(a);
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(wait_for_file(marker_dir / "opened"), logs.string());
}

}  // namespace
}  // namespace marvolt::commands
