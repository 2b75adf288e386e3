// A terminal session's main road on each kind of server: Debian's sshd and Dropbear, each
// directly and through a jump host of the other kind (the session's SSH stream rides a
// direct-tcpip channel of the hop). The shell starts with the asked size, typed input runs
// and its output shows, a resize is what `stty size` sees next, and `exit 3` ends the
// session with its status recorded and the page told.

#include "terminal_support.hpp"

using namespace termtest;
namespace C = marvolt::session;

namespace {

asio::awaitable<std::unique_ptr<vaska::async::ByteStream>> through(std::shared_ptr<vaska::Handle> hop,
                                                                  std::uint16_t target_port) {
  auto channel = co_await hop->channel_open_direct_tcpip("127.0.0.1", target_port, "127.0.0.1", 0);
  if (!channel) co_return nullptr;
  co_return vaska::Channel::into_io(std::move(*channel));
}

// The text shown after `from`, once `marker` is in it.
std::optional<std::string> output_until(const Page& page, const std::string& id, std::size_t from,
                                        const std::string& marker) {
  std::string tail;
  const bool seen = page.wait_for([&] {
    const std::string out = page.output(id);
    tail = out.size() > from ? out.substr(from) : std::string();
    return tail.find(marker) != std::string::npos;
  });
  if (!seen) return std::nullopt;
  return tail;
}

}  // namespace

TEST(TerminalPeers, ShellInputResizeAndExitOnEachKindOfServer) {
  using K = Server::Kind;
  const struct {
    const char* name;
    K target;
    std::optional<K> hop;
  } cases[] = {
      {"sshd", K::OpenSsh, std::nullopt},
      {"dropbear", K::Dropbear, std::nullopt},
      {"dropbear-via-sshd", K::Dropbear, K::OpenSsh},
      {"sshd-via-dropbear", K::OpenSsh, K::Dropbear},
  };
  use_test_connection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server target(c.target);
    std::optional<Server> hop_server;
    if (c.hop) hop_server.emplace(*c.hop);
    ASSERT_TRUE(target.ok() && (!hop_server || hop_server->ok()));
    Page page;
    const std::string id = std::string("peers-") + c.name;
    std::shared_ptr<vaska::Handle> hop;
    if (hop_server) {
      hop = run_on_runtime(login_to(hop_server->port(), hop_server->password()));
      ASSERT_TRUE(hop);
      auto stream = run_on_runtime(through(hop, target.port()));
      ASSERT_TRUE(stream);
      marvolt::models::JumpHostInfo info;
      info.host = "127.0.0.1";
      info.port = hop_server->port();
      std::lock_guard lock(Route::mutex);
      Route::streams[id] = std::move(stream);
      Route::hops[id] = std::make_shared<const std::vector<ssh::JumpHostConnection>>(
          std::vector<ssh::JumpHostConnection>{ssh::JumpHostConnection{hop, info}});
    }
    auto p = params(target, id);
    p.cols = 100;
    p.rows = 30;
    ASSERT_TRUE(start(p));
    ASSERT_TRUE(wait_live(id));

    // The shell runs what is typed, in the size it was started with.
    type(id, "stty size; echo started_$((6*7))\r");
    auto shown = output_until(page, id, 0, "started_42");
    ASSERT_TRUE(shown) << page.output(id);
    EXPECT_NE(shown->find("30 100"), std::string::npos) << *shown;

    // A resize reaches the remote terminal before the next line is read.
    std::size_t mark = page.output(id).size();
    ASSERT_TRUE(C::ssh_resize(id, 132, 43));
    std::this_thread::sleep_for(300ms);
    type(id, "stty size; echo sized_$((7*8))\r");
    shown = output_until(page, id, mark, "sized_56");
    ASSERT_TRUE(shown) << page.output(id);
    EXPECT_NE(shown->find("43 132"), std::string::npos) << *shown;

    // Input and output across several packets: a line of 3000 characters comes back whole.
    mark = page.output(id).size();
    type(id, "head -c 3000 /dev/zero | tr '\\0' x | wc -c; echo counted_$((8*9))\r");
    shown = output_until(page, id, mark, "counted_72");
    ASSERT_TRUE(shown) << page.output(id);
    EXPECT_NE(shown->find("3000"), std::string::npos) << *shown;

    // The shell's exit ends the session: its status is recorded, the page learns the end.
    type(id, "exit 3\r");
    auto exit = page.wait_event("session-exit", id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload.at("status").as_int64(), -1);
    EXPECT_TRUE(eventually([&] { return !C::session_exists(id); }));
    const auto report = C::ssh_diagnostic_report(id);
    ASSERT_TRUE(report);
    std::optional<std::int64_t> status;
    for (const auto& e : report->events)
      if (e.message == "SSH channel exit-status received; continuing session" && e.details)
        status = e.details->at("exitStatus").to_number<std::int64_t>();
    EXPECT_EQ(status, 3);
    if (hop) {
      std::lock_guard lock(Route::mutex);
      Route::hops.erase(id);
    }
  }
}
