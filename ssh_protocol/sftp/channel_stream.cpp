#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/sftp/channel_stream.hpp"

#include "ssh_protocol/log.hpp"

#include <cstring>

namespace vaska::sftp {

namespace {

class StreamCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vaska.sftp.stream"; }
  std::string message(int v) const override {
    switch (static_cast<StreamErrc>(v)) {
      case StreamErrc::server_closed: return "server closed the channel";
      case StreamErrc::channel_gone: return "channel closed";
      case StreamErrc::subsystem_refused: return "subsystem request refused";
    }
    return "unknown";
  }
};

}  // namespace

const boost::system::error_category& stream_category() {
  static const StreamCategory c;
  return c;
}

boost::system::error_code make_error_code(StreamErrc e) { return {static_cast<int>(e), stream_category()}; }

SftpChannelStream::SftpChannelStream(Channel channel) : channel_(std::move(channel)), tx_(channel_.make_writer()) {}

asio::awaitable<std::expected<std::size_t, async::error_code>> SftpChannelStream::read_some(
    std::span<std::uint8_t> dst) {
  for (;;) {
    if (pending_) {
      const std::size_t k = std::min(dst.size(), pending_->size() - offset_);
      std::memcpy(dst.data(), pending_->data() + offset_, k);
      offset_ += k;
      if (offset_ == pending_->size()) {
        pending_.reset();
        offset_ = 0;
      }
      co_return k;
    }
    if (eof_) co_return std::size_t{0};
    auto m = co_await channel_.wait();
    if (!m) co_return std::unexpected(make_error_code(StreamErrc::channel_gone));
    if (auto* d = std::get_if<msg::Data>(&*m)) {
      if (!d->data.empty()) pending_.emplace(std::move(d->data));
    } else if (auto* e = std::get_if<msg::ExtendedData>(&*m)) {
      const auto before = stderr_bytes_.fetch_add(e->data.size(), std::memory_order_relaxed);
      auto l = log::get("vaska::sftp");
      // The first output is worth a warning; later output is only counted in debug lines.
      if (before == 0) l->warn("sftp: dropped {} bytes of the server's error output", e->data.size());
      else l->debug("sftp: dropped {} bytes of the server's error output", e->data.size());
    } else if (std::holds_alternative<msg::Eof>(*m)) {
      eof_ = true;
    } else if (std::holds_alternative<msg::Close>(*m)) {
      co_return std::unexpected(make_error_code(StreamErrc::server_closed));
    } else if (std::holds_alternative<msg::Failure>(*m)) {
      // The only request with a reply on this channel is the subsystem request.
      if (!subsystem_answered_) co_return std::unexpected(make_error_code(StreamErrc::subsystem_refused));
    } else if (std::holds_alternative<msg::Success>(*m)) {
      subsystem_answered_ = true;
    }
  }
}

asio::awaitable<std::expected<std::size_t, async::error_code>> SftpChannelStream::write_some(
    std::span<const std::uint8_t> src) {
  auto r = co_await tx_.write_some(src);
  co_return r;
}

asio::awaitable<std::expected<void, async::error_code>> SftpChannelStream::shutdown() {
  auto r = co_await tx_.shutdown();
  co_return r;
}

void SftpChannelStream::close() { channel_.close_receiver(); }

}  // namespace vaska::sftp
