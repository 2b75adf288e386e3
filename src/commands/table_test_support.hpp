#pragma once
// Calls a command of a table as the page does and waits for its answer (tests only).

#include "dispatch/command_table.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace marvolt::commands {

struct Answer {
  bool ok = false;
  std::string text;
};

inline Answer call_command(dispatch::CommandTable& table, std::string command, std::string payload) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  dispatch::InvokeMessage m;
  m.command = std::move(command);
  m.payload = boost::json::parse(payload);
  m.responder = std::make_shared<dispatch::Responder>(
      [&promise](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
  EXPECT_TRUE(table.invoke(std::move(m)));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return future.get();
}

}  // namespace marvolt::commands
