#pragma once
// A loopback port that refuses every connection for as long as the holder lives: bound, never
// listening. A port merely found free may be taken meanwhile by a server another test starts
// (a database, an sshd), and a test that expects a refusal then talks to that server.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace marvolt::test_ports {

class ClosedPort {
 public:
  ClosedPort() : socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace marvolt::test_ports
