// Scripted peers for what real servers will not do: garbage banners, a server that stops
// mid-exchange, oversized packets, hopeless algorithm lists. Each peer is a TCP server on
// loopback that plays a fixed script of bytes.

#include "ssh_support.hpp"

#include "ssh_protocol/negotiation.hpp"
#include "ssh_protocol/packet.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <thread>

using namespace sshtest;

namespace {

// Accepts one connection, writes `script`, then either ends its side or holds the line
// open, reading and discarding until the client goes.
class ScriptedPeer {
 public:
  ScriptedPeer(std::string script, bool hold_open)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), script_(std::move(script)), hold_(hold_open) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      asio::write(s, asio::buffer(script_), ec);
      // Closing: only the sending side, so the client reads a clean end of stream and
      // its own writes are not answered with a reset.
      if (!hold_) s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      std::array<char, 4096> buf{};
      while (!ec) s.read_some(asio::buffer(buf), ec);
    });
  }
  ~ScriptedPeer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string script_;
  bool hold_;
  std::thread thread_;
};

std::string clear_packet(std::span<const std::uint8_t> payload) {
  vaska::PacketBuffer b;
  vaska::clear_sealer()->write_packet(payload, b);
  return std::string(b.packet_data.view());
}

struct Attempt {
  std::uint16_t port = 0;
  std::shared_ptr<vaska::Config> config = std::make_shared<vaska::Config>();
  std::optional<vaska::Error> error;
  bool connected = false;
};

asio::awaitable<bool> attempt(void* arg) {
  auto& a = *static_cast<Attempt*>(arg);
  auto h = co_await connect(a.port, a.config);
  if (!h) a.error = h.error();
  else a.connected = true;
  co_return true;
}

}  // namespace

TEST(SshScriptedPeer, StartUpFailuresAreReportedAsTheirErrors) {
  const std::string id = "SSH-2.0-Scripted_1.0\r\n";
  vaska::SecureBuffer kexinit;
  auto hopeless = vaska::PreferredAlgorithms::defaults();
  hopeless.kex = {"no-such-kex@example.com"};
  vaska::write_kexinit(hopeless, kexinit);
  std::string huge_length("\x00\x10\x00\x00", 4);  // a packet of 1 MiB announced
  struct Row {
    std::string name;
    std::string script;
    bool hold;
    std::chrono::milliseconds inactivity;
    std::string want;
  } rows[] = {
      {"256 bytes without a line end", std::string(300, 'G'), true, {}, "invalid SSH version string"},
      {"banner lines, then an old version, then the end", "hello\r\nwelcome\nSSH-1.5-old\r\n", false, {},
       "Disconnected"},
      {"identification, then the end", id, false, {}, "early eof"},
      {"stops in the middle of its first packet", id + std::string("\x00\x00\x01\x04\x05", 5), true, 300ms,
       "Inactivity timeout"},
      {"oversized packet", id + huge_length + std::string(64, 'x'), true, {}, "Bad packet size: 1048576"},
      {"no common key exchange", id + clear_packet(kexinit), true, {}, "No common key exchange algorithm"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.script, row.hold);
    Attempt a;
    a.port = peer.port();
    if (row.inactivity.count()) a.config->inactivity_timeout = row.inactivity;
    run<bool>(attempt, &a, 20s);
    EXPECT_FALSE(a.connected);
    ASSERT_TRUE(a.error.has_value());
    EXPECT_EQ(a.error->text(), row.want);
  }
}
