#pragma once
// Reading the server's identification line from a stream (RFC 4253 section 4.2): lines
// until one begins with "SSH-2.0-" or "SSH-1.99-"; earlier lines are dropped. The bytes
// after it stay in the returned leftover, which the packet reader takes first.

#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/packet.hpp"

#include <expected>
#include <string>

namespace vaska {

namespace asio = boost::asio;

struct ServerIdentification {
  std::string id;  // without line ending
  IdLeftover leftover;
};

asio::awaitable<std::expected<ServerIdentification, Error>> read_ssh_id(async::ByteStream& stream);

}  // namespace vaska
