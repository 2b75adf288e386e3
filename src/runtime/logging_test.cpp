#include "runtime/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace marvolt::logging {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Logging, LayoutLevelsAndQuietTargets) {
  const auto dir = std::filesystem::temp_directory_path() / ("marvolt-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  init(dir);

  app()->info("started");
  get("vaska")->info("kex details");           // below the library's level
  get("vaska::kex")->warn("weak group");       // its warnings do reach the file
  get("vaskar")->info("not the library");      // a different target that merely shares a prefix
  get("http_client")->info("request");
  get("marvolt_lib::session")->error("boom");

  const std::string text = read_all(dir / "marvolt.log");
  // "[YYYY-MM-DD][HH:MM:SS][INFO][marvolt_lib] started" as the first line.
  const std::string first = text.substr(0, text.find('\n'));
  const std::string shape = "[####-##-##][##:##:##][INFO][marvolt_lib] started";
  ASSERT_EQ(first.size(), shape.size()) << first;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '#') {
      EXPECT_TRUE(first[i] >= '0' && first[i] <= '9') << first;
    } else {
      EXPECT_EQ(first[i], shape[i]) << first;
    }
  }
  EXPECT_NE(text.find("[WARN][vaska::kex] weak group"), std::string::npos);
  EXPECT_NE(text.find("[INFO][vaskar] not the library"), std::string::npos);
  EXPECT_NE(text.find("[ERROR][marvolt_lib::session] boom"), std::string::npos);
  EXPECT_EQ(text.find("kex details"), std::string::npos);
  EXPECT_EQ(text.find("request"), std::string::npos);
  // The log names hosts and users: only its owner reads it.
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(dir / "marvolt.log").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marvolt::logging
