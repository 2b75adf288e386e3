#include "runtime/ui_thread.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace marvolt::runtime {
namespace {

// A UI loop on a thread of its own, as the serve back-end runs one on the first thread.
class UiLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    ui_thread_ = std::thread([this] {
      install_ui_poster([this](UiTask t) { boost::asio::post(ui_, std::move(t)); });
      installed_.set_value();
      auto guard = boost::asio::make_work_guard(ui_);
      ui_.run();
    });
    installed_.get_future().wait();
  }
  void TearDown() override {
    ui_.stop();
    ui_thread_.join();
    install_ui_poster(nullptr);
  }
  boost::asio::io_context ui_;
  std::thread ui_thread_;
  std::promise<void> installed_;
};

TEST_F(UiLoop, RunOnUiRunsThereAndResumesWithTheResult) {
  // The closure owns state that must survive until the UI thread runs it.
  auto owned = std::make_shared<std::string>("from the ui thread");
  auto future = boost::asio::co_spawn(
      io(),
      [owned]() mutable -> boost::asio::awaitable<std::pair<std::string, bool>> {
        // Named closures: g++ 12 destroys a temporary closure in a co_await expression twice.
        auto read = [owned = std::move(owned)] { return *owned; };
        auto where = [] { return on_ui_thread(); };
        auto nothing = [] {};
        auto text = co_await run_on_ui(std::move(read));
        bool on_ui = co_await run_on_ui(std::move(where));
        co_await run_on_ui(std::move(nothing));
        co_return std::pair{text, on_ui};
      },
      boost::asio::use_future);
  owned.reset();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto [text, on_ui] = future.get();
  EXPECT_EQ(text, "from the ui thread");
  EXPECT_TRUE(on_ui);
}

}  // namespace
}  // namespace marvolt::runtime
