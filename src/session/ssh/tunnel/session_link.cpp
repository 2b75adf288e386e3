#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/tunnel/session_link.hpp"

#include <mutex>

namespace marvolt::session::ssh::tunnel {

SshChannelStream::SshChannelStream(vaska::Channel channel) : io_(vaska::Channel::into_io(std::move(channel))) {}

asio::awaitable<std::expected<std::size_t, boost::system::error_code>> SshChannelStream::read_some(
    std::span<std::uint8_t> dst) {
  if (closed_) co_return std::size_t{0};
  auto r = co_await io_->read_some(dst);
  co_return r;
}

asio::awaitable<std::expected<std::span<const std::uint8_t>, boost::system::error_code>> SshChannelStream::read_view(
    std::span<std::uint8_t> scratch) {
  if (closed_) co_return std::span<const std::uint8_t>{};
  auto r = co_await io_->read_view(scratch);
  co_return r;
}

asio::awaitable<std::expected<std::size_t, boost::system::error_code>> SshChannelStream::write_some(
    std::span<const std::uint8_t> src) {
  if (closed_) co_return std::unexpected(vaska::channel_closed_error());
  auto r = co_await io_->write_some(src);
  co_return r;
}

asio::awaitable<std::expected<void, boost::system::error_code>> SshChannelStream::shutdown() {
  if (closed_) co_return std::unexpected(vaska::channel_closed_error());
  auto r = co_await io_->shutdown();
  co_return r;
}

void SshChannelStream::close() { io_->close(); }

asio::awaitable<void> SshChannelStream::close_channel() {
  if (closed_) co_return;
  closed_ = true;
  // A session that has ended takes no more requests; its channels are gone with it.
  (void)co_await io_->channel().close();
  io_->close();
}

namespace {
std::mutex lookup_mutex;
SessionLookup& lookup_slot() {
  static SessionLookup slot;
  return slot;
}
}  // namespace

void install_session_lookup(SessionLookup lookup) {
  std::lock_guard lock(lookup_mutex);
  lookup_slot() = std::move(lookup);
}

std::optional<LiveSession> find_live_session(std::string_view session_id) {
  SessionLookup lookup;
  {
    std::lock_guard lock(lookup_mutex);
    lookup = lookup_slot();
  }
  if (!lookup) return std::nullopt;
  return lookup(session_id);
}

}  // namespace marvolt::session::ssh::tunnel
