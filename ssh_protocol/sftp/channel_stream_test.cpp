// The client over the data stream of a channel whose messages the test plays the server's
// part for.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/sftp/channel_stream.hpp"
#include "ssh_protocol/sftp/client.hpp"

#include "ssh_protocol/sftp/test_builder.hpp"
#include "ssh_protocol/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace vaska;
using namespace vaska::sftp;
using namespace std::chrono_literals;
using vaska::sftp::testing::P;

namespace {

struct FakeChannel {
  async::Sender<ChannelMsg> to_client;
  async::Receiver<ClientMsg> from_client;
  std::shared_ptr<SftpChannelStream> stream;
  // What the client wrote as channel data of channel 7, taken as the session takes it.
  Bytes written;
  bool other_requests = false;
};

// The session's part for the client's requests: lent data is taken (so the write completes).
asio::awaitable<void> take_writes(FakeChannel* ch) {
  while (auto m = co_await ch->from_client.recv()) {
    auto* d = std::get_if<req::LentData>(&*m);
    if (!d || d->id.value != 7 || d->ext) {
      ch->other_requests = true;
      continue;
    }
    d->bytes.use([&](std::span<const std::uint8_t> b) { ch->written.insert(ch->written.end(), b.begin(), b.end()); });
  }
}

FakeChannel make_channel() {
  auto [msg_tx, msg_rx] = async::unbounded<ChannelMsg>();
  auto [req_tx, req_rx] = async::unbounded<ClientMsg>();
  auto shared = std::make_shared<ChannelShared>(ChannelId{7}, 1u << 20);
  Channel ch(std::move(req_tx), std::move(msg_rx), shared, ChannelId{7}, 32768);
  return {std::move(msg_tx), std::move(req_rx), std::make_shared<SftpChannelStream>(std::move(ch))};
}

ChannelMsg data_msg(const Bytes& b) { return msg::Data{SecureBuffer(std::span<const std::uint8_t>(b))}; }

struct Case {
  const char* name;
  std::vector<ChannelMsg> messages;
  bool end_queue;  // the connection drops the channel after the messages
  std::string want;
  std::uint64_t stderr_bytes = 0;
};
Case* g_case = nullptr;
FakeChannel* g_channel = nullptr;

asio::awaitable<void> body() {
  SftpClient client(co_await asio::this_coro::executor, g_channel->stream);
  for (auto& m : g_case->messages) (void)g_channel->to_client.try_send(std::move(m));
  if (g_case->end_queue) g_channel->to_client.reset();
  auto v = co_await client.init();
  EXPECT_EQ(v ? "version " + std::to_string(*v) : v.error().text(), g_case->want) << g_case->name;
  EXPECT_EQ(g_channel->stream->stderr_bytes(), g_case->stderr_bytes) << g_case->name;
}

TEST(SftpChannelStream, OnlyChannelDataIsTheStream) {
  const Bytes version = P().u8(2).u32(3).packet();
  const Bytes head(version.begin(), version.begin() + 3), tail(version.begin() + 3, version.end());
  Case cases[] = {
      {"error output and other messages are passed over",
       {msg::Success{}, msg::ExtendedData{SecureBuffer(std::string_view("motd on stderr\n")), 1},
        msg::WindowAdjusted{4096}, data_msg(head), msg::ExtendedData{SecureBuffer(std::string_view("more")), 1},
        data_msg(tail)},
       false, "version 3", 19},
      {"a refused subsystem ends the handshake at once", {msg::Failure{}}, false,
       "[PROTOCOL_ERROR] SFTP 初始化失败: 服务器拒绝了 sftp 子系统请求"},
      {"end of data", {msg::Success{}, msg::Eof{}, msg::Close{}}, false, "[CHANNEL_CLOSED] SFTP 通道 EOF"},
      {"close without end of data", {msg::ExitStatus{127}, msg::Close{}}, false,
       "[CHANNEL_CLOSED] 服务器关闭了 SFTP 通道"},
      {"the channel's queue ends", {}, true, "[CHANNEL_CLOSED] SFTP 通道已关闭"},
  };
  for (auto& c : cases) {
    auto ch = make_channel();
    g_case = &c;
    g_channel = &ch;
    asio::io_context io;
    asio::co_spawn(io, take_writes(&ch), asio::detached);
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
      done = true;
      if (e) std::rethrow_exception(e);
    });
    while (!done && std::chrono::steady_clock::now() - start < 10s) io.run_one_for(100ms);
    ASSERT_TRUE(done) << c.name;
    // None of these waits for the handshake's time limits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
    ch.to_client.reset();
    ch.stream.reset();  // the client's end of the requests: take_writes ends
    io.run_for(1s);
    // The INIT went out as channel data of this channel.
    EXPECT_FALSE(ch.other_requests) << c.name;
    EXPECT_EQ(ch.written, vaska::testing::hex("00000005 01 00000003")) << c.name;
  }
}

}  // namespace
