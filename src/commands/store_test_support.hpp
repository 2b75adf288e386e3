#pragma once
// Shared by the store command tests: calling a command of a table as the page does (a JSON
// argument object in, the answer's JSON text out) and a fresh store in a throw-away folder.

#include "db/store_test_support.hpp"
#include "dispatch/command_table.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace marvolt::commands::testing {

struct Answer {
  bool ok = false;
  std::string text;  // JSON text of the value or of the error
  friend bool operator==(const Answer&, const Answer&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "error ") << a.text;
}

// Runs one synchronous command; its answer is in before invoke returns.
inline Answer call(const dispatch::CommandTable& table, std::string command, std::string_view args_json) {
  std::optional<Answer> answer;
  dispatch::InvokeMessage m;
  m.command = std::move(command);
  m.payload = boost::json::parse(args_json);
  m.responder = std::make_shared<dispatch::Responder>([&](bool ok, std::string text) {
    answer = Answer{ok, std::move(text)};
  });
  const std::string name = m.command;
  if (!table.invoke(std::move(m))) return Answer{false, "not in the table: " + name};
  if (!answer) return Answer{false, "no answer from " + name};
  return *answer;
}

inline Answer ok(std::string text) { return {true, std::move(text)}; }
// An error text as the page receives it: a JSON string.
inline Answer err(std::string_view text) {
  return {false, boost::json::serialize(boost::json::value(boost::json::string(text)))};
}

inline boost::json::value parsed(const Answer& a) { return boost::json::parse(a.text); }

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh database per test, started the way the store's own tests start it (one key file
// for the whole test binary, a private data folder per test), and a private documents folder,
// so recordings land in <root>/docs/Calvex/recordings.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_.init(); }

  db::testing::StoreSandbox sandbox_;
  std::filesystem::path root_ = db::testing::make_temp_dir("cmd");
  ScopedEnv docs_{"XDG_DOCUMENTS_DIR", (root_ / "docs").string()};
  std::filesystem::path recordings_ = root_ / "docs" / "Calvex" / "recordings";

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
};

}  // namespace marvolt::commands::testing
