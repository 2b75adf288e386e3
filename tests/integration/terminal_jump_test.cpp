// The jump-host watch of a live session: a hop whose connection closes while the target's
// stays up is reported by the periodic check, and the end of the session names the cause.

#include "terminal_support.hpp"

using namespace termtest;
namespace C = marvolt::session;

namespace {

asio::awaitable<void> drop(std::shared_ptr<vaska::Handle> h) {
  (void)co_await h->disconnect(vaska::DisconnectCode::ByApplication, "gone", "");
}

}  // namespace

TEST(TerminalJumpHealth, AHopThatClosesIsFoundByThePeriodicCheck) {
  use_test_connection();
  Server target(Server::Kind::OpenSsh), hop_server(Server::Kind::OpenSsh);
  Page page;
  auto handle = run_on_runtime(login_to(hop_server.port(), hop_server.password()));
  ASSERT_TRUE(handle);
  const std::string id = "jump-watch";
  {
    std::lock_guard lock(Route::mutex);
    marvolt::models::JumpHostInfo info;
    info.host = "127.0.0.1";
    info.port = hop_server.port();
    Route::hops[id] = std::make_shared<const std::vector<ssh::JumpHostConnection>>(
        std::vector<ssh::JumpHostConnection>{ssh::JumpHostConnection{handle, info}});
  }
  const auto started = Clock::now();
  ASSERT_TRUE(start(params(target, id)));
  ASSERT_TRUE(wait_live(id));
  // Alive at the first check (3 s); closed before the second (8 s).
  std::this_thread::sleep_for(4s - (Clock::now() - started));
  EXPECT_TRUE(page.events("session-diagnostic", id).empty());
  run_on_runtime(drop(handle));
  auto dead = page.wait_event("session-diagnostic", id, 8s);
  ASSERT_TRUE(dead);
  const auto found_after = dead->at - started;
  EXPECT_GE(found_after, 7s);
  EXPECT_LE(found_after, 10s);
  EXPECT_EQ(text_of(dead->payload, "type"), "jump_host_dead");
  EXPECT_EQ(dead->payload.at("jumpHostIndex").to_number<int>(), 0);
  EXPECT_TRUE(text_of(dead->payload, "message").starts_with("跳板机 #1 连接中断")) << dead->payload;
  // Reported once; the session itself goes on until it is closed, then names the cause.
  type(id, "echo alive_$((5*5))\r");
  EXPECT_TRUE(page.wait_output(id, "alive_25"));
  ASSERT_TRUE(C::ssh_close(id));
  ASSERT_TRUE(page.wait_event("session-exit", id));
  EXPECT_TRUE(page.wait_for([&] { return page.events("session-diagnostic", id).size() == 2; }, 5s));
  const auto events = page.events("session-diagnostic", id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(text_of(events[1].payload, "type"), "disconnect_cause");
  EXPECT_EQ(text_of(events[1].payload, "cause"), "jump_host_dead");
}
