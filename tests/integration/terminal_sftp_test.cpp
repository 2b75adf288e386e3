// The SFTP dispatch of a live session with a stand-in executor: a transfer is answered as
// soon as it is accepted and runs on; an interactive operation is answered with what the
// executor gives; the session's end releases its persistent channel.

#include "terminal_support.hpp"

#include "session/ssh/sftp.hpp"

#include <future>

using namespace termtest;
namespace C = marvolt::session;
using Cmd = C::SshSessionCommand;
namespace sftp = ssh::sftp;

namespace {

struct FakeEngine {
  std::mutex mutex;
  std::vector<std::string> calls;  // "<session> <kind> <detail>"
  std::vector<std::string> dropped;
  std::promise<void> release_transfer;
  std::shared_future<void> transfer_released = release_transfer.get_future().share();
  std::promise<void> transfer_finished;
};

std::optional<ssh::SftpCommandResult> sftp_op(const std::string& id, ssh::SftpCommand command) {
  return ask<ssh::SftpCommandResult>(id, [&](C::Reply<ssh::SftpCommandResult> r) -> Cmd {
    return Cmd::Sftp{std::move(command), std::move(r)};
  });
}

asio::awaitable<void> wait_blocking(std::shared_future<void> f) {
  co_await asio::post(marvolt::runtime::blocking(), asio::use_awaitable);
  f.wait();
}

}  // namespace

TEST(TerminalSftp, TransfersAreAnsweredFirstOthersWithTheirResult) {
  auto engine = std::make_shared<FakeEngine>();
  ssh::SftpEngine fake;
  fake.execute = [engine](std::string id, ssh::SftpCommand command,
                          ssh::SharedClientHandle client) -> asio::awaitable<ssh::SftpCommandResult> {
    const bool has_client = client != nullptr;
    if (auto* d = std::get_if<sftp::Download>(&command)) {
      {
        std::lock_guard lock(engine->mutex);
        engine->calls.push_back(id + " download " + d->op_id + " " + d->remote_path);
      }
      co_await wait_blocking(engine->transfer_released);
      engine->transfer_finished.set_value();
      co_return std::unexpected(std::string("[TRANSFER_FAILED] late failure"));
    }
    if (auto* l = std::get_if<sftp::ListDir>(&command)) {
      {
        std::lock_guard lock(engine->mutex);
        engine->calls.push_back(id + " list " + l->path + (has_client ? " client" : " none"));
      }
      marvolt::models::SftpEntry e;
      e.name = "listed.txt";
      co_return ssh::SftpSuccess(std::vector<marvolt::models::SftpEntry>{e});
    }
    co_return std::unexpected(std::string("[NOT_FOUND] no such file"));
  };
  fake.drop_persistent_channel = [engine](std::string id) {
    std::lock_guard lock(engine->mutex);
    engine->dropped.push_back(id);
  };
  ssh::provide_sftp_engine(fake);

  {
    Shell s("sftp-dispatch");
    // The download is accepted at once although its executor still runs.
    auto accepted = sftp_op(s.id, sftp::Download{"op-1", "/remote/big.iso", "/tmp/big.iso"});
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(*accepted) << accepted->error();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(**accepted));
    // An interactive operation meanwhile gets the executor's result.
    auto listed = sftp_op(s.id, sftp::ListDir{"/home"});
    ASSERT_TRUE(listed && *listed);
    const auto* entries = std::get_if<std::vector<marvolt::models::SftpEntry>>(&**listed);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().name, "listed.txt");
    auto missing = sftp_op(s.id, sftp::Stat{"/nope"});
    ASSERT_TRUE(missing);
    ASSERT_FALSE(*missing);
    EXPECT_EQ(missing->error(), "[NOT_FOUND] no such file");
    // The transfer's own failure reaches nobody and leaves the session alone.
    engine->release_transfer.set_value();
    EXPECT_EQ(engine->transfer_finished.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(s.run("echo after_sftp", "after_sftp"));
    std::lock_guard lock(engine->mutex);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"sftp-dispatch download op-1 /remote/big.iso",
                                                       "sftp-dispatch list /home client"}));
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(engine->mutex);
    return engine->dropped == std::vector<std::string>{"sftp-dispatch"};
  }));
  ssh::provide_sftp_engine({});
}
