#include "session/ssh/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace marvolt::session::ssh {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/marvolt-logger-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string kStamp = R"(\d{8}_\d{6})";
const std::string kLine = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )";

TEST(SessionLog, ModeTexts) {
  const struct {
    std::optional<std::string_view> text;
    LogMode mode;
  } cases[] = {{std::nullopt, LogMode::Disabled}, {"", LogMode::Disabled},      {"ALL", LogMode::All},
               {"all", LogMode::All},             {"Printable", LogMode::Printable}, {"printable", LogMode::Printable},
               {"disabled", LogMode::Disabled},   {" all", LogMode::Disabled},   {"raw", LogMode::Disabled}};
  for (const auto& c : cases) EXPECT_EQ(log_mode_from_text(c.text), c.mode) << c.text.value_or("<none>");
}

TEST(SessionLog, NamesAndPlaces) {
  TempDir tmp;
  const auto old_cwd = fs::current_path();
  fs::current_path(tmp.path());
  const struct {
    const char* name;
    std::optional<std::string> folder;  // relative to the temporary folder
    bool auto_name;
    std::string first, second;
    std::string want;  // regex of the path relative to the temporary folder
  } cases[] = {
      {"no folder: current directory, stamped whatever the flag", std::nullopt, false, "host", "user",
       "ssh_host_user-" + kStamp + R"(\.log)"},
      {"missing folder is created with its parents", "a/b/c", true, "host", "user",
       "a/b/c/host_user-" + kStamp + R"(\.log)"},
      {"automatic names off", "logs/", false, "host", "user", R"(logs/host_user\.log)"},
      {"a label with slashes stays in the folder", "logs", false, "../../x", "u/v", R"(logs/\.\._\.\._x_u_v\.log)"},
      {"control bytes become _", "logs", false, "h\x1b[0m\n", "u\t", R"(logs/h_\[0m__u_\.log)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto logger = create_session_logger(LogMode::All, c.folder, c.auto_name, c.first, c.second);
    ASSERT_TRUE(logger.has_value()) << logger.error().message();
    ASSERT_TRUE(logger->path());
    EXPECT_TRUE(std::regex_match(logger->path()->string(), std::regex(c.want))) << logger->path()->string();
    struct stat st{};
    ASSERT_EQ(::stat(logger->path()->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::canonical(*logger->path()).parent_path().string().rfind(fs::canonical(tmp.path()).string(), 0), 0u);
  }
  fs::current_path(old_cwd);
  // Nothing landed outside the temporary folder's own tree: the only files are those above.
  EXPECT_EQ(files_in(tmp.path()).size(), std::size(cases));
}

TEST(SessionLog, NamePartsAreCutOnCharacterBoundaries) {
  const std::string han = "\u4e2d";  // three bytes
  EXPECT_EQ(log_name_part(std::string(100, 'a')), std::string(100, 'a'));
  EXPECT_EQ(log_name_part(std::string(101, 'a')), std::string(100, 'a'));
  std::string long_han;
  for (int i = 0; i < 40; ++i) long_han += han;  // 120 bytes
  EXPECT_EQ(log_name_part(long_han).size(), 99u);  // 33 whole characters
  EXPECT_EQ(log_name_part("a/b\x01" "c\x7f"), "a_b_c\x7f");
}

TEST(SessionLog, WritesByMode) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string output = "\x1b[31mred\x1b[0m\r\n\u4e2d\u6587 ok\n\x07\x7f\xff";
  const struct {
    LogMode mode;
    std::string body;
  } cases[] = {
      {LogMode::All, output + "\x07\x1b"},
      // Only the control bytes and the bytes above 0x7E go; the rest of a sequence stays.
      {LogMode::Printable, "[31mred[0m\r\n ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(log_mode_display_name(c.mode)));
    auto logger = create_session_logger(c.mode, dir, false, log_mode_display_name(c.mode), "u");
    ASSERT_TRUE(logger);
    const auto path = *logger->path();
    ASSERT_TRUE(write_log_line(*logger, "SSH session started: u@h:22"));
    ASSERT_TRUE(write_log_output(*logger, bytes(output)));
    ASSERT_TRUE(write_log_output(*logger, bytes("\x07\x1b")));  // printable: nothing left, nothing written
    ASSERT_TRUE(write_log_line(*logger, "SSH session ended"));
    close_session_log(*logger);
    EXPECT_FALSE(logger->has_file());
    const std::string got = read(path);
    const std::string first = "SSH session started: u@h:22\n", last = "SSH session ended\n";
    constexpr std::size_t kStampLength = 22;  // "[YYYY-mm-dd HH:MM:SS] "
    ASSERT_EQ(got.size(), 2 * kStampLength + first.size() + c.body.size() + last.size()) << got;
    EXPECT_TRUE(std::regex_match(got.substr(0, kStampLength + first.size()), std::regex(kLine + first)));
    EXPECT_EQ(got.substr(kStampLength + first.size(), c.body.size()), c.body);
    EXPECT_TRUE(std::regex_match(got.substr(got.size() - kStampLength - last.size()), std::regex(kLine + last)));
  }
}

TEST(SessionLog, AppendsWithoutAutomaticNames) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  for (int i = 0; i < 2; ++i) {
    auto logger = create_session_logger(LogMode::All, dir, false, "h", "u");
    ASSERT_TRUE(logger);
    write_log_line(*logger, "start " + std::to_string(i));
    write_log_output(*logger, bytes("out\n"));
    write_log_line(*logger, "end " + std::to_string(i));
  }
  const std::string got = read(tmp.path() / "h_u.log");
  EXPECT_TRUE(std::regex_match(got, std::regex(kLine + "start 0\nout\n" + kLine + "end 0\n" + kLine + "start 1\nout\n" +
                                               kLine + "end 1\n")))
      << got;
}

TEST(SessionLog, FailuresAndTheDisabledLogger) {
  TempDir tmp;
  const auto file = tmp.path() / "not-a-folder";
  std::ofstream(file) << "x";
  // A folder path naming a file: nothing is created and the open fails.
  auto refused = create_session_logger(LogMode::Printable, file.string(), true, "h", "u");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::not_a_directory);
  EXPECT_EQ(read(file), "x");

  auto disabled = create_session_logger(LogMode::Disabled, (tmp.path() / "never").string(), true, "h", "u");
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->has_file());
  EXPECT_FALSE(disabled->path());
  EXPECT_TRUE(write_log_line(*disabled, "x"));
  EXPECT_TRUE(write_log_output(*disabled, bytes("y")));
  EXPECT_FALSE(fs::exists(tmp.path() / "never"));
}

}  // namespace
}  // namespace marvolt::session::ssh
