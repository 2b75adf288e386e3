#include "ssh_protocol/async/stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace vaska::async {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Nagle's algorithm holds a small write back while an earlier one is unacknowledged: over a
// link with a round trip of 100 ms a typed key would wait that long behind the previous key
// or a window adjust. The connection's stream turns it off for every socket it is given.
TEST(TcpStream, SendsEachPacketAtOnce) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket served = acceptor.accept();
  tcp::no_delay before;
  client.get_option(before);
  ASSERT_FALSE(before.value());  // what a connected socket starts with

  TcpStream stream(std::move(client));
  tcp::no_delay after;
  stream.socket().get_option(after);
  EXPECT_TRUE(after.value());
}

}  // namespace
}  // namespace vaska::async
