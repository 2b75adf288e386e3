#pragma once
// The data stream of an SSH channel on which the "sftp" subsystem was requested, as the
// byte stream an SftpClient runs on.
//
// - Only channel data is part of the stream. The server's error output (extended data) is
//   dropped; its size is counted and logged.
// - End of data reads as the end of the stream; a close from the server, the end of the
//   channel's queue and a failure answer to the subsystem request read as errors of
//   stream_category(), so the client can tell them apart. Success answers, window changes,
//   exit status and the other messages are passed over.
// - close() may be called from any thread while a read is in flight (the client does, when
//   it is destroyed): the read then ends. It sends nothing to the server; EOF and CLOSE are
//   the owner's, through channel().

#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/channels.hpp"

#include <atomic>
#include <optional>

namespace vaska::sftp {

namespace asio = boost::asio;

enum class StreamErrc {
  server_closed = 1,   // the server closed the channel
  channel_gone,        // the channel's queue ended (connection gone, or closed locally)
  subsystem_refused,   // the server answered the subsystem request with a failure
};
const boost::system::error_category& stream_category();
boost::system::error_code make_error_code(StreamErrc e);

class SftpChannelStream final : public async::ByteStream {
 public:
  explicit SftpChannelStream(Channel channel);

  asio::awaitable<std::expected<std::size_t, async::error_code>> read_some(std::span<std::uint8_t> dst) override;
  asio::awaitable<std::expected<std::size_t, async::error_code>> write_some(std::span<const std::uint8_t> src) override;
  // Sends EOF.
  asio::awaitable<std::expected<void, async::error_code>> shutdown() override;
  void close() override;

  Channel& channel() { return channel_; }
  // Bytes of the server's error output dropped so far.
  std::uint64_t stderr_bytes() const { return stderr_bytes_.load(std::memory_order_relaxed); }

 private:
  Channel channel_;
  ChannelTx tx_;
  std::optional<SecureBuffer> pending_;
  std::size_t offset_ = 0;
  bool eof_ = false;
  bool subsystem_answered_ = false;
  std::atomic<std::uint64_t> stderr_bytes_{0};
};

}  // namespace vaska::sftp

template <>
struct boost::system::is_error_code_enum<vaska::sftp::StreamErrc> : std::true_type {};
