/*
 * Feeds whatever the stream delivers to an IdLineReader, one read at a time, until it reports the
 * identification line or a step fails.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/ssh_read.hpp"

#include "ssh_protocol/session_log.hpp"

namespace vaska {

asio::awaitable<std::expected<ServerIdentification, Error>> read_ssh_id(async::ByteStream& stream) {
  IdLineReader reader;
  for (;;) {
    auto dst = reader.prepare();
    // Tested before reading, since a read into an empty buffer could return 0 and pass for a
    // disconnect below.
    if (dst.empty()) co_return std::unexpected(Error(ErrorKind::Version));
    slog::ssh_read().debug("read_ssh_id: reading");
    auto n = co_await stream.read_some(dst);
    if (!n) co_return std::unexpected(Error::io(n.error()));
    slog::ssh_read().debug("read {}", *n);
    if (*n == 0) co_return std::unexpected(Error(ErrorKind::Disconnect));
    auto found = reader.commit(*n);
    if (!found) co_return std::unexpected(Error::from(found.error()));
    // False is no error: the line is still incomplete, so read again.
    if (*found) {
      ServerIdentification out;
      out.id = std::string(reader.server_id());
      out.leftover = reader.take_leftover();
      co_return out;
    }
  }
}

}  // namespace vaska
